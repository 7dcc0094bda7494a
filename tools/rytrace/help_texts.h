// The help texts of rytrace and of each of its commands, as --help prints them. Constant data;
// any thread may read them.
#pragma once

namespace rytrace {

extern const char kMainHelp[];
extern const char kRunHelp[];
extern const char kStartHelp[];
extern const char kStopHelp[];
extern const char kUpdateHelp[];
extern const char kListHelp[];
extern const char kFormatHelp[];
extern const char kExportHelp[];
extern const char kCatalogueHelp[];

}  // namespace rytrace
