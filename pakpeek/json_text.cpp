#include "pakpeek/json_text.h"

#include <array>
#include <bit>
#include <cstring>

#include "cli/terminal_text.h"
#include "pakpeek/byte_escape.h"
#include "pakpeek/charset.h"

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
// The vector walks copy a run of plain bytes as it stands, 16 or 32 bytes at
// a time, and the first byte that is not ends the run. Each block is stored
// at `out` whole, and its plain bytes before the first that is not are kept;
// that character is written in their place. One signed compare finds the
// control bytes and the bytes from 0x80 up together; the others are '"',
// '\\' and DEL.
template <size_t Width, uint32_t (*copyBlock)(char* out, const uint8_t* data)>
[[gnu::always_inline]] inline char* writeRuns(char* out, const uint8_t* data, size_t length, Charset set) {
  size_t i = 0;
  while (length - i >= Width) {
    const uint32_t special = copyBlock(out, data + i);
    if (special == 0) {
      i += Width;
      out += Width;
      continue;
    }
    const auto plain = static_cast<size_t>(std::countr_zero(special));
    out += plain;
    i = writeSpecial(out, data, length, i + plain, set);
  }
  // The last bytes; a character of several bytes may have begun before.
  return writeJsonTail(out, data, i, length, set);
}

__attribute__((target("sse2"))) inline uint32_t copyBlockSse2(char* out, const uint8_t* data) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  const __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  const __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, quote), del)));
}

__attribute__((target("avx2"))) inline uint32_t copyBlockAvx2(char* out, const uint8_t* data) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  const __m256i control = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v);
  const __m256i quote =
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')));
  const __m256i del = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(control, quote), del)));
}

__attribute__((target("sse2"))) char* writeJsonCharsSse2(char* out, const uint8_t* data, size_t length, Charset set) {
  return writeRuns<16, copyBlockSse2>(out, data, length, set);
}

__attribute__((target("avx2"))) char* writeJsonCharsAvx2(char* out, const uint8_t* data, size_t length, Charset set) {
  return writeRuns<32, copyBlockAvx2>(out, data, length, set);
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
