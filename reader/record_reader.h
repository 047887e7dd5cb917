// The chunk loop shared by the header and message readers (internal).
#pragma once

#include "packet.h"

enum class NextChunk {
  Read,      ///< a chunk of the record is in `chunk`
  Boundary,  ///< a CT_MESSAGE or CT_END chunk: the file is set back to its start
  EndOfFile, ///< the file is at its end
  Failed,    ///< readChunk or the end-of-file test failed; the code is in `result`
};

/// Reads the next chunk of a record into `chunk`, releasing the data it held.
/// Sets `result` to RC_OK for a chunk and for a boundary (RC_SEEK_ERROR when
/// the step back fails), to readChunk's code on failure, to RC_READ_ERROR
/// when the end-of-file test fails, and leaves it unchanged at the end of
/// the file.
NextChunk nextRecordChunk(int16_t handle, Chunk* chunk, ResultCode* result);

/// Appends a copy of the chunk at the end of a chunk list. False when memory
/// is short.
bool appendChunk(ChunkNode** head, ChunkNode** last, const Chunk* chunk);

/// Releases every node of a chunk list.
void freeChunkList(ChunkNode* head);
