// The walk's memory budget, which follows the size of its input
// (platform/memory_rules.h, rule 3).
#include "platform/file.h"
#include "platform/memory_rules.h"
#include "reader/alloc.h"
#include "reader/chunk_path.h"

void chunk_path::beginInputBudget(MemoryBudget* budget, int16_t handle) {
  budget->input = handle;
  budget->limit = memoryBudget(fileExtent(handle));
  allocBeginBudget(budget);
}

void chunk_path::noteInputRead(int16_t handle) {
  MemoryBudget* budget = allocBudget();
  if (budget && budget->input == handle && handle >= 0) budget->limit = memoryBudget(fileExtent(handle));
}
