#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pakpeek/byte_escape.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/viewer.h"
#include "platform/console.h"

namespace {

// The dumps are gathered here and handed to standard output in large
// writes (see dump_output.h): a dump is many small pieces of output, and a
// large write skips the copy into the stream's own buffer. There are two
// blocks: while a writer thread hands a full one to standard output, the
// next one is gathered, so reading and formatting go on while the reader of
// the output catches up. A block holds the longest expansion of one chunk
// (every byte escaped) on top of a full block of small pieces.
constexpr size_t kMaxChunkData = 32765;
constexpr size_t kGatherSize = 256 * 1024;
constexpr size_t kBlockSize = kGatherSize + 4 * kMaxChunkData;
char outBlocks[2][kBlockSize];
char* outBlock = outBlocks[0];  // the block being gathered
size_t outUsed = 0;

// A write of the gathered output failed in this run (with its errno); no
// writer thread could be had in this run.
bool outFailed = false;
int outErrno = 0;
bool writerRefused = false;
bool writerStarted = false;  // a block was handed to the writer thread

// The gathered block is full: it goes to the console's writer thread (which
// starts at the first full block, so a short dump never needs it), and
// gathering goes on in the other block. Once a write has failed, the output
// is dropped. Without a thread the block is written here. errno changes
// only as a failed write sets it: the walk may yet report a failure with the
// errno it has.
[[gnu::noinline]] void flushOut() {
  int savedErrno = errno;
  if (outFailed) {
    errno = outErrno;
    outUsed = 0;
    return;
  }
  // What was printed before the dump goes first.
  if (std::fflush(stdout) != 0) savedErrno = errno;
  int handed = writerRefused ? 1 : consoleWriteBehind(outBlock, outUsed);
  if (handed == 1) {
    writerRefused = true;
    handed = consoleWrite(outBlock, outUsed) < 0 ? -1 : 0;
  } else if (handed == 0) {
    writerStarted = true;
    outBlock = outBlock == outBlocks[0] ? outBlocks[1] : outBlocks[0];
  }
  if (handed < 0) {
    outFailed = true;
    outErrno = errno;
  }
  outUsed = 0;
  errno = outFailed ? outErrno : savedErrno;
}

// Room for `count` more bytes at the end of the block.
char* reserveOut(size_t count) {
  if (outUsed + count > kGatherSize + 4 * kMaxChunkData) flushOut();
  return outBlock + outUsed;
}

void putOut(const char* text, size_t count) {
  std::memcpy(reserveOut(count), text, count);
  outUsed += count;
}

// Appends the decimal digits of a number, with a minus sign when negative.
void putNumber(long value) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--at = '-';
  putOut(at, static_cast<size_t>(end - at));
}

// "00" to "99", each pair of digits at twice its value.
constexpr std::array<char, 200> makeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> kDigitPairArray = makeDigitPairs();
const char* const kDigitPairs = kDigitPairArray.data();

// Writes the decimal digits of a 16-bit number (with a minus sign when
// negative) at `out`; returns the end. Eight bytes are stored, whatever the
// number of digits, so there must be room for 9 (with the sign): the digits
// are made as five, and the leading zeros are skipped by where the copy
// starts, so that the count of digits costs no branch.
[[gnu::always_inline]] inline char* writeNumber16(char* out, long value) {
  if (value < 0) {
    *out++ = '-';
    value = -value;
  }
  const uint32_t v = static_cast<uint32_t>(value) & 0xFFFFu;
  const uint32_t high = v / 100;  // 0 to 655
  const uint32_t top = high / 100;
  // The digits of the smallest number of v's bit length, plus one when v
  // reaches the next power of ten.
  static constexpr uint8_t kDigitsOfBits[17] = {1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5};
  static constexpr uint32_t kPowersOfTen[6] = {1, 10, 100, 1000, 10000, 100000};
  const uint32_t guess = kDigitsOfBits[std::bit_width(v | 1u)];
  const uint32_t digits = guess + (v >= kPowersOfTen[guess]);
  uint16_t middle, low;
  std::memcpy(&middle, kDigitPairs + 2 * (high - 100 * top), 2);
  std::memcpy(&low, kDigitPairs + 2 * (v - 100 * high), 2);
  if constexpr (std::endian::native == std::endian::little) {
    // The five digits in one number, the first in the lowest byte, shifted
    // past the leading zeros: stored from a register, not read back from
    // bytes just written.
    uint64_t five = ('0' + top) | (uint64_t{middle} << 8) | (uint64_t{low} << 24);
    five >>= 8 * (5 - digits);
    std::memcpy(out, &five, 8);
  } else {
    char five[16] = {};
    five[0] = static_cast<char>('0' + top);
    std::memcpy(five + 1, &middle, 2);
    std::memcpy(five + 3, &low, 2);
    std::memcpy(out, five + 5 - digits, 8);
  }
  return out + digits;
}

#if !defined(__SSE2__)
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
#endif

// Message text: written as it stands up to the first NUL, with a line break
// added after every CR. One pass finds both bytes: a run of bytes at a time
// is copied and tested for a NUL or a CR together, and only the byte found
// is handled on its own. With SSE2 a run is 32 bytes; otherwise 8, tested as
// one number (a byte is 0 in `v` or in `v ^ CRs` exactly where the lowest
// flagged bit says; flags above the lowest may be false, and are never
// used). The block has room for 2 * length bytes, so the run copies, made
// only while a whole run of input remains, stay inside it.
constexpr std::array<uint8_t, 256> makeTextSteps() {
  std::array<uint8_t, 256> steps{};
  for (auto& step : steps) step = 1;
  steps[0x0D] = 2;
  return steps;
}
constexpr std::array<uint8_t, 256> kTextStep = makeTextSteps();

