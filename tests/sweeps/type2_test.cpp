// The sweeps through the type 2 reading: every prefix of type 2 packets
// (what pakdown writes of the test packets, in both header layouts), every
// allocation made to fail, and every read, short read, seek and position
// query of the input, through pakpeek --json, --check, --list and the dump.
//
// A cut packet ends cut short (status 2), or as no packet when even its
// header is cut (6); a failed allocation ends with 1, a failed read with 2,
// a failed seek with 4. Whatever the failure, what was printed before it is
// what the whole packet prints up to there: the JSON lines before the end
// object are the first lines of the whole run's, and nothing is left held.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "reader/alloc.h"
#include "reader/alloc_faults.h"
#include "tests/support/in_process.h"
#include "tests/support/packets.h"
#include "tests/support/test_util.h"

namespace {

struct Subject {
  const char* name;
  std::string bytes;
};

// pakdown's output of a packet, with the given header layout.
std::string converted(const TempDir& dir, const std::string& packet, const char* layout) {
  writeFile(dir.file("in.3bt"), packet);
  const int status =
      runInProcess(callPakdown, {"-q", "-t", layout, dir.file("in.3bt"), dir.file("out.pkt"), "othernet#1:1/1"}).status;
  EXPECT_EQ(status, 0);
  return readFile(dir.file("out.pkt"));
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> result;
  for (size_t at = 0; at < out.size();) {
    size_t eol = out.find('\n', at);
    if (eol == std::string::npos) eol = out.size();
    result.push_back(out.substr(at, eol - at));
    at = eol + 1;
  }
  return result;
}

// The JSON lines of a run that ended early: valid, closed by the end object
// with the status, and before it the whole run's first lines.
::testing::AssertionResult jsonConsistent(const std::string& out, int status, const std::vector<std::string>& whole) {
  const std::vector<std::string> got = lines(out);
  if (got.empty()) return ::testing::AssertionFailure() << "no end object";
  const nlohmann::json end = nlohmann::json::parse(got.back(), nullptr, false);
  if (end.is_discarded() || end["kind"] != "end" || end["status"] != status)
    return ::testing::AssertionFailure() << "end object " << got.back();
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    if (i + 1 >= whole.size() || got[i] != whole[i])
      return ::testing::AssertionFailure() << "line " << i << " differs: " << got[i];
  }
  return ::testing::AssertionSuccess();
}

std::vector<Subject> subjects(const TempDir& dir) {
  return {{"every kind, 2+", converted(dir, packets::everyKindPacket(), "2+")},
          {"echomail, 2.2", converted(dir, packets::echomailPacket(), "2.2")},
          {"large, 2+", converted(dir, packets::largePacket(), "2+")}};
}

TEST(Type2Sweep, EveryPrefix) {
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    SCOPED_TRACE(s.name);
    const std::string path = dir.file("p.pkt");
    writeFile(path, s.bytes);
    const std::vector<std::string> whole = lines(runInProcess(callPakpeek, {"--json", "--format=2", path}).out);
    // Of a large packet, the cuts near its start and end and every 997th.
    const size_t size = s.bytes.size();
    for (size_t k = 0; k<size; k += size> 20000 && k > 400 && k + 400 < size ? size_t{997} : size_t{1}) {
      SCOPED_TRACE(k);
      writeFile(path, s.bytes.substr(0, k));
      const int expected = k < 58 ? RC_NOT_TYPE3 : RC_READ_ERROR;
      const InProcessRun j = runInProcess(callPakpeek, {"--json", "--format=2", path});
      ASSERT_EQ(j.status, expected);
      ASSERT_TRUE(jsonConsistent(j.out, expected, whole));
      ASSERT_EQ(runInProcess(callPakpeek, {"--check", "-q", "--format=2", path}).status, expected);
      ASSERT_EQ(runInProcess(callPakpeek, {"--list", "--format=2", path}).status, expected);
      ASSERT_EQ(runInProcess(callPakpeek, {"--format=2", path}).status, expected);
    }
  }
}

TEST(Type2Sweep, EveryAllocationFails) {
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    SCOPED_TRACE(s.name);
    const std::string path = dir.file("p.pkt");
    writeFile(path, s.bytes);
    for (const char* mode : {"--json", "--check", "--list", "--escape=never"}) {
      SCOPED_TRACE(mode);
      const InProcessRun clean = runInProcess(callPakpeek, {mode, path});
      ASSERT_EQ(clean.status, 0);
      allocResetCount();
      runInProcess(callPakpeek, {mode, path});
      const long count = allocCount();
      ASSERT_GT(count, 1);  // the output's blocks and the message buffer at least
      const long baseline = allocLiveBlocks();
      for (long n = 1; n <= count; ++n) {
        SCOPED_TRACE(n);
        allocResetCount();
        allocFailNth(n);
        const InProcessRun r = runInProcess(callPakpeek, {mode, path});
        allocResetCount();
        ASSERT_TRUE(r.status == RC_NO_MEMORY || r.status == RC_OK) << r.status;
        if (r.status == RC_OK) {
          ASSERT_EQ(r.out, clean.out);
        }
        if (std::string(mode) == "--json") {
          ASSERT_TRUE(jsonConsistent(r.out, r.status, lines(clean.out)));
        }
        ASSERT_EQ(allocLiveBlocks(), baseline);
      }
    }
  }
}

TEST(Type2Sweep, EveryInputOperationFails) {
  struct Op {
    FileOp op;
    const char* name;
    int status;  // of a failure there; -1 a short read, -2 a seek error or none
  } ops[] = {
      {FILE_OP_READ, "read", RC_READ_ERROR},
      {FILE_OP_SHORT_READ, "short read", -1},
      {FILE_OP_SEEK, "seek", RC_SEEK_ERROR},
      {FILE_OP_TELL, "tell", -2},  // matters only where the position is needed
  };
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    SCOPED_TRACE(s.name);
    const std::string path = dir.file("p.pkt");
    writeFile(path, s.bytes);
    for (const char* mode : {"--json", "--check"}) {
      SCOPED_TRACE(mode);
      const InProcessRun clean = runInProcess(callPakpeek, {mode, path});
      for (const Op& o : ops) {
        SCOPED_TRACE(o.name);
        fileResetFaults();
        runInProcess(callPakpeek, {mode, path});
        const long count = fileOpCount(o.op == FILE_OP_SHORT_READ ? FILE_OP_READ : o.op, FILE_TARGET_READER);
        for (long n = 1; n <= count; ++n) {
          SCOPED_TRACE(n);
          fileResetFaults();
          fileFailNth(o.op, n, FILE_TARGET_READER);
          const InProcessRun r = runInProcess(callPakpeek, {mode, path});
          fileResetFaults();
          if (o.op == FILE_OP_SHORT_READ) {
            // A short read is read on everywhere, the look at the start, the
            // header, the fixed parts and the fields: the run is the clean one.
            ASSERT_EQ(r.status, clean.status);
          } else if (o.status == -2) {
            ASSERT_TRUE(r.status == RC_OK || r.status == RC_SEEK_ERROR) << r.status;
          } else {
            ASSERT_EQ(r.status, o.status);
          }
          if (r.status == RC_OK || o.op == FILE_OP_SHORT_READ) {
            ASSERT_EQ(r.out, clean.out);
          }
          if (std::string(mode) == "--json") {
            ASSERT_TRUE(jsonConsistent(r.out, r.status, lines(clean.out)));
          }
        }
      }
    }
  }
  fileResetFaults();
}

}  // namespace
