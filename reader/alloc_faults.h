// The test seam of the allocator (reader/alloc.h): forced failures and
// counts (alloc_faults.cpp).
//
// Only the test build has these calls: the library is linked with them for
// the targets that carry the test seams (PAK_FILE_SEAM, see
// platform/CMakeLists.txt and reader/CMakeLists.txt), so the programs that
// are installed do not carry them. A test proves with them that every path
// that allocates reports RC_NO_MEMORY and leaks nothing.
#pragma once

/// Makes the nth allocation from now fail (1 = the next one); n <= 0 turns
/// forced failures off. With `andAfter`, every later allocation fails too.
void allocFailNth(long n, bool andAfter = false);

/// Allocations made since the last allocResetCount().
long allocCount();

/// Blocks allocated and not yet released (all time).
long allocLiveBlocks();

/// Resets the allocation count and clears any forced failure.
void allocResetCount();
