// The type 2 walk: the header and the packed messages, one at a time (the
// layouts at the top of packet_read.h).
#include "type2/packet_read.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "platform/memory_rules.h"
#include "reader/alloc.h"
#include "type2/header.h"
#include "type2/message_date.h"

namespace {

uint16_t wordAt(const uint8_t* bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | static_cast<unsigned>(bytes[at + 1]) << 8);
}

// The fixed part of a packed message: the type word, six words and the date.
constexpr size_t kFixedSize = 14 + kMessageDateSize;
constexpr size_t kDateSize = kMessageDateSize;

void copyDomain(char* domain, const uint8_t* bytes) {
  size_t n = 0;
  while (n < kType2DomainSize && bytes[n] != 0) ++n;
  std::memcpy(domain, bytes, n);
  domain[n] = '\0';
}

void readHeader(const uint8_t* b, Type2Header* h) {
  *h = Type2Header{};
  const uint16_t capability = wordAt(b, T2H_CAPABILITY);
  const uint16_t copy = wordAt(b, T2H_CAPABILITY_COPY);
  const uint16_t copySwapped = static_cast<uint16_t>((copy >> 8) | (copy << 8));
  if ((capability & 1u) != 0 && capability == copySwapped)
    h->type = TYPE2_PLUS;
  else if (wordAt(b, kType2SubVersion22) == 2)
    h->type = TYPE2_22;
  else
    h->type = TYPE2_PLAIN;
  h->fromAddr.node = wordAt(b, T2H_ORIG_NODE);
  h->toAddr.node = wordAt(b, T2H_DEST_NODE);
  h->fromAddr.net = wordAt(b, T2H_ORIG_NET);
  h->toAddr.net = wordAt(b, T2H_DEST_NET);
  h->fromAddr.zone = wordAt(b, T2H_ORIG_ZONE);
  h->toAddr.zone = wordAt(b, T2H_DEST_ZONE);
  h->productCode = b[T2H_PRODUCT];
  h->revisionMajor = b[T2H_REVISION];
  h->password = b[T2H_PASSWORD] != 0;
  h->productData = wordAt(b, T2H_PRODUCT_DATA) | static_cast<uint32_t>(wordAt(b, T2H_PRODUCT_DATA + 2)) << 16;
  if (h->type == TYPE2_22) {
    h->fromAddr.point = wordAt(b, kType2PointOrig22);
    h->toAddr.point = wordAt(b, kType2PointDest22);
    copyDomain(h->fromAddr.domain, b + kType2DomainOrig22);
    copyDomain(h->toAddr.domain, b + kType2DomainDest22);
    return;
  }
  h->capability = capability;
  h->capabilityCopy = copySwapped;
  h->baud = wordAt(b, T2H_BAUD);
  const uint16_t month = wordAt(b, T2H_MONTH);
  if (wordAt(b, T2H_YEAR) != 0) {
    h->date.year = wordAt(b, T2H_YEAR);
    h->date.month = static_cast<uint8_t>(month < 255 ? month + 1 : 255);
    h->date.day = static_cast<uint8_t>(wordAt(b, T2H_DAY) & 0xFF);
    h->date.hour = static_cast<uint8_t>(wordAt(b, T2H_HOUR) & 0xFF);
    h->date.minute = static_cast<uint8_t>(wordAt(b, T2H_MINUTE) & 0xFF);
    h->date.second = static_cast<uint8_t>(wordAt(b, T2H_SECOND) & 0xFF);
  }
  h->date.timeZone = kNoTimeZone;
  if (h->type != TYPE2_PLUS) return;
  h->productCode = static_cast<uint16_t>(b[T2H_PRODUCT] | b[T2H_PRODUCT_HIGH] << 8);
  h->revisionMinor = b[T2H_REVISION_MINOR];
  // Readers of FSC-0039 find the zones at 34/36; the 2+ places win where
  // they are set.
  if (wordAt(b, T2H_PLUS_ORIG_ZONE) != 0) h->fromAddr.zone = wordAt(b, T2H_PLUS_ORIG_ZONE);
  if (wordAt(b, T2H_PLUS_DEST_ZONE) != 0) h->toAddr.zone = wordAt(b, T2H_PLUS_DEST_ZONE);
  h->fromAddr.point = wordAt(b, T2H_PLUS_ORIG_POINT);
  h->toAddr.point = wordAt(b, T2H_PLUS_DEST_POINT);
  if (h->fromAddr.net == 0xFFFFu) {
    h->fromAddr.net = wordAt(b, T2H_AUX_NET);
    h->auxNet = true;
  }
}

