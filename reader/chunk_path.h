// The per-chunk work of the readers, inline (internal to the reader).
//
// A message of many small chunks costs a chunk read, a data block, and for a
// kept chunk a node and a copy, for every chunk; as calls, the calling would
// cost about as much as the work. The readers use these; chunk.cpp makes the
// public calls of packet.h from them, so both always do the same.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/bytes.h"
#include "reader/packet.h"

namespace chunk_path {

inline ResultCode readChunk(int16_t handle, Chunk* chunk) {
  chunk->length = 0;
  chunk->type = 0;
  chunk->data = nullptr;

  uint8_t word[2];
  if (fileRead(handle, word, 2) != 2) return RC_READ_ERROR;
  int16_t length = static_cast<int16_t>(loadLE16(word));
  if (length < 2) return RC_BAD_CHUNK;
  if (fileRead(handle, word, 2) != 2) return RC_READ_ERROR;
  chunk->type = loadLE16(word);

  length = static_cast<int16_t>(length - 2);
  chunk->length = length;
  if (length == 0) return RC_OK;

  uint8_t* data = static_cast<uint8_t*>(packetAlloc(static_cast<size_t>(length)));
  if (!data) return RC_NO_MEMORY;
  if (fileReadInto(handle, data, static_cast<size_t>(length), packetAllocRoom(static_cast<size_t>(length))) != length) {
    packetFree(data);
    return RC_READ_ERROR;
  }
  chunk->data = data;
  return RC_OK;
}

inline void releaseChunkData(Chunk* chunk) {
  packetFree(chunk->data);
  chunk->data = nullptr;
}

/// A node for a chunk; `fromReadChunk` says that the chunk's data block came
/// from readChunk, so that it has all the room packetAlloc gives.
inline ChunkNode* newChunkNode(const Chunk* chunk, bool fromReadChunk) {
  if (!chunk) return nullptr;
  ChunkNode* node = static_cast<ChunkNode*>(packetAlloc(sizeof(ChunkNode)));
  if (!node) return nullptr;
  node->length = chunk->length;
  node->type = chunk->type;
  node->next = nullptr;
  node->data = nullptr;
  if (chunk->length == 0) return node;
  node->data = static_cast<uint8_t*>(packetAlloc(static_cast<size_t>(chunk->length)));
  if (!node->data) {
    packetFree(node);
    return nullptr;
  }
  const size_t length = static_cast<size_t>(chunk->length);
  constexpr size_t kShort = 16;
  if (fromReadChunk && length <= kShort && packetAllocRoom(length) >= kShort) {
    // Both blocks have room for 16 bytes: one fixed-size move, whatever the
    // length, with no branch on it.
    std::memcpy(node->data, chunk->data, kShort);
  } else {
    std::memcpy(node->data, chunk->data, length);
  }
  return node;
}

inline void freeChunkNode(ChunkNode* node) {
  packetFree(node->data);
  packetFree(node);
}

}  // namespace chunk_path
