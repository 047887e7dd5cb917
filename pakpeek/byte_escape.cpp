#include "pakpeek/byte_escape.h"

#include <array>
#include <cstring>

#include "pakpeek/keep_shuffle.h"
#include "pakpeek/terminal_escape.h"

#if PAK_VECTOR_X86
#include <immintrin.h>
#endif

namespace {

constexpr bool isPlain(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// What byte mode writes for every byte value: a printable byte itself (one
// character), any other byte its escape. The text and its size sit side by
// side, so one byte costs one table entry.
struct BytePiece {
  std::array<char, 4> text;
  uint32_t size;
};
constexpr std::array<BytePiece, 256> makePieces() {
  std::array<BytePiece, 256> pieces{};
  for (size_t b = 0; b < 256; ++b) {
    if (isPlain(static_cast<uint8_t>(b)))
      pieces[b] = {{static_cast<char>(b), 0, 0, 0}, 1};
    else
      pieces[b] = {byteEscape(static_cast<uint8_t>(b)), 4};
  }
  return pieces;
}
constexpr std::array<BytePiece, 256> kPieces = makePieces();

#if PAK_VECTOR_X86
// The vector walks first make 4 output bytes, a lane, for every input byte:
// the byte itself when it is printable and '[' when not, then its two digits
// and ']'. A group is 4 input bytes, whose 4 lanes fill 16 bytes; a printable
// byte keeps byte 0 of its lane only, an escaped byte all 4. Which bytes of a
// group are printable is a pattern of 4 bits (bit k for byte k), and a byte
// shuffle by the pattern gathers the bytes kept to the front of the 16.
//
// A pair is two groups (8 input bytes), its pattern 8 bits (the first group
// in the low 4). Each row here holds the shuffles of both groups, side by
// side as one 32-byte shuffle, the count kept of the first group and the
// count kept of both. Rows 0 to 15 serve single groups too: their first half
// is the shuffle of group pattern 0 to 15.
struct PairRows {
  alignas(32) uint8_t shuffle[256][32];
  uint8_t firstSize[256];
  uint8_t pairSize[256];
};
constexpr PairRows makePairRows() {
  PairRows rows{};
  for (int pattern = 0; pattern < 256; ++pattern) {
    int total = 0;
    for (int group = 0; group < 2; ++group) {
      const int at =
          keepShuffle(rows.shuffle[pattern] + 16 * group, static_cast<unsigned>(pattern) >> (4 * group), 4, 4, 1, 4);
      total += at;
      if (group == 0) rows.firstSize[pattern] = static_cast<uint8_t>(at);
    }
    rows.pairSize[pattern] = static_cast<uint8_t>(total);
  }
  return rows;
}
constexpr PairRows kPairRows = makePairRows();

// Group `Group` of a run of 16 (input bytes 4 * Group to 4 * Group + 3,
// printable where `mask` has bits set): the bytes kept of its lanes stored at
// `out`. The store is 16 bytes wide however many are kept, and never reaches
// past the 16 bytes the group may take at most, so it stays inside the room
// of 4 * length.
template <unsigned Group>
__attribute__((target("ssse3"))) inline char* storeGroup(char* out, __m128i lanes, unsigned mask) {
  const unsigned pattern = (mask >> (4 * Group)) & 0xF;
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairRows.shuffle[pattern]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, shuffle));
  return out + kPairRows.firstSize[pattern];
}

// Pair `Pair` of a run of 32, whose lanes are in `lanes` (the first group in
// the low 16 bytes): both groups' bytes kept in one shuffle, and stored as two
// groups, the second where the first ends. As for a group, no store reaches
// past the 32 bytes the pair may take.
template <unsigned Pair>
__attribute__((target("avx2"))) inline char* storePair(char* out, __m256i lanes, unsigned mask) {
  const unsigned pattern = (mask >> (8 * Pair)) & 0xFF;
  const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairRows.shuffle[pattern]));
  const __m256i kept = _mm256_shuffle_epi8(lanes, shuffle);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(kept));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kPairRows.firstSize[pattern]), _mm256_extracti128_si256(kept, 1));
  return out + kPairRows.pairSize[pattern];
}
#endif

}  // namespace

// Each byte's piece is copied as 4 bytes, and the end moves on by the piece's
// real size; a copy ends at most 4 bytes past the piece's start.
char* escapeBytesScalar(char* out, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const BytePiece& piece = kPieces[data[i]];
    std::memcpy(out, piece.text.data(), 4);
    out += piece.size;
  }
  return out;
}

int escapeVectorLevel() {
#if PAK_VECTOR_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return 2;
  if (__builtin_cpu_supports("ssse3")) return 1;
#endif
  return 0;
}

#if PAK_VECTOR_X86

// Both vector walks find the printable bytes the same way: a byte is
// printable when the byte one above it, compared as a signed number, is above
// 0x20 (0x7F and everything from 0x80 up wrap to 0 or below). A run of only
// printable bytes is copied as it stands, a run of none is its lanes as they
// stand; any other goes by groups (see PairRows).

