// --redact's walk of a type 2 packet, held whole: the 58-byte header kept
// but its password (whose control bytes stay), then each packed message: its fixed part (the words
// and the date) kept, the two names and the subject masked up to their
// NULs, and its text masked line by line as a type 3 message's text is,
// with an origin line's address (its last parentheses, which readers take
// the sender's zone from) kept too. What follows the packet's end word, or
// a word that begins no packed message, is masked as text.
#include <cstring>

#include "pakpeek/redact.h"
#include "pakpeek/redact_mask.h"
#include "type2/header.h"

namespace {

using namespace redactmask;

// The words and the date before a packed message's names.
constexpr size_t kFixedPart = 34;

// The end of the NUL-terminated field at `from`: its NUL, or `length`.
size_t fieldEnd(const uint8_t* bytes, size_t from, size_t length) {
  const void* nul = std::memchr(bytes + from, 0, length - from);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : length;
}

bool isOrigin(const uint8_t* line, size_t length) {
  static const char kOrigin[] = " * Origin:";
  return length >= sizeof kOrigin - 1 && std::memcmp(line, kOrigin, sizeof kOrigin - 1) == 0;
}

// A packed message's text [from, end), line by line.
void maskType2Text(Masker& m, size_t from, size_t end) {
  TextLines lines;
  size_t at = from;
  while (at < end) {
    size_t lineEnd = at;
    while (lineEnd < end && m.bytes[lineEnd] != '\r' && m.bytes[lineEnd] != '\n') ++lineEnd;
    const size_t next = lineEnd < end ? lineEnd + 1 : end;
    const void* paren = isOrigin(m.bytes + at, lineEnd - at) ? std::memchr(m.bytes + at, '(', lineEnd - at) : nullptr;
    if (paren) {
      // The last parentheses hold the address.
      size_t open = lineEnd;
      while (m.bytes[open - 1] != '(') --open;
      maskText(m, at + 10, open - 1, end);
      lines.firstLine = false;
      lines.state = LINE_START;
    } else {
      maskTextChunk(m, lines, at, next);
    }
    at = next;
  }
  endText(m, lines);
}

}  // namespace

void redactType2Packet(uint8_t* bytes, size_t length, uint64_t key) {
  Masker m = {bytes, length, 0, KeyStream{key}};
  if (length < kType2HeaderSize) return;
  // A reader tells a type 2 packet from a type 3 one also by whether its
  // first bytes, the password among them, would frame type 3 chunks: what
  // decides that (a control byte, a byte from 0x80 up) stays of its kind.
  for (size_t i = T2H_PASSWORD; i < T2H_PASSWORD + kType2PasswordSize; ++i) {
    if (bytes[i] < 0x20) continue;
    if (bytes[i] >= 0x80) {
      maskText(m, i, i + 1, i + 1);  // no UTF-8 sequence in one byte: one that never is
    } else {
      maskPassword(m, i, 1);
    }
  }
  size_t at = kType2HeaderSize;
  while (length - at >= 2) {
    const auto type = static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8);
    if (type != 2) {
      maskText(m, at + 2, length, length);
      return;
    }
    if (length - at < kFixedPart) return;
    at += kFixedPart;
    for (int field = 0; field < 3 && at < length; ++field) {
      const size_t end = fieldEnd(bytes, at, length);
      maskText(m, at, end, end);
      at = end + 1;
    }
    if (at >= length) return;
    const size_t end = fieldEnd(bytes, at, length);
    maskType2Text(m, at, end);
    at = end + 1;
  }
}
