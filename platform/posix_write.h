// Writing a whole buffer to a POSIX file descriptor (internal to the
// platform layer).
#pragma once

#include <cstddef>

/// Writes all `count` bytes to `fd`: at `offset` when it is not negative,
/// otherwise at the descriptor's own position. A short write is continued
/// and an interrupted one retried. Returns the bytes written: `count`, or
/// fewer when a write failed (errno set; ENOSPC for a write that took
/// nothing).
size_t writeFully(int fd, const void* buffer, size_t count, long offset);
