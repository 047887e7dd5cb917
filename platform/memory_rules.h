// The memory rules of the packet tools, stated once. Several files rely on
// them for speed; each place that does says so and checks what it can with
// a static_assert or an assert (active in Debug and sanitizer builds).
//
// 1. The short-move margin. A copy of up to kShortMove bytes may be made as
//    one move of exactly kShortMove bytes, with no branch on the count, when
//    both sides have that much room. So:
//    - every read-ahead block has kShortMove spare bytes after its end, and
//      the bytes that fileAhead offers may always be read for kShortMove
//      bytes, however few of them count (platform/file.h, file_inline.h);
//    - a kept small block of the allocator is a whole number of
//      kShortMove-byte granules (reader/alloc.h, packetAllocRoom), so that
//      fileReadInto may fill it with one move;
//    - a chunk store copies a short datum out of the read-ahead block with
//      one move when its slab has the room (reader/chunk_store.cpp).
//
// 2. Data read in place. A chunk taken in place points into the read-ahead
//    block of its input, and the bytes there stay valid only until the next
//    call on that handle that is not inline (a refill may overwrite them):
//    fileRead beyond the block, fileSeek, fileEof at the block's end, and so
//    on. A record whose data may lie there is good only until the next read
//    of the input; one that is to outlive that moves its data out first
//    (storeSecure in reader/chunk_store.h). An unseekable input keeps the
//    last kStepBackRoom bytes of a block across a refill, so that a step
//    back over the chunk just read stays inside the block.
//
// 3. The memory budget. What reading a packet may make a program hold is
//    bounded by the packet's size: memoryBudget(extent) below. A walk owns a
//    MemoryBudget and hands it to the allocator while it runs
//    (allocBeginBudget in reader/alloc.h); the budget's limit follows what
//    is known of the input's size as the walk reads it, and an allocation
//    that would take the bytes the allocator holds past the limit fails as
//    if memory had run out (RC_NO_MEMORY).
#pragma once

#include <cstddef>
#include <cstdint>

/// The short-move margin (rule 1).
constexpr size_t kShortMove = 16;
static_assert((kShortMove & (kShortMove - 1)) == 0, "the margin is a power of two");

/// The bytes before the position that a refill of an unseekable input
/// keeps (rule 2): a whole chunk of the largest size (length word, type word
/// and 32,765 data bytes).
constexpr size_t kStepBackRoom = 4 + 32765;

/// The budget (rule 3): a fixed part for a small packet, and 4 bytes for
/// every byte of the input. The programs' own fixed needs (code, static
/// blocks, output buffers) stay far below the 16 MiB that this leaves of
/// 64 MiB.
constexpr size_t kMemoryFloor = size_t{48} << 20;
constexpr size_t kMemoryPerInputByte = 4;

/// The memory that reading an input of `extent` bytes may hold. An input
/// too large for the sum to be counted in a size_t gets the largest budget
/// there is.
constexpr size_t memoryBudget(long extent) {
  const size_t bytes = static_cast<size_t>(extent > 0 ? extent : 0);
  if (bytes > (SIZE_MAX - kMemoryFloor) / kMemoryPerInputByte) return SIZE_MAX;
  return kMemoryFloor + kMemoryPerInputByte * bytes;
}

/// A bound on the bytes that the allocator holds, while it is in force. The
/// walk keeps one for its run (rule 3); budgets nest, the innermost one in
/// force.
struct MemoryBudget {
  size_t limit = 0;               ///< 0: no bound
  int16_t input = -1;             ///< the input whose size the limit follows; -1: none
  MemoryBudget* outer = nullptr;  ///< the budget in force before this one
  bool refused = false;           ///< an allocation failed for the limit (not for the system's memory)
};

// Under AddressSanitizer the allocator's small blocks kept for reuse are
// marked unusable while they wait on their lists, so that a use of a
// released block is caught as it is without the lists. Elsewhere these cost
// nothing.
#if defined(__SANITIZE_ADDRESS__)
#define PAK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAK_ADDRESS_SANITIZER 1
#endif
#endif

#if PAK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

/// Marks `bytes` bytes at `at` unusable (a kept block on its list).
inline void memoryPoison(const void* at, size_t bytes) {
#if PAK_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(at, bytes);
#else
  (void)at;
  (void)bytes;
#endif
}

/// Marks `bytes` bytes at `at` usable again (a kept block handed out).
inline void memoryUnpoison(const void* at, size_t bytes) {
#if PAK_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#else
  (void)at;
  (void)bytes;
#endif
}
