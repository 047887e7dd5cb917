// pakdownMain in this process, with forced failures of the output's writes,
// seeks, syncs and close: every one of them must end the run with the write
// error and exit status 3, and leave a complete packet of the messages
// counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pakdown/pakdown.h"
#include "platform/console.h"
#include "platform/file_faults.h"
#include "tests/support/in_process.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sync_calls.h"
#include "tests/support/test_util.h"
#include "tests/support/type2_packet.h"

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

// The count reported by a run's count line.
long reportedCount(const std::string& out) {
  const std::string label = "\n\n ** Converted ";
  size_t at = out.rfind(label);
  return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + label.size(), nullptr, 10);
}

// Every write, seek, sync and close of the output failed in turn: each ends the
// run with the write error, and the output name then holds a complete
// packet of exactly the messages that the count line reports, or, when not
// even the header could be written, its old file.
TEST(OutputFailure, EveryWriteSeekAndCloseIsChecked) {
  TempDir dir;
  threeMessages().writeTo(dir.file("in.3bt"));
  const std::vector<std::string> args = {dir.file("in.3bt"), dir.file("out.pkt"), "othernet#1:1/1"};

  fileResetFaults();
  const InProcessRun good = runInProcess(callPakdown, args);
  ASSERT_EQ(good.status, 0) << good.out;
  // The header at once, then everything else in one write.
  EXPECT_EQ(fileOpCount(FILE_OP_WRITE, FILE_TARGET_WRITER), 2);
  const std::string whole = readFile(dir.file("out.pkt"));

  struct Op {
    FileOp op;
    const char* name;
    int errnoValue;
  };
  // The syncs: of the file before the rename (a failure keeps the old
  // output) and of its directory after it.
  for (const Op& op :
       {Op{FILE_OP_WRITE, "write", ENOSPC}, Op{FILE_OP_SEEK, "seek", EIO}, Op{FILE_OP_CLOSE, "close", EIO},
        Op{FILE_OP_SYNC, "sync", EIO}, Op{FILE_OP_SYNC_DIR, "directory sync", EIO}}) {
    fileResetFaults();
    const InProcessRun again = runInProcess(callPakdown, args);
    EXPECT_EQ(again.out, good.out) << "a second run in one process prints the same";
    EXPECT_EQ(readFile(dir.file("out.pkt")), whole);
    const long calls = fileOpCount(op.op, FILE_TARGET_WRITER);
    EXPECT_GT(calls, 0) << op.name;
    for (long n = 1; n <= calls; ++n) {
      writeFile(dir.file("out.pkt"), "old contents");
      fileResetFaults();
      fileFailNth(op.op, n, FILE_TARGET_WRITER);
      const InProcessRun r = runInProcess(callPakdown, args);
      const std::string report = "\nERROR: Write error (errno = " + std::to_string(op.errnoValue) + ")\n";
      EXPECT_EQ(r.status, RC_WRITE_ERROR) << op.name << " " << n;
      ASSERT_GE(r.out.size(), report.size()) << op.name << " " << n;
      EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report) << op.name << " " << n;
      // The failed run's temporary file went with it (a later run would
      // take a leftover one away, so each run is looked at on its own).
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".pakdown"), std::string::npos)
            << op.name << " " << n << ": " << entry.path();
      const long count = reportedCount(r.out);
      const std::string output = readFile(dir.file("out.pkt"));
      // Past the rename (the directory's sync, the close) the new packet
      // holds its name.
      if (op.op != FILE_OP_CLOSE && op.op != FILE_OP_SYNC_DIR && n == 1) {
        EXPECT_EQ(count, 0);
        EXPECT_EQ(output, "old contents") << op.name << ": the header never reached the file";
      } else {
        ASSERT_GE(count, 0) << op.name << " " << n;
        EXPECT_EQ(output, expect::firstMessages(whole, static_cast<size_t>(count))) << op.name << " " << n;
      }
    }
  }
  fileResetFaults();
  // No temporary file is left behind by any of these runs.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".pakdown"), std::string::npos) << entry.path();
}

