// UTF-8 checked: long runs of it 16 bytes at a time, and eight bytes of
// ASCII at once (internal to the character set code and the recoding; see
// charset.h). One character at a time: utf8CharacterLength
// (cli/terminal_text.h).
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

// True when no byte of the 8 at `p` is above 0x7F.
inline bool eightAscii(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return (v & 0x8080808080808080ull) == 0;
}
