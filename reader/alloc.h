// The one allocator of the packet tools, with a test seam and a limit.
//
// Every heap block of the library goes through packetAlloc, which returns
// none when memory is short (it never throws). A test can make the Nth
// allocation from now fail, to prove that every path that allocates reports
// RC_NO_MEMORY and leaks nothing. A limit on the bytes held makes an
// allocation past it fail in the same way, so that what a packet may make a
// program hold can be bounded by the packet's size.
#pragma once

#include <cstddef>

/// Allocates `size` bytes; none when memory is short, past the limit or at a
/// forced failure (errno is then ENOMEM).
inline void* packetAlloc(size_t size);

/// Releases a block from packetAlloc; none is allowed.
inline void packetFree(void* block);

/// The bytes of a block from packetAlloc(size) that may be used, at least
/// `size`: a kept small block is a whole number of kShortMove-byte granules
/// (platform/file.h), so that a short move into it always fits.
constexpr size_t packetAllocRoom(size_t size);

/// Makes the nth allocation from now fail (1 = the next one); n <= 0 turns
/// forced failures off. With `andAfter`, every later allocation fails too.
void allocFailNth(long n, bool andAfter = false);

/// Allocations made since the last allocResetCount().
long allocCount();

/// Blocks allocated and not yet released (all time).
long allocLiveBlocks();

/// Resets the allocation count and clears any forced failure.
void allocResetCount();

/// Limits the bytes that the allocator holds from the system (the blocks in
/// use, the small blocks kept for reuse and the bookkeeping of each) to
/// `bytes`; 0 lifts the limit. An allocation that would go past it fails.
/// Blocks already held are not affected by a lower limit.
void allocSetLimit(size_t bytes);

/// The limit set by allocSetLimit, 0 when there is none.
size_t allocLimit();

#include "reader/alloc_inline.h"
