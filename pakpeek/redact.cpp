#include "pakpeek/redact.h"

#include <cstring>

#include "cli/terminal_text.h"
#include "pakpeek/charset.h"
#include "reader/packet.h"

namespace {

// The finalizer of splitmix64: every bit of the result depends on every bit
// of `x`.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The random bytes of a copy, one for each position of the packet, eight
// from each word of the key's stream.
struct KeyStream {
  uint64_t key;
  size_t block = SIZE_MAX;
  uint64_t word = 0;

  uint8_t at(size_t position) {
    const size_t b = position >> 3;
    if (b != block) {
      block = b;
      word = mix(key ^ mix(b + 0x9E3779B97F4A7C15ull));
    }
    return static_cast<uint8_t>(word >> ((position & 7) * 8));
  }
};

struct Masker {
  uint8_t* bytes;
  size_t length;
  KeyStream keys;
};

enum ByteKind : uint8_t { BYTE_KEPT = 0, BYTE_LOWER, BYTE_UPPER, BYTE_DIGIT, BYTE_HIGH };

constexpr ByteKind kindOf(unsigned b) {
  return b >= 'a' && b <= 'z'   ? BYTE_LOWER
         : b >= 'A' && b <= 'Z' ? BYTE_UPPER
         : b >= '0' && b <= '9' ? BYTE_DIGIT
         : b >= 0x80            ? BYTE_HIGH
                                : BYTE_KEPT;
}

struct KindTable {
  ByteKind kind[256];
  constexpr KindTable() : kind() {
    for (unsigned b = 0; b < 256; ++b) kind[b] = kindOf(b);
  }
};
constexpr KindTable kKinds;

// One of the `count` values from `first` on, drawn by `r`, never `original`.
constexpr uint32_t otherThan(uint32_t first, uint32_t count, uint32_t original, uint32_t r) {
  uint32_t pick = static_cast<uint32_t>((static_cast<uint64_t>(r) * count) >> 32);
  if (first + pick == original) pick = pick + 1 == count ? 0 : pick + 1;
  return first + pick;
}

uint32_t spread(uint8_t r) { return static_cast<uint32_t>(r) * 0x01010101u; }

// The bytes that are part of no valid UTF-8 sequence, wherever they stand.
constexpr uint8_t kNeverUtf8[] = {0xC0, 0xC1, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// Characters that steer a display rather than show: the C1 controls, the
// zero-width and bidirectional marks, the line and paragraph separators,
// the invisible operators and the byte order mark. A fault may lie in them.
bool steeringCharacter(uint32_t c) {
  return c < 0xA0 || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF;
}

// The byte from 0x80 up at `i`, with the string it is in ending at `end`:
// a valid UTF-8 sequence becomes a letter of its length (U+0430 to U+044F,
// U+4E00 to U+9FA5, U+20000 to U+2A6D6), any other byte one that is never
// UTF-8. Returns the bytes done.
size_t maskHigh(Masker& m, size_t i, size_t end) {
  uint8_t* at = m.bytes + i;
  uint32_t codePoint;
  const size_t size = utf8CharacterLength(at, end - i, &codePoint);
  if (size == 0) {
    const uint32_t n = sizeof kNeverUtf8;
    uint32_t pick = static_cast<uint32_t>((static_cast<uint64_t>(spread(m.keys.at(i))) * n) >> 32);
    if (kNeverUtf8[pick] == *at) pick = pick + 1 == n ? 0 : pick + 1;
    *at = kNeverUtf8[pick];
    return 1;
  }
  if (steeringCharacter(codePoint)) return size;
  const uint32_t r = m.keys.at(i) | static_cast<uint32_t>(m.keys.at(i + 1)) << 8 |
                     static_cast<uint32_t>(m.keys.at(i + size - 1)) << 16 |
                     static_cast<uint32_t>(m.keys.at(i + size - 2)) << 24;
  const uint32_t other = size == 2   ? otherThan(0x430, 32, codePoint, r)
                         : size == 3 ? otherThan(0x4E00, 0x9FA6 - 0x4E00, codePoint, r)
                                     : otherThan(0x20000, 0x2A6D7 - 0x20000, codePoint, r);
  putUtf8(reinterpret_cast<char*>(at), other);
  return size;
}

// One letter or digit at `i`; false for any other byte.
inline bool maskAscii(Masker& m, size_t i) {
  uint8_t& b = m.bytes[i];
  switch (kKinds.kind[b]) {
    case BYTE_LOWER:
      b = static_cast<uint8_t>(otherThan('a', 26, b, spread(m.keys.at(i))));
      return true;
    case BYTE_UPPER:
      b = static_cast<uint8_t>(otherThan('A', 26, b, spread(m.keys.at(i))));
      return true;
    case BYTE_DIGIT:
      b = static_cast<uint8_t>(otherThan('0', 10, b, spread(m.keys.at(i))));
      return true;
    default:
      return false;
  }
}

// The bytes [from, to) as text, in a string that ends at `end` (to <= end):
// letters, digits and bytes from 0x80 up masked, every other byte kept.
// With `lineEnds`, it stops at a CR or LF; returns where it stopped.
size_t maskText(Masker& m, size_t from, size_t to, size_t end, bool lineEnds = false) {
  size_t i = from;
  while (i < to) {
    const uint8_t b = m.bytes[i];
    const ByteKind kind = kKinds.kind[b];
    if (kind == BYTE_KEPT) {
      if (lineEnds && (b == '\r' || b == '\n')) return i;
      ++i;
    } else if (kind == BYTE_HIGH) {
      i += maskHigh(m, i, end);
    } else {
      maskAscii(m, i);
      ++i;
    }
  }
  return i;
}

void maskRest(Masker& m, size_t from) { maskText(m, from, m.length, m.length); }

// The length of a text field in `count` bytes: up to its first NUL.
size_t textLength(const uint8_t* data, size_t count) {
  const void* nul = std::memchr(data, 0, count);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : count;
}

// A From or To chunk: the name before the first '@' masked, the address
// from the '@' on kept. A text without '@' is an address in the header and
// kept there; in a message it is no field and masked.
void maskNameField(Masker& m, size_t from, size_t count, bool inHeader) {
  const size_t text = textLength(m.bytes + from, count);
  const void* at = std::memchr(m.bytes + from, '@', text);
  const size_t end = from + text;
  if (at) {
    maskText(m, from, static_cast<size_t>(static_cast<const uint8_t*>(at) - m.bytes), end);
  } else if (!inHeader) {
    maskText(m, from, end, end);
  }
  maskText(m, end, from + count, from + count);
}

// A password: every byte but the NUL bytes becomes a letter.
void maskPassword(Masker& m, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i)
    if (m.bytes[i] != 0) m.bytes[i] = static_cast<uint8_t>(otherThan('a', 26, m.bytes[i], spread(m.keys.at(i))));
}

// The lines of a message's text, read across its text chunks: a kludge
// line keeps its name, and the whole line when it is one of the lines that
// carry the character set or addresses; SEEN-BY lines and a first line
// "AREA:" stay too; every other line is masked.
enum LineState : uint8_t { LINE_START, LINE_KLUDGE_NAME, LINE_KEPT, LINE_MASKED, LINE_PREFIX };

struct TextLines {
  LineState state = LINE_START;
  bool firstLine = true;
  char name[16] = {};  // the kludge name so far
  size_t nameLength = 0;
  const char* prefix = nullptr;  // LINE_PREFIX: the start of a kept line being matched
  size_t pending[8] = {};        // where its bytes matched so far lie
  size_t matched = 0;
};

// Whether the `n` bytes of `a` and `b` are the same letters, case aside.
bool sameIgnoringCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x | 0x20) != (y | 0x20)) return false;
  }
  return true;
}

