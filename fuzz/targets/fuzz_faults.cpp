// Fuzz target: one forced failure in a run over an arbitrary packet.
//
// Input: one byte choosing the failure and the program, one byte n, then the
// packet. The nth allocation, or the nth call of a file operation on the
// input or on the converter's output, fails. When the failure happened (the
// run got that far), the run must end with its code:
//
//   allocation                      1 Out of memory
//   input read                      2 Read error
//   input short read                2 Read error, or 6 for the version byte
//                                   (no byte read: an empty file); in the
//                                   look at the packet's start (its first
//                                   reads), and anywhere in a type 2
//                                   packet, whose reading reads on after a
//                                   short read, what the run gives unfailed
//   input end-of-file test          2 Read error
//   input seek                      4 Seek error
//   output write, tell, seek        3 Write error (converter only)
//   output close                    3 Write error, unless the run had
//                                   already failed otherwise
//
// A failed position query on the input matters only before a step back, so
// any code may follow it. Whatever fails, nothing may be left behind, and
// nothing may reach standard error.
#include <algorithm>
#include <cstdio>

#include "fuzz/targets/harness.h"
#include "platform/file_faults.h"
#include "reader/alloc_faults.h"
#include "tests/support/in_process.h"
#include "type2/packet_read.h"

namespace {

struct Fault {
  bool allocation;
  FileOp op;
  FileTarget target;
  int expected;  // kAny: any code; kFailure: any code but 0
};

constexpr int kAny = -1;
constexpr int kFailure = -2;

const Fault kFaults[] = {
    {true, FILE_OP_OPEN, FILE_TARGET_ANY, RC_NO_MEMORY},
    {false, FILE_OP_READ, FILE_TARGET_READER, RC_READ_ERROR},
    {false, FILE_OP_SHORT_READ, FILE_TARGET_READER, RC_READ_ERROR},
    {false, FILE_OP_EOF, FILE_TARGET_READER, RC_READ_ERROR},
    {false, FILE_OP_SEEK, FILE_TARGET_READER, RC_SEEK_ERROR},
    {false, FILE_OP_TELL, FILE_TARGET_READER, kAny},
    {false, FILE_OP_WRITE, FILE_TARGET_WRITER, RC_WRITE_ERROR},
    {false, FILE_OP_TELL, FILE_TARGET_WRITER, RC_WRITE_ERROR},
    {false, FILE_OP_SEEK, FILE_TARGET_WRITER, RC_WRITE_ERROR},
    {false, FILE_OP_CLOSE, FILE_TARGET_WRITER, kFailure},
};
constexpr unsigned kFaultKinds = sizeof kFaults / sizeof kFaults[0];

// The reads of the look at a packet's start in a file of `size` bytes: the
// first 60 bytes asked for, and asked again until all are there or a read
// brings none, with the read of call `nth` cut to half of what it asks.
long lookReads(size_t size, long nth) {
  constexpr size_t kLook = 60;
  size_t got = 0;
  long calls = 0;
  while (got < kLook) {
    size_t ask = kLook - got;
    if (++calls == nth) ask /= 2;
    const size_t n = std::min(ask, size - got);
    if (n == 0) break;
    got += n;
  }
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzharness;
  if (size < 2) return 0;
  const Fault& fault = kFaults[(data[0] & 0x0F) % kFaultKinds];
  const bool viewer = (data[0] & 0x10) != 0 && fault.target != FILE_TARGET_WRITER;
  const long nth = data[1] + 1;
  std::string input = writeInput(data + 2, size - 2);
  std::string output = path("out.pkt");
  std::remove(output.c_str());

  const auto run = [&] {
    if (viewer) return callPakpeek({input});
    return callPakdown({input, output, "othernet#1:1/1"});
  };
  // A short read in the look at the packet's start is read again: the run
  // then ends as it ends with no failure, which for a damaged packet is its
  // own code. The read after the look is the version byte.
  const long look = fault.allocation || fault.op != FILE_OP_SHORT_READ ? 0 : lookReads(size - 2, nth);
  const bool lookCutShort = nth <= look;
  // The type 2 reading reads on after a short read, in every part: the run
  // ends as it ends unfailed.
  const bool type2 = look > 0 && looksLikeType2Packet(data + 2, std::min(size - 2, kType2RecognitionSize));
  int unfailed = RC_OK;
  if (lookCutShort || type2) {
    allocResetCount();
    fileResetFaults();
    unfailed = runWatched(run);
    std::remove(output.c_str());
  }

  allocResetCount();
  fileResetFaults();
  if (fault.allocation) {
    allocFailNth(nth);
  } else {
    fileFailNth(fault.op, nth, fault.target);
  }
  int status = runWatched(run);
  const bool happened = fault.allocation ? allocCount() >= nth : fileOpCount(fault.op, fault.target) >= nth;
  allocResetCount();
  fileResetFaults();

  if (status < 0 || status > 8) fail("status %d", status);
  if (happened && fault.expected == kFailure && status == RC_OK) fail("a failed close ended with status 0");
  if (happened && fault.expected >= 0) {
    int expected = fault.expected;
    // The version byte, cut short, brings none.
    if (type2 || lookCutShort) {
      expected = unfailed;
    } else if (look > 0 && nth == look + 1) {
      expected = RC_NOT_TYPE3;
    }
    if (status != expected)
      fail("fault %u (call %ld) in %s ended with status %d, not %d", (data[0] & 0x0F) % kFaultKinds, nth,
           viewer ? "pakpeek" : "pakdown", status, expected);
  }
  checkNothingLeft();
  return 0;
}
