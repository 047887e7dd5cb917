#include "reader/alloc.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

// Small blocks are kept for reuse. A message of many small chunks makes and
// releases a few small blocks for every chunk, so the same few sizes are
// asked for again and again; a released small block goes on a list of its
// size class and the next request of that class takes it back at once. Each
// block has a header in front of it that holds its class and its size. A
// list keeps at most kMaxKept blocks, and it never holds more than were in
// use at one time, so memory stays bounded by one message's needs. Under
// AddressSanitizer the blocks on the lists are marked unusable
// (memoryPoison), so that every use of a released block is still caught by
// the allocator that release builds run.
//
// A few large blocks are kept too: every message takes a record block of
// one size, and a long one slabs of a few sizes, and the system's allocator
// costs more for each than the rest of the record's making. A large block is
// kept for a request of exactly its size; the kept ones count as held, and
// are given back as soon as a request would otherwise not fit the budget.

namespace alloc_detail {

long allocations = 0;
long failAt = 0;
long liveBlocks = 0;
bool failAfter = false;
BlockHeader* keptBlocks[kClasses + 1];
long keptCount[kClasses + 1];

}  // namespace alloc_detail

namespace {

using namespace alloc_detail;

// Large blocks kept for reuse (none: a free place), up to a size past which
// the system's own cost is small beside the block's use.
constexpr size_t kLargeKept = 4;
constexpr size_t kLargestKept = size_t{1} << 20;
BlockHeader* keptLarge[kLargeKept];
size_t held = 0;                  // bytes taken from the system and not given back
MemoryBudget* inForce = nullptr;  // the innermost budget, none outside every budget

void releaseKeptLarge() {
  for (BlockHeader*& kept : keptLarge) {
    if (!kept) continue;
    held -= kept->held;
    memoryUnpoison(kept + 1, kept->held - sizeof(BlockHeader));
    std::free(kept);
    kept = nullptr;
  }
}

bool overBudget(size_t bytes) {
  return inForce && inForce->limit != 0 && (bytes > inForce->limit || held > inForce->limit - bytes);
}

// A new block from the system, within the budget in force.
BlockHeader* obtain(size_t bytes) {
  if (overBudget(bytes)) {
    releaseKeptLarge();
    if (overBudget(bytes)) {
      inForce->refused = true;
      return nullptr;
    }
  }
  auto* header = static_cast<BlockHeader*>(std::malloc(bytes));
  if (!header) return nullptr;
  header->held = bytes;
  held += bytes;
  return header;
}

void* allocate(size_t size) {
  // No block of such a size fits with its header in front of it.
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  size_t sizeClass = size <= kClasses * kGranule ? (size + kGranule - 1) / kGranule : 0;
  if (sizeClass == 0 && size == 0) sizeClass = 1;
  BlockHeader* header = sizeClass ? keptBlocks[sizeClass] : nullptr;
  if (header) {
    keptBlocks[sizeClass] = header->next;
    --keptCount[sizeClass];
    memoryUnpoison(header + 1, sizeClass * kGranule);
  } else {
    const size_t bytes = sizeof(BlockHeader) + (sizeClass ? sizeClass * kGranule : size);
    if (!sizeClass) {
      for (BlockHeader*& kept : keptLarge) {
        if (kept && kept->held == bytes) {
          header = kept;
          kept = nullptr;
          memoryUnpoison(header + 1, size);
          break;
        }
      }
    }
    if (!header && !(header = obtain(bytes))) return nullptr;
  }
  header->sizeClass = sizeClass;
  assert(packetAllocRoom(size) <= (sizeClass ? sizeClass * kGranule : size));
  return header + 1;
}

// A block that is not kept (too large, its list is full, or nothing is kept).
void release(void* block) {
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (header->sizeClass == 0 && header->held <= kLargestKept) {
    for (BlockHeader*& kept : keptLarge) {
      if (!kept) {
        kept = header;
        memoryPoison(block, header->held - sizeof(BlockHeader));
        return;
      }
    }
  }
  held -= header->held;
  std::free(header);
}

}  // namespace

void* alloc_detail::allocateCounted(size_t size) {
  void* block = nullptr;
  if (failAt == 0 || (allocations != failAt && !(failAfter && allocations > failAt))) block = allocate(size);
  if (!block) {
    // A failure looks the same whatever its cause: memory ran out.
    errno = ENOMEM;
    return nullptr;
  }
  ++liveBlocks;
  return block;
}

void alloc_detail::releaseCounted(void* block) { release(block); }

namespace {

// Gives every kept small block back to the system.
void releaseKept() {
  for (size_t c = 1; c <= kClasses; ++c) {
    while (BlockHeader* header = keptBlocks[c]) {
      keptBlocks[c] = header->next;
      held -= header->held;
      memoryUnpoison(header + 1, c * kGranule);
      std::free(header);
    }
    keptCount[c] = 0;
  }
  releaseKeptLarge();
}

}  // namespace

void allocBeginBudget(MemoryBudget* budget) {
  releaseKept();
  budget->outer = inForce;
  inForce = budget;
}

void allocEndBudget(MemoryBudget* budget) {
  releaseKept();
  if (inForce == budget) inForce = budget->outer;
}

MemoryBudget* allocBudget() { return inForce; }

size_t allocHeld() { return held; }
