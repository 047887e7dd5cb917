// The wrapper of write (see write_faults.h).
#include "tests/support/write_faults.h"

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

std::atomic<long> untilFailure{0};
std::atomic<int> failureErrno{0};

}  // namespace

void failStandardOutputWrite(long nth, int error) {
  failureErrno.store(error);
  untilFailure.store(nth > 0 ? nth : 0);
}

extern "C" ssize_t __real_write(int fd, const void* buffer,
                                size_t count);  // NOLINT: the linker's name for the wrapped call

extern "C" ssize_t __wrap_write(int fd, const void* buffer,
                                size_t count) {  // NOLINT: the linker's name for the wrapper
  if (fd == 1 && untilFailure.load() > 0 && untilFailure.fetch_sub(1) == 1) {
    errno = failureErrno.load();
    return -1;
  }
  return __real_write(fd, buffer, count);
}
