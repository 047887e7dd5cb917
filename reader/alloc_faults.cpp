// The test seam of the allocator (see alloc_faults.h). The counts it reads
// and the failure it sets are the allocator's own (alloc_inline.h), which the
// programs keep too: only these calls, which move them, are left out there.
#include "reader/alloc_faults.h"

#include "reader/alloc.h"

using namespace alloc_detail;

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
