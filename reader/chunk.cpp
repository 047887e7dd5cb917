// The chunk calls of packet.h. The readers take their chunks in place and
// keep them in their records' stores (chunk_path.h, chunk_store.h); these
// calls give a chunk and a node blocks of their own.
#include <cstring>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/bytes.h"
#include "reader/chunk_path.h"
#include "reader/packet.h"
#include "reader/text.h"

ResultCode readChunk(int16_t handle, Chunk* chunk) {
  chunk->length = 0;
  chunk->type = 0;
  chunk->data = nullptr;

  int16_t length;
  ResultCode rc = chunk_path::readWords(handle, &length, &chunk->type);
  if (rc != RC_OK) return rc;
  // The length word counts the two bytes of the type as well: a word of 12 leaves 10 data bytes.
  // readWords refuses words under 2, so the result is never negative.
  length = static_cast<int16_t>(length - 2);
  chunk->length = length;
  if (length == 0) return RC_OK;

  const size_t count = static_cast<size_t>(length);
  auto* data = static_cast<uint8_t*>(packetAlloc(count));
  if (!data) return RC_NO_MEMORY;
  if (fileReadInto(handle, data, count, packetAllocRoom(count)) != length) {
    // chunk->data is still null here, so a failed read leaves the caller nothing to release,
    // although length and type are already filled in.
    packetFree(data);
    return RC_READ_ERROR;
  }
  chunk->data = data;
  return RC_OK;
}

void releaseChunkData(Chunk* chunk) {
  packetFree(chunk->data);
  chunk->data = nullptr;
}

ChunkNode* newChunkNode(const Chunk* chunk) {
  if (!chunk) return nullptr;
  auto* node = static_cast<ChunkNode*>(packetAlloc(sizeof(ChunkNode)));
  if (!node) return nullptr;
  node->length = chunk->length;
  node->type = chunk->type;
  node->next = nullptr;
  node->data = nullptr;
  node->offset = -1;
  if (chunk->length == 0) return node;
  node->data = static_cast<uint8_t*>(packetAlloc(static_cast<size_t>(chunk->length)));
  if (!node->data) {
    packetFree(node);
    return nullptr;
  }
  std::memcpy(node->data, chunk->data, static_cast<size_t>(chunk->length));
  return node;
}

// For nodes of newChunkNode only: those of storeAppend lie inside a slab and have no block of
// their own. The next pointer is not followed, so a caller walking a list must fetch it first.
void freeChunkNode(ChunkNode* node) {
  packetFree(node->data);
  packetFree(node);
}

bool copyText(const void* source, uint16_t count, char** text) {
  *text = nullptr;
  const char* src = static_cast<const char*>(source);
  if (!src || src[0] == '\0') return true;
  char* copy = static_cast<char*>(packetAlloc(static_cast<size_t>(count) + 1));
  if (!copy) return false;
  // The bytes from the first NUL on are cleared, not copied: with count 8 and a NUL at index 3, 3
  // bytes are copied and 6 cleared.
  const size_t used = static_cast<size_t>(textEnd(src, count) - src);
  std::memcpy(copy, src, used);
  std::memset(copy + used, 0, static_cast<size_t>(count) + 1 - used);
  *text = copy;
  return true;
}

// The result of copyText is dropped, so null means either no text or no memory.
char* copyCountedString(const void* source, uint16_t count) {
  char* text;
  copyText(source, count, &text);
  return text;
}

void freeText(char* text) { packetFree(text); }