// The output reaches the disk before the run ends: the file is synced before
// the rename and its directory after it. --no-sync leaves both out and
// writes the same bytes.
TEST(OutputFailure, SyncedUnlessTheCommandLineSaysNot) {
  TempDir dir;
  threeMessages().writeTo(dir.file("in.3bt"));
  const std::vector<std::string> args = {dir.file("in.3bt"), dir.file("out.pkt"), "othernet#1:1/1"};
  fileResetFaults();
  long before = realSyncCalls();
  const InProcessRun synced = runInProcess(callPakdown, args);
  ASSERT_EQ(synced.status, 0) << synced.out;
  EXPECT_EQ(realSyncCalls() - before, 1) << "the packet's data is synced by a real call";
  EXPECT_EQ(fileOpCount(FILE_OP_SYNC, FILE_TARGET_WRITER), 1);
  EXPECT_EQ(fileOpCount(FILE_OP_SYNC_DIR, FILE_TARGET_WRITER), 1);
  const std::string whole = readFile(dir.file("out.pkt"));

  std::vector<std::string> unsynced = args;
  unsynced.insert(unsynced.begin(), "--no-sync");
  std::filesystem::remove(dir.file("out.pkt"));
  fileResetFaults();
  before = realSyncCalls();
  const InProcessRun fast = runInProcess(callPakdown, unsynced);
  EXPECT_EQ(fast.status, 0) << fast.out;
  EXPECT_EQ(realSyncCalls() - before, 0);
  EXPECT_EQ(fast.out, synced.out);
  EXPECT_EQ(fileOpCount(FILE_OP_SYNC) + fileOpCount(FILE_OP_SYNC_DIR), 0);
  EXPECT_EQ(readFile(dir.file("out.pkt")), whole);
  fileResetFaults();
}

// With standard input, output and error closed and no /dev/null to open on
// them (a minimal chroot), the output still gets a descriptor of its own:
// no console text lands in the packet. The console cannot be written, so
// the run ends with the write error, the packet in place.
TEST(OutputFailure, ClosedStandardDescriptorsWithoutNullDevice) {
  TempDir dir;
  // Enough messages that the running count is written out during the run.
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20");
  for (uint32_t i = 0; i < 5000; ++i) p.message().text(CT_FROM, "A@testnet#2:250/11").msgId(i);
  p.writeTo(dir.file("in.3bt"));
  const std::vector<std::string> args = {dir.file("in.3bt"), dir.file("out.pkt"), "othernet#1:1/1"};
  fileResetFaults();
  ASSERT_EQ(runInProcess(callPakdown, args).status, 0);
  const std::string whole = readFile(dir.file("out.pkt"));
  writeFile(dir.file("out.pkt"), "old contents");

  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    fileNullDeviceMissing(true);
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    consoleOpenStandardDescriptors();
    _exit(callPakdown(args));
  }
  const int wstatus = waitForChild(pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), RC_WRITE_ERROR);
  EXPECT_EQ(readFile(dir.file("out.pkt")), whole);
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

// A replacement refused for a reason of its own (here a temporary file left
// on a file system without locks, which may be another run's) says why on
// standard error, in the words the file layer gave the run's output: the
// old output and the temporary file stay as they are.
TEST(OutputFailure, ARefusedReplacementSaysWhy) {
  TempDir dir;
  threeMessages().writeTo(dir.file("in.3bt"));
  writeFile(dir.file("out.pkt"), "old");
  const std::string temporary = dir.file(".out.pkt.pakdown-tmp");
  writeFile(temporary, "left over");
  fileResetFaults();
  fileLocksUnsupported(true);
  std::fflush(stderr);
  const int savedErr = dup(2);
  const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, 2);
  close(err);
  const InProcessRun r = runInProcess(callPakdown, {dir.file("in.3bt"), dir.file("out.pkt"), "othernet#1:1/1"});
  std::fflush(stderr);
  dup2(savedErr, 2);
  close(savedErr);
  fileResetFaults();

  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find("\nOpen of " + dir.file("out.pkt") + " failed.\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir.file("err")), "pakdown: " + dir.file("out.pkt") + ": " + temporary +
                                           " exists and cannot be locked here: remove it if no other run is writing\n");
  EXPECT_EQ(readFile(dir.file("out.pkt")), "old");
  EXPECT_EQ(readFile(temporary), "left over");
}

}  // namespace
