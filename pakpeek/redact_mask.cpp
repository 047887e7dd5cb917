#include "pakpeek/redact_mask.h"

#include <bit>
#include <cstring>

#include "cli/terminal_text.h"
#include "pakpeek/charset.h"
#include "pakpeek/vector_paths.h"

#if PAK_VECTOR_X86
#include <immintrin.h>
#endif

namespace redactmask {
namespace {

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
    uint32_t pick = static_cast<uint32_t>((static_cast<uint64_t>(spread(m.key(i))) * n) >> 32);
    if (kNeverUtf8[pick] == *at) pick = pick + 1 == n ? 0 : pick + 1;
    *at = kNeverUtf8[pick];
    return 1;
  }
  if (steeringCharacter(codePoint)) return size;
  const uint32_t r = m.key(i) | static_cast<uint32_t>(m.key(i + 1)) << 8 |
                     static_cast<uint32_t>(m.key(i + size - 1)) << 16 |
                     static_cast<uint32_t>(m.key(i + size - 2)) << 24;
  const uint32_t other = size == 2   ? otherThan(0x430, 32, codePoint, r)
                         : size == 3 ? otherThan(0x4E00, 0x9FA6 - 0x4E00, codePoint, r)
                                     : otherThan(0x20000, 0x2A6D7 - 0x20000, codePoint, r);
  putUtf8(reinterpret_cast<char*>(at), other);
  return size;
}

// A letter or digit drawn by the random byte `r`: one of the 26 letters
// from `first` by the low four bits of `r` and ten more by its next bit (a
// digit: the low three and two more), never `original` (the next one then).
// The vector walk below draws the same.
constexpr uint8_t drawLetter(uint8_t first, uint8_t original, uint8_t r) {
  const unsigned pick = (r & 15u) + ((r & 16u) ? 10u : 0u);
  const unsigned c = first + pick;
  return static_cast<uint8_t>(c != original ? c : pick == 25 ? first : c + 1);
}
constexpr uint8_t drawDigit(uint8_t original, uint8_t r) {
  const unsigned pick = (r & 7u) + ((r & 8u) ? 2u : 0u);
  const unsigned c = '0' + pick;
  return static_cast<uint8_t>(c != original ? c : pick == 9 ? '0' : c + 1);
}

// One letter or digit at `i`; false for any other byte.
inline bool maskAscii(Masker& m, size_t i) {
  uint8_t& b = m.bytes[i];
  switch (kKinds.kind[b]) {
    case BYTE_LOWER:
      b = drawLetter('a', b, m.key(i));
      return true;
    case BYTE_UPPER:
      b = drawLetter('A', b, m.key(i));
      return true;
    case BYTE_DIGIT:
      b = drawDigit(b, m.key(i));
      return true;
    default:
      return false;
  }
}

#if PAK_VECTOR_X86
// The picks of drawLetter (or drawDigit) for 32 bytes, with `v` the
// originals' places among their kind (from 0): the pick of the random byte
// in `r` by its `low` bits and, by its `high` bit, `add` more, then the next
// one (round to 0 after `count`) where it is the original's place.
__attribute__((target("avx2"))) inline __m256i drawPicks(__m256i v, __m256i r, char count, char low, char high,
                                                         char add) {
  __m256i pick = _mm256_add_epi8(
      _mm256_and_si256(r, _mm256_set1_epi8(low)),
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(r, _mm256_set1_epi8(high)), _mm256_set1_epi8(high)),
                       _mm256_set1_epi8(add)));
  pick = _mm256_sub_epi8(pick, _mm256_cmpeq_epi8(pick, v));
  return _mm256_andnot_si256(_mm256_cmpeq_epi8(pick, _mm256_set1_epi8(count)), pick);
}

// Whether each byte of `v` is at most `high`, unsigned.
__attribute__((target("avx2"))) inline __m256i atMost(__m256i v, char high) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(high)), v);
}

// The letters and digits of `v` drawn anew as maskAscii draws them, by the
// random bytes `r`, where `lanes` is set; every other byte kept. A letter's
// place is counted case aside, and the new one takes the case of the old.
__attribute__((target("avx2"))) inline __m256i drawAscii(__m256i v, __m256i r, __m256i lanes) {
  const __m256i caseBit = _mm256_and_si256(v, _mm256_set1_epi8(0x20));
  const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i digit = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  const __m256i letters = drawPicks(letter, r, 26, 15, 16, 10);
  const __m256i digits = drawPicks(digit, r, 10, 7, 8, 2);
  __m256i out = _mm256_blendv_epi8(v, _mm256_add_epi8(letters, _mm256_or_si256(caseBit, _mm256_set1_epi8('A'))),
                                   _mm256_and_si256(atMost(letter, 25), lanes));
  return _mm256_blendv_epi8(out, _mm256_add_epi8(digits, _mm256_set1_epi8('0')),
                            _mm256_and_si256(atMost(digit, 9), lanes));
}

