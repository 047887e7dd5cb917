#include "record_reader.h"

#include "../platform/file.h"

NextChunk nextRecordChunk(int16_t handle, Chunk* chunk, ResultCode* result) {
  int atEnd = fileEof(handle);
  if (atEnd != 0) {
    releaseChunkData(chunk);
    // A test that fails says nothing about the end: taking it for the end
    // would pass a packet read only in part as a whole one.
    if (atEnd < 0) {
      *result = RC_READ_ERROR;
      return NextChunk::Failed;
    }
    return NextChunk::EndOfFile;
  }
  long start = fileTell(handle);
  releaseChunkData(chunk);
  *result = readChunk(handle, chunk);
  if (*result != RC_OK) return NextChunk::Failed;
  if (chunk->type == CT_MESSAGE || chunk->type == CT_END) {
    // Leave the chunk that ends the record for the walk to read.
    if (fileSeek(handle, start) < 0) *result = RC_SEEK_ERROR;
    releaseChunkData(chunk);
    return NextChunk::Boundary;
  }
  return NextChunk::Read;
}

bool appendChunk(ChunkNode** head, ChunkNode** last, const Chunk* chunk) {
  ChunkNode* node = newChunkNode(chunk);
  if (!node) return false;
  if (*head == nullptr) {
    *head = node;
  } else {
    (*last)->next = node;
  }
  *last = node;
  return true;
}

void freeChunkList(ChunkNode* head) {
  while (head) {
    ChunkNode* next = head->next;
    freeChunkNode(head);
    head = next;
  }
}
