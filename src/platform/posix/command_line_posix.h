// Internal to the POSIX backend: turning an argv list into the process command line.
#pragma once

#include <string>
#include <vector>

namespace platform::posix {

// Quotes each argument so that the host's command-line splitter gives back exactly that list:
// an argument with no blank, tab or double quote and not empty is written as it is; any other is
// enclosed in double quotes, with each run of backslashes before a double quote or before the
// closing quote doubled and each double quote written as backslash-quote. Bytes that are not
// UTF-8 become U+FFFD. An empty list gives an empty text.
std::u16string BuildCommandLine(const std::vector<std::string>& argv);

}  // namespace platform::posix
