#include "pakpeek/conversion.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pakpeek/vector_paths.h"
#include "type2/kludge_scan.h"
#include "type2/packed_message.h"

#if PAK_VECTOR_X86
#include <immintrin.h>
#endif

namespace {

constexpr size_t kNameLimit = 35;
constexpr size_t kSubjectLimit = 71;
constexpr size_t kPasswordLimit = 8;
const char kPlaceholderDate[] = "01 Jan 80  00:00:00";

[[gnu::format(printf, 2, 3)]] void note(ConversionNotes* notes, const char* format, ...) {
  if (notes->count == kMaxConversionNotes) return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(notes->text[notes->count++], kConversionNoteSize, format, arguments);
  va_end(arguments);
}

// A name field cut past 35 bytes. A name that is missing (written as "All"
// or "Sysop") is a damaged field, which the check reports as such.
void noteName(ConversionNotes* notes, const char* name, const char* which) {
  if (!name) return;
  const size_t length = std::strlen(name);
  if (length > kNameLimit) note(notes, "%s name of %zu bytes cut to %zu", which, length, kNameLimit);
}

#if PAK_VECTOR_X86
// The NUL bytes of `count` bytes, counted one by one.
size_t countNuls(const uint8_t* data, size_t count) {
  size_t nuls = 0;
  for (size_t j = 0; j < count; ++j) nuls += data[j] == 0;
  return nuls;
}

// The vector walk of scanText over whole blocks of 64 bytes: their top bits
// gathered, and a NUL among them (which is rare) looked for by their least
// byte; only then are they counted. Two blocks are taken at a time while
// they last. Returns the bytes walked.
__attribute__((target("avx2"))) size_t scanBlocksAvx2(const uint8_t* data, size_t length, size_t* nuls, bool* high) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i top = zero;
  size_t i = 0;
  for (; i + 128 <= length; i += 128) {
    const auto* p = reinterpret_cast<const __m256i*>(data + i);
    const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
    const __m256i c = _mm256_loadu_si256(p + 2), d = _mm256_loadu_si256(p + 3);
    top = _mm256_or_si256(top, _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
    const __m256i least = _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, zero)) != 0) *nuls += countNuls(data + i, 128);
  }
  for (; i + 64 <= length; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    top = _mm256_or_si256(top, _mm256_or_si256(a, b));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(a, b), zero)) != 0) *nuls += countNuls(data + i, 64);
  }
  if (_mm256_movemask_epi8(top) != 0) *high = true;
  return i;
}

size_t scanBlocksSse2(const uint8_t* data, size_t length, size_t* nuls, bool* high) {
  const __m128i zero = _mm_setzero_si128();
  __m128i top = zero;
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const auto* p = reinterpret_cast<const __m128i*>(data + i);
    const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
    const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
    top = _mm_or_si128(top, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) *nuls += countNuls(data + i, 64);
  }
  if (_mm_movemask_epi8(top) != 0) *high = true;
  return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The NUL bytes of the 8 bytes of `word`, as the top bits of a mask: a
// byte's top bit is set exactly where the byte is 0 (no carry crosses into
// a neighbour, as each byte's low seven bits plus 0x7F stay below 0x100).
uint64_t zeroMask(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// The 1 to 7 bytes at `data` as the low bytes of a word, 0 above them: two
// loads of 4 bytes that meet or overlap, or the first, middle and last
// byte (a byte loaded twice lands in its own place both times).
uint64_t shortWord(const uint8_t* data, size_t length) {
  if (length >= 4) {
    uint32_t first, last;
    std::memcpy(&first, data, sizeof first);
    std::memcpy(&last, data + length - 4, sizeof last);
    return first | uint64_t{last} << (8 * (length - 4));
  }
  return data[0] | uint64_t{data[length / 2]} << (8 * (length / 2)) | uint64_t{data[length - 1]} << (8 * (length - 1));
}

// Counts the NUL bytes of the text and tells whether it holds a byte from
// 0x80 up, in one pass: whole blocks of 64 bytes by the vector walk, then
// 16 bytes, then 8 at a time, and the last few bytes gathered into one word
// without a branch on their count, so that a short text (most of the chunks
// of a message made of many) costs no setup of a long walk. NULs are rare:
// they are counted only where a test finds one.
[[gnu::always_inline]] inline size_t scanText(const uint8_t* data, size_t length, bool* high) {
  size_t nuls = 0;
  size_t i = 0;
#if PAK_VECTOR_X86
  if (length >= 64)
    i = kHasAvx2 ? scanBlocksAvx2(data, length, &nuls, high) : scanBlocksSse2(data, length, &nuls, high);
  if (i + 16 <= length) {
    const __m128i zero = _mm_setzero_si128();
    __m128i top = zero;
    for (; i + 16 <= length; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      top = _mm_or_si128(top, a);
      const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)));
      if (zeros != 0) nuls += static_cast<size_t>(__builtin_popcount(zeros));
    }
    if (_mm_movemask_epi8(top) != 0) *high = true;
  }
