#include "alloc.h"

#include <cstdlib>

namespace {
long allocations = 0;
long failAt = 0;  // 0: no forced failure
bool failAfter = false;
long liveBlocks = 0;
}  // namespace

void* packetAlloc(size_t size) {
  ++allocations;
  if (failAt > 0 && (allocations == failAt || (failAfter && allocations > failAt))) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block) ++liveBlocks;
  return block;
}

void packetFree(void* block) {
  if (!block) return;
  --liveBlocks;
  std::free(block);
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
