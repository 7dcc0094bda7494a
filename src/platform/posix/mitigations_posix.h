// Internal to the POSIX backend: the policies that other services enforce once applied.
//
// Each flag is set once by SetProcessMitigationPolicy and never cleared; readers load it with
// acquire order, so whatever the applying thread did before is seen by the service that obeys it.
#pragma once

namespace platform::posix {

// Every module load requires a signature from the trust store, whatever its flags.
bool SignaturePolicyInForce();

// Using a value that is not an open handle (other than null) ends the process.
bool StrictHandleChecksInForce();

}  // namespace platform::posix