bool keptKludge(const TextLines& t) {
  static const char* const kKept[] = {"CHRS", "CHARSET", "CODEPAGE", "INTL", "FMPT", "TOPT", "MSGID", "PATH"};
  for (const char* kept : kKept)
    if (std::strlen(kept) == t.nameLength && sameIgnoringCase(kept, t.name, t.nameLength)) return true;
  return false;
}

// A prefix that did not come whole: its bytes are masked after all.
void dropPrefix(Masker& m, TextLines& t) {
  for (size_t k = 0; k < t.matched; ++k) maskAscii(m, t.pending[k]);
  t.matched = 0;
}

void maskTextChunk(Masker& m, TextLines& t, size_t from, size_t end) {
  size_t i = from;
  while (i < end) {
    const uint8_t b = m.bytes[i];
    if (b == '\r' || b == '\n') {
      if (t.state == LINE_PREFIX) dropPrefix(m, t);
      t.state = LINE_START;
      t.firstLine = false;
      ++i;
      continue;
    }
    switch (t.state) {
      case LINE_START:
        if (b == 0x01) {
          t.state = LINE_KLUDGE_NAME;
          t.nameLength = 0;
          ++i;
        } else if (b == 'S' || (b == 'A' && t.firstLine)) {
          t.state = LINE_PREFIX;
          t.prefix = b == 'S' ? "SEEN-BY" : "AREA:";
          t.matched = 0;
        } else {
          t.state = LINE_MASKED;
        }
        break;
      case LINE_KLUDGE_NAME: {
        const bool nameByte = kKinds.kind[b] != BYTE_KEPT && kKinds.kind[b] != BYTE_HIGH;
        if ((b == ' ' || b == ':') && t.nameLength > 0) {
          t.state = keptKludge(t) ? LINE_KEPT : LINE_MASKED;
          ++i;
        } else if (nameByte && t.nameLength < sizeof t.name) {
          t.name[t.nameLength++] = static_cast<char>(b);
          ++i;
        } else {
          t.state = LINE_MASKED;
        }
        break;
      }
      case LINE_KEPT:
        ++i;
        break;
      case LINE_MASKED:
        i = maskText(m, i, end, end, true);
        break;
      case LINE_PREFIX:
        if (t.prefix[t.matched] == '\0') {
          t.state = LINE_KEPT;
        } else if (b == static_cast<uint8_t>(t.prefix[t.matched])) {
          t.pending[t.matched++] = i++;
        } else {
          dropPrefix(m, t);
          t.state = LINE_MASKED;
        }
        break;
    }
  }
}

