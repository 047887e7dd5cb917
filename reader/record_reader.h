// The chunk loop shared by the header and message readers (internal).
#pragma once

#include <cerrno>

#include "platform/file.h"
#include "reader/bytes.h"
#include "reader/chunk_path.h"
#include "reader/chunk_store.h"
#include "reader/packet.h"
#include "reader/text.h"

/// Where the reading of a record ended: at a CT_MESSAGE or CT_END chunk
/// (`atChunk`), which the reader has read whole and left the file at the
/// start of (its `type`, and `length` bytes of data after its two words), or
/// at the end of the file.
struct RecordEnd {
  bool atChunk = false;
  uint16_t type = 0;
  int16_t length = 0;
};

enum class NextChunk {
  Read,       ///< a chunk of the record is in `next`
  Boundary,   ///< a CT_MESSAGE or CT_END chunk: the file is at its start
  EndOfFile,  ///< the file is at its end
  Failed,     ///< a read, the end-of-file test or an allocation failed; the code is in `result`
};

/// A chunk of a record as read: its data lies in the read-ahead block
/// (`inBlock`), in the record's store, or is none.
struct RecordChunk {
  Chunk chunk;
  bool inBlock;
  long start;  ///< where the chunk lies in the file; -1 when the position was not known
};

namespace record_reader {

/// Fills `result` for a failure met while reading `handle`: `code`, the
/// errno that the failing call left (`sysErrno`, taken before anything else
/// is called) and the offset, `back` bytes before the position the input is
/// at now (-1 when the position cannot be had).
[[gnu::cold]] void failHere(int16_t handle, WalkResult* result, ResultCode code, int sysErrno, long back = 0);

/// Fills `result` for a failure at a known `offset` (-1 for none).
inline void failAt(WalkResult* result, ResultCode code, int sysErrno, long offset) {
  setFailure(result, code, sysErrno);
  result->offset = offset;
}

/// The checked way of nextRecordChunk (see chunk_path.h).
template <typename Make>
[[gnu::noinline]] NextChunk nextChecked(int16_t handle, ChunkStore*& store, RecordChunk* next, WalkResult* result,
                                        Make make) {
  Chunk& chunk = next->chunk;
  chunk = Chunk{0, 0, nullptr};
  next->inBlock = false;
  // The calls below may refill the block: the list's data leaves it first.
  if (store && !storeSecure(store, handle)) {
    failHere(handle, result, RC_NO_MEMORY, errno);
    return NextChunk::Failed;
  }
  const int atEnd = fileEof(handle);
  if (atEnd != 0) {
    // A test that fails says nothing about the end: taking it for the end
    // would pass a packet read only in part as a whole one.
    if (atEnd < 0) {
      failHere(handle, result, RC_READ_ERROR, errno);
      return NextChunk::Failed;
    }
    return NextChunk::EndOfFile;
  }
  const long start = fileTell(handle);
  const int tellErrno = errno;
  next->start = start;
  int16_t length = 0;
  const ResultCode words = chunk_path::readWords(handle, &length, &chunk.type);
  if (words != RC_OK) {
    const int wordsErrno = errno;
    if (words == RC_BAD_CHUNK) {
      result->lengthWord = length;
      if (start >= 0) {
        failAt(result, words, wordsErrno, start);
        return NextChunk::Failed;
      }
    }
    failHere(handle, result, words, wordsErrno, words == RC_BAD_CHUNK ? 2 : 0);
    return NextChunk::Failed;
  }
  result->code = RC_OK;
  const size_t count = static_cast<size_t>(length - 2);
  if (chunk.type == CT_MESSAGE || chunk.type == CT_END) {
    if (count > 0 && chunk_path::dropData(handle, count) != RC_OK) {
      failHere(handle, result, RC_READ_ERROR, errno);
      return NextChunk::Failed;
    }
    // Leave the chunk that ends the record for the walk to read. Without the
    // position noted before it there is no way back; that query's failure
    // is the one to report.
    if (start < 0) {
      failAt(result, RC_SEEK_ERROR, tellErrno, -1);
    } else if (fileSeek(handle, start) < 0) {
      failAt(result, RC_SEEK_ERROR, errno, start);
    }
    chunk.length = static_cast<int16_t>(count);
    chunk_path::noteInputRead(handle);
    return NextChunk::Boundary;
  }
  if (!store && !(store = make())) {
    failAt(result, RC_NO_MEMORY, errno, start);
    return NextChunk::Failed;
  }
  chunk.length = static_cast<int16_t>(count);
  if (count > 0) {
    long ahead;
    const uint8_t* at = fileAhead(handle, &ahead);
    if (ahead >= static_cast<long>(count)) {
      chunk.data = const_cast<uint8_t*>(at);
      fileConsume(handle, static_cast<long>(count));
      next->inBlock = true;
    } else {
      auto* data = static_cast<uint8_t*>(storeTake(store, count));
      if (!data) {
        failAt(result, RC_NO_MEMORY, errno, start);
        return NextChunk::Failed;
      }
      if (fileReadInto(handle, data, count, static_cast<size_t>(store->end - data)) != static_cast<long>(count)) {
        const int readErrno = errno;
        storeGiveBack(store, data);
        failHere(handle, result, RC_READ_ERROR, readErrno);
        return NextChunk::Failed;
      }
      chunk.data = data;
    }
  }
  chunk_path::noteInputRead(handle);
  return NextChunk::Read;
}

}  // namespace record_reader

