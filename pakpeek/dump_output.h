// The viewer's one output path (internal to pakpeek).
//
// Every line of the dump, the header's as well as the messages' and the
// chunks', is gathered here in a block and handed to standard output in
// large writes: a dump is many small pieces of text, and a large write skips
// the copy into the stream's own buffer. There are three blocks: while the
// console's writer thread writes a full one, with the next full one waiting
// for it, the third is gathered, so reading and formatting go on while the
// reader of the output catches up, and neither side waits for the other at
// each hand-over.
// The rest goes out when pakpeekMain calls flushDumpOutput after the walk,
// which also waits for the writer and ends it.
//
// All of it is the state of one run: a DumpOutput, made by openDumpOutput
// (its three blocks come from the allocator) and ended by closeDumpOutput,
// which the viewer's context holds.
//
// Standard output keeps its order because every hand-off flushes stdout
// first: what the program printed there before (the header reader's BELs,
// which all come before the header step) goes out ahead of the block.
//
// Text that comes from the packet goes through putDumpField (or, for message
// text, the escaping form of the chunk dump): when escaping is on, every
// byte that a terminal would take as a command is written as "[XX]".
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reader/packet.h"

struct DumpRecoding;

/// The longest data of one chunk.
inline constexpr size_t kDumpMaxChunkData = 32765;
/// The most that one reservation may ask for: every byte of a chunk's data
/// escaped.
inline constexpr size_t kDumpMaxReserve = 4 * kDumpMaxChunkData;
/// A block: the longest expansion of one chunk on top of a full block of
/// small pieces (256 KB, the size of the writes).
inline constexpr size_t kDumpBlockSize = 256 * 1024 + kDumpMaxReserve;

/// The gathered output of one run. Outside dump_output.cpp only the inline
/// calls below touch the block being gathered.
struct DumpOutput {
  char* block;             ///< the block being gathered
  size_t used;             ///< how much of it is used
  bool escaping;           ///< packet text is escaped for a terminal
  DumpRecoding* recoding;  ///< how packet text is recoded for a terminal: the run's, in the viewer's context
  int escapeLevel;         ///< the vector walk of byte mode this CPU runs (escapeVectorLevel)
  char* blocks[3];         ///< the three blocks, kDumpBlockSize bytes each, gathered in turn
  int gathered;            ///< which of them is being gathered
  bool failed;             ///< a write of the gathered output failed in this run
  int failedErrno;         ///< the errno of that write
  bool writerRefused;      ///< no writer thread could be had in this run, or none is wanted
  bool writerStarted;      ///< a block was handed to the writer thread
  size_t handOnAt;         ///< the gathered bytes that a block is handed on at
};

/// What a mode that writes a few lines keeps gathered (keepDumpOutputSmall).
inline constexpr size_t kDumpSmallBlock = 64 * 1024;

/// Makes the output of a run: its blocks, nothing gathered, no failure, and
/// escaping and the run's recoding (which outlives the output) as given. False (nothing held) when memory is short.
bool openDumpOutput(DumpOutput* out, bool escaping, DumpRecoding* recoding);

/// For a mode that writes a few lines rather than a dump (the check): the
/// gathered output is written as it reaches kDumpSmallBlock bytes, at once
/// and without the writer thread, so that the memory the output takes stays
/// the same however many lines a packet gives.
void keepDumpOutputSmall(DumpOutput* out);

/// Releases the blocks (after flushDumpOutput). Accepts an output that was
/// never opened, zero-filled.
void closeDumpOutput(DumpOutput* out);

/// Hands the gathered block on (internal to reserveDumpOutput).
void handOnDumpBlock(DumpOutput& out);

/// Room for `count` bytes (at most kDumpMaxReserve) at the end of the block;
/// the caller writes there and then calls commitDumpOutput with the end of
/// what it wrote.
inline char* reserveDumpOutput(DumpOutput& out, size_t count) {
  if (out.used + count > out.handOnAt) handOnDumpBlock(out);
  return out.block + out.used;
}
inline void commitDumpOutput(DumpOutput& out, const char* end) { out.used = static_cast<size_t>(end - out.block); }

/// More bytes than one reservation holds (internal to putDumpBytes).
void putDumpLongBytes(DumpOutput& out, const char* text, size_t count);

/// `count` bytes of the program's own text, as they are. Inline, so that
/// the copy of a text whose length is known when compiling is a few moves.
inline void putDumpBytes(DumpOutput& out, const char* text, size_t count) {
  if (count > kDumpMaxReserve) {
    putDumpLongBytes(out, text, count);
    return;
  }
  std::memcpy(reserveDumpOutput(out, count), text, count);
  out.used += count;
}

/// A NUL-terminated text of the program's own, as "%s" prints it. Inline, so
/// that the length of a literal is known when compiling.
inline void putDumpText(DumpOutput& out, const char* text) { putDumpBytes(out, text, std::strlen(text)); }

/// A NUL-terminated text from the packet (a name, a subject, an area, a
/// domain, ...), as "%s" prints it; with escaping on, each byte that
/// escapeTextByte (terminal_escape.h) names, CR and LF included, as "[XX]".
void putDumpField(DumpOutput& out, const char* text);

/// putDumpField on the `count` bytes at `text` (no NUL among them).
void putDumpSpan(DumpOutput& out, const char* text, size_t count);

/// A signed decimal number, as "%d" and "%ld" print it ("%u" and "%lu" for
/// values that are not negative).
void putDumpNumber(DumpOutput& out, long value);

/// An unsigned decimal number in at least `width` places, filled on the left
/// with `fill`: "%4u" is width 4 and a space, "%02hu" width 2 and '0'.
void putDumpPadded(DumpOutput& out, unsigned long value, int width, char fill);

/// A 32-bit number as eight uppercase hexadecimal digits, as "%08lX".
void putDumpHex8(DumpOutput& out, uint32_t value);

/// A network address as "%s#%u:%u/%u.%u": the domain (a field from the
/// packet), zone, net, node and point.
void putDumpAddress(DumpOutput& out, const NetAddress& address);

/// The numbers of an address behind its domain, as "%u:%u/%u.%u".
void putDumpAddressNumbers(DumpOutput& out, const NetAddress& address);

/// "00" to "99", each pair of digits at twice its value.
constexpr std::array<char, 200> makeDumpDigitPairs() {
  std::array<char, 200> pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
inline constexpr std::array<char, 200> kDumpDigitPairs = makeDumpDigitPairs();

/// Writes the decimal digits of a 16-bit number (with a minus sign when
/// negative) at `out` in reserved room; returns the end. Eight bytes are
/// stored, whatever the number of digits, so there must be room for 9 (with
/// the sign): the digits are made as five, and the leading zeros are skipped
/// by where the copy starts, so that the count of digits costs no branch.
[[gnu::always_inline]] inline char* writeDumpNumber16(char* out, long value) {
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
  std::memcpy(&middle, kDumpDigitPairs.data() + 2 * (high - 100 * top), 2);
  std::memcpy(&low, kDumpDigitPairs.data() + 2 * (v - 100 * high), 2);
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

/// Hands the gathered output to standard output, after every block that the
/// writer thread still has; the thread is ended. After a failed write
/// nothing more is written.
void flushDumpOutput(DumpOutput& out);

/// True when a write of the gathered output failed in this run. Only the
/// writes of full blocks count here: the last one goes through stdout, whose
/// own error flag reports it.
inline bool dumpOutputFailed(const DumpOutput& out) { return out.failed; }