// The random bytes of the 32 positions from `position` on, as KeyStream
// gives them (x86 stores a word low byte first, as KeyStream takes its
// bytes): the five words that hold them, shifted into place. `words` keeps
// them, and `first` the number of the first, for the next 32 positions.
__attribute__((target("avx2"))) inline __m256i randomBytes(uint64_t key, uint64_t position, uint64_t words[5],
                                                           uint64_t* first) {
  const uint64_t b = position >> 3;
  if (b == *first + 4) {
    words[0] = words[4];
    for (uint64_t k = 1; k < 5; ++k) words[k] = wordOf(key, b + k);
  } else if (b != *first) {
    for (uint64_t k = 0; k < 5; ++k) words[k] = wordOf(key, b + k);
  }
  *first = b;
  const auto low = _mm256_setr_epi64x(static_cast<long long>(words[0]), static_cast<long long>(words[1]),
                                      static_cast<long long>(words[2]), static_cast<long long>(words[3]));
  const auto high = _mm256_setr_epi64x(static_cast<long long>(words[1]), static_cast<long long>(words[2]),
                                       static_cast<long long>(words[3]), static_cast<long long>(words[4]));
  const auto shift = static_cast<long long>(position & 7) * 8;
  // A left shift by 64 gives 0: the words as they stand when aligned.
  return _mm256_or_si256(_mm256_srl_epi64(low, _mm_cvtsi64_si128(shift)),
                         _mm256_sll_epi64(high, _mm_cvtsi64_si128(64 - shift)));
}

// The ASCII text from `i` on, 32 bytes at a time up to the first byte from
// 0x80 up and no further than `to`; the last 32 bytes may reach past `to`
// (not past the bytes in hand), and only those before it change. With
// `lines`, message text from the middle of a masked line on: it goes on
// across the line ends, over the lines that are masked too, and stops at
// the start of one that may be kept (a ^A or an 'S' after a CR or LF; past
// a line end no line is the first); *crossed tells whether it passed a line
// end. Returns where it stopped.
template <bool lines>
__attribute__((target("avx2"))) size_t maskAsciiBlocks(Masker& m, size_t i, size_t to, bool* crossed) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
  const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                         22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  uint64_t words[5] = {};
  uint64_t first = UINT64_MAX - 8;
  // The line start in the first lane is the one being masked.
  uint32_t skipStart = 1;
  while (i < to && m.length - i >= 32) {
    auto* p = reinterpret_cast<__m256i*>(m.bytes + i);
    const __m256i v = _mm256_loadu_si256(p);
    auto stopBits = static_cast<uint32_t>(_mm256_movemask_epi8(v));
    uint32_t endBits = 0;
    if constexpr (lines) {
      const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m.bytes + i - 1));
      const __m256i afterEnd = _mm256_or_si256(_mm256_cmpeq_epi8(before, cr), _mm256_cmpeq_epi8(before, lf));
      const __m256i kept =
          _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(1)), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('S')));
      stopBits |= static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(afterEnd, kept))) & ~skipStart;
      endBits = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf))));
      skipStart = 0;
    }
    if (to - i < 32) stopBits |= ~uint32_t{0} << (to - i);
    const int take = stopBits ? std::countr_zero(stopBits) : 32;
    if (take == 0) break;
    if constexpr (lines) {
      if (take < 32) endBits &= (uint32_t{1} << take) - 1;
      if (endBits) *crossed = true;
    }
    const __m256i r = randomBytes(m.keys.key, m.base + i, words, &first);
    // Only the bytes before the first stop.
    const __m256i out = drawAscii(v, r, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(take)), lanes));
    _mm256_storeu_si256(p, out);
    i += static_cast<size_t>(take);
    if (take < 32) break;
  }
  return i;
}

const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

// The length of a text field in `count` bytes: up to its first NUL.
size_t textLength(const uint8_t* data, size_t count) {
  const void* nul = std::memchr(data, 0, count);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : count;
}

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

}  // namespace

// The bytes [from, to) as text, in a string that ends at `end` (to <= end):
// letters, digits and bytes from 0x80 up masked, every other byte kept.
// With `lineEnds`, it stops at a CR or LF; returns where it stopped.
size_t maskText(Masker& m, size_t from, size_t to, size_t end, bool lineEnds) {
  size_t i = from;
  while (i < to) {
#if PAK_VECTOR_X86
    if (kAvx2 && !lineEnds) {
      const size_t stop = maskAsciiBlocks<false>(m, i, to, nullptr);
      if (stop != i) {
        i = stop;
        continue;
      }
    }
#endif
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
    if (m.bytes[i] != 0) m.bytes[i] = static_cast<uint8_t>(otherThan('a', 26, m.bytes[i], spread(m.key(i))));
}

namespace {

// Message text from `i`, inside a masked line, up to `end`: to the line's
// end, or on over the masked lines after it while they are whole ASCII
// text in hand (the vector walk), with `t` told where it stopped. Returns
// where it stopped.
size_t maskLine(Masker& m, TextLines& t, size_t i, size_t end) {
#if PAK_VECTOR_X86
  if (kAvx2 && i > 0) {
    bool crossed = false;
    const size_t stop = maskAsciiBlocks<true>(m, i, end, &crossed);
    if (crossed) t.firstLine = false;
    if (stop != i && (m.bytes[stop - 1] == '\r' || m.bytes[stop - 1] == '\n')) {
      t.state = LINE_START;
      return stop;
    }
    if (stop < end && m.bytes[stop] >= 0x80) return stop + maskHigh(m, stop, end);
    if (stop != i) return stop;
  }
#else
  (void)t;
#endif
  return maskText(m, i, end, end, true);
}

}  // namespace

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
        i = maskLine(m, t, i, end);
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

}  // namespace redactmask

uint64_t redactionKey(const uint8_t* bytes, size_t length, uint64_t size) {
  uint64_t h = redactmask::mix(size ^ 0x6A09E667F3BCC908ull);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w = 0;
    for (size_t k = 8; k-- > 0;) w = w << 8 | bytes[i + k];
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; i < length; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return redactmask::mix(h ^ length);
}
