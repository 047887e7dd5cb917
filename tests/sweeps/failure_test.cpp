// Every allocation, every output operation and every input operation of a
// run, failed one at a time: each failing run ends with the code of its
// failure (never 0), releases every block it took, and has dumped or
// converted exactly the messages before the failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "tests/support/packets.h"
#include "tests/sweeps/sweep_support.h"

namespace {

using namespace sweep;
using namespace packets;

enum class Program { Viewer, Converter };

struct Subject {
  const char* name;
  std::string bytes;
  Layout layout;
  std::string fullBody;            // the viewer's dump of the whole packet
  std::vector<std::string> after;  // the converter's output after n messages
};

Subject subject(const char* name, const std::string& bytes) {
  Subject s{name, bytes, {}, {}, {}};
  EXPECT_TRUE(scan(bytes, &s.layout)) << name;
  Workspace work(bytes);
  s.fullBody = viewerBody(work.viewer().out);
  s.after = outputsAfterEachMessage(bytes, s.layout);
  EXPECT_FALSE(s.after.empty()) << name;
  return s;
}

Outcome runOne(Program p, Workspace& work) { return p == Program::Viewer ? work.viewer() : work.converter(); }

// Both programs, each reading its input as a file and as a stream (in
// order, as from a pipe).
struct Run {
  Program program;
  bool stream;
};
const Run kRuns[] = {
    {Program::Viewer, false}, {Program::Converter, false}, {Program::Viewer, true}, {Program::Converter, true}};

std::string runName(Program p, bool stream) {
  return std::string(p == Program::Viewer ? "pakpeek" : "pakdown") + (stream ? " from a stream" : "");
}

// Inputs are read as streams while it lives.
class StreamInput {
 public:
  explicit StreamInput(bool on) { fileReadAsStream(on); }
  ~StreamInput() { fileReadAsStream(false); }
  StreamInput(const StreamInput&) = delete;
  StreamInput& operator=(const StreamInput&) = delete;
};

// A run that ended early left what a run over the messages before the
// failure leaves: the same dump, or the same output file (none when the
// header step never ran).
::testing::AssertionResult leftConsistent(Program p, const Subject& s, const Outcome& r) {
  long count = countLine(r.out);
  if (count < 0 || count + 1 > static_cast<long>(s.after.size()))
    return ::testing::AssertionFailure() << "count " << count;
  if (p == Program::Viewer) return stoppedCleanly(viewerBody(r.out), s.fullBody, count);
  if (r.outputExists && r.output != s.after[static_cast<size_t>(count)])
    return ::testing::AssertionFailure() << "output differs from the output after " << count << " messages";
  return ::testing::AssertionSuccess();
}

std::string errorLine(ResultCode code, int error) {
  return "\nERROR: " + std::string(resultText(code)) + " (errno = " + std::to_string(error) + ")\n";
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(MemorySweep, EveryAllocationOfBothProgramsFailsCleanly) {
  // The large packet makes the readers' chunk stores grow and move data out
  // of the read-ahead block; the other holds every kind of chunk.
  // Each run also reads its input as a stream, as from a pipe.
  for (const Subject& s :
       {subject("every kind", everyKindPacket()), subject("larger than a read-ahead block", largePacket())}) {
    SCOPED_TRACE(s.name);
    for (const auto& [p, stream] : kRuns) {
      SCOPED_TRACE(runName(p, stream));
      const StreamInput input(stream);
      Workspace work(s.bytes);
      const long baseline = allocLiveBlocks();
      allocResetCount();
      ASSERT_EQ(runOne(p, work).status, 0);
      const long sites = allocCount();
      ASSERT_GT(sites, 3);  // the seam is reached: records, stores, blocks

      long n = 1;
      for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        allocResetCount();
        allocFailNth(n);
        Outcome r = runOne(p, work);
        allocResetCount();
        ASSERT_EQ(allocLiveBlocks(), baseline);
        if (r.status == 0) break;
        ASSERT_EQ(r.status, RC_NO_MEMORY);
        ASSERT_TRUE(endsWith(r.out, errorLine(RC_NO_MEMORY, ENOMEM))) << r.out;
        ASSERT_TRUE(leftConsistent(p, s, r));
      }
      EXPECT_EQ(n - 1, sites) << "every allocation of the run is a failure point";
      std::printf("[ sweep    ] %s, %s: %ld allocation sites\n", s.name, runName(p, stream).c_str(), sites);
    }
  }
}

TEST(OutputFailureSweep, EveryWriteSeekAndCloseOfTheOutput) {
  struct OutputOp {
    FileOp op;
    const char* name;
    int error;  // the errno the seam sets
  };
  const OutputOp ops[] = {{FILE_OP_WRITE, "write", ENOSPC},
                          {FILE_OP_SEEK, "seek", EIO},
                          {FILE_OP_CLOSE, "close", EIO},
                          {FILE_OP_SYNC, "sync", EIO},
                          {FILE_OP_SYNC_DIR, "directory sync", EIO}};
  const Subject subjects[] = {subject("echomail", echomailPacket()), subject("netmail", netmailPacket()),
                              subject("larger than a read-ahead block", largePacket())};
  for (const Subject& s : subjects) {
    SCOPED_TRACE(s.name);
    Workspace work(s.bytes);
    for (const OutputOp& o : ops) {
      SCOPED_TRACE(o.name);
      fileResetFaults();
      ASSERT_EQ(work.converter().status, 0);
      const long points = fileOpCount(o.op, FILE_TARGET_WRITER);
      ASSERT_GT(points, 0);
      for (long n = 1; n <= points + 1; ++n) {
        SCOPED_TRACE(n);
        fileResetFaults();
        fileFailNth(o.op, n, FILE_TARGET_WRITER);
        Outcome r = work.converter();
        fileResetFaults();
        if (n > points) {
          ASSERT_EQ(r.status, 0);
          break;
        }
        ASSERT_EQ(r.status, RC_WRITE_ERROR);
        ASSERT_TRUE(endsWith(r.out, errorLine(RC_WRITE_ERROR, o.error))) << r.out;
        // A complete packet of the messages counted, or no output at all
        // when the header could not be written.
        ASSERT_TRUE(leftConsistent(Program::Converter, s, r));
        ASSERT_TRUE(r.outputExists || countLine(r.out) == 0);
      }
      std::printf("[ sweep    ] pakdown, %s: %ld output %s points\n", s.name, points, o.name);
    }
  }
}

TEST(InputFailureSweep, EveryOperationOnTheInputOfBothPrograms) {
  // A short read of the version byte finds no byte: no type 3 packet. Any
  // failed read, any other short read and any failed end-of-file test is a
  // read error. A failed
  // step back to a chunk that ends a record is a seek error. A failed
  // position query matters only where the position is needed to step back.
  struct InputOp {
    FileOp op;
    const char* name;
    std::function<bool(long n, int status)> allowed;
  };
  const InputOp ops[] = {
      {FILE_OP_OPEN, "open", [](long, int st) { return st == RC_OPEN_ERROR; }},
      {FILE_OP_READ, "read", [](long, int st) { return st == RC_READ_ERROR; }},
      {FILE_OP_SHORT_READ, "short read", [](long n, int st) { return st == (n == 1 ? RC_NOT_TYPE3 : RC_READ_ERROR); }},
      {FILE_OP_EOF, "end-of-file test", [](long, int st) { return st == RC_READ_ERROR; }},
      {FILE_OP_SEEK, "seek", [](long, int st) { return st == RC_SEEK_ERROR; }},
      {FILE_OP_TELL, "tell", [](long, int st) { return st == RC_OK || st == RC_SEEK_ERROR; }},
  };
  const Subject subjects[] = {subject("every kind", everyKindPacket()),
                              subject("sample packet", readFile(PAK_SAMPLE_PACKET)),
                              subject("larger than a read-ahead block", largePacket())};
  for (const Subject& s : subjects) {
    SCOPED_TRACE(s.name);
    for (const auto& [p, stream] : kRuns) {
      SCOPED_TRACE(runName(p, stream));
      const StreamInput input(stream);
      Workspace work(s.bytes);
      fileResetFaults();
      const Outcome clean = runOne(p, work);
      ASSERT_EQ(clean.status, 0);
      long counts[FILE_OP_KINDS];
      for (const InputOp& o : ops) counts[o.op] = fileOpCount(o.op, FILE_TARGET_READER);
      ASSERT_GT(counts[FILE_OP_SEEK], 1);

      for (const InputOp& o : ops) {
        SCOPED_TRACE(o.name);
        long seekErrors = 0;
        for (long n = 1; n <= counts[o.op]; ++n) {
          SCOPED_TRACE(n);
          fileResetFaults();
          fileFailNth(o.op, n, FILE_TARGET_READER);
          Outcome r = runOne(p, work);
          fileResetFaults();
          ASSERT_TRUE(o.allowed(n, r.status)) << "status " << r.status;
          if (r.status == RC_OK) {
            ASSERT_EQ(r.out, clean.out);
            ASSERT_EQ(r.output, clean.output);
          } else {
            ASSERT_TRUE(leftConsistent(p, s, r));
          }
          seekErrors += r.status == RC_SEEK_ERROR;
        }
        // Every step back needs the position noted before its chunk.
        if (o.op == FILE_OP_TELL) {
          EXPECT_EQ(seekErrors, counts[FILE_OP_SEEK]);
        }
        if (p == Program::Viewer)
          std::printf("[ sweep    ] %s, %s: %ld input %s points\n", s.name, runName(p, stream).c_str(), counts[o.op],
                      o.name);
      }
    }
  }
}

}  // namespace
