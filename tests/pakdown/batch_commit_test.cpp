// The batch form run in this process, with the file layer's seam: no input
// is removed before its output and the folder are on the disk, the syncs
// come in groups, two runs into one folder never take one name, and a run
// killed at any point loses no message.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "pakdown/pakdown.h"
#include "platform/file_batch.h"
#include "platform/file_faults.h"
#include "tests/pakdown/batch_support.h"
#include "tests/support/in_process.h"
#include "tests/support/sync_calls.h"
#include "tests/support/test_util.h"

namespace {

using batch::kAddress;

// A folder with in/ holding `count` packets p0.3bt, p1.3bt... of `messages`
// messages each (the IDs of packet i are 16 * i and on), and an empty out/.
// Every `cutEvery`th packet (if not 0) is cut short.
struct Inbound {
  TempDir dir;
  std::vector<std::string> inputs;  // in/p<i>.3bt, as the command line names them

  Inbound(int count, int messages, int cutEvery = 0) {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("out"));
    for (int i = 0; i < count; ++i) {
      std::string bytes = batch::packet(static_cast<uint32_t>(16 * i), messages);
      if (cutEvery != 0 && i % cutEvery == cutEvery - 1) bytes.resize(bytes.size() - 5);
      inputs.push_back("in/p" + std::to_string(i) + ".3bt");
      writeFile(dir.file(inputs.back()), bytes);
    }
  }

