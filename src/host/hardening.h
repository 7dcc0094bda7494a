// Process hardening: heap termination on corruption, the mitigation policies in a fixed order,
// and the requirement of signed images unless the system runs with test signing.
//
// HardenProcess runs once, at the start of HostMain, right after the trace provider registers.
// Every step is attempted in order; a refused step is reported as a trace message and never
// stops the host. The policies last for the life of the process. Another thread may exist
// already (the trace agent): the platform applies a policy to every thread or refuses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ry {

// One row of the mitigation table: the name the trace messages carry, the platform's policy
// number, the value of the record's first u32 and the record size passed.
struct MitigationRow {
  const char* name;
  uint32_t policy;
  uint32_t value;
  uint32_t size;
};

// The table, in the order it is applied.
extern const MitigationRow kMitigationTable[11];
// Applied last, unless test signing is on.
extern const MitigationRow kSignaturePolicyRow;

void HardenProcess();

}  // namespace ry