// The one buffer of a walk's message: its fields one after the other, each
// with its NUL.
struct Buffer {
  uint8_t* data = nullptr;
  size_t used = 0;
  size_t room = 0;
};

// Room for `more` bytes behind what is used. The budget follows what is known
// of the input's size, which grows as a pipe is read.
bool makeRoom(Buffer& buffer, size_t more, MemoryBudget* budget, int16_t handle) {
  if (buffer.room - buffer.used >= more) return true;
  budget->limit = memoryBudget(fileExtent(handle));
  size_t room = buffer.room != 0 ? buffer.room : 4096;
  while (room - buffer.used < more) {
    if (room > SIZE_MAX / 2) return false;
    room *= 2;
  }
  auto* data = static_cast<uint8_t*>(packetAlloc(room));
  if (!data) return false;
  if (buffer.used != 0) std::memcpy(data, buffer.data, buffer.used);
  packetFree(buffer.data);
  buffer.data = data;
  buffer.room = room;
  return true;
}

enum class Field { Ended, CutShort, Failed };

struct WalkState {
  int16_t handle;
  int64_t position;  // where the input is
  Buffer buffer;
  MemoryBudget* budget;
  WalkResult* result;
};

void fail(WalkState& s, ResultCode code, int sysErrno, int64_t offset) {
  setFailure(s.result, code, sysErrno);
  s.result->offset = offset;
}