  std::vector<std::string> args(std::vector<std::string> options) const {
    std::vector<std::string> a = {"-d", dir.file("out"), "-a", kAddress};
    a.insert(a.end(), options.begin(), options.end());
    for (const std::string& in : inputs) a.push_back(dir.file(in));
    return a;
  }
  bool has(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
  size_t outputs() const { return batch::names(dir.file("out")).size(); }
};

// A run in this process with standard output and standard error caught;
// returns the status, the output into `out`.
int runQuietly(const std::vector<std::string>& args, std::string* out = nullptr) {
  TempDir scratch;
  std::fflush(stderr);
  const int savedErr = dup(2);
  const int err = open(scratch.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, 2);
  close(err);
  InProcessRun r = runInProcess(callPakdown, args);
  std::fflush(stderr);
  dup2(savedErr, 2);
  close(savedErr);
  if (out) *out = r.out;
  return r.status;
}

TEST(BatchCommit, NoInputGoesBeforeItsOutputAndTheFolderAreSynced) {
  struct Case {
    const char* what;
    FileOp op;
    long nth;
    FileTarget target;
    std::vector<bool> kept;  // which of the four inputs are left
    size_t outputs;
  };
  const Case cases[] = {
      {"the folder's sync fails", FILE_OP_SYNC_DIR, 1, FILE_TARGET_ANY, {true, true, true, true}, 0},
      {"the first output's sync fails", FILE_OP_SYNC, 1, FILE_TARGET_WRITER, {true, false, false, false}, 3},
      {"the third output's sync fails", FILE_OP_SYNC, 3, FILE_TARGET_WRITER, {false, false, true, false}, 3},
      {"the last output's sync fails", FILE_OP_SYNC, 4, FILE_TARGET_WRITER, {false, false, false, true}, 3},
      {"the second output cannot be named", FILE_OP_NAME, 2, FILE_TARGET_WRITER, {false, true, false, false}, 3},
      {"the second input cannot be removed", FILE_OP_NAME, 2, FILE_TARGET_READER, {false, true, false, false}, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Inbound inbound(4, 2);
    fileResetFaults();
    fileFailNth(k.op, k.nth, k.target);
    std::string out;
    EXPECT_EQ(runQuietly(inbound.args({"--remove-input"}), &out), RC_WRITE_ERROR) << out;
    fileResetFaults();
    for (size_t i = 0; i < k.kept.size(); ++i) EXPECT_EQ(inbound.has(inbound.inputs[i]), k.kept[i]) << i << "\n" << out;
    EXPECT_EQ(inbound.outputs(), k.outputs) << out;
  }
}

// A group is committed in the sync threads while the next one is
// converted: killed at any of its syncs, none of its inputs (nor any
// later one) may be gone yet.
TEST(BatchCommit, KilledBeforeAGroupIsDurableNoneOfItsInputsIsGone) {
  const int group = fileParkingRoom() / 2;
  const int packets = 2 * group + group / 3;
  struct Case {
    FileOp op;
    long nth;
    int firstKept;  // the first input that must still be there
  };
  const Case cases[] = {
      {FILE_OP_SYNC_DIR, 1, 0},            // the first group's folder sync
      {FILE_OP_SYNC_DIR, 2, group},        // the second's, the first group settled
      {FILE_OP_SYNC_DIR, 3, 2 * group},    // the last group's
      {FILE_OP_SYNC, 1, 0},                // the first output's sync
      {FILE_OP_SYNC, group + 1, group},    // the second group's first
      {FILE_OP_SYNC, 2 * group, group},    // and its last
      {FILE_OP_SYNC, packets, 2 * group},  // the very last output's
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("killed at call " + std::to_string(k.nth) + " of operation " + std::to_string(k.op));
    Inbound inbound(packets, 1);
    const std::vector<std::string> args = inbound.args({"--remove-input", "-q"});
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      fileResetFaults();
      fileKillAtCall(k.op, k.nth);
      callPakdown(args);
      _exit(0);
    }
    const int status = waitForChild(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    int gone = 0;
    for (int i = k.firstKept; i < packets; ++i) gone += !inbound.has(inbound.inputs[static_cast<size_t>(i)]);
    EXPECT_EQ(gone, 0);
  }
}

TEST(BatchCommit, SyncsComeInGroupsAndNotAtAllWithNoSync) {
  for (const bool noSync : {false, true}) {
    SCOPED_TRACE(noSync ? "--no-sync" : "synced");
    // Groups of half the files that may be parked: one is synced while the
    // next is converted.
    constexpr int kGroup = kMaxParkedFiles / 2;
    Inbound inbound(2 * kGroup + 2, 1);
    fileResetFaults();
    std::vector<std::string> options = {"--remove-input"};
    if (noSync) options.push_back("--no-sync");
    const long before = realSyncCalls();
    EXPECT_EQ(runQuietly(inbound.args(options)), 0);
    // One sync of each output, one of the folder for each group; each
    // output's a real fdatasync.
    EXPECT_EQ(realSyncCalls() - before, noSync ? 0 : 2 * kGroup + 2);
    EXPECT_EQ(fileOpCount(FILE_OP_SYNC), noSync ? 0 : 2 * kGroup + 2);
    EXPECT_EQ(fileOpCount(FILE_OP_SYNC_DIR), noSync ? 0 : 3);
    fileResetFaults();
    EXPECT_EQ(inbound.outputs(), 2u * kGroup + 2);
    EXPECT_TRUE(batch::names(inbound.dir.file("in")).empty());
  }
}

TEST(BatchCommit, AProcessThatMayOpenFewFilesTakesSmallerGroups) {
  // 64 descriptors leave room for 16 parked files and 16 locked inputs: two
  // groups of 8.
  Inbound inbound(40, 1);
  const std::vector<std::string> args = inbound.args({"--remove-input", "-q"});
  const std::string counts = inbound.dir.file("counts");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    struct rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    fileResetFaults();
    const int status = callPakdown(args);
    writeFile(counts, std::to_string(fileOpCount(FILE_OP_SYNC_DIR)));
    _exit(status);
  }
  const int status = waitForChild(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(counts), "5");
  EXPECT_EQ(inbound.outputs(), 40u);
  EXPECT_TRUE(batch::names(inbound.dir.file("in")).empty());
}

// Every output in out/: its name and the IDs of its messages.
std::map<std::string, std::vector<uint32_t>> outputsOf(const Inbound& inbound) {
  std::map<std::string, std::vector<uint32_t>> outputs;
  for (const std::string& name : batch::names(inbound.dir.file("out"))) {
    outputs[name] = batch::msgIds(readFile(inbound.dir.file("out/" + name)));
  }
  return outputs;
}

TEST(BatchCommit, TwoRunsIntoOneFolderNeverTakeOneName) {
  // Both runs start from the same new name, so that every name one of them
  // tries is one the other tries too.
  constexpr int kEach = 150;
  Inbound first(kEach, 1), second(kEach, 1);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (const Inbound* inbound : {&first, &second}) {
    std::vector<std::string> args = inbound->args({"--no-sync", "-q"});
    args[1] = first.dir.file("out");
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(126);
      fileNextRandomWord(0xfffffff0u);
      _exit(callPakdown(args));
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // both start now
  for (pid_t pid : children) {
    const int status = waitForChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const auto outputs = outputsOf(first);
  EXPECT_EQ(outputs.size(), 2u * kEach);
  // Each packet of each run in one output of its own, none lost to another's.
  std::map<uint32_t, int> seen;
  for (const auto& [name, ids] : outputs) {
    EXPECT_TRUE(batch::isPacketName(name)) << name;
    ASSERT_EQ(ids.size(), 1u) << name;
    ++seen[ids[0]];
  }
  for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[static_cast<uint32_t>(16 * i)], 2) << i;
}

TEST(BatchCommit, KilledAtAnyPointItLosesNoMessage) {
  constexpr int kPackets = 200, kMessages = 2, kCutEvery = 10, kPointsPerOp = 5;
  // The calls of the file layer in a whole run: the points at which it is
  // killed are spread over those of each kind that matters here.
  const FileOp ops[] = {FILE_OP_OPEN, FILE_OP_WRITE, FILE_OP_CLOSE, FILE_OP_SYNC, FILE_OP_NAME, FILE_OP_SYNC_DIR};
  std::vector<std::pair<FileOp, long>> points;
  {
    Inbound inbound(kPackets, kMessages, kCutEvery);
    fileResetFaults();
    runQuietly(inbound.args({"--remove-input"}));
    for (FileOp op : ops) {
      const long calls = fileOpCount(op);
      ASSERT_GT(calls, 0) << op;
      for (long p = 1; p <= kPointsPerOp && p <= calls; ++p) {
        points.emplace_back(op, std::max(p, calls * p / kPointsPerOp - p % 3));
      }
    }
    fileResetFaults();
  }
  for (const auto& [op, at] : points) {
    SCOPED_TRACE("killed at call " + std::to_string(at) + " of operation " + std::to_string(op));
    Inbound inbound(kPackets, kMessages, kCutEvery);
    const std::vector<std::string> args = inbound.args({"--remove-input", "-q"});
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      fileResetFaults();
      fileKillAtCall(op, at);
      callPakdown(args);
      _exit(0);
    }
    const int status = waitForChild(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // Every message of every packet is in its input, its .bad or one
    // complete output; only the folder's packets are in it.
    std::map<uint32_t, int> inOutputs;
    for (const auto& [name, ids] : outputsOf(inbound)) {
      ASSERT_TRUE(batch::isPacketName(name)) << name;
      ASSERT_EQ(ids.size(), static_cast<size_t>(kMessages)) << name;
      const std::string bytes = readFile(inbound.dir.file("out/" + name));
      EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string(3, '\0')) << name;
      for (uint32_t id : ids) ++inOutputs[id];
    }
    int both = 0;
    for (size_t i = 0; i < static_cast<size_t>(kPackets); ++i) {
      const std::string& input = inbound.inputs[i];
      const bool cut = i % kCutEvery == kCutEvery - 1;
      const bool kept = inbound.has(input) || (cut && inbound.has(input + ".bad"));
      const uint32_t first = static_cast<uint32_t>(16 * i);
      const int outputs = inOutputs.count(first) ? inOutputs[first] : 0;
      EXPECT_LE(outputs, cut ? 0 : 1) << input;
      EXPECT_TRUE(kept || outputs == 1) << input << " is lost";
      both += kept && outputs == 1;
      for (int m = 1; m < kMessages; ++m)
        EXPECT_EQ(inOutputs.count(first + static_cast<uint32_t>(m)), inOutputs.count(first));
    }
    // Twice only for the group in hand at the kill.
    EXPECT_LE(both, kMaxParkedFiles);
  }
}

}  // namespace
