// The storage of a record's chunk list (internal to the reader).
//
// A record keeps its chunk list and its texts in a store of its own: the
// nodes, the texts, and the data of every listed chunk that is not read in
// place, are taken one after the other from slabs that grow as the list
// does, and the record's release gives the slabs back whole. The first slab lies in the record's own block,
// so that a message of a few chunks costs one allocation.
//
// The data of a chunk read in place stays in the read-ahead block of the
// input (platform/file.h) while nothing refills it; before anything may,
// the reader moves such data into the store (storeSecure), so that every
// datum is copied at most once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "reader/packet.h"
#include "reader/text.h"

struct ChunkStore {
  uint8_t* at;         ///< free room of the newest slab
  uint8_t* end;        ///< its end
  void* slabs;         ///< the slabs taken from the allocator, newest first
  size_t nextSlab;     ///< the size of the next slab
  ChunkNode* last;     ///< the last node of the list
  ChunkNode* inBlock;  ///< the first node whose data may lie in the read-ahead block
};

/// A record and its store in one block; the record comes first, so that a
/// record's address is its block's.
template <typename Record>
struct StoredRecord {
  static constexpr size_t kFirstSlab = 2048;
  Record record;
  ChunkStore store;
  alignas(16) uint8_t firstSlab[kFirstSlab];
};

/// A new zero-filled record in a block with its store, or none.
template <typename Record>
Record* newStoredRecord();

/// The store of a record made by newStoredRecord.
template <typename Record>
inline ChunkStore* storeOf(Record* record) {
  return &reinterpret_cast<StoredRecord<Record>*>(record)->store;
}

/// Gives back every slab of the store but the first, and the record's block.
template <typename Record>
void freeStoredRecord(Record* record);

/// Makes the record zero-filled and its store empty again, as from
/// newStoredRecord, giving back every slab but the first; returns it.
template <typename Record>
Record* resetStoredRecord(Record* record);

/// The slow part of storeTake: a new slab.
void* storeGrow(ChunkStore* store, size_t bytes);

/// `bytes` bytes from the store (8-byte aligned); none when memory is short.
inline void* storeTake(ChunkStore* store, size_t bytes) {
  bytes = (bytes + 7) & ~size_t{7};
  if (static_cast<size_t>(store->end - store->at) >= bytes) {
    void* taken = store->at;
    store->at += bytes;
    return taken;
  }
  return storeGrow(store, bytes);
}

/// Gives back the last take, which began at `taken`.
inline void storeGiveBack(ChunkStore* store, void* taken) { store->at = static_cast<uint8_t*>(taken); }

/// Gives back a take of `bytes` bytes at `taken` when nothing was taken
/// after it; otherwise it stays taken until the record is released.
inline void storeGiveBackIfLast(ChunkStore* store, void* taken, size_t bytes) {
  if (static_cast<uint8_t*>(taken) + ((bytes + 7) & ~size_t{7}) == store->at) storeGiveBack(store, taken);
}

/// `length` bytes at `source`, none of them NUL, and a NUL after them, as a
/// text of the store; none when memory is short.
inline char* storeString(ChunkStore* store, const char* source, size_t length) {
  auto* copy = static_cast<char*>(storeTake(store, length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, source, length);
  copy[length] = '\0';
  return copy;
}

/// A record's text, kept in its store: the `count` bytes at `source` up to
/// their first NUL. Bytes that start with NUL, or none at all, are no text
/// (true, *text none); false when memory is short (*text none).
inline bool storeText(ChunkStore* store, const void* source, uint16_t count, char** text) {
  *text = nullptr;
  const char* src = static_cast<const char*>(source);
  if (!src || src[0] == '\0') return true;
  *text = storeString(store, src, static_cast<size_t>(textEnd(src, count) - src));
  return *text != nullptr;
}

/// Moves into the store the data of every node that still lies in the
/// read-ahead block of `handle`. False when memory is short.
bool storeSecure(ChunkStore* store, int16_t handle);

/// Appends a node for a chunk at the end of the list that starts at `*head`.
/// `inBlock` says that the chunk's data lies in the read-ahead block; other
/// data is the store's already; `offset` is where the chunk lies in the
/// file. False when memory is short.
inline bool storeAppend(ChunkStore* store, ChunkNode** head, const Chunk& chunk, bool inBlock, int64_t offset) {
  auto* node = static_cast<ChunkNode*>(storeTake(store, sizeof(ChunkNode)));
  if (!node) return false;
  node->length = chunk.length;
  node->type = chunk.type;
  node->data = chunk.data;
  node->next = nullptr;
  node->offset = offset;
  if (*head == nullptr)
    *head = node;
  else
    store->last->next = node;
  store->last = node;
  if (inBlock && !store->inBlock) store->inBlock = node;
  return true;
}
