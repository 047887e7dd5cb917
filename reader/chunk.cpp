#include <cstring>

#include "reader/alloc.h"
#include "reader/chunk_path.h"
#include "reader/packet.h"
#include "reader/text.h"

ResultCode readChunk(int16_t handle, Chunk* chunk) { return chunk_path::readChunk(handle, chunk); }

void releaseChunkData(Chunk* chunk) { chunk_path::releaseChunkData(chunk); }

ChunkNode* newChunkNode(const Chunk* chunk) { return chunk_path::newChunkNode(chunk, false); }

void freeChunkNode(ChunkNode* node) { chunk_path::freeChunkNode(node); }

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
