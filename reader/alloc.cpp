#include "alloc.h"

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
#if defined(__SANITIZE_ADDRESS__)
#define PAK_KEEP_SMALL_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAK_KEEP_SMALL_BLOCKS 0
#endif
#endif
#ifndef PAK_KEEP_SMALL_BLOCKS
#define PAK_KEEP_SMALL_BLOCKS 1
#endif

namespace {
long allocations = 0;
long failAt = 0;  // 0: no forced failure
bool failAfter = false;
long liveBlocks = 0;

#if PAK_KEEP_SMALL_BLOCKS
constexpr size_t kGranule = 16;
constexpr size_t kClasses = 8;  // blocks of up to 128 bytes are kept
constexpr long kMaxKept = 1024;

union alignas(std::max_align_t) BlockHeader {
  size_t sizeClass;     // 1 to kClasses, or 0 for a block that is never kept
  BlockHeader* next;    // while the block is on its list
};
BlockHeader* keptBlocks[kClasses + 1];
long keptCount[kClasses + 1];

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

void release(void* block) {
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  size_t sizeClass = header->sizeClass;
  if (sizeClass != 0 && keptCount[sizeClass] < kMaxKept) {
    header->next = keptBlocks[sizeClass];
    keptBlocks[sizeClass] = header;
    ++keptCount[sizeClass];
    return;
  }
  std::free(header);
}
#else
void* allocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void release(void* block) { std::free(block); }
#endif
}  // namespace

void* packetAlloc(size_t size) {
  ++allocations;
  if (failAt > 0 && (allocations == failAt || (failAfter && allocations > failAt))) return nullptr;
  void* block = allocate(size);
  if (block) ++liveBlocks;
  return block;
}

void packetFree(void* block) {
  if (!block) return;
  --liveBlocks;
  release(block);
}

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
