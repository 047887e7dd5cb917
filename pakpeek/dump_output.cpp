#include "pakpeek/dump_output.h"

#include <cerrno>
#include <cstdio>

#include "pakpeek/byte_escape.h"
#include "pakpeek/recode.h"
#include "pakpeek/terminal_escape.h"
#include "platform/console.h"
#include "reader/alloc.h"

namespace {

// Appends `count` bytes; a text longer than one reservation goes in pieces.
inline void putOut(DumpOutput& out, const char* text, size_t count) {
  while (count > kDumpMaxReserve) {
    std::memcpy(reserveDumpOutput(out, kDumpMaxReserve), text, kDumpMaxReserve);
    out.used += kDumpMaxReserve;
    text += kDumpMaxReserve;
    count -= kDumpMaxReserve;
  }
  std::memcpy(reserveDumpOutput(out, count), text, count);
  out.used += count;
}

}  // namespace

bool openDumpOutput(DumpOutput* out, bool escaping, DumpRecoding* recoding) {
  *out = DumpOutput{};
  for (char*& block : out->blocks) {
    block = static_cast<char*>(packetAlloc(kDumpBlockSize));
    if (!block) {
      closeDumpOutput(out);
      return false;
    }
  }
  out->block = out->blocks[0];
  out->escaping = escaping;
  out->recoding = recoding;
  out->escapeLevel = escapeVectorLevel();
  out->handOnAt = kDumpBlockSize;
  return true;
}

void keepDumpOutputSmall(DumpOutput* out) {
  static_assert(kDumpSmallBlock + kDumpMaxReserve <= kDumpBlockSize, "a reservation fits behind the small block");
  out->handOnAt = kDumpSmallBlock;
  out->writerRefused = true;
}

void closeDumpOutput(DumpOutput* out) {
  for (char*& block : out->blocks) {
    packetFree(block);
    block = nullptr;
  }
  out->block = nullptr;
  out->used = 0;
}

// The gathered block is full: it goes to the console's writer thread (which
// starts at the first full block, so a short dump never needs it), and
// gathering goes on in the other block. Once a write has failed, the output
// is dropped. Without a thread the block is written here.
[[gnu::noinline]] void handOnDumpBlock(DumpOutput& out) {
  if (out.failed) {
    out.used = 0;
    return;
  }
  // What was printed before the dump goes first.
  std::fflush(stdout);
  int handed = out.writerRefused ? 1 : consoleWriteBehind(out.block, out.used);
  if (handed == 1) {
    out.writerRefused = true;
    handed = consoleWrite(out.block, out.used) < 0 ? -1 : 0;
  } else if (handed == 0) {
    out.writerStarted = true;
    out.gathered = (out.gathered + 1) % 3;
    out.block = out.blocks[out.gathered];
  }
  if (handed < 0) {
    out.failed = true;
    out.failedErrno = errno;
  }
  out.used = 0;
}

void putDumpLongBytes(DumpOutput& out, const char* text, size_t count) { putOut(out, text, count); }

void putDumpField(DumpOutput& out, const char* text) { putDumpSpan(out, text, std::strlen(text)); }

void putDumpSpan(DumpOutput& out, const char* text, size_t count) {
  if (!out.escaping) {
    putOut(out, text, count);
    return;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  while (count > 0) {
    const size_t piece = count < kDumpMaxChunkData ? count : kDumpMaxChunkData;
    commitDumpOutput(out, writeFieldForTerminal(out.recoding, reserveDumpOutput(out, 4 * piece), bytes, piece));
    bytes += piece;
    count -= piece;
  }
}

// The decimal digits of a number, with a minus sign when negative, written
// where they go: their count first, then two at a time from the last.
void putDumpNumber(DumpOutput& out, long value) {
  char* at = reserveDumpOutput(out, 24);
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  if (value < 0) *at++ = '-';
  size_t digits = 1;
  for (unsigned long rest = magnitude; rest >= 10; rest /= 10) ++digits;
  char* const end = at + digits;
  char* place = end;
  for (; magnitude >= 100; magnitude /= 100) {
    place -= 2;
    std::memcpy(place, kDumpDigitPairs.data() + 2 * (magnitude % 100), 2);
  }
  if (magnitude >= 10)
    std::memcpy(place - 2, kDumpDigitPairs.data() + 2 * magnitude, 2);
  else
    place[-1] = static_cast<char>('0' + magnitude);
  commitDumpOutput(out, end);
}

void putDumpPadded(DumpOutput& out, unsigned long value, int width, char fill) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (end - at < width && at > digits) *--at = fill;
  putOut(out, at, static_cast<size_t>(end - at));
}

void putDumpHex8(DumpOutput& out, uint32_t value) {
  char digits[8];
  for (int i = 7; i >= 0; --i) {
    digits[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  putOut(out, digits, sizeof digits);
}

void putDumpAddress(DumpOutput& out, const NetAddress& a) {
  putDumpField(out, a.domain);
  putOut(out, "#", 1);
  putDumpAddressNumbers(out, a);
}

void putDumpAddressNumbers(DumpOutput& out, const NetAddress& a) {
  putDumpNumber(out, a.zone);
  putOut(out, ":", 1);
  putDumpNumber(out, a.net);
  putOut(out, "/", 1);
  putDumpNumber(out, a.node);
  putOut(out, ".", 1);
  putDumpNumber(out, a.point);
}

void flushDumpOutput(DumpOutput& out) {
  if (out.writerStarted) {
    out.writerStarted = false;
    if (consoleEndBehind() < 0 && !out.failed) {
      out.failed = true;
      out.failedErrno = errno;
    }
  }
  if (!out.failed && out.used > 0) std::fwrite(out.block, 1, out.used, stdout);
  out.gathered = 0;
  out.block = out.blocks[0];
  out.used = 0;
}
