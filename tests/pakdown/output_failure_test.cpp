// pakdownMain in this process, with forced failures of the output's writes,
// position queries, seeks and close: every one of them must end the run with
// the write error and exit status 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pakdown/converter.h"
#include "platform/file.h"
#include "tests/pakdown/type2_expect.h"
#include "tests/support/in_process.h"
#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"

namespace {

// Three messages, the first and last of them echomail.
PacketBuilder threeMessages() {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20");
  p.message().text(CT_FROM, "A@testnet#2:250/11").text(CT_AREA, "ECHO").msgId(1).text(CT_TEXT, "one\r");
  p.message().text(CT_FROM, "B@testnet#2:250/12").text(CT_TO, "C@testnet#2:250/20").msgId(2).text(CT_TEXT, "two\r");
  p.message().text(CT_FROM, "D@testnet#2:250/13").text(CT_AREA, "ECHO").msgId(3);
  p.end();
  return p;
}

TEST(OutputFailure, EveryWriteTellSeekAndCloseIsChecked) {
  TempDir dir;
  threeMessages().writeTo(dir.file("in.3bt"));
  const std::vector<std::string> args = {dir.file("in.3bt"), dir.file("out.pkt"), "othernet#1:1/1"};

  fileResetFaults();
  const InProcessRun good = runInProcess(callPakdown, args);
  ASSERT_EQ(good.status, 0) << good.out;
  // One write per step: the header, three messages, two SEEN-BY lines.
  EXPECT_EQ(fileOpCount(FILE_OP_WRITE, FILE_TARGET_WRITER), 6);
  const std::string whole = readFile(dir.file("out.pkt"));

  struct Op {
    FileOp op;
    const char* name;
    int errnoValue;
  };
  for (const Op& op : {Op{FILE_OP_WRITE, "write", ENOSPC}, Op{FILE_OP_TELL, "tell", EIO}, Op{FILE_OP_SEEK, "seek", EIO},
                       Op{FILE_OP_CLOSE, "close", EIO}}) {
    fileResetFaults();
    const InProcessRun again = runInProcess(callPakdown, args);
    EXPECT_EQ(again.out, good.out) << "a second run in one process prints the same";
    EXPECT_EQ(readFile(dir.file("out.pkt")), whole);
    const long calls = fileOpCount(op.op, FILE_TARGET_WRITER);
    EXPECT_GT(calls, 0) << op.name;
    for (long n = 1; n <= calls; ++n) {
      fileResetFaults();
      fileFailNth(op.op, n, FILE_TARGET_WRITER);
      const InProcessRun r = runInProcess(callPakdown, args);
      const std::string report = "\nERROR: Write error (errno = " + std::to_string(op.errnoValue) + ")\n";
      EXPECT_EQ(r.status, RC_WRITE_ERROR) << op.name << " " << n;
      ASSERT_GE(r.out.size(), report.size()) << op.name << " " << n;
      EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report) << op.name << " " << n;
    }
  }
  fileResetFaults();
}

// A SEEN-BY line that fails stops the conversion: the message it belongs to
// was counted, but no further message is written or counted.
TEST(OutputFailure, FailedSeenByLineStopsTheConversion) {
  TempDir dir;
  threeMessages().writeTo(dir.file("in.3bt"));
  const std::vector<std::string> args = {dir.file("in.3bt"), dir.file("out.pkt"), "othernet#1:1/1"};
  fileResetFaults();
  // Position queries: the header's, the first message's, then the first of
  // its SEEN-BY line.
  fileFailNth(FILE_OP_TELL, 3, FILE_TARGET_WRITER);
  const InProcessRun r = runInProcess(callPakdown, args);
  fileResetFaults();

  EXPECT_EQ(r.status, RC_WRITE_ERROR);
  EXPECT_EQ(r.out, "\npakdown packet converter\n" + args[0] + " -=> " + args[1] + "\n1\r" +
                       "\n\n ** Converted 1 msgs\n\nERROR: Write error (errno = 5)\n");
  expect::Message first{
      11, 1, 250, 1, 0, "01 Jan 80  00:00:00", "All", "A", "", "AREA: ECHO\r\001MSGID: testnet#2:250/11.0 1\rone\r"};
  EXPECT_EQ(readFile(dir.file("out.pkt")),
            expect::header({"testnet", 2, 250, 10, 0}, {"testnet", 2, 250, 20, 0}) + first.bytes() + expect::endMark());
}

// Calls in one process are runs of their own: a console that failed in one
// run does not fail the next.
TEST(OutputFailure, RepeatedCallsAfterAFailedConsoleAreIndependentRuns) {
  TempDir dir;
  threeMessages().writeTo(dir.file("in.3bt"));
  const std::vector<std::string> args = {dir.file("in.3bt"), dir.file("out.pkt"), "othernet#1:1/1"};
  const RepeatedRuns runs = runThreeTimesInAChild(callPakdown, args);
  ASSERT_TRUE(runs.finished);
  EXPECT_EQ(runs.failed, RC_WRITE_ERROR);
  EXPECT_EQ(runs.first, 0);
  EXPECT_EQ(runs.second, 0);
  const InProcessRun single = runInProcess(callPakdown, args);
  ASSERT_EQ(single.status, 0);
  EXPECT_EQ(runs.out, single.out + single.out);
}

}  // namespace
