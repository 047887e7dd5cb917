#include <cstring>

#include "../platform/file.h"
#include "alloc.h"
#include "bytes.h"
#include "packet.h"
#include "text.h"

ResultCode readChunk(int16_t handle, Chunk* chunk) {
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
  if (fileRead(handle, data, static_cast<size_t>(length)) != length) {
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
  std::memcpy(node->data, chunk->data, static_cast<size_t>(chunk->length));
  return node;
}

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
  const void* nul = std::memchr(src, '\0', count);
  size_t used = nul ? static_cast<size_t>(static_cast<const char*>(nul) - src) : count;
  std::memcpy(copy, src, used);
  std::memset(copy + used, 0, static_cast<size_t>(count) + 1 - used);
  *text = copy;
  return true;
}

char* copyCountedString(const void* source, uint16_t count) {
  char* text;
  copyText(source, count, &text);
  return text;
}

void freeText(char* text) { packetFree(text); }
