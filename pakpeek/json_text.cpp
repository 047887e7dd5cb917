#include "pakpeek/json_text.h"

#include <array>
#include <bit>
#include <cstring>

#include "cli/terminal_text.h"
#include "pakpeek/byte_escape.h"
#include "pakpeek/charset.h"
#include "pakpeek/keep_shuffle.h"

#if PAK_VECTOR_X86
#include <immintrin.h>
#endif

namespace {

constexpr char kHex[] = "0123456789abcdef";

// What a byte below 0x80 needs: 0 for itself, else the letter after the
// backslash ('u' for \u00XX).
constexpr std::array<char, 128> makeAsciiEscapes() {
  std::array<char, 128> escapes{};
  for (size_t b = 0; b < 0x20; ++b) escapes[b] = 'u';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  escapes[0x7F] = 'u';
  return escapes;
}
constexpr std::array<char, 128> kAsciiEscapes = makeAsciiEscapes();

// The character at data[at] that is not written as itself, written at
// `out`; returns the place after the character read. A byte from 0x80 up
// starts a character of the set (a byte that is none becomes U+FFFD), a
// byte below is escaped.
inline size_t writeSpecial(char*& out, const uint8_t* data, size_t length, size_t at, Charset set) {
  const uint8_t byte = data[at];
  if (byte >= 0x80) {
    size_t next = at;
    const int32_t point = decodeCharacter(set, data, length, &next);
    if (point < 0) {
      out = putUtf8(out, 0xFFFDu);
      return next;
    }
    const auto c = static_cast<uint32_t>(point);
    if (!isSteeringCharacter(c)) {
      out = putUtf8(out, c);
      return next;
    }
    // A C1 control, a bidirectional control or a Unicode line end: valid
    // JSON as it stands, but it steers a terminal and breaks readers that
    // split lines on it.
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHex[(c >> 12) & 0xF];
    out[3] = kHex[(c >> 8) & 0xF];
    out[4] = kHex[(c >> 4) & 0xF];
    out[5] = kHex[c & 0xF];
    out += 6;
    return next;
  }
  const char letter = kAsciiEscapes[byte];
  out[0] = '\\';
  out[1] = letter;
  if (letter != 'u') {
    out += 2;
    return at + 1;
  }
  out[2] = '0';
  out[3] = '0';
  out[4] = kHex[byte >> 4];
  out[5] = kHex[byte & 0xF];
  out += 6;
  return at + 1;
}

inline bool plainJsonByte(uint8_t byte) { return byte < 0x80 && kAsciiEscapes[byte] == 0; }

// The bytes from data[at] on, one at a time.
inline char* writeJsonTail(char* out, const uint8_t* data, size_t at, size_t length, Charset set) {
  while (at < length) {
    if (plainJsonByte(data[at]))
      *out++ = static_cast<char>(data[at++]);
    else
      at = writeSpecial(out, data, length, at, set);
  }
  return out;
}

#if PAK_VECTOR_X86
// One step of a vector walk, after the `width` bytes at data[*at] were
// stored at `out` as they stand and `mask` marks those that are not plain:
// with none, the run is taken whole; else the plain bytes before the first
// are kept, and that character is written in their place.
[[gnu::always_inline]] inline char* takeRun(char* out, const uint8_t* data, size_t length, size_t* at, uint32_t mask,
                                            size_t width, Charset set) {
  if (mask == 0) {
    *at += width;
    return out + width;
  }
  const auto plain = static_cast<size_t>(std::countr_zero(mask));
  out += plain;
  *at = writeSpecial(out, data, length, *at + plain, set);
  return out;
}

// The bytes that are not plain, among 16 bytes: one signed compare finds
// the control bytes and the bytes from 0x80 up together; the others are
// '"', '\\' and DEL.
__attribute__((target("sse2"))) char* writeJsonCharsSse2(char* out, const uint8_t* data, size_t length, Charset set) {
  size_t i = 0;
  while (length - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
    const auto special = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, quote), del)));
    out = takeRun(out, data, length, &i, special, 16, set);
  }
  // The last bytes; a character of several bytes may have begun before.
  return writeJsonTail(out, data, i, length, set);
}

// The AVX2 walk writes the escapes of two bytes (\t, \n, \r, \" and \\)
// without leaving the vectors: each byte is made a pair, itself or '\' and
// then its letter, and a shuffle by the pattern of escaped bytes in a group
// of 8 keeps the first of each pair and the second of an escaped byte's.
// A row holds that shuffle for one pattern (its pairs side by side, 16
// bytes) and how many bytes it keeps.
struct EscapeRows {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t size[256];
};
constexpr EscapeRows makeEscapeRows() {
  EscapeRows rows{};
  for (unsigned pattern = 0; pattern < 256; ++pattern)
    rows.size[pattern] = static_cast<uint8_t>(keepShuffle(rows.shuffle[pattern], pattern, 8, 2, 2, 1));
  return rows;
}
constexpr EscapeRows kEscapeRows = makeEscapeRows();

