// Trusted files on POSIX: O_NOFOLLOW opens, then fstat of the opened descriptor.
//
// Self-contained (no other platform service), so that the configure-time key generator can be
// built from it and signed_image_posix.cc alone.

#include "platform/trusted_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

TrustRefusal RefusalOf(const struct stat& st, uint32_t owner) {
  if (st.st_uid != 0 && st.st_uid != owner) return TrustRefusal::kForeignOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return TrustRefusal::kWritableByOthers;
  return TrustRefusal::kNone;
}

// Checks the descriptor just opened: fd itself, or -1 (fd closed) with *refusal or errno set.
int Checked(int fd, bool folder, uint32_t owner, TrustRefusal* refusal) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    close(fd);
    errno = folder ? ENOTDIR : EINVAL;
    return -1;
  }
  *refusal = RefusalOf(st, owner);
  if (*refusal != TrustRefusal::kNone) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// An open refused because the final component is a symbolic link.
bool IsLinkRefusal(int error) {
  return error == ELOOP;
}

}  // namespace

const char* TrustRefusalName(TrustRefusal refusal) {
  switch (refusal) {
    case TrustRefusal::kNone: return "trusted";
    case TrustRefusal::kSymbolicLink: return "is a symbolic link";
    case TrustRefusal::kForeignOwner: return "is owned by neither root nor the executable's owner";
    case TrustRefusal::kWritableByOthers: return "is writable by group or others";
  }
  return "is not trusted";
}

uint32_t ExecutableOwner() {
  struct stat st;
  if (stat("/proc/self/exe", &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_uid);
}

int OpenTrustedFolder(const char* path, uint32_t owner, TrustRefusal* refusal) {
  *refusal = TrustRefusal::kNone;
  // Not O_DIRECTORY: with it, a symbolic link fails as ENOTDIR, like a file, and would not be
  // told apart. O_NONBLOCK: a FIFO in its place must not wait; it is refused as no folder.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (IsLinkRefusal(errno)) *refusal = TrustRefusal::kSymbolicLink;
    return -1;
  }
  return Checked(fd, true, owner, refusal);
}

int OpenTrustedFileAt(int folder, const char* name, uint32_t owner, TrustRefusal* refusal) {
  *refusal = TrustRefusal::kNone;
  // O_NONBLOCK: opening a FIFO must not wait; it is refused as no regular file.
  int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (IsLinkRefusal(errno)) *refusal = TrustRefusal::kSymbolicLink;
    return -1;
  }
  return Checked(fd, false, owner, refusal);
}

}  // namespace platform
