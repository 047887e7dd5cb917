#include <cerrno>
#include <cstring>

#include "reader/alloc.h"
#include "reader/bytes.h"
#include "reader/packet.h"
#include "reader/record_reader.h"
#include "reader/text.h"

// The message's chunk list and texts live in its store (chunk_store.h).
MessageRecord* newMessageRecord() { return newStoredRecord<MessageRecord>(); }

MessageRecord* freeMessageRecord(MessageRecord* message) {
  if (!message) return nullptr;
  // Its texts are in its store.
  freeStoredRecord(message);
  return nullptr;
}

namespace {

// A sender or addressee text "name@address": the name goes to `name`, the
// address to `address`. The text ends at its first NUL. A text without '@',
// with an empty name or with an address that does not parse fills no name.
// An addressee may have a name and nothing after the '@'
// (`addressOptional`).
// False when memory is short.
bool takeNameAndAddress(ChunkStore* store, const Chunk& chunk, char** name, NetAddress* address, bool addressOptional) {
  const char* text = reinterpret_cast<const char*>(chunk.data);
  if (!text) return true;
  const char* end = textEnd(text, static_cast<uint16_t>(chunk.length));
  const char* at = static_cast<const char*>(std::memchr(text, '@', static_cast<size_t>(end - text)));
  if (!at || at == text) return true;
  const char* addressText = at + 1;
  if (addressOptional && addressText == end) {
    // A name without an address: nothing of an earlier rejected
    // addressee's failed parse may stay with it.
    std::memset(address, 0, sizeof *address);
  } else if (parseNetAddressSpan(addressText, end, address) != 0) {
    return true;
  }
  *name = storeString(store, text, static_cast<size_t>(at - text));
  return *name != nullptr;
}

// The chunk types that fill a field of the record when they come first.
constexpr uint32_t kFieldTypes = (1u << CT_FROM) | (1u << CT_TO) | (1u << CT_SUBJECT) | (1u << CT_MSGID) |
                                 (1u << CT_REPLY) | (1u << CT_DATE) | (1u << CT_ATTRIBUTES) | (1u << CT_AREA) |
                                 (1u << CT_AUX_TEXT);

// Bitwise, without a branch on the type.
constexpr bool fillsMessageField(uint16_t type) {
  return (static_cast<uint32_t>(type < 32) & (kFieldTypes >> (type & 31u))) != 0;
}

// The nine bytes of a date chunk: the year (two bytes, low byte first),
// month, day, hour, minute, second, and the time zone (two bytes).
void decodeDate(const uint8_t* data, PacketDate* d) {
  d->year = loadLE16(data);
  d->month = data[2];
  d->day = data[3];
  d->hour = data[4];
  d->minute = data[5];
  d->second = data[6];
  d->timeZone = static_cast<int16_t>(loadLE16(data + 7));
}

// The record for a message: the spare one when there is one (it is then
// taken), a new one otherwise; none when memory is short.
MessageRecord* takeRecord(MessageRecord** spare) {
  if (spare && *spare) {
    MessageRecord* message = *spare;
    *spare = nullptr;
    return message;
  }
  return newMessageRecord();
}

// A text field by the fill rule, in the fast reading: the first chunk that
// supplies it fills it, a later one counts as unlisted. False when memory is
// short.
bool takeText(ChunkStore* store, MessageRecord* message, char** field, const Chunk& chunk) {
  if (*field) {
    ++message->unlistedChunks;
    return true;
  }
  return storeText(store, chunk.data, static_cast<uint16_t>(chunk.length), field);
}

// One chunk of a message in the fast reading: the rules of
// readMessageInPlace with textOnly (the first chunk that supplies a field
// fills it, and only text chunks with data are listed; the chunks that the
// whole reading would list besides are counted). False when memory is short.
[[gnu::always_inline]] inline bool takeChunkFast(ChunkStore* store, MessageRecord* message, const Chunk& chunk,
                                                 bool inBlock, long start) {
  const uint16_t length = static_cast<uint16_t>(chunk.length);
  const uint8_t* data = chunk.data;
  switch (chunk.type) {
    case CT_TEXT:
      return length == 0 || storeAppend(store, &message->chunks, chunk, inBlock, start);
    case CT_FROM:
      if (message->fromName) {
        ++message->unlistedChunks;
        return true;
      }
      return takeNameAndAddress(store, chunk, &message->fromName, &message->fromAddr, false);
    case CT_TO:
      if (message->toName) {
        ++message->unlistedChunks;
        return true;
      }
      return takeNameAndAddress(store, chunk, &message->toName, &message->toAddr, true);
    case CT_SUBJECT:
      return takeText(store, message, &message->subject, chunk);
    case CT_AREA:
      return takeText(store, message, &message->area, chunk);
    case CT_AUX_TEXT:
      return takeText(store, message, &message->auxText, chunk);
    // A chunk too short for its field is skipped.
    case CT_MSGID:
      if (length < 4) return true;
      if (message->msgId != 0)
        ++message->unlistedChunks;
      else
        message->msgId = loadLE32(data);
      return true;
    case CT_REPLY:
      if (length < 5) return true;
      if (message->replyText) {
        ++message->unlistedChunks;
        return true;
      }
      message->replyId = loadLE32(data);
      return storeText(store, data + 4, static_cast<uint16_t>(length - 4), &message->replyText);
    case CT_DATE:
      if (length < 9) return true;
      if (message->date.year != 0)
        ++message->unlistedChunks;
      else
        decodeDate(data, &message->date);
      return true;
    case CT_ATTRIBUTES:
      if (message->attributes != 0)
        ++message->unlistedChunks;
      else
        message->attributes = attributeWord(chunk);
      return true;
    default:
      message->unlistedChunks += !isSkippedChunkType(chunk.type);
      return true;
  }
}

// The chunks after the one just read that the block holds whole, taken
// one after the other with no call on the input: they leave the
// block together. The words are read before it is known that the block
// holds them, as the margin allows (platform/memory_rules.h, rule 1); their
// data stays valid until the next refill (rule 2). False when memory runs
// short, with the failure in `result`.
bool takeChunksInBlock(int16_t handle, ChunkStore* store, MessageRecord* message, WalkResult* result) {
  long ahead;
  const uint8_t* const from = fileAhead(handle, &ahead);
  const uint8_t* at = from;
  long offset = ahead > 0 ? fileTell(handle) : 0;
  for (;;) {
    const int16_t word = static_cast<int16_t>(loadLE16(at));
    if (word < 2 || word + 2L > ahead) break;
    const uint16_t type = loadLE16(at + 2);
    if (type == CT_MESSAGE || type == CT_END) break;
    const Chunk chunk = {static_cast<int16_t>(word - 2), type, word > 2 ? const_cast<uint8_t*>(at + 4) : nullptr};
    at += word + 2L;
    ahead -= word + 2L;
    if (!takeChunkFast(store, message, chunk, true, offset)) {
      fileConsume(handle, at - from);
      failOnChunk(handle, result, chunk);
      return false;
    }
    offset += word + 2L;
  }
  if (at != from) fileConsume(handle, at - from);
  return true;
}

}  // namespace

