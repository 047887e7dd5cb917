#include "pakpeek/json_text.h"

#include <array>
#include <cstring>

#include "cli/terminal_text.h"
#include "pakpeek/charset.h"

#if PAK_VECTOR_X86
#include <emmintrin.h>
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

// The character at data[*at] that is not written as itself, with *at moved
// past it: a byte from 0x80 up starts a character of the set (a byte that
// is none becomes U+FFFD), a byte below is escaped.
inline char* writeSpecial(char* out, const uint8_t* data, size_t length, size_t* at, Charset set) {
  const uint8_t byte = data[*at];
  if (byte >= 0x80) {
    const int32_t point = decodeCharacter(set, data, length, at);
    if (point < 0) return putUtf8(out, 0xFFFDu);
    const auto c = static_cast<uint32_t>(point);
    if (!isSteeringCharacter(c)) return putUtf8(out, c);
    // A C1 control, a bidirectional control or a Unicode line end: valid
    // JSON as it stands, but it steers a terminal and breaks readers that
    // split lines on it.
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHex[(c >> 12) & 0xF];
    out[3] = kHex[(c >> 8) & 0xF];
    out[4] = kHex[(c >> 4) & 0xF];
    out[5] = kHex[c & 0xF];
    return out + 6;
  }
  ++*at;
  const char letter = kAsciiEscapes[byte];
  out[0] = '\\';
  out[1] = letter;
  if (letter != 'u') return out + 2;
  out[2] = '0';
  out[3] = '0';
  out[4] = kHex[byte >> 4];
  out[5] = kHex[byte & 0xF];
  return out + 6;
}

inline bool plainJsonByte(uint8_t byte) { return byte < 0x80 && kAsciiEscapes[byte] == 0; }

}  // namespace

char* writeJsonCharsScalar(char* out, const uint8_t* data, size_t length, Charset set) {
  size_t i = 0;
  while (i < length) {
    const uint8_t byte = data[i];
    if (plainJsonByte(byte)) {
      *out++ = static_cast<char>(byte);
      ++i;
    } else {
      out = writeSpecial(out, data, length, &i, set);
    }
  }
  return out;
}

char* writeJsonChars(char* out, const uint8_t* data, size_t length, Charset set) {
#if PAK_VECTOR_X86
  // 16 bytes at a time: a run of plain bytes is copied as it stands, and
  // the first byte that is not ends the run. One signed compare finds the
  // control bytes and the bytes from 0x80 up together.
  size_t i = 0;
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i del = _mm_set1_epi8(0x7F);
  while (i + 16 <= length) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, quote)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, del)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (mask == 0) {
      out += 16;
      i += 16;
      continue;
    }
    const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
    out += plain;
    i += plain;
    out = writeSpecial(out, data, length, &i, set);
  }
  // The last bytes; a character of several bytes may have begun before.
  while (i < length) {
    if (plainJsonByte(data[i]))
      *out++ = static_cast<char>(data[i++]);
    else
      out = writeSpecial(out, data, length, &i, set);
  }
  return out;
#else
  return writeJsonCharsScalar(out, data, length, set);
#endif
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two base64 digits for every 12 bits.
constexpr std::array<uint16_t, 4096> makeBase64Pairs() {
  std::array<uint16_t, 4096> pairs{};
  for (size_t v = 0; v < 4096; ++v) {
    const auto first = static_cast<uint8_t>(kBase64[v >> 6]);
    const auto second = static_cast<uint8_t>(kBase64[v & 0x3F]);
    // Stored in memory order: the first digit first.
    pairs[v] = static_cast<uint16_t>(first | (second << 8));
  }
  return pairs;
}
constexpr std::array<uint16_t, 4096> kBase64Pairs = makeBase64Pairs();

inline void putPair(char* out, uint32_t twelveBits) {
  const uint16_t pair = kBase64Pairs[twelveBits];
  out[0] = static_cast<char>(pair & 0xFF);
  out[1] = static_cast<char>(pair >> 8);
}

}  // namespace

char* writeBase64(char* out, const uint8_t* data, size_t length) {
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    putPair(out, v >> 12);
    putPair(out + 2, v & 0xFFF);
    out += 4;
  }
  const size_t left = length - i;
  if (left == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    putPair(out, v >> 12);
    out[2] = '=';
    out[3] = '=';
    out += 4;
  } else if (left == 2) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    putPair(out, v >> 12);
    out[2] = kBase64[(v >> 6) & 0x3F];
    out[3] = '=';
    out += 4;
  }
  return out;
}
