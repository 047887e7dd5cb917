// What the parts of the file handle layer share among themselves (internal
// to the platform layer).
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace file_detail {

/// Installs an open descriptor as a handle (a writer's when `writer`).
/// Returns the handle, or -1 (the descriptor closed, errno EMFILE) when
/// every handle is taken.
int16_t installDescriptor(int fd, bool writer);

/// The descriptor behind a handle, or -1 (errno EBADF).
int descriptorOf(int16_t handle);

/// Frees a handle without closing its descriptor, which the caller keeps.
void releaseHandle(int16_t handle);

/// Counts one call of `op` for the test seam and says whether it is to fail.
bool failsNow(FileOp op, bool writer);

}  // namespace file_detail