/// Notes in `end` (none is allowed) where a record ended: at the boundary
/// chunk in `next` or at the end of the file.
inline void noteRecordEnd(RecordEnd* end, NextChunk got, const RecordChunk& next) {
  if (!end) return;
  *end = got == NextChunk::Boundary ? RecordEnd{true, next.chunk.type, next.chunk.length} : RecordEnd{};
}

/// Reads the next chunk of a record into `next`, and makes the record (with
/// `make`, which returns its store or none when memory is short) at the
/// first chunk that is not CT_MESSAGE or CT_END, even one that is then
/// skipped. Sets `result`'s code to RC_OK for a chunk and for a boundary
/// (RC_SEEK_ERROR when the step back fails), fills it for a failure (code,
/// errno, offset; for a bad chunk its length word), and leaves it unchanged
/// at the end of the file. A boundary chunk is left unread, or read and
/// stepped back over.
template <typename Make>
inline NextChunk nextRecordChunk(int16_t handle, ChunkStore*& store, RecordChunk* next, WalkResult* result, Make make) {
  Chunk& chunk = next->chunk;
  if (chunk_path::takeInPlace(handle, &chunk, [](uint16_t type) { return type != CT_MESSAGE && type != CT_END; })) {
    result->code = RC_OK;
    if (chunk.type == CT_MESSAGE || chunk.type == CT_END) return NextChunk::Boundary;
    // Taken from the block: the position is the block's, with no call.
    next->start = fileTell(handle) - (chunk.length + 4L);
    if (!store && !(store = make())) {
      record_reader::failHere(handle, result, RC_NO_MEMORY, errno, chunk.length + 4L);
      return NextChunk::Failed;
    }
    next->inBlock = true;
    return NextChunk::Read;
  }
  return record_reader::nextChecked(handle, store, next, result, make);
}

/// The rule of both readers for a chunk of a type that has a field: the
/// first chunk that supplies the field fills it (`fill`, which returns false
/// when memory is short); once the field is `filled`, a later chunk of the
/// type is kept verbatim in the record's chunk list (`*list` set). False when
/// memory is short.
template <typename Fill>
inline bool fillOrList(bool filled, bool* list, Fill fill) {
  if (filled) {
    *list = true;
    return true;
  }
  return fill();
}

/// A text field, by that rule: filled with the chunk's text (up to its first
/// NUL; a text that starts with NUL supplies none), kept in the record's
/// store.
inline bool fillTextOrList(ChunkStore* store, char** field, const Chunk& chunk, bool* list) {
  return fillOrList(*field != nullptr, list,
                    [&] { return storeText(store, chunk.data, static_cast<uint16_t>(chunk.length), field); });
}

/// The attribute word of an attributes chunk: two bytes, low byte first
/// (bytes after them are ignored); one byte is the low byte; no data is 0,
/// which leaves the field free.
inline uint16_t attributeWord(const Chunk& chunk) {
  const uint16_t length = static_cast<uint16_t>(chunk.length);
  return length >= 2 ? loadLE16(chunk.data) : length == 1 ? chunk.data[0] : 0;
}

/// An attributes field, by the rule: a word of 0 fills nothing.
inline bool fillAttributesOrList(uint16_t* field, const Chunk& chunk, bool* list) {
  return fillOrList(*field != 0, list, [&] {
    *field = attributeWord(chunk);
    return true;
  });
}

/// Done with a chunk that fills a field or is skipped: data that the store
/// holds for it goes back, unless a text of the field was taken after it.
inline void dropRecordChunk(ChunkStore* store, const RecordChunk& next) {
  if (next.chunk.data && !next.inBlock)
    storeGiveBackIfLast(store, next.chunk.data, static_cast<size_t>(next.chunk.length));
}

/// readMessage for the walk: the data of the record's chunks may still lie
/// in the read-ahead block, and so is good only until the next read of the
/// input. With `textOnly`, only CT_TEXT chunks with data are listed (the
/// others counted in `unlistedChunks`). `presentOnly` (WalkSteps'
/// `textsPresentOnly`) gives the record of `textOnly` by the faster way
/// that takes the chunks the block holds whole one after the other. The record is
/// `*spare` when that is one (it is then taken: none is left there), a new
/// one otherwise. `end`, when given, learns where the reading ended.
MessageRecord* readMessageInPlace(int16_t handle, WalkResult* result, bool textOnly, bool presentOnly = false,
                                  MessageRecord** spare = nullptr, RecordEnd* end = nullptr);

/// readPacketHeader, and `end` (none is allowed) learns where the header
/// ended.
PacketHeader* readHeaderRecord(int16_t handle, WalkResult* result, KeptChunkHook kept, RecordEnd* end);

/// A message record done with, emptied for the next readMessageInPlace.
MessageRecord* recycleMessageRecord(MessageRecord* message);

/// A chunk that a record reader could not keep (memory ran short) after
/// reading all of it: the failure is at the chunk's start.
inline void failOnChunk(int16_t handle, WalkResult* result, const Chunk& chunk) {
  record_reader::failHere(handle, result, RC_NO_MEMORY, errno, chunk.length + 4L);
}
