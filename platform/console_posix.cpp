// POSIX implementation of standard output as a byte stream (see console.h).
#include "console.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void consoleWidenPipe(size_t bytes) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  const int saved = errno;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (size >= 0 && static_cast<size_t>(size) < bytes) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(bytes));
  }
  errno = saved;
#else
  (void)bytes;
#endif
}

long consoleWrite(const void* buffer, size_t count) {
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = write(STDOUT_FILENO, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(count);
}