__attribute__((target("avx2"))) inline __m256i twoRows(unsigned first, unsigned second) {
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(kEscapeRows.shuffle[first]));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(kEscapeRows.shuffle[second]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The 32 bytes of `v`, where `escaped` (a byte's top bit, as `mask` has its
// bits) marks those of two-byte escapes, written at `out`; returns the end.
// The groups of 8 are stored in order, each where the one before ends; no
// store reaches past out + 64.
__attribute__((target("avx2"))) inline char* writeEscapedBlock(char* out, __m256i v, __m256i escaped, uint32_t mask) {
  // The letter of each escape, by the low 4 bits of its byte: " is 0x22,
  // \t 0x09, \n 0x0A, \ 0x5C and \r 0x0D.
  const __m256i letters = _mm256_setr_epi8(0, 0, '"', 0, 0, 0, 0, 0, 0, 't', 'n', 0, '\\', 'r', 0, 0,  //
                                           0, 0, '"', 0, 0, 0, 0, 0, 0, 't', 'n', 0, '\\', 'r', 0, 0);
  const __m256i first = _mm256_blendv_epi8(v, _mm256_set1_epi8('\\'), escaped);
  const __m256i second = _mm256_shuffle_epi8(letters, _mm256_and_si256(v, _mm256_set1_epi8(0x0F)));
  // Bytes 0-7 and 16-23 as pairs, and 8-15 and 24-31.
  const __m256i low = _mm256_unpacklo_epi8(first, second), high = _mm256_unpackhi_epi8(first, second);
  const unsigned p0 = mask & 0xFF, p1 = (mask >> 8) & 0xFF, p2 = (mask >> 16) & 0xFF, p3 = mask >> 24;
  const __m256i kept02 = _mm256_shuffle_epi8(low, twoRows(p0, p2));
  const __m256i kept13 = _mm256_shuffle_epi8(high, twoRows(p1, p3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(kept02));
  out += kEscapeRows.size[p0];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(kept13));
  out += kEscapeRows.size[p1];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(kept02, 1));
  out += kEscapeRows.size[p2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(kept13, 1));
  return out + kEscapeRows.size[p3];
}

// What a block of 32 bytes holds: the bytes of two-byte escapes (as a
// vector of 0xFF and 0 and as bits), and every byte that is not plain.
struct BlockKinds {
  __m256i escaped;
  uint32_t escapes;
  uint32_t special;
};

__attribute__((target("avx2"))) inline __m256i is(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

__attribute__((target("avx2"))) inline BlockKinds kindsOf(__m256i v) {
  const __m256i quote = _mm256_or_si256(is(v, '"'), is(v, '\\'));
  const __m256i lineEnd = _mm256_or_si256(_mm256_or_si256(is(v, '\t'), is(v, '\n')), is(v, '\r'));
  const __m256i escaped = _mm256_or_si256(quote, lineEnd);
  const __m256i special =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v), quote), is(v, 0x7F));
  return {escaped, static_cast<uint32_t>(_mm256_movemask_epi8(escaped)),
          static_cast<uint32_t>(_mm256_movemask_epi8(special))};
}

// 32 bytes at a time. A block whose bytes are plain or take a two-byte
// escape (the common case of text, with its CRs) is written whole, however
// many escapes it has; in one with any other byte (a control byte, DEL, a
// byte from 0x80 up), the run is taken up to the first byte that is not
// plain, as in the SSE2 walk.
__attribute__((target("avx2"))) char* writeJsonCharsAvx2(char* out, const uint8_t* data, size_t length, Charset set) {
  size_t i = 0;
  while (length - i >= 32) {
    // The blocks of plain bytes and two-byte escapes in a loop of their own,
    // which calls nothing.
    __m256i v;
    BlockKinds kinds;
    for (;;) {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      kinds = kindsOf(v);
      if (kinds.special != kinds.escapes) break;
      out = writeEscapedBlock(out, v, kinds.escaped, kinds.escapes);
      i += 32;
      if (length - i < 32) break;
    }
    if (kinds.special == kinds.escapes) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    out = takeRun(out, data, length, &i, kinds.special, 32, set);
  }
  return writeJsonTail(out, data, i, length, set);
}
#endif

const int kVectorLevel = escapeVectorLevel();

}  // namespace

char* writeJsonCharsAt(int level, char* out, const uint8_t* data, size_t length, Charset set) {
#if PAK_VECTOR_X86
  if (level >= 2) return writeJsonCharsAvx2(out, data, length, set);
  if (level == 1) return writeJsonCharsSse2(out, data, length, set);
#else
  (void)level;
#endif
  return writeJsonTail(out, data, 0, length, set);
}

char* writeJsonChars(char* out, const uint8_t* data, size_t length, Charset set) {
  return writeJsonCharsAt(kVectorLevel, out, data, length, set);
}
