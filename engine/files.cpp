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
  if (!f) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

const char16_t* open_failure_words(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return u"does not exist";
    case EINVAL: return u"is not a regular file";  // open_regular's refusal
    case EILSEQ: return u"has a name that is not valid text";
    case ENAMETOOLONG: return u"has a name in its path too long for the file system";
    case ELOOP: return u"has a loop of symbolic links, or too many of them, in its path";
    case EMFILE: return u"cannot be opened while the process has too many files open";
    case ENFILE: return u"cannot be opened while the system has too many files open";
    case ENOMEM: return u"cannot be opened for want of memory";
    default: return u"cannot be read";
  }
}
