#include "pakpeek/json_text.h"

#include <array>
#include <cstring>

#if PAK_VECTOR_X86
#include <emmintrin.h>
#endif

namespace {

// Code page 437's bytes 0x80 to 0xFF as Unicode code points.
constexpr uint16_t kCp437Points[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

constexpr JsonCharset makeCharset(const char* name, const uint16_t (&points)[128]) {
  JsonCharset set{name, {}};
  for (int i = 0; i < 128; ++i) {
    const uint16_t p = points[i];
    char* u = set.upper[i];
    if (p < 0x800) {
      u[0] = static_cast<char>(0xC0 | (p >> 6));
      u[1] = static_cast<char>(0x80 | (p & 0x3F));
    } else {
      u[0] = static_cast<char>(0xE0 | (p >> 12));
      u[1] = static_cast<char>(0x80 | ((p >> 6) & 0x3F));
      u[2] = static_cast<char>(0x80 | (p & 0x3F));
    }
  }
  return set;
}

constexpr char kHex[] = "0123456789abcdef";

// What a byte below 0x80 needs: 0 for itself, else the letter after the
// backslash ('u' for \u00XX).
constexpr std::array<char, 128> makeAsciiEscapes() {
  std::array<char, 128> escapes{};
  for (int b = 0; b < 0x20; ++b) escapes[b] = 'u';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  escapes[0x7F] = 'u';
  return escapes;
}
constexpr std::array<char, 128> kAsciiEscapes = makeAsciiEscapes();

// One byte that is not written as itself.
inline char* writeSpecial(char* out, uint8_t byte, const JsonCharset* set) {
  if (byte >= 0x80) {
    const char* u = set->upper[byte - 0x80];
    std::memcpy(out, u, 4);
    return out + (u[2] != 0 ? 3 : 2);
  }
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

constinit const JsonCharset kJsonCp437 = makeCharset("CP437", kCp437Points);

char* writeJsonCharsScalar(char* out, const uint8_t* data, size_t length, const JsonCharset* set) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    if (plainJsonByte(byte))
      *out++ = static_cast<char>(byte);
    else
      out = writeSpecial(out, byte, set);
  }
  return out;
}

char* writeJsonChars(char* out, const uint8_t* data, size_t length, const JsonCharset* set) {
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
    out = writeSpecial(out, data[i], set);
    ++i;
  }
  return writeJsonCharsScalar(out, data + i, length - i, set);
#else
  return writeJsonCharsScalar(out, data, length, set);
#endif
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two base64 digits for every 12 bits.
constexpr std::array<uint16_t, 4096> makeBase64Pairs() {
  std::array<uint16_t, 4096> pairs{};
  for (int v = 0; v < 4096; ++v) {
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