// The end of a message's text: a prefix not yet whole is masked.
void endText(Masker& m, TextLines& t) {
  if (t.state == LINE_PREFIX) dropPrefix(m, t);
  t = TextLines();
}

uint16_t wordAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

uint64_t redactionKey(const uint8_t* bytes, size_t length) {
  uint64_t h = mix(length ^ 0x6A09E667F3BCC908ull);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; i < length; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return mix(h);
}

void redactType3Packet(uint8_t* bytes, size_t length, uint64_t key) {
  Masker m = {bytes, length, KeyStream{key}};
  TextLines lines;
  bool inMessage = false;
  size_t at = 1;  // past the version byte
  while (at < length) {
    // The words of a chunk cut short are kept as they are; what follows a
    // bad length word, a cut chunk or the end chunk is no structure.
    if (length - at < 4) return;
    const auto lengthWord = static_cast<int16_t>(wordAt(bytes + at));
    if (lengthWord < 2) return maskRest(m, at + 2);
    const uint16_t type = wordAt(bytes + at + 2);
    const size_t data = at + 4;
    const size_t count = static_cast<size_t>(lengthWord) - 2;
    if (count > length - data) return maskRest(m, data);
    at = data + count;
    if (type == CT_END) {
      endText(m, lines);
      return maskRest(m, data);
    }
    if (type == CT_MESSAGE) {
      endText(m, lines);
      inMessage = true;
      maskText(m, data, at, at);
      continue;
    }
    switch (type) {
      case CT_FROM:
      case CT_TO:
        maskNameField(m, data, count, !inMessage);
        break;
      case CT_MSGID:
      case CT_DATE:
      case CT_ATTRIBUTES:
      case CT_PRODUCT:
      case CT_AREA:
        break;
      case CT_REPLY:
        maskText(m, data + (count < 4 ? count : 4), at, at);
        break;
      case CT_PASSWORD:
        maskPassword(m, data, count);
        break;
      case CT_TEXT:
        if (inMessage)
          maskTextChunk(m, lines, data, at);
        else
          maskText(m, data, at, at);
        break;
      default:  // subject, aux text, listed and skipped chunks
        maskText(m, data, at, at);
        break;
    }
  }
  endText(m, lines);
}
