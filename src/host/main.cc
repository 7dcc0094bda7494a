// The entry point: runs the main sequence and exits with the code its status maps to.

#include "base/status.h"
#include "host/host_main.h"
#include "platform/process.h"

int main(int, char**) {
  ry::Status status = ry::HostMain();
  platform::ExitProcess(ry::ExitCodeOfStatus(status));
}
