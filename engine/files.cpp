// Opening files that cannot block: the open never waits (O_NONBLOCK), and
// what it opened is checked with fstat, so no name can be swapped for a pipe
// between a check and the open.
#include "engine/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int open_regular(const char* path, int flags, mode_t mode) {
  struct stat st;
  // Most names that are no file are refused before they are opened at all
  // (a device's open can do more than open it); the fstat below decides.
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

FILE* fopen_regular(const char* path, const char* how) {
  const bool write = strcmp(how, "wb") == 0;
  if (!write && strcmp(how, "rb") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open_regular(path, write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, how);
  if (!f) close(fd);
  return f;
}