#endif
  uint64_t any = 0;
  if (length >= 8) {
    for (; i + 8 <= length; i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      any |= word;
      const uint64_t zeros = zeroMask(word);
      if (zeros != 0) nuls += static_cast<size_t>(__builtin_popcountll(zeros));
    }
    // The last 0 to 7 bytes: the word that ends with the text, whose top
    // `rest` bytes are they (the bytes below were counted), with no branch
    // on their count.
    const size_t rest = length - i;
    uint64_t word;
    std::memcpy(&word, data + length - 8, sizeof word);
    any |= word;
    const uint64_t zeros = zeroMask(word) & ((~uint64_t{0} << (8 * (7 - rest))) << 8);
    if (zeros != 0) nuls += static_cast<size_t>(__builtin_popcountll(zeros));
  } else if (length > 0) {
    const uint64_t word = shortWord(data, length);
    any |= word;
    const uint64_t zeros = zeroMask(word) & ((~uint64_t{0} >> (8 * (7 - length))) >> 8);
    if (zeros != 0) nuls += static_cast<size_t>(__builtin_popcountll(zeros));
  }
  if (any & 0x8080808080808080ull) *high = true;
  return nuls;
}

[[gnu::noinline]] bool highText(const char* text) {
  bool high = false;
  if (text) scanText(reinterpret_cast<const uint8_t*>(text), std::strlen(text), &high);
  return high;
}

void noteDate(ConversionNotes* notes, const PacketDate& d) {
  // No date at all is a damaged field.
  if (d.year == 0) return;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) {
    note(notes, "date %u-%02u-%02u out of range: written as %s", d.year, d.month, d.day, kPlaceholderDate);
    return;
  }
  // A type 2 date has two digits of the year, read as 1980 to 2079.
  if (d.year < 1980 || d.year > 2079)
    note(notes, "year %u written as %02u, which reads as %u", d.year, d.year % 100,
         1900u + d.year % 100 + (d.year % 100 < 80 ? 100u : 0u));
  if (d.hour >= 100 || d.minute >= 100 || d.second >= 100)
    note(notes, "time %u:%02u:%02u written with the last two digits of each", d.hour, d.minute, d.second);
}

}  // namespace

void headerConversionNotes(const PacketHeader* header, ConversionNotes* notes) {
  notes->count = 0;
  if (!header) return;
  if (header->password) {
    const size_t length = std::strlen(header->password);
    if (length > kPasswordLimit) note(notes, "password of %zu bytes cut to %zu", length, kPasswordLimit);
  }
  unsigned long chunks = 0;
  for (const ChunkNode* node = header->chunks; node; node = node->next) ++chunks;
  if (chunks > 0)
    note(notes, "%lu kept header chunk%s dropped (no place in a type 2 header)", chunks, chunks == 1 ? "" : "s");
}

void messageConversionNotes(const PacketHeader* header, const MessageRecord* message, ConversionNotes* notes) {
  notes->count = 0;
  noteName(notes, message->toName, "to");
  noteName(notes, message->fromName, "from");
  if (message->subject) {
    const size_t length = std::strlen(message->subject);
    if (length > kSubjectLimit) note(notes, "subject of %zu bytes cut to %zu", length, kSubjectLimit);
  }
  noteDate(notes, message->date);
  if (message->attributes & ~1u)
    note(notes, "attributes 0x%04X: only the private flag (0x0001) is kept", message->attributes);

  const char* area = messageArea(header, message);
  if (header->area && message->area && std::strcmp(header->area, message->area) != 0)
    note(notes, "own area differs from the packet's, which is written");
  // A text that goes into a kludge line would end that line early where it
  // holds a line end, and open a kludge of the sender's where it holds a
  // SOH: the converter cuts it there (kludgeTextLength).
  if (kludgeTextCut(area)) note(notes, "area cut at its first CR, LF or SOH, which would break the AREA line");
  const NetAddress& from = message->fromAddr;
  if (kludgeTextCut(from.domain, sizeof from.domain - 1))
    note(notes, "sender's domain cut at its first CR, LF or SOH, which would break the MSGID line");
  if (kludgeTextCut(message->replyText))
    note(notes, "reply text cut at its first CR, LF or SOH, which would break the REPLY line");
  if (message->replyId != 0 && !message->replyText)
    note(notes, "reply ID %08lX without a reply text dropped", static_cast<unsigned long>(message->replyId));
  if (message->auxText) note(notes, "aux text dropped (no place in a type 2 message)");

  unsigned long dropped = message->unlistedChunks;
  unsigned long nuls = 0;
  bool high = highText(message->fromName) || highText(message->toName) || highText(message->subject);
  for (const ChunkNode* node = message->chunks; node; node = node->next) {
    if (node->type != CT_TEXT) {
      ++dropped;
      continue;
    }
    if (node->length <= 0) continue;
    nuls += scanText(node->data, static_cast<size_t>(node->length), &high);
  }
  if (dropped > 0)
    note(notes, "%lu listed chunk%s dropped (no place in a type 2 message)", dropped, dropped == 1 ? "" : "s");
  if (nuls > 0) note(notes, "%lu NUL byte%s dropped from the text", nuls, nuls == 1 ? "" : "s");
  // The converter passes the text's own declaration on, whatever set it
  // names, and leaves the NULs out, so a declaration behind one is still at
  // the start of the packed message's text.
  if (high && !textDeclaresSet(message->chunks))
    note(notes, "bytes from 0x80 up and no character set declared: no CHRS line is written");
}
