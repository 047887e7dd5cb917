// The allocator: released small blocks (and a few large ones) are handed
// out again, so every block
// must still hold its whole size apart from every other, and the counts and
// forced failures must see reused blocks like new ones.
#include "reader/alloc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reader/alloc_faults.h"

namespace {

struct Block {
  unsigned char* bytes;
  size_t size;
  unsigned char fill;
};

void fillAll(std::vector<Block>& blocks) {
  for (auto& b : blocks) std::memset(b.bytes, b.fill, b.size);
}

void expectIntact(const std::vector<Block>& blocks) {
  for (const auto& b : blocks)
    for (size_t i = 0; i < b.size; ++i) ASSERT_EQ(b.bytes[i], b.fill) << "block of " << b.size << " bytes, byte " << i;
}

TEST(Alloc, ReusedBlocksHoldTheirWholeSizeApart) {
  const long live = allocLiveBlocks();
  std::vector<Block> blocks;
  // Every size around the small-block classes, twice, and one large block.
  for (int round = 0; round < 2; ++round)
    for (size_t size = 0; size <= 200; ++size)
      blocks.push_back({static_cast<unsigned char*>(packetAlloc(size)), size,
                        static_cast<unsigned char>(size + static_cast<size_t>(round))});
  blocks.push_back({static_cast<unsigned char*>(packetAlloc(40000)), 40000, 0xA5});
  for (const auto& b : blocks) ASSERT_NE(b.bytes, nullptr);
  fillAll(blocks);
  expectIntact(blocks);

  // Release every other block, then ask again in the reverse order of sizes:
  // the blocks handed back out must not overlap those still in use.
  std::vector<Block> kept, again;
  for (size_t i = 0; i < blocks.size(); ++i) (i % 2 ? kept : again).push_back(blocks[i]);
  for (auto& b : again) packetFree(b.bytes);
  for (auto& b : again) b.bytes = nullptr;
  for (size_t i = again.size(); i-- > 0;) {
    again[i].bytes = static_cast<unsigned char*>(packetAlloc(again[i].size));
    ASSERT_NE(again[i].bytes, nullptr);
    again[i].fill = static_cast<unsigned char>(~again[i].fill);
  }
  fillAll(again);
  expectIntact(kept);
  expectIntact(again);

  for (auto& b : kept) packetFree(b.bytes);
  for (auto& b : again) packetFree(b.bytes);
  EXPECT_EQ(allocLiveBlocks(), live);
}

TEST(Alloc, ForcedFailureHitsAlsoWhenABlockCouldBeReused) {
  packetFree(packetAlloc(24));  // a 24-byte block is now ready for reuse
  allocResetCount();
  allocFailNth(1);
  EXPECT_EQ(packetAlloc(24), nullptr);
  void* block = packetAlloc(24);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(allocCount(), 2);
  packetFree(block);
  allocResetCount();
}

// A budget refuses a request that would take the bytes held past its limit,
// by however little, and grants one that stays within it.
TEST(Alloc, ABudgetCountsTheRequestedSize) {
  MemoryBudget budget;
  allocBeginBudget(&budget);
  EXPECT_EQ(allocBudget(), &budget);
  budget.limit = allocHeld() + 100;  // 100 bytes below the limit are held
  errno = 0;
  EXPECT_EQ(packetAlloc(200), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  void* small = packetAlloc(40);  // within the 100 bytes with its header
  EXPECT_NE(small, nullptr);
  packetFree(small);
  allocEndBudget(&budget);
  EXPECT_EQ(allocBudget(), nullptr);
  void* again = packetAlloc(200);  // no budget is in force now
  EXPECT_NE(again, nullptr);
  packetFree(again);
}

// A kept large block is held, but never at the cost of a request: one that
// would not fit the budget beside it gets the room the kept block held.
TEST(Alloc, AKeptLargeBlockGivesWayToARequestWithinTheBudget) {
  MemoryBudget budget;
  allocBeginBudget(&budget);
  void* large = packetAlloc(40000);
  ASSERT_NE(large, nullptr);
  packetFree(large);  // kept for a request of its size, and still held
  void* same = packetAlloc(40000);
  EXPECT_EQ(same, large) << "a request of its size takes it back";
  packetFree(same);
  budget.limit = allocHeld() + 1000;  // room for a second large block only without the kept one
  void* other = packetAlloc(30000);
  EXPECT_NE(other, nullptr);
  packetFree(other);
  allocEndBudget(&budget);
}

#if PAK_ADDRESS_SANITIZER
// Under AddressSanitizer a released small block waits on its list marked
// unusable: a use of it is caught as it would be without the lists, and
// taking it back makes it usable again.
TEST(AllocDeathTest, AUseOfAKeptBlockIsCaught) {
  auto* block = static_cast<unsigned char*>(packetAlloc(24));
  ASSERT_NE(block, nullptr);
  packetFree(block);
  EXPECT_DEATH(static_cast<volatile unsigned char*>(block)[5] = 1, "use-after-poison");
  auto* again = static_cast<unsigned char*>(packetAlloc(24));
  EXPECT_EQ(again, block) << "the kept block is handed out again";
  std::memset(again, 1, packetAllocRoom(24));
  packetFree(again);

  auto* large = static_cast<unsigned char*>(packetAlloc(40000));
  ASSERT_NE(large, nullptr);
  packetFree(large);
  EXPECT_DEATH(static_cast<volatile unsigned char*>(large)[39999] = 1, "use-after-poison");
  auto* largeAgain = static_cast<unsigned char*>(packetAlloc(40000));
  EXPECT_EQ(largeAgain, large);
  std::memset(largeAgain, 1, 40000);
  packetFree(largeAgain);
}
#endif

TEST(Alloc, ASizeThatLeavesNoRoomForTheBlockHeaderGetsNone) {
  const long live = allocLiveBlocks();
  for (size_t size : {SIZE_MAX, SIZE_MAX - 8}) {
    SCOPED_TRACE("size " + std::to_string(size));
    errno = 0;
    EXPECT_EQ(packetAlloc(size), nullptr);
    EXPECT_EQ(errno, ENOMEM);
  }
  EXPECT_EQ(allocLiveBlocks(), live);
}

}  // namespace
