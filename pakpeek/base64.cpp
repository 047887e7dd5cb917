#include "pakpeek/base64.h"

#include <array>
#include <cstring>

#include "pakpeek/byte_escape.h"

#if PAK_VECTOR_X86
#include <immintrin.h>
#endif

namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two digits of every 12 bits, in the order they are written.
constexpr std::array<std::array<char, 2>, 4096> makePairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (size_t v = 0; v < 4096; ++v) pairs[v] = {kDigits[v >> 6], kDigits[v & 0x3F]};
  return pairs;
}
constexpr std::array<std::array<char, 2>, 4096> kPairs = makePairs();

inline void putPair(char* out, uint64_t twelveBits) { std::memcpy(out, kPairs[twelveBits].data(), 2); }

// The 8 bytes at `data` as one number, the first byte the most significant
// (a single load on the compilers this builds with).
inline uint64_t bigEndian64(const uint8_t* data) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | data[k];
  return v;
}

// The last 1 or 2 bytes, padded.
char* writeBase64End(char* out, const uint8_t* data, size_t left) {
  const uint32_t v = (uint32_t{data[0]} << 16) | (left == 2 ? uint32_t{data[1]} << 8 : 0);
  putPair(out, v >> 12);
  out[2] = left == 2 ? kDigits[(v >> 6) & 0x3F] : '=';
  out[3] = '=';
  return out + 4;
}

// Six bytes (48 bits) make eight digits, four pairs from the table; the six
// are read as a word of eight while eight are there, then by threes.
char* writeBase64Scalar(char* out, const uint8_t* data, size_t length) {
  size_t i = 0;
  for (; length - i >= 8; i += 6) {
    const uint64_t v = bigEndian64(data + i) >> 16;
    putPair(out, v >> 36);
    putPair(out + 2, (v >> 24) & 0xFFF);
    putPair(out + 4, (v >> 12) & 0xFFF);
    putPair(out + 6, v & 0xFFF);
    out += 8;
  }
  for (; length - i >= 3; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    putPair(out, v >> 12);
    putPair(out + 2, v & 0xFFF);
    out += 4;
  }
  return i < length ? writeBase64End(out, data + i, length - i) : out;
}

#if PAK_VECTOR_X86
// The 32 digits of 24 bytes, 12 in each half of `in` (its bytes 0 to 11;
// 12 to 15 are not looked at).
//
// Each three bytes b0 b1 b2 are first placed as b1 b0 b2 b1 in a 32-bit
// lane, so that its low 16-bit word holds b0 b1 and its high one b1 b2 with
// the first byte on top. The four 6-bit values are then at bits 10-15 and
// 4-9 of the low word and 6-11 and 0-5 of the high one; one multiply moves
// the first and third down to bits 0-5 of their words (a high half of a
// product is a right shift), another the second and fourth up to bits 8-13,
// and the four land in the lane's four bytes in writing order.
//
// A value v becomes its digit by adding an offset that depends on its range
// only: 'A' for 0-25, 'a' - 26 for 26-51, '0' - 52 for 52-61, '+' - 62 for
// 62 and '/' - 63 for 63. Which offset is found by a byte shuffle of a table
// of 16, indexed by v - 51 saturated at 0 (1 to 12 for 52 to 63), with 13
// for the values below 26 (which give 0 like 26 to 51).
__attribute__((target("avx2"))) inline __m256i base64Digits(__m256i in) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i lanes = _mm256_shuffle_epi8(in, spread);
  const __m256i down =
      _mm256_mulhi_epu16(_mm256_and_si256(lanes, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  const __m256i up =
      _mm256_mullo_epi16(_mm256_and_si256(lanes, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(down, up);
  const __m256i below26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  const __m256i index =
      _mm256_or_si256(_mm256_subs_epu8(values, _mm256_set1_epi8(51)), _mm256_and_si256(below26, _mm256_set1_epi8(13)));
  constexpr char kA = 'A', kLower = 'a' - 26, kDigit = '0' - 52, kPlus = '+' - 62, kSlash = '/' - 63;
  const __m256i offsets = _mm256_setr_epi8(kLower, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit,
                                           kDigit, kDigit, kPlus, kSlash, kA, 0, 0,  //
                                           kLower, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit,
                                           kDigit, kDigit, kPlus, kSlash, kA, 0, 0);
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
}

__attribute__((target("avx2"))) inline __m256i load24(const uint8_t* data) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 12));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// 24 bytes a step, each half of a vector read 16 wide from where its 12
// begin: a step needs 28 bytes there. Two steps go together while they
// last; the bytes left (fewer than 28) take the portable walk.
__attribute__((target("avx2"))) char* writeBase64Avx2(char* out, const uint8_t* data, size_t length) {
  size_t i = 0;
  for (; length - i >= 52; i += 48) {
    const __m256i first = base64Digits(load24(data + i));
    const __m256i second = base64Digits(load24(data + i + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
    out += 64;
  }
  if (length - i >= 28) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), base64Digits(load24(data + i)));
    out += 32;
    i += 24;
  }
  return writeBase64Scalar(out, data + i, length - i);
}
#endif

const int kVectorLevel = escapeVectorLevel();

}  // namespace

char* writeBase64At(int level, char* out, const uint8_t* data, size_t length) {
#if PAK_VECTOR_X86
  if (level >= 2) return writeBase64Avx2(out, data, length);
#else
  (void)level;
#endif
  return writeBase64Scalar(out, data, length);
}

char* writeBase64(char* out, const uint8_t* data, size_t length) {
  return writeBase64At(kVectorLevel, out, data, length);
}
