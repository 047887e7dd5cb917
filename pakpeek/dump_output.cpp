#include "pakpeek/dump_output.h"

#include <cerrno>
#include <cstdio>

#include "pakpeek/recode.h"
#include "platform/console.h"

namespace {

char outBlocks[2][kDumpBlockSize];

// A write of the gathered output failed in this run (with its errno); no
// writer thread could be had in this run.
bool outFailed = false;
int outErrno = 0;
bool writerRefused = false;
bool writerStarted = false;  // a block was handed to the writer thread

// Appends `count` bytes; a text longer than one reservation goes in pieces.
inline void putOut(const char* text, size_t count) {
  while (count > kDumpMaxReserve) {
    std::memcpy(reserveDumpOutput(kDumpMaxReserve), text, kDumpMaxReserve);
    dumpGather.used += kDumpMaxReserve;
    text += kDumpMaxReserve;
    count -= kDumpMaxReserve;
  }
  std::memcpy(reserveDumpOutput(count), text, count);
  dumpGather.used += count;
}

}  // namespace

DumpGather dumpGather = {outBlocks[0], 0, false};

// The gathered block is full: it goes to the console's writer thread (which
// starts at the first full block, so a short dump never needs it), and
// gathering goes on in the other block. Once a write has failed, the output
// is dropped. Without a thread the block is written here.
[[gnu::noinline]] void handOnDumpBlock() {
  if (outFailed) {
    dumpGather.used = 0;
    return;
  }
  // What was printed before the dump goes first.
  std::fflush(stdout);
  int handed = writerRefused ? 1 : consoleWriteBehind(dumpGather.block, dumpGather.used);
  if (handed == 1) {
    writerRefused = true;
    handed = consoleWrite(dumpGather.block, dumpGather.used) < 0 ? -1 : 0;
  } else if (handed == 0) {
    writerStarted = true;
    dumpGather.block = dumpGather.block == outBlocks[0] ? outBlocks[1] : outBlocks[0];
  }
  if (handed < 0) {
    outFailed = true;
    outErrno = errno;
  }
  dumpGather.used = 0;
}

void putDumpBytes(const char* text, size_t count) { putOut(text, count); }

void putDumpField(const char* text) {
  size_t count = std::strlen(text);
  if (!dumpGather.escaping) {
    putOut(text, count);
    return;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  while (count > 0) {
    const size_t piece = count < kDumpMaxChunkData ? count : kDumpMaxChunkData;
    commitDumpOutput(writeFieldForTerminal(reserveDumpOutput(4 * piece), bytes, piece));
    bytes += piece;
    count -= piece;
  }
}

void setDumpEscaping(bool on) { dumpGather.escaping = on; }

// The decimal digits of a number, with a minus sign when negative.
void putDumpNumber(long value) {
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

void putDumpAddress(const NetAddress& a) {
  putDumpField(a.domain);
  putOut("#", 1);
  putDumpNumber(a.zone);
  putOut(":", 1);
  putDumpNumber(a.net);
  putOut("/", 1);
  putDumpNumber(a.node);
  putOut(".", 1);
  putDumpNumber(a.point);
}

void flushDumpOutput() {
  if (writerStarted) {
    writerStarted = false;
    if (consoleEndBehind() < 0 && !outFailed) {
      outFailed = true;
      outErrno = errno;
    }
  }
  if (!outFailed && dumpGather.used > 0) std::fwrite(dumpGather.block, 1, dumpGather.used, stdout);
  dumpGather.block = outBlocks[0];
  dumpGather.used = 0;
}

bool dumpOutputFailed() { return outFailed; }

void resetDumpOutput() {
  outFailed = false;
  outErrno = 0;
  writerRefused = false;
}
