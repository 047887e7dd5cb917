/*
 * Creates, resets and frees records that share a block with their chunk store, and serves the
 * store's slower paths. A store starts on the slab inside that block; when storeTake finds no
 * room, storeGrow links a further slab and later takes come from it. Release frees whole slabs,
 * not single nodes or texts. storeSecure must run before the read-ahead block is refilled, while
 * the data it copies is still valid.
 */
#include "reader/chunk_store.h"

#include <cassert>

#include "platform/memory_rules.h"
#include "reader/alloc.h"

namespace {

// Slabs grow from the second on, up to a size past which doubling would
// only hold memory that a long list may never use.
constexpr size_t kSecondSlab = 16 * 1024;
constexpr size_t kLargestSlab = 1024 * 1024;

struct SlabHeader {
  void* next;
};
constexpr size_t kSlabHeader = (sizeof(SlabHeader) + 15) & ~size_t{15};

}  // namespace

namespace {

template <typename Record>
Record* clearStoredRecord(StoredRecord<Record>* block) {
  std::memset(&block->record, 0, sizeof block->record);
  // The first slab is not put on the slab list, so freeSlabs leaves it to go with the record's
  // block.
  block->store =
      ChunkStore{block->firstSlab, block->firstSlab + sizeof block->firstSlab, nullptr, kSecondSlab, nullptr, nullptr};
  return &block->record;
}

void freeSlabs(ChunkStore* store) {
  for (void* slab = store->slabs; slab;) {
    void* next = static_cast<SlabHeader*>(slab)->next;
    packetFree(slab);
    slab = next;
  }
}

}  // namespace

template <typename Record>
Record* newStoredRecord() {
  auto* block = static_cast<StoredRecord<Record>*>(packetAlloc(sizeof(StoredRecord<Record>)));
  return block ? clearStoredRecord(block) : nullptr;
}

template <typename Record>
void freeStoredRecord(Record* record) {
  // The head of the slab list lies in the record's block, so the slabs must go first.
  freeSlabs(storeOf(record));
  packetFree(record);
}

template <typename Record>
Record* resetStoredRecord(Record* record) {
  freeSlabs(storeOf(record));
  return clearStoredRecord(reinterpret_cast<StoredRecord<Record>*>(record));
}

template PacketHeader* newStoredRecord<PacketHeader>();
template MessageRecord* newStoredRecord<MessageRecord>();
template void freeStoredRecord<PacketHeader>(PacketHeader*);
template void freeStoredRecord<MessageRecord>(MessageRecord*);
template MessageRecord* resetStoredRecord<MessageRecord>(MessageRecord*);

void* storeGrow(ChunkStore* store, size_t bytes) {
  // Room left in the old slab is given up. A take of 20000 bytes with nextSlab at 16384 needs
  // 20016 with the header, so this slab gets 32768, while nextSlab itself doubles only once.
  size_t size = store->nextSlab;
  while (size < kSlabHeader + bytes) size *= 2;
  auto* slab = static_cast<uint8_t*>(packetAlloc(size));
  if (!slab) return nullptr;
  static_cast<SlabHeader*>(static_cast<void*>(slab))->next = store->slabs;
  store->slabs = slab;
  if (store->nextSlab < kLargestSlab) store->nextSlab *= 2;
  store->at = slab + kSlabHeader + bytes;
  store->end = slab + size;
  return slab + kSlabHeader;
}

bool storeSecure(ChunkStore* store, int16_t handle) {
  for (ChunkNode* node = store->inBlock; node; node = node->next) {
    if (!node->data || !fileInBlock(handle, node->data)) continue;
    const size_t length = static_cast<size_t>(node->length);
    auto* copy = static_cast<uint8_t*>(storeTake(store, length));
    if (!copy) return false;
    // The block has kShortMove spare bytes after its end, and the slab room
    // past a take is free: a short datum costs one fixed-size move
    // (platform/memory_rules.h, rule 1).
    if (length <= kShortMove && static_cast<size_t>(store->end - copy) >= kShortMove) {
      assert(fileInBlock(handle, node->data + kShortMove - 1));
      std::memcpy(copy, node->data, kShortMove);
    } else {
      std::memcpy(copy, node->data, length);
    }
    node->data = copy;
  }
  // storeAppend sets this mark only while it is null, so it is cleared to let the next chunk read
  // in place set it again.
  store->inBlock = nullptr;
  return true;
}