MessageRecord* recycleMessageRecord(MessageRecord* message) { return resetStoredRecord(message); }

MessageRecord* readMessageInPlace(int16_t handle, WalkResult* result, bool textOnly, bool presentOnly,
                                  MessageRecord** spare, RecordEnd* end) {
  result->code = RC_END_OF_INPUT;
  RecordChunk next;
  const Chunk& chunk = next.chunk;
  MessageRecord* message = nullptr;
  ChunkStore* store = nullptr;
  auto make = [&message, spare]() -> ChunkStore* {
    message = takeRecord(spare);
    return message ? storeOf(message) : nullptr;
  };
  for (;;) {
    const NextChunk got = nextRecordChunk(handle, store, &next, result, make);
    if (got == NextChunk::EndOfFile || got == NextChunk::Boundary) {
      noteRecordEnd(end, got, next);
      return message;
    }
    if (got == NextChunk::Failed) return freeMessageRecord(message);
    if (presentOnly) {
      // The chunk read the general way (the first of the message, or one
      // that the block does not hold whole), then those the block holds.
      if (!takeChunkFast(store, message, chunk, next.inBlock, next.start)) {
        failOnChunk(handle, result, chunk);
        return freeMessageRecord(message);
      }
      if (chunk.type != CT_TEXT || chunk.length == 0) dropRecordChunk(store, next);
      if (!takeChunksInBlock(handle, store, message, result)) return freeMessageRecord(message);
      continue;
    }

    bool list = false;
    bool ok = true;
    const uint16_t length = static_cast<uint16_t>(chunk.length);
    const uint8_t* data = chunk.data;
    // Most chunks of a long message are text or of types that are only
    // listed or skipped; they are told from the few that fill a field of the
    // record by one test, so that a mix of them costs no guessing.
    if (!fillsMessageField(chunk.type)) {
      list = !isSkippedChunkType(chunk.type) && (!textOnly || chunk.type != CT_TEXT || length > 0);
    } else {
      switch (chunk.type) {
        case CT_FROM:
          ok = fillOrList(message->fromName != nullptr, &list, [&] {
            return takeNameAndAddress(store, chunk, &message->fromName, &message->fromAddr, false);
          });
          break;
        case CT_TO:
          ok = fillOrList(message->toName != nullptr, &list,
                          [&] { return takeNameAndAddress(store, chunk, &message->toName, &message->toAddr, true); });
          break;
        case CT_SUBJECT:
          ok = fillTextOrList(store, &message->subject, chunk, &list);
          break;
        case CT_AREA:
          ok = fillTextOrList(store, &message->area, chunk, &list);
          break;
        case CT_AUX_TEXT:
          ok = fillTextOrList(store, &message->auxText, chunk, &list);
          break;
        // A chunk too short for its field is skipped.
        case CT_MSGID:
          if (length < 4) break;
          ok = fillOrList(message->msgId != 0, &list, [&] {
            message->msgId = loadLE32(data);
            return true;
          });
          break;
        case CT_REPLY:
          if (length < 5) break;
          ok = fillOrList(message->replyText != nullptr, &list, [&] {
            message->replyId = loadLE32(data);
            return storeText(store, data + 4, static_cast<uint16_t>(length - 4), &message->replyText);
          });
          break;
        case CT_DATE:
          if (length < 9) break;
          ok = fillOrList(message->date.year != 0, &list, [&] {
            decodeDate(data, &message->date);
            return true;
          });
          break;
        case CT_ATTRIBUTES:
          ok = fillAttributesOrList(&message->attributes, chunk, &list);
          break;
        default:
          list = !isSkippedChunkType(chunk.type);
          break;
      }
    }
    // Text only: a field's later chunks are of no use either; they, and
    // the chunks of other types, are counted.
    if (list && textOnly && chunk.type != CT_TEXT) {
      list = false;
      ++message->unlistedChunks;
    }
    if (list)
      ok = storeAppend(store, &message->chunks, chunk, next.inBlock, next.start);
    else
      dropRecordChunk(store, next);
    if (!ok) {
      failOnChunk(handle, result, chunk);
      return freeMessageRecord(message);
    }
  }
}

MessageRecord* readMessage(int16_t handle, WalkResult* result) {
  MessageRecord* message = readMessageInPlace(handle, result, false);
  // Where its CT_MESSAGE chunk lay is the caller's to know.
  if (message) message->offset = -1;
  // The caller may read on before it looks at the record: its data leaves
  // the read-ahead block now.
  if (message && !storeSecure(storeOf(message), handle)) {
    record_reader::failHere(handle, result, RC_NO_MEMORY, errno);
    return freeMessageRecord(message);
  }
  return message;
}