// Reads up to `count` bytes into `bytes`, read on after a short read as a
// pipe must be read: fewer only where the input ends. Returns the bytes
// read, or -1 when a read failed (errno set).
long readOn(int16_t handle, uint8_t* bytes, size_t count) {
  size_t got = 0;
  while (got < count) {
    errno = 0;
    const long n = fileRead(handle, bytes + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

// Reads `count` bytes into `bytes`: false when the input ended first (cut
// short at where it ended) or a read failed (at where it was made).
bool readFixed(WalkState& s, uint8_t* bytes, size_t count) {
  size_t got = 0;
  while (got < count) {
    errno = 0;
    const long n = fileRead(s.handle, bytes + got, count - got);
    if (n < 0) {
      fail(s, RC_READ_ERROR, errno, s.position);
      return false;
    }
    if (n == 0) {
      fail(s, RC_READ_ERROR, 0, s.position);
      return false;
    }
    got += static_cast<size_t>(n);
    s.position += n;
  }
  return true;
}

// A field read where it lies in the read-ahead block: its first `length`
// bytes at `bytes`; none when it was copied into the buffer.
struct InPlace {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
};

// Appends the bytes of one field and its NUL to the buffer: at most `keep`
// of them, the others read and passed over (counted in `*passed`). The bytes
// are taken where the read-ahead block offers them; where it offers none (at
// its end, or with the test seam on), a piece is read and what lies behind
// the NUL is given back by a seek. With `inPlace`, a field that the block
// holds whole, to its NUL, is not copied: it is left where it is and named
// there (good until the next call on the input that is not inline).
Field readField(WalkState& s, size_t keep, size_t* passed, InPlace* inPlace = nullptr) {
  Buffer& b = s.buffer;
  const size_t start = b.used;
  *passed = 0;
  const auto keepLeft = [&] { return keep > b.used - start ? keep - (b.used - start) : 0; };
  const auto endField = [&] {
    if (!makeRoom(b, 1, s.budget, s.handle)) {
      fail(s, RC_NO_MEMORY, ENOMEM, s.position);
      return Field::Failed;
    }
    b.data[b.used++] = 0;
    return Field::Ended;
  };
  for (;;) {
    long count = 0;
    const uint8_t* ahead = fileAhead(s.handle, &count);
    if (count > 0) {
      const void* nul = std::memchr(ahead, 0, static_cast<size_t>(count));
      const size_t body =
          nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - ahead) : static_cast<size_t>(count);
      const size_t copy = body < keepLeft() ? body : keepLeft();
      if (inPlace && nul && b.used == start) {
        inPlace->bytes = ahead;
        inPlace->length = copy;
        *passed = body - copy;
        fileConsume(s.handle, static_cast<long>(body + 1));
        s.position += static_cast<int64_t>(body + 1);
        return Field::Ended;
      }
      if (copy != 0) {
        if (!makeRoom(b, copy, s.budget, s.handle)) {
          fail(s, RC_NO_MEMORY, ENOMEM, s.position);
          return Field::Failed;
        }
        std::memcpy(b.data + b.used, ahead, copy);
        b.used += copy;
      }
      *passed += body - copy;
      const size_t take = body + (nul ? 1 : 0);
      fileConsume(s.handle, static_cast<long>(take));
      s.position += static_cast<int64_t>(take);
      if (nul) return endField();
      continue;
    }
    constexpr size_t kPiece = 256;
    const size_t want = count < 0 ? kPiece : 1;
    if (!makeRoom(b, want, s.budget, s.handle)) {
      fail(s, RC_NO_MEMORY, ENOMEM, s.position);
      return Field::Failed;
    }
    errno = 0;
    const long got = fileRead(s.handle, b.data + b.used, want);
    if (got < 0) {
      fail(s, RC_READ_ERROR, errno, s.position);
      return Field::Failed;
    }
    if (got == 0) {
      fail(s, RC_READ_ERROR, 0, s.position);
      return Field::CutShort;
    }
    const void* nul = std::memchr(b.data + b.used, 0, static_cast<size_t>(got));
    const size_t body =
        nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - (b.data + b.used)) : static_cast<size_t>(got);
    const size_t copy = body < keepLeft() ? body : keepLeft();
    b.used += copy;
    *passed += body - copy;
    s.position += static_cast<int64_t>(body + (nul ? 1 : 0));
    if (!nul) continue;
    if (body + 1 != static_cast<size_t>(got) && fileSeek(s.handle, static_cast<long>(s.position)) < 0) {
      fail(s, RC_SEEK_ERROR, errno, s.position);
      return Field::Failed;
    }
    return endField();
  }
}

// Counts the bytes behind the end mark; false when a read failed.
bool countTrailing(WalkState& s, int64_t* count) {
  uint8_t piece[4096];
  *count = 0;
  for (;;) {
    errno = 0;
    const long got = fileRead(s.handle, piece, sizeof piece);
    if (got < 0) {
      fail(s, RC_READ_ERROR, errno, s.position);
      return false;
    }
    if (got == 0) return true;
    *count += got;
    s.position += got;
  }
}

// Reads one packed message whose type word 2 was read, at `offset`, and
// hands it to the step. Returns false when the walk ends.
bool readMessage(WalkState& s, int64_t offset, size_t textHead, Type2Message* m) {
  uint8_t fixed[kFixedSize - 2];
  if (!readFixed(s, fixed, sizeof fixed)) return false;
  *m = Type2Message{};
  m->offset = offset;
  m->origNode = wordAt(fixed, 0);
  m->destNode = wordAt(fixed, 2);
  m->origNet = wordAt(fixed, 4);
  m->destNet = wordAt(fixed, 6);
  m->attributes = wordAt(fixed, 8);
  m->cost = wordAt(fixed, 10);
  Buffer& b = s.buffer;
  b.used = 0;
  if (!makeRoom(b, kDateSize, s.budget, s.handle)) {
    fail(s, RC_NO_MEMORY, ENOMEM, s.position);
    return false;
  }
  std::memcpy(b.data, fixed + 12, kDateSize);
  b.used = kDateSize;
  size_t starts[5] = {0, kDateSize, 0, 0, 0};
  size_t passed = 0;
  InPlace text;
  for (int field = 1; field < 5; ++field) {
    starts[field] = b.used;
    if (readField(s, field == 4 && textHead != 0 ? textHead : SIZE_MAX, &passed, field == 4 ? &text : nullptr) !=
        Field::Ended)
      return false;
  }
  const auto* data = b.data;
  const auto lengthOf = [&](int field) {
    const size_t end = field < 4 ? starts[field + 1] : b.used;
    return end - starts[field] - 1;
  };
  const void* dateNul = std::memchr(data, 0, kDateSize);
  m->date = reinterpret_cast<const char*>(data);
  m->dateLength = dateNul ? static_cast<size_t>(static_cast<const uint8_t*>(dateNul) - data) : kDateSize;
  m->dateStandard = readType2Date(m->date, m->dateLength, &m->parsedDate);
  m->toName = reinterpret_cast<const char*>(data + starts[1]);
  m->toLength = lengthOf(1);
  m->fromName = reinterpret_cast<const char*>(data + starts[2]);
  m->fromLength = lengthOf(2);
  m->subject = reinterpret_cast<const char*>(data + starts[3]);
  m->subjectLength = lengthOf(3);
  m->text = text.bytes ? text.bytes : data + starts[4];
  m->textLength = text.bytes ? text.length : lengthOf(4);
  m->textFullLength = m->textLength + passed;
  // A text kept in part ends after its last whole line, so that no line is
  // read cut.
  if (passed != 0) {
    while (m->textLength > 0 && m->text[m->textLength - 1] != '\r') --m->textLength;
  }
  return true;
}

}  // namespace

