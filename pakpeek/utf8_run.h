// UTF-8 checked: long runs of it 16 bytes at a time, one sequence at a
// time, and eight bytes of ASCII at once (internal to the character set
// code and the recoding; see charset.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pakpeek/vector_paths.h"

#if PAK_VECTOR_X86 && defined(__SSE2__)
#include <emmintrin.h>
#endif

/// The length of the run at the start of `data` that is made only of
/// printable ASCII (0x20 to 0x7E) and two-byte UTF-8 characters with a lead
/// from 0xC3 to 0xDF (the Latin, Greek, Cyrillic, Hebrew and Arabic letters:
/// valid, and no C1 control among them), found 16 bytes at a time; the run
/// ends between two characters, and is 0 where no vector walk is built. The
/// bytes that follow the run are left to a walk one character at a time.
inline size_t utf8PlainRun(const uint8_t* data, size_t length) {
#if PAK_VECTOR_X86 && defined(__SSE2__)
  size_t i = 0;
  while (length - i >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // As signed bytes: plain ASCII when the byte one above is above 0x20, a
    // continuation byte below -64 (0xC0), a lead from -61 (0xC3) to -33 (0xDF).
    const unsigned ascii = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(1)), _mm_set1_epi8(0x20))));
    const unsigned continuation = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(-64), bytes)));
    const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-62)), _mm_cmpgt_epi8(_mm_set1_epi8(-32), bytes))));
    // Every byte is one of the three, and the continuation bytes are exactly
    // those right after a lead (a lead in the last place has its own in the
    // next 16, which then start with the lead).
    if ((ascii | continuation | lead) != 0xFFFF || continuation != ((lead << 1) & 0xFFFF)) break;
    i += (lead & 0x8000) ? 15 : 16;
  }
  return i;
#else
  (void)data;
  (void)length;
  return 0;
#endif
}

// The length of the valid UTF-8 sequence at data[0] (with `left` bytes
// there), or 0 when it is none; the code point in *codePoint.
inline size_t utf8Sequence(const uint8_t* data, size_t left, uint32_t* codePoint) {
  const uint8_t lead = data[0];
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  size_t size;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (left < size || data[1] < low || data[1] > high) return 0;
  value = (value << 6) | (data[1] & 0x3Fu);
  for (size_t i = 2; i < size; ++i) {
    if ((data[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (data[i] & 0x3Fu);
  }
  *codePoint = value;
  return size;
}

// True when no byte of the 8 at `p` is above 0x7F.
inline bool eightAscii(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return (v & 0x8080808080808080ull) == 0;
}