// 16 bytes at a time; the bytes left at the end (fewer than 16) take the
// table walk.
__attribute__((target("ssse3"))) char* escapeBytesSsse3(char* out, const uint8_t* data, size_t length) {
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHexDigits));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i lowestPlain = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('[');
  const __m128i close = _mm_set1_epi8(']');
  size_t i = 0;
  for (; length - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i plain = _mm_cmpgt_epi8(_mm_add_epi8(bytes, one), lowestPlain);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(plain));
    if (mask == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
      out += 16;
      continue;
    }
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, nibble));
    const __m128i first = _mm_or_si128(_mm_and_si128(plain, bytes), _mm_andnot_si128(plain, open));
    const __m128i firstHigh0 = _mm_unpacklo_epi8(first, high);
    const __m128i firstHigh1 = _mm_unpackhi_epi8(first, high);
    const __m128i lowClose0 = _mm_unpacklo_epi8(low, close);
    const __m128i lowClose1 = _mm_unpackhi_epi8(low, close);
    const __m128i lanes0 = _mm_unpacklo_epi16(firstHigh0, lowClose0);
    const __m128i lanes1 = _mm_unpackhi_epi16(firstHigh0, lowClose0);
    const __m128i lanes2 = _mm_unpacklo_epi16(firstHigh1, lowClose1);
    const __m128i lanes3 = _mm_unpackhi_epi16(firstHigh1, lowClose1);
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lanes0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), lanes1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), lanes2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), lanes3);
      out += 64;
      continue;
    }
    out = storeGroup<0>(out, lanes0, mask);
    out = storeGroup<1>(out, lanes1, mask);
    out = storeGroup<2>(out, lanes2, mask);
    out = storeGroup<3>(out, lanes3, mask);
  }
  return escapeBytesScalar(out, data + i, length - i);
}

// 32 bytes at a time; the bytes left at the end (fewer than 32) take the
// 16-byte walk. The unpacking works inside each 16-byte half, so the input is
// first reordered by 4-byte groups, the even ones to the low half and the odd
// ones to the high half: then lanesN holds pair N, group 2N low and group
// 2N + 1 high, and each pair takes one shuffle.
__attribute__((target("avx2"))) char* escapeBytesAvx2(char* out, const uint8_t* data, size_t length) {
  const __m256i digits = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kHexDigits)));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i lowestPlain = _mm256_set1_epi8(0x20);
  const __m256i open = _mm256_set1_epi8('[');
  const __m256i close = _mm256_set1_epi8(']');
  const __m256i pairOrder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  size_t i = 0;
  for (; length - i >= 32; i += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i inputPlain = _mm256_cmpgt_epi8(_mm256_add_epi8(input, one), lowestPlain);
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(inputPlain));
    if (mask == 0xFFFFFFFFu) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), input);
      out += 32;
      continue;
    }
    const __m256i bytes = _mm256_permutevar8x32_epi32(input, pairOrder);
    const __m256i plain = _mm256_permutevar8x32_epi32(inputPlain, pairOrder);
    const __m256i high = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, nibble));
    const __m256i first = _mm256_blendv_epi8(open, bytes, plain);
    const __m256i firstHigh0 = _mm256_unpacklo_epi8(first, high);
    const __m256i firstHigh1 = _mm256_unpackhi_epi8(first, high);
    const __m256i lowClose0 = _mm256_unpacklo_epi8(low, close);
    const __m256i lowClose1 = _mm256_unpackhi_epi8(low, close);
    const __m256i lanes0 = _mm256_unpacklo_epi16(firstHigh0, lowClose0);
    const __m256i lanes1 = _mm256_unpackhi_epi16(firstHigh0, lowClose0);
    const __m256i lanes2 = _mm256_unpacklo_epi16(firstHigh1, lowClose1);
    const __m256i lanes3 = _mm256_unpackhi_epi16(firstHigh1, lowClose1);
    if (mask == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lanes0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), lanes1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), lanes2);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), lanes3);
      out += 128;
      continue;
    }
    out = storePair<0>(out, lanes0, mask);
    out = storePair<1>(out, lanes1, mask);
    out = storePair<2>(out, lanes2, mask);
    out = storePair<3>(out, lanes3, mask);
  }
  return escapeBytesSsse3(out, data + i, length - i);
}
#endif

char* escapeBytesAt(int level, char* out, const uint8_t* data, size_t length) {
#if PAK_VECTOR_X86
  // A run shorter than one vector step goes straight to the table loop: the
  // vector paths cost a setup of their own, and most chunks of a long list
  // of small chunks hold a few bytes only.
  if (length >= 16) {
    if (level == 2) return escapeBytesAvx2(out, data, length);
    if (level == 1) return escapeBytesSsse3(out, data, length);
  }
#else
  (void)level;
#endif
  return escapeBytesScalar(out, data, length);
}

char* escapeBytes(char* out, const uint8_t* data, size_t length) {
  return escapeBytesAt(escapeVectorLevel(), out, data, length);
}
