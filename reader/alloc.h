// The one allocator of the packet tools, with a test seam.
//
// Every heap block of the library goes through packetAlloc, which returns
// none when memory is short (it never throws). A test can make the Nth
// allocation from now fail, to prove that every path that allocates reports
// RC_NO_MEMORY and leaks nothing.
#pragma once

#include <cstddef>

/// Allocates `size` bytes; none when memory is short (or a forced failure).
void* packetAlloc(size_t size);

/// Releases a block from packetAlloc; none is allowed.
void packetFree(void* block);

/// Makes the nth allocation from now fail (1 = the next one); n <= 0 turns
/// forced failures off. With `andAfter`, every later allocation fails too.
void allocFailNth(long n, bool andAfter = false);

/// Allocations made since the last allocResetCount().
long allocCount();

/// Blocks allocated and not yet released (all time).
long allocLiveBlocks();

/// Resets the allocation count and clears any forced failure.
void allocResetCount();
