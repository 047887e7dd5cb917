#include "reader/alloc.h"

#include <cstdlib>

// Small blocks are kept for reuse. A message of many small chunks makes and
// releases a node and a data block or two for every chunk, so the same few
// sizes are asked for again and again; a released small block goes on a
// list of its size class and the next request of that class takes it back
// at once. Each block has a header in front of it that holds its class. A
// list keeps at most kMaxKept blocks, and it never holds more than were in
// use at one time, so memory stays bounded by one message's needs. Under
// AddressSanitizer nothing is kept, so that every use of a released block is
// still caught.

namespace alloc_detail {

long allocations = 0;
long failAt = 0;
long liveBlocks = 0;
#if PAK_KEEP_SMALL_BLOCKS
BlockHeader* keptBlocks[kClasses + 1];
long keptCount[kClasses + 1];
#endif

}  // namespace alloc_detail

namespace {

using namespace alloc_detail;

bool failAfter = false;

#if PAK_KEEP_SMALL_BLOCKS
void* allocate(size_t size) {
  size_t sizeClass = size <= kClasses * kGranule ? (size + kGranule - 1) / kGranule : 0;
  if (sizeClass == 0 && size == 0) sizeClass = 1;
  BlockHeader* header = sizeClass ? keptBlocks[sizeClass] : nullptr;
  if (header) {
    keptBlocks[sizeClass] = header->next;
    --keptCount[sizeClass];
  } else {
    header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + (sizeClass ? sizeClass * kGranule : size)));
    if (!header) return nullptr;
  }
  header->sizeClass = sizeClass;
  return header + 1;
}

// A block that is not kept (too large, or its list is full).
void release(void* block) { std::free(static_cast<BlockHeader*>(block) - 1); }
#else
void* allocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void release(void* block) { std::free(block); }
#endif
}  // namespace

void* alloc_detail::allocateCounted(size_t size) {
  if (failAt > 0 && (allocations == failAt || (failAfter && allocations > failAt))) return nullptr;
  void* block = allocate(size);
  if (block) ++liveBlocks;
  return block;
}

void alloc_detail::releaseCounted(void* block) { release(block); }

void allocFailNth(long n, bool andAfter) {
  failAt = n > 0 ? allocations + n : 0;
  failAfter = andAfter;
}

long allocCount() { return allocations; }

long allocLiveBlocks() { return liveBlocks; }

void allocResetCount() {
  allocations = 0;
  failAt = 0;
  failAfter = false;
}
