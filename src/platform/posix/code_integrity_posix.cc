// The code-integrity query on POSIX: the options file of the system folder.

#include "platform/posix/code_integrity_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/code_integrity.h"
#include "platform/fault_injection.h"
#include "platform/posix/system_folder_posix.h"
#include "platform/system_folder.h"
#include "platform/trusted_files.h"

namespace platform {
namespace posix {
namespace {

// Larger than any sensible options file; anything bigger is treated as damaged.
constexpr size_t kMaxOptionsFileSize = 64 * 1024;

std::string_view Trim(std::string_view s) {
  size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

// Reads the options file: 0 with its text, ENOENT when there is none, another errno otherwise
// (EINVAL when it is not a regular file, EFBIG when too large to be an options file, EACCES when
// it is not trusted: a symbolic link, owned by another user, or writable by group or others).
int ReadOptionsFile(std::string* text) {
  const Folders& folders = GetFolders();
  if (folders.error != 0) return EACCES;
  std::string path = folders.system + "/" + kCodeIntegrityFileName;
  TrustRefusal refusal = TrustRefusal::kNone;
  int fd = OpenTrustedFileAt(AT_FDCWD, path.c_str(), folders.executable_owner, &refusal);
  if (fd < 0) return refusal != TrustRefusal::kNone ? EACCES : errno;
  int result = 0;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = errno;
      break;
    }
    if (n == 0) break;
    text->append(chunk, static_cast<size_t>(n));
    if (text->size() > kMaxOptionsFileSize) {
      result = EFBIG;
      break;
    }
  }
  close(fd);
  return result;
}

}  // namespace

bool ParseCodeIntegrityOptions(const char* text, size_t length, uint32_t* options) {
  std::string_view all(text, length);
  if (all.find('\0') != std::string_view::npos) return false;
  bool seen_test_signing = false;
  uint32_t parsed = CODEINTEGRITY_OPTION_ENABLED;
  while (!all.empty()) {
    size_t newline = all.find('\n');
    std::string_view line = all.substr(0, newline);
    all = newline == std::string_view::npos ? std::string_view() : all.substr(newline + 1);
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    std::string_view name = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (name != "test-signing" || seen_test_signing) return false;
    seen_test_signing = true;
    if (value == "on") {
      parsed |= CODEINTEGRITY_OPTION_TESTSIGN;
    } else if (value != "off") {
      return false;
    }
  }
  *options = parsed;
  return true;
}

}  // namespace posix

NTSTATUS NtQuerySystemInformation(uint32_t info_class, void* buffer, uint32_t length,
                                  uint32_t* return_length) {
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::QuerySystemInformation, &injected))
    return static_cast<NTSTATUS>(injected);
  if (info_class != SystemCodeIntegrityInformation) return STATUS_INVALID_INFO_CLASS;
  if (buffer == nullptr) return STATUS_ACCESS_VIOLATION;
  auto* info = static_cast<SYSTEM_CODEINTEGRITY_INFORMATION*>(buffer);
  if (length != sizeof *info || info->Length != sizeof *info) return STATUS_INFO_LENGTH_MISMATCH;

  uint32_t options = CODEINTEGRITY_OPTION_ENABLED;
  std::string text;
  int error = posix::ReadOptionsFile(&text);
  if (error == EFBIG || error == EINVAL) return STATUS_FILE_CORRUPT_ERROR;
  if (error != 0 && error != ENOENT) return STATUS_ACCESS_DENIED;
  if (error == 0 && !posix::ParseCodeIntegrityOptions(text.data(), text.size(), &options))
    return STATUS_FILE_CORRUPT_ERROR;

  info->CodeIntegrityOptions = options;
  if (return_length != nullptr) *return_length = sizeof *info;
  return STATUS_SUCCESS;
}

}  // namespace platform