void dumpText(const uint8_t* data, size_t length) {
  char* out = reserveOut(2 * length);
  char* const first = out;
  size_t i = 0;
  bool ended = false;  // a NUL was met
  // Whole runs, while they last.
#if defined(__SSE2__)
  while (!ended && length - i >= 32) {
    const __m128i cr = _mm_set1_epi8(0x0D);
    const __m128i nul = _mm_setzero_si128();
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
#else
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  constexpr uint64_t kCRs = 0x0D * kOnes;
  while (!ended && length - i >= 8) {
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
#endif
    // The byte found, a CR or a NUL, on its own.
    out += at;
    i += at;
    if (data[i] == 0x00) {
      ended = true;
    } else {
      *out++ = '\r';
      *out++ = '\n';
      ++i;
    }
  }
  // The rest, byte by byte: the line break after a CR is always stored, and
  // kept only after a CR (the next byte overwrites it otherwise). How far
  // the end moves comes from a table, so that the compiler makes no branch
  // of it.
  for (; !ended && i < length; ++i) {
    const uint8_t byte = data[i];
    if (byte == 0x00) break;
    out[0] = static_cast<char>(byte);
    out[1] = '\n';
    out += kTextStep[byte];
  }
  outUsed += static_cast<size_t>(out - first);
}

// Any other chunk: printable bytes as they stand, every other byte as its
// escape (see byte_escape.h).
void dumpBytes(const uint8_t* data, size_t length) {
  char* const first = reserveOut(4 * length);
  outUsed += static_cast<size_t>(escapeBytes(first, data, length) - first);
}

void putChunkData(const uint8_t* data, int16_t length, uint16_t type) {
  if (!data || length <= 0) return;
  if (type == CT_TEXT)
    dumpText(data, static_cast<size_t>(length));
  else
    dumpBytes(data, static_cast<size_t>(length));
}

}  // namespace

void putDumpBytes(const char* text, size_t count) { putOut(text, count); }

void putDumpNumber(long value) { putNumber(value); }

void putDumpPadded(unsigned long value, int width, char fill) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (end - at < width && at > digits) *--at = fill;
  putOut(at, static_cast<size_t>(end - at));
}

void putDumpHex8(uint32_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char digits[8];
  for (int i = 7; i >= 0; --i) {
    digits[i] = kHex[value & 0xF];
    value >>= 4;
  }
  putOut(digits, sizeof digits);
}

void flushDumpOutput() {
  if (writerStarted) {
    writerStarted = false;
    if (consoleEndBehind() < 0 && !outFailed) {
      outFailed = true;
      outErrno = errno;
    }
  }
  if (outFailed)
    errno = outErrno;
  else if (outUsed > 0)
    std::fwrite(outBlock, 1, outUsed, stdout);
  outBlock = outBlocks[0];
  outUsed = 0;
}

bool dumpOutputFailed() { return outFailed; }

void resetDumpOutput() {
  outFailed = false;
  outErrno = 0;
  writerRefused = false;
}

void dumpChunkData(const uint8_t* data, int16_t length, uint16_t type) {
  putChunkData(data, length, type);
  flushDumpOutput();
}

void dumpChunkList(const ChunkNode* chunks, const char* textNote) {
  static constexpr char kChunkLine[] = "\n ** Chunk type #";
  static constexpr char kLengthLabel[] = "  Length ";
  static constexpr char kDataLabel[] = "  Data:\n";
  // The note is copied as a fixed run of kNoteRoom bytes from a padded copy,
  // and the data label always, each then kept or not by how far the end
  // moves: a long list of short chunks of mixed types costs no branch on
  // the type or the length here.
  constexpr size_t kNoteRoom = 32;
  const size_t noteLength = std::strlen(textNote);
  char note[kNoteRoom] = {};
  std::memcpy(note, textNote, noteLength < kNoteRoom ? noteLength : kNoteRoom);
  for (const ChunkNode* node = chunks; node; node = node->next) {
    // "\n ** Chunk type #%u  Length %d", the note, "  Data:\n": written in
    // place, as most chunks of a long list are short.
    char* out =
        reserveOut(sizeof kChunkLine + sizeof kLengthLabel + sizeof kDataLabel + 2 * 9 + kNoteRoom + noteLength);
    char* const start = out;
    std::memcpy(out, kChunkLine, sizeof kChunkLine - 1);
    out = writeNumber16(out + sizeof kChunkLine - 1, node->type);
    std::memcpy(out, kLengthLabel, sizeof kLengthLabel - 1);
    out = writeNumber16(out + sizeof kLengthLabel - 1, node->length);
    const bool isText = node->type == CT_TEXT;
    if (noteLength <= kNoteRoom) {
      std::memcpy(out, note, kNoteRoom);
      out += isText ? noteLength : 0;
    } else if (isText) {
      std::memcpy(out, textNote, noteLength);
      out += noteLength;
    }
    std::memcpy(out, kDataLabel, sizeof kDataLabel - 1);
    out += node->length != 0 ? sizeof kDataLabel - 1 : 0;
    outUsed += static_cast<size_t>(out - start);
    if (node->length == 0) continue;
    // A password is never shown, wherever it was kept; its length stays.
    if (node->type == CT_PASSWORD)
      putOut(kMaskedPassword, sizeof kMaskedPassword - 1);
    else
      putChunkData(node->data, node->length, node->type);
  }
}
