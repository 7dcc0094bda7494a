// Opening the files rytrace reads (trace files, catalogues). Only regular files are read: a
// device can be endless (the zero device) and a FIFO can block before a byte arrives.
// Any thread; the caller owns the descriptor it gets.
#pragma once

#include <string>

namespace rytrace {

// Opens path for reading (close-on-exec). The descriptor, or -1 with the cause in *cause: the
// system's reason ("No such file or directory") or "not a regular file but a directory".
int OpenRegularFile(const std::string& path, std::string* cause);

}  // namespace rytrace