const char* type2HeaderTypeName(Type2HeaderType type) {
  return type == TYPE2_PLUS ? "2+" : type == TYPE2_22 ? "2.2" : "2";
}

bool looksLikeType2Packet(const uint8_t* bytes, size_t count) {
  if (count < kType2RecognitionSize) return false;
  const uint16_t first = wordAt(bytes, kType2HeaderSize);
  if (wordAt(bytes, T2H_PACKET_TYPE) != 2 || (first != 2 && first != 0)) return false;
  if (bytes[0] != 3) return true;
  // The version byte 3 of a type 3 packet is also the low byte of a type 2
  // packet from node 3, and a type 3 packet whose first chunk is 11 bytes
  // of data (a From chunk "2:250/10.0") has the type word 2 of its second
  // chunk at offset 18. A file framed as type 3 chunks over these bytes
  // (every length word from 2 to 32767, and a chunk ending among them) is a
  // type 3 packet; a type 2 header from node 3 has the high byte of its
  // node and the low byte of the destination there, a length that no short
  // chunk has, or one below 2.
  bool chunkEnded = false;
  for (size_t at = 1; at + 2 <= kType2RecognitionSize;) {
    const uint16_t length = wordAt(bytes, at);
    if (length < 2 || length > 0x7FFF) return true;
    at += 2 + length;
    if (at > kType2RecognitionSize) break;
    chunkEnded = true;
  }
  return !chunkEnded;
}

int64_t walkType2Packet(void* context, int16_t handle, const char* fileName, WalkResult* result,
                        const Type2WalkSteps* steps) {
  *result = WalkResult{};
  result->format = 2;
  MemoryBudget budget;
  budget.input = handle;
  budget.limit = memoryBudget(fileExtent(handle));
  allocBeginBudget(&budget);
  WalkState s = {handle, 0, Buffer{}, &budget, result};
  int64_t count = 0;
  if (steps->readAhead) fileReadAhead(handle);

  uint8_t bytes[kType2HeaderSize];
  const long got = readOn(handle, bytes, sizeof bytes);
  if (got < 0) {
    fail(s, RC_READ_ERROR, errno, 0);
  } else if (static_cast<size_t>(got) < sizeof bytes || wordAt(bytes, T2H_PACKET_TYPE) != 2) {
    fail(s, RC_NOT_TYPE3, 0, 0);
  } else {
    s.position = got;
    Type2Header header;
    readHeader(bytes, &header);
    if (steps->headerStep(context, fileName, &header, result) == 0) {
      for (;;) {
        result->message = count + 1;
        const int64_t offset = s.position;
        uint8_t type[2];
        if (!readFixed(s, type, sizeof type)) break;
        const uint16_t word = wordAt(type, 0);
        if (word == 0) {
          Type2End end = {true, offset, 0};
          result->message = count;
          if (countTrailing(s, &end.trailingBytes) && steps->endStep) steps->endStep(context, &header, &end);
          break;
        }
        if (word != 2) {
          fail(s, RC_BAD_CHUNK, 0, offset);
          result->chunkType = word;
          break;
        }
        Type2Message message;
        if (!readMessage(s, offset, steps->textHead, &message)) break;
        if (steps->messageStep(context, &header, &message, result) != 0) break;
        ++count;
      }
    }
  }
  if (result->code == RC_OK) {
    *result = WalkResult{};
    result->format = 2;
  }
  packetFree(s.buffer.data);
  allocEndBudget(&budget);
  return count;
}
