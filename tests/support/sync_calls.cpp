// The counting wrapper of fdatasync (see sync_calls.h).
#include "tests/support/sync_calls.h"

#include <atomic>

namespace {

std::atomic<long> calls{0};

}  // namespace

extern "C" int __real_fdatasync(int fd);  // NOLINT: the linker's name for the wrapped call

extern "C" int __wrap_fdatasync(int fd) {  // NOLINT: the linker's name for the wrapper
  calls.fetch_add(1);
  return __real_fdatasync(fd);
}

long realSyncCalls() { return calls.load(); }
