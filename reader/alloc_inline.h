// The inline part of the allocator (included by alloc.h; the state is shared
// with alloc.cpp and is not for other use).
//
// The common cases are served here: taking a kept small block back and
// keeping a released one (see alloc.cpp), while no failure is forced. A
// message of many small chunks asks for a few blocks per chunk, and a call
// for each would cost more than the work. Everything else goes to the calls
// below.
#pragma once

#include <cassert>
#include <cstddef>

#include "platform/memory_rules.h"

namespace alloc_detail {

extern long allocations;
extern long failAt;     // 0: no forced failure (alloc_faults.h)
extern bool failAfter;  // every allocation after failAt fails too
extern long liveBlocks;

/// The rest of an allocation that is already counted.
void* allocateCounted(size_t size);
/// The rest of a release that is already counted.
void releaseCounted(void* block);

// A kept block is a whole number of granules, so that a short move into it
// always fits (platform/memory_rules.h, rule 1).
constexpr size_t kGranule = kShortMove;
constexpr size_t kClasses = 8;  // blocks of up to 128 bytes are kept
constexpr long kMaxKept = 1024;
static_assert(kGranule % kShortMove == 0, "a small block holds whole short moves");

// In front of every block: its size class (1 to kClasses, or 0 for a block
// that is never kept) and the bytes it holds from the system.
struct alignas(std::max_align_t) BlockHeader {
  union {
    size_t sizeClass;
    BlockHeader* next;  // while the block is on its list
  };
  size_t held;
};

extern BlockHeader* keptBlocks[kClasses + 1];
extern long keptCount[kClasses + 1];

}  // namespace alloc_detail

constexpr size_t packetAllocRoom(size_t size) {
  using namespace alloc_detail;
  return size <= kClasses * kGranule ? (size == 0 ? 1 : (size + kGranule - 1) / kGranule) * kGranule : size;
}
static_assert(packetAllocRoom(1) >= kShortMove && packetAllocRoom(0) >= kShortMove,
              "a short move fits into the smallest block");

inline void* packetAlloc(size_t size) {
  using namespace alloc_detail;
  ++allocations;
  if (failAt == 0 && size <= kClasses * kGranule) {
    const size_t sizeClass = size == 0 ? 1 : (size + kGranule - 1) / kGranule;
    if (BlockHeader* header = keptBlocks[sizeClass]) {
      keptBlocks[sizeClass] = header->next;
      --keptCount[sizeClass];
      header->sizeClass = sizeClass;
      ++liveBlocks;
      memoryUnpoison(header + 1, sizeClass * kGranule);
      return header + 1;
    }
  }
  return allocateCounted(size);
}

inline void packetFree(void* block) {
  using namespace alloc_detail;
  if (!block) return;
  --liveBlocks;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  const size_t sizeClass = header->sizeClass;
  assert(sizeClass <= kClasses);
  if (sizeClass != 0 && keptCount[sizeClass] < kMaxKept) {
    header->next = keptBlocks[sizeClass];
    keptBlocks[sizeClass] = header;
    ++keptCount[sizeClass];
    memoryPoison(block, sizeClass * kGranule);
    return;
  }
  releaseCounted(block);
}
