// The chunk loop shared by the header and message readers (internal).
#pragma once

#include "platform/file.h"
#include "reader/chunk_path.h"
#include "reader/packet.h"

enum class NextChunk {
  Read,       ///< a chunk of the record is in `chunk`
  Boundary,   ///< a CT_MESSAGE or CT_END chunk: the file is set back to its start
  EndOfFile,  ///< the file is at its end
  Failed,     ///< readChunk or the end-of-file test failed; the code is in `result`
};

/// Reads the next chunk of a record into `chunk`, releasing the data it held.
/// Sets `result` to RC_OK for a chunk and for a boundary (RC_SEEK_ERROR when
/// the step back fails), to readChunk's code on failure, to RC_READ_ERROR
/// when the end-of-file test fails, and leaves it unchanged at the end of
/// the file.
inline NextChunk nextRecordChunk(int16_t handle, Chunk* chunk, ResultCode* result) {
  chunk_path::releaseChunkData(chunk);
  int atEnd = fileEof(handle);
  if (atEnd != 0) {
    // A test that fails says nothing about the end: taking it for the end
    // would pass a packet read only in part as a whole one.
    if (atEnd < 0) {
      *result = RC_READ_ERROR;
      return NextChunk::Failed;
    }
    return NextChunk::EndOfFile;
  }
  long start = fileTell(handle);
  *result = chunk_path::readChunk(handle, chunk);
  if (*result != RC_OK) return NextChunk::Failed;
  if (chunk->type == CT_MESSAGE || chunk->type == CT_END) {
    // Leave the chunk that ends the record for the walk to read.
    if (fileSeek(handle, start) < 0) *result = RC_SEEK_ERROR;
    chunk_path::releaseChunkData(chunk);
    return NextChunk::Boundary;
  }
  return NextChunk::Read;
}

/// Appends a copy of a chunk from nextRecordChunk at the end of a chunk
/// list. False when memory is short.
inline bool appendChunk(ChunkNode** head, ChunkNode** last, const Chunk* chunk) {
  ChunkNode* node = chunk_path::newChunkNode(chunk, true);
  if (!node) return false;
  if (*head == nullptr) {
    *head = node;
  } else {
    // *last is set whenever *head is: the list only grows here.
    (*last)->next = node;  // NOLINT(clang-analyzer-core.NullDereference)
  }
  *last = node;
  return true;
}

/// Releases every node of a chunk list.
void freeChunkList(ChunkNode* head);
