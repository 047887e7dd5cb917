// A log that runs append lines to (see file_log.h), on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_faults.h"
#include "platform/file_log.h"
#include "platform/file_posix.h"

int fileOpenLog(const char* name) {
  if (file_detail::forcedFailure(FILE_OP_OPEN, true)) {
    errno = ENOENT;
    return -1;
  }
  // Not blocking: a FIFO without a reader would hold the open. Anything
  // but a regular file is refused before a byte is written to it.
  int fd;
  do {
    fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENXIO || errno == EISDIR ? -2 : -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return -2;
  }
  return file_detail::aboveStandardDescriptors(fd);
}

int fileAppendLog(int log, const void* bytes, size_t count) {
  if (file_detail::forcedFailure(FILE_OP_WRITE, true)) {
    errno = ENOSPC;
    return -1;
  }
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(log, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return -1;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int fileCloseLog(int log) {
  if (log < 0) return 0;
  return close(log) == 0 || errno == EINTR ? 0 : -1;
}
