// The batch form run in this process, with the file layer's seam: no input
// is removed before its output and the folder are on the disk, the syncs
// come in groups, two runs into one folder never take one name, two runs
// over one inbound take each input once, and a run killed at any point
// loses no message, also when its inputs go into an archive.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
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
// returns the status, the output into `out` and standard error into `err`.
int runQuietly(const std::vector<std::string>& args, std::string* out = nullptr, std::string* errors = nullptr) {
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
  if (errors) *errors = readFile(scratch.file("err"));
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

// A tmpfs mounted on a scratch folder, for an archive on another file
// system than the inbound's; only root may mount one.
class ScratchFileSystem {
 public:
  ScratchFileSystem() {
    if (geteuid() != 0) {
      why_ = "not root: no second file system can be mounted";
      return;
    }
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
      why_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ScratchFileSystem() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // A new empty folder on it.
  std::string folder() {
    const std::string path = dir_.file("arch" + std::to_string(next_++));
    std::filesystem::create_directory(path);
    return path;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
  int next_ = 0;
};

// How a swept run is told to leave a converted input: removed, or moved
// into an archive in the inbound's file system or in another one.
struct LeavingMode {
  const char* what;
  bool archive;
  bool otherFileSystem;
};

TEST(BatchCommit, KilledAtAnyPointItLosesNoMessage) {
  constexpr int kPackets = 200, kMessages = 2, kCutEvery = 10, kPointsPerOp = 5;
  ScratchFileSystem other;
  std::vector<LeavingMode> modes = {{"--remove-input", false, false}, {"--archive", true, false}};
  if (other.mounted()) {
    modes.push_back({"--archive on another file system", true, true});
  } else {
    std::printf("the sweep of --archive on another file system is left out: %s\n", other.why().c_str());
  }
  for (const LeavingMode& mode : modes) {
    SCOPED_TRACE(mode.what);
    // The options of a run over `inbound`: its archive is a new folder.
    auto optionsFor = [&](const Inbound& inbound) {
      std::vector<std::string> options = {"-q", "--remove-input"};
      if (mode.archive) {
        const std::string archive = mode.otherFileSystem ? other.folder() : inbound.dir.file("arch");
        std::filesystem::create_directory(archive);
        options.push_back("--archive=" + archive);
      }
      return options;
    };
    auto archiveOf = [](const std::vector<std::string>& options) {
      return options.back().rfind("--archive=", 0) == 0 ? options.back().substr(10) : std::string();
    };
    // The calls of the file layer in a whole run: the points at which it is
    // killed are spread over those of each kind that matters here.
    const FileOp ops[] = {FILE_OP_OPEN, FILE_OP_WRITE, FILE_OP_CLOSE, FILE_OP_SYNC, FILE_OP_NAME, FILE_OP_SYNC_DIR};
    std::vector<std::pair<FileOp, long>> points;
    {
      Inbound inbound(kPackets, kMessages, kCutEvery);
      fileResetFaults();
      runQuietly(inbound.args(optionsFor(inbound)));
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
      const std::vector<std::string> options = optionsFor(inbound);
      const std::string archive = archiveOf(options);
      const std::vector<std::string> args = inbound.args(options);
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

      // Every message of every packet is in its input, its .bad, one
      // complete output or the archive, whole; only the folder's packets
      // are in it, and the archive holds each input once at most.
      std::map<uint32_t, int> inOutputs;
      for (const auto& [name, ids] : outputsOf(inbound)) {
        ASSERT_TRUE(batch::isPacketName(name)) << name;
        ASSERT_EQ(ids.size(), static_cast<size_t>(kMessages)) << name;
        const std::string bytes = readFile(inbound.dir.file("out/" + name));
        EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string(3, '\0')) << name;
        for (uint32_t id : ids) ++inOutputs[id];
      }
      std::set<std::string> archived;
      if (!archive.empty())
        for (const std::string& name : batch::names(archive)) archived.insert(name);
      int both = 0;
      for (size_t i = 0; i < static_cast<size_t>(kPackets); ++i) {
        const std::string& input = inbound.inputs[i];
        const std::string name = input.substr(input.rfind('/') + 1);
        const bool cut = i % kCutEvery == kCutEvery - 1;
        const bool inArchive = archived.erase(name) == 1;
        if (inArchive) {
          EXPECT_EQ(readFile(archive + "/" + name), batch::packet(static_cast<uint32_t>(16 * i), kMessages))
              << name << " in the archive is not whole";
        }
        const bool kept = inbound.has(input) || (cut && inbound.has(input + ".bad")) || inArchive;
        const uint32_t first = static_cast<uint32_t>(16 * i);
        const int outputs = inOutputs.count(first) ? inOutputs[first] : 0;
        EXPECT_LE(outputs, cut ? 0 : 1) << input;
        EXPECT_TRUE(kept || outputs == 1) << input << " is lost";
        EXPECT_FALSE(cut && inArchive) << input << " is refused, and archived";
        both += (inbound.has(input) || inbound.has(input + ".bad")) && outputs == 1;
        for (int m = 1; m < kMessages; ++m)
          EXPECT_EQ(inOutputs.count(first + static_cast<uint32_t>(m)), inOutputs.count(first));
      }
      EXPECT_TRUE(archived.empty()) << archived.size() << " other files in the archive, such as " << *archived.begin();
      // Twice only for the group in hand at the kill.
      EXPECT_LE(both, kMaxParkedFiles);
    }
  }
}

TEST(BatchCommit, AnArchiveOnAnotherFileSystemGetsADurableCopyFirst) {
  ScratchFileSystem other;
  if (!other.mounted()) GTEST_SKIP() << other.why();
  struct Case {
    const char* what;
    FileOp op;
    long nth;  // 0: nothing fails
    bool kept;
  };
  const Case cases[] = {
      {"nothing fails", FILE_OP_OPEN, 0, false},
      // The first folder sync is the one of out/, the second the archive's.
      {"the archive's sync fails", FILE_OP_SYNC_DIR, 2, true},
      // The first file sync is the new packet's, the second the copy's.
      {"the copy's sync fails", FILE_OP_SYNC, 2, true},
      // The first naming of a new file is the new packet's.
      {"the copy cannot be named", FILE_OP_NAME, 2, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Inbound inbound(1, 2);
    const std::string archive = other.folder();
    const std::string input = inbound.dir.file(inbound.inputs[0]);
    const std::string bytes = readFile(input);
    ASSERT_EQ(chmod(input.c_str(), 0640), 0);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), old, 0), 0);
    writeFile(archive + "/p0.3bt", "an older p0");
    fileResetFaults();
    if (k.nth > 0) fileFailNth(k.op, k.nth, k.op == FILE_OP_NAME ? FILE_TARGET_WRITER : FILE_TARGET_ANY);
    EXPECT_EQ(runQuietly(inbound.args({"--archive=" + archive})), k.kept ? RC_WRITE_ERROR : 0);
    fileResetFaults();
    EXPECT_EQ(inbound.outputs(), 1u);
    EXPECT_EQ(readFile(archive + "/p0.3bt"), "an older p0");
    if (k.kept) {
      EXPECT_EQ(readFile(input), bytes);
      EXPECT_EQ(batch::names(archive), (std::vector<std::string>{"p0.3bt"}));
      continue;
    }
    EXPECT_FALSE(inbound.has(inbound.inputs[0]));
    ASSERT_EQ(batch::names(archive), (std::vector<std::string>{"p0.3bt", "p0.3bt.1"}));
    EXPECT_EQ(readFile(archive + "/p0.3bt.1"), bytes);
    struct stat st = {};
    ASSERT_EQ(stat((archive + "/p0.3bt.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  }
}

TEST(BatchCommit, AFailedNewPacketIsToldAsAFailureInItsFolder) {
  Inbound inbound(2, 1);
  fileResetFaults();
  fileFailNth(FILE_OP_WRITE, 1, FILE_TARGET_WRITER);
  std::string err;
  EXPECT_EQ(runQuietly(inbound.args({"-q", "--remove-input"}), nullptr, &err), RC_WRITE_ERROR);
  fileResetFaults();
  EXPECT_EQ(err, "pakdown: " + inbound.dir.file("out") + ": no new packet for " + inbound.dir.file(inbound.inputs[0]) +
                     ": No space left on device\n");
  // Not the packet's fault: it stays as it is for the next run.
  EXPECT_TRUE(inbound.has(inbound.inputs[0]));
  EXPECT_FALSE(inbound.has(inbound.inputs[1]));
  EXPECT_EQ(inbound.outputs(), 1u);
}

TEST(BatchCommit, ALogThatCannotBeWrittenIsAFailureOfTheRunNotOfItsInputs) {
  // The log's append is the last write of a run.
  long writes = 0;
  {
    Inbound inbound(3, 1);
    fileResetFaults();
    ASSERT_EQ(runQuietly(inbound.args({"--log=" + inbound.dir.file("log")})), 0);
    writes = fileOpCount(FILE_OP_WRITE, FILE_TARGET_WRITER);
    fileResetFaults();
    const std::string log = readFile(inbound.dir.file("log"));
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  }
  Inbound inbound(3, 1);
  fileResetFaults();
  fileFailNth(FILE_OP_WRITE, writes, FILE_TARGET_WRITER);
  std::string out;
  EXPECT_EQ(runQuietly(inbound.args({"--remove-input", "--log=" + inbound.dir.file("log")}), &out), RC_WRITE_ERROR)
      << out;
  fileResetFaults();
  EXPECT_EQ(readFile(inbound.dir.file("log")), "");
  EXPECT_EQ(inbound.outputs(), 3u);
  EXPECT_TRUE(batch::names(inbound.dir.file("in")).empty());
}

TEST(BatchCommit, TwoRunsOverOneInboundConvertAndArchiveEachInputOnce) {
  constexpr int kInputs = 300;
  Inbound inbound(kInputs, 1);
  std::filesystem::create_directory(inbound.dir.file("arch"));
  const std::vector<std::string> args = inbound.args({"-q", "--archive=" + inbound.dir.file("arch")});
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int run = 0; run < 2; ++run) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(126);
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
  // Each input in one new packet and in the archive under its own name.
  std::map<uint32_t, int> seen;
  for (const auto& [name, ids] : outputsOf(inbound))
    for (uint32_t id : ids) ++seen[id];
  EXPECT_EQ(seen.size(), static_cast<size_t>(kInputs));
  for (int i = 0; i < kInputs; ++i) EXPECT_EQ(seen[static_cast<uint32_t>(16 * i)], 1) << i;
  const std::vector<std::string> archived = batch::names(inbound.dir.file("arch"));
  EXPECT_EQ(archived.size(), static_cast<size_t>(kInputs));
  for (const std::string& name : archived) EXPECT_EQ(name.find(".3bt."), std::string::npos) << name;
  EXPECT_TRUE(batch::names(inbound.dir.file("in")).empty());
}

}  // namespace
