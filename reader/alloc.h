// The one allocator of the packet tools, with a budget.
//
// Every heap block of the library goes through packetAlloc, which returns
// none when memory is short (it never throws). A budget on the bytes held
// makes an allocation past it fail in the same way, so that what a packet
// may make a program hold can be bounded by the packet's size
// (platform/memory_rules.h). A test seam, in test builds only, can make the
// Nth allocation from now fail (reader/alloc_faults.h).
#pragma once

#include <cstddef>

#include "platform/memory_rules.h"

/// Allocates `size` bytes; none when memory is short, past the budget in
/// force or at a forced failure (errno is then ENOMEM).
inline void* packetAlloc(size_t size);

/// Releases a block from packetAlloc; none is allowed.
inline void packetFree(void* block);

/// The bytes of a block from packetAlloc(size) that may be used, at least
/// `size`: a kept small block is a whole number of kShortMove-byte granules
/// (platform/memory_rules.h, rule 1), so that a short move into it always
/// fits.
constexpr size_t packetAllocRoom(size_t size);

/// Puts `budget` in force (platform/memory_rules.h, rule 3) until
/// allocEndBudget(budget): an allocation that would take the bytes the
/// allocator holds from the system (the blocks in use, the small blocks kept
/// for reuse and the bookkeeping of each) past `budget->limit` then fails.
/// Blocks already held are not affected by a lower limit. Budgets nest: the
/// one in force before comes back at the end. The small blocks kept for
/// reuse are given back at the start and the end of a budget, so that no
/// run's budget counts what another run left for reuse.
void allocBeginBudget(MemoryBudget* budget);

/// Ends the budget that allocBeginBudget put in force (the innermost one).
void allocEndBudget(MemoryBudget* budget);

/// The budget in force; none outside every budget.
MemoryBudget* allocBudget();

/// The bytes that the allocator holds from the system, which a budget
/// bounds.
size_t allocHeld();

#include "reader/alloc_inline.h"
