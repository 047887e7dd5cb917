#include "pakpeek/text_scan.h"

#include <array>
#include <bit>
#include <cstring>

#if PAK_VECTOR_X86
#include <emmintrin.h>
#endif

namespace {

// How far the end moves for a byte of the text's last bytes: the byte and a
// line break are always stored, the line break is kept after a CR only (the
// next byte overwrites it otherwise).
constexpr std::array<uint8_t, 256> makeTextSteps() {
  std::array<uint8_t, 256> steps{};
  for (auto& step : steps) step = 1;
  steps[0x0D] = 2;
  return steps;
}
constexpr std::array<uint8_t, 256> kTextStep = makeTextSteps();

// A CR or a NUL at `data[i]`, found by a run: the CR is written with its
// line break, and true comes back; for the NUL, false (the text ends).
inline bool takeFound(char*& out, const uint8_t* data, size_t& i) {
  if (data[i] == 0x00) return false;
  *out++ = '\r';
  *out++ = '\n';
  ++i;
  return true;
}

// The bytes left after the runs, one at a time; the table, not a branch,
// says how far the end moves.
inline char* writeTextTail(char* out, const uint8_t* data, size_t i, size_t length) {
  for (; i < length; ++i) {
    const uint8_t byte = data[i];
    if (byte == 0x00) break;
    out[0] = static_cast<char>(byte);
    out[1] = '\n';
    out += kTextStep[byte];
  }
  return out;
}

// Eight bytes as a number, the first one lowest.
inline uint64_t load8(const uint8_t* p) {
  uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  }
  return value;
}

}  // namespace

// Runs of 8 bytes, each copied and tested for a NUL or a CR as one number: a
// byte is 0 in `v` or in `v ^ CRs` exactly where the lowest flagged bit
// says (flags above the lowest may be false, and are never used). A run is
// copied only while 8 bytes of input remain, and the output is at most
// twice the input used, so the copy stays inside the room.
char* writeTextScalar(char* out, const uint8_t* data, size_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  constexpr uint64_t kCRs = 0x0D * kOnes;
  size_t i = 0;
  while (length - i >= 8) {
    const uint64_t v = load8(data + i);
    const uint64_t c = v ^ kCRs;
    const uint64_t found = (((v - kOnes) & ~v) | ((c - kOnes) & ~c)) & kHighBits;
    std::memcpy(out, data + i, 8);
    if (found == 0) {
      out += 8;
      i += 8;
      continue;
    }
    const size_t at = static_cast<size_t>(std::countr_zero(found)) / 8;
    out += at;
    i += at;
    if (!takeFound(out, data, i)) return out;
  }
  return writeTextTail(out, data, i, length);
}

#if PAK_VECTOR_X86
// Runs of 32 bytes, copied as they stand and tested for a NUL or a CR in
// two 16-byte halves; as in the portable walk, the copy stays inside the
// room.
__attribute__((target("sse2"))) char* writeTextSse2(char* out, const uint8_t* data, size_t length) {
  const __m128i cr = _mm_set1_epi8(0x0D);
  const __m128i nul = _mm_setzero_si128();
  size_t i = 0;
  while (length - i >= 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
    const uint32_t lowMask =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(low, nul), _mm_cmpeq_epi8(low, cr))));
    const uint32_t highMask =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(high, nul), _mm_cmpeq_epi8(high, cr))));
    const uint32_t mask = lowMask | (highMask << 16);
    if (mask == 0) {
      out += 32;
      i += 32;
      continue;
    }
    const size_t at = static_cast<size_t>(std::countr_zero(mask));
    out += at;
    i += at;
    if (!takeFound(out, data, i)) return out;
  }
  return writeTextTail(out, data, i, length);
}

bool textVectorUsable() {
#if defined(__SSE2__)
  return true;
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#endif
}
#endif

char* writeText(char* out, const uint8_t* data, size_t length) {
#if PAK_VECTOR_X86 && defined(__SSE2__)
  return writeTextSse2(out, data, length);
#else
#if PAK_VECTOR_X86
  // Without SSE2 at compile time, the CPU is asked (a load of what the
  // runtime found at start).
  if (textVectorUsable()) return writeTextSse2(out, data, length);
#endif
  return writeTextScalar(out, data, length);
#endif
}
