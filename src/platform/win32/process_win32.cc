// The process: its parameters as the system keeps them in the process environment block, exit,
// and the fast-fail instruction.

#include "platform/process.h"

#include <cstdio>

#include "platform/win32/native_calls.h"

namespace platform {
namespace {

UnicodeText TextOf(const ::UNICODE_STRING& text) {
  static const char16_t kEmpty[1] = {u'\0'};
  if (text.Buffer == nullptr) return {kEmpty, 0};
  return {reinterpret_cast<const char16_t*>(text.Buffer), text.Length};
}

// The system headers' reading of the thread environment block indexes a zero-length array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
ProcessParameters BuildParameters() {
  const ::RTL_USER_PROCESS_PARAMETERS* block =
      ::NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters;
  return {TextOf(block->CommandLine), TextOf(block->ImagePathName)};
}
#pragma GCC diagnostic pop

}  // namespace

uint32_t GetCurrentProcessId() {
  return ::GetCurrentProcessId();
}

const ProcessParameters& GetProcessParameters() {
  static const ProcessParameters parameters = BuildParameters();
  return parameters;
}

void ExitProcess(uint32_t code) {
  std::fflush(nullptr);
  ::ExitProcess(code);
}

void FastFail(uint32_t code) {
#if defined(__x86_64__)
  __asm__ volatile("int $0x29" : : "c"(code) : "memory");
#elif defined(__aarch64__)
  register uint64_t x0 __asm__("x0") = code;
  __asm__ volatile("brk #0xF003" : : "r"(x0) : "memory");
#else
#error "no fast-fail instruction for this processor"
#endif
  __builtin_unreachable();
}

}  // namespace platform
