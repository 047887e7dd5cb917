// The batch form of the built program: what becomes of each kind of input
// and its output, the lines it prints, its exit status, and names that stay
// unique when two runs write into one folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "tests/pakdown/batch_support.h"
#include "tests/support/in_process.h"
#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"

namespace {

using namespace std::string_literals;

// Runs the built program as a child process in a temporary folder and checks what it leaves
// behind: exit status, printed text and the files in the folders. The tests write small packets,
// name them by paths relative to that folder and hand them to runProgram together with the folder.
// Output names can't be foretold, so they are read from the printed lines or the files are merely
// counted. The memory test starts the program itself through fork and execv, because it needs the
// child's resource usage instead of its text.
const std::string kExe = PAKDOWN_EXE;
using batch::kAddress;

// What a single run of the three-operand form makes of a packet, with the
// 2+ header that the batch writes by default (its date is the one of
// SOURCE_DATE_EPOCH, which the test sets for both).
std::string singleOutput(const TempDir& dir, const std::string& input) {
  const std::string out = dir.file("single.pkt");
  RunResult r = runProgram(kExe, {"-t", "2+", input, out, kAddress});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string bytes = readFile(out);
  std::filesystem::remove(out);
  return bytes;
}

struct Input {
  const char* name;
  std::string bytes;    // none: the input is not made (it has vanished)
  const char* kept;     // its line when inputs are kept; "*" stands for the output's name
  const char* removed;  // its line with --remove-input
  const char* left;     // what is left of it in in/ after --remove-input
  std::string reason;   // the reason of its line on standard error, as the single form gives it; none
};

// A line with the name of its output, if any, as "*"; the name into `output`.
std::string withoutOutputName(const std::string& line, std::vector<std::string>* outputs) {
  // A name of any other shape than eight lowercase hex digits and .pkt is not replaced, so the
  // line then differs from the expected one and the test fails. Lines of failed or skipped inputs
  // hold no such name and come back unchanged.
  static const std::regex kOutput("out/([0-9a-f]{8}\\.pkt)");
  std::smatch m;
  if (!std::regex_search(line, m, kOutput)) return line;
  outputs->push_back(m[1]);
  return m.prefix().str() + "out/*" + m.suffix().str();
}

TEST(Batch, EachKindOfInputAndWhatBecomesOfIt) {
  const std::string good = batch::packet(0x100, 3);
  PacketBuilder badChunk;
  badChunk.version().text(CT_FROM, "testnet#2:250/10").text(CT_AREA, "A").message().msgId(1).rawLength(1);
  PacketBuilder unfit;
  unfit.version().text(CT_AREA, "A").message().msgId(1).end();
  const std::string cut = good.substr(0, good.size() - 10);
  const std::vector<Input> inputs = {
      {"good1.3bt", good, "in/good1.3bt -=> out/*  3 msgs", "in/good1.3bt -=> out/*  3 msgs, input removed", "", ""},
      // Cut inside the text of its third message.
      {"cut.3bt", cut, "in/cut.3bt: Read error, no output, input kept",
       "in/cut.3bt: Read error, no output, renamed to in/cut.3bt.bad", "cut.3bt.bad",
       "cut short at offset " + std::to_string(cut.size()) + ", in message 3"},
      // The length word 1 is the last two bytes.
      {"badchunk.3bt", badChunk.bytes(), "in/badchunk.3bt: Bad chunk, no output, input kept",
       "in/badchunk.3bt: Bad chunk, no output, renamed to in/badchunk.3bt.bad", "badchunk.3bt.bad",
       "bad chunk (length word 1) at offset " + std::to_string(badChunk.bytes().size() - 2) + ", in message 1"},
      // Its .bad name is taken: it gets a number.
      {"text.3bt", "not a packet", "in/text.3bt: Not a type 3 binary packet, no output, input kept",
       "in/text.3bt: Not a type 3 binary packet, no output, renamed to in/text.3bt.bad.1", "text.3bt.bad.1",
       "not a type 3 binary packet"},
      {"unfit.3bt", unfit.bytes(), "in/unfit.3bt: Bad packet header, no output, input kept",
       "in/unfit.3bt: Bad packet header, no output, renamed to in/unfit.3bt.bad", "unfit.3bt.bad",
       "the packet header has no origin address"},
      {"vanished.3bt", "", "in/vanished.3bt: vanished, skipped", "in/vanished.3bt: vanished, skipped", "", ""},
      {"held.3bt", good, "in/held.3bt: held by another run, skipped", "in/held.3bt: held by another run, skipped",
       "held.3bt", ""},
      {"good2.3bt", batch::packet(0x200, 1), "in/good2.3bt -=> out/*  1 msgs",
       "in/good2.3bt -=> out/*  1 msgs, input removed", "", ""},
  };
  batch::ScopedEnv date("SOURCE_DATE_EPOCH", "1709802359");

  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "--remove-input" : "inputs kept");
    TempDir dir;
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("out"));
    std::vector<std::string> args = {"-d", "out", "-a", kAddress};
    if (remove) args.push_back("--remove-input");
    std::string expectedOut, expectedErr;
    std::vector<std::string> left = {"text.3bt.bad"};
    for (const Input& in : inputs) {
      if (!in.bytes.empty()) writeFile(dir.file("in/") + in.name, in.bytes);
      args.push_back(std::string("in/") + in.name);
      expectedOut += std::string(remove ? in.removed : in.kept) + "\n";
      if (!in.reason.empty()) {
        // The same line as a single run's over the input, and the new name
        // of one set aside: also with -q, nothing else tells it.
        const std::string single = "pakdown: in/" + std::string(in.name) + ": " + in.reason;
        EXPECT_EQ(runProgram(kExe, {"in/" + std::string(in.name), "single.pkt", kAddress}, {dir.path()}).err,
                  single + "\n");
        expectedErr += single + (remove ? std::string("; renamed to in/") + in.left : "") + "\n";
      }
      const std::string stays = remove ? in.left : in.bytes.empty() ? "" : in.name;
      if (!stays.empty()) left.push_back(stays);
    }
    expectedOut += " ** Converted 4 msgs from 2 packets; 4 failed, 2 skipped\n";
    std::sort(left.begin(), left.end());
    writeFile(dir.file("in/text.3bt.bad"), "an older refused packet");
    batch::HeldLock held(dir.file("in/held.3bt"));
    RunResult r = runProgram(kExe, args, {dir.path()});

    // The first input that failed gives the status: the cut packet.
    EXPECT_EQ(r.status, RC_READ_ERROR);
    std::vector<std::string> outputs;
    std::string out;
    for (size_t at = 0, next; at < r.out.size(); at = next + 1) {
      next = r.out.find('\n', at);
      if (next == std::string::npos) next = r.out.size();
      out += withoutOutputName(r.out.substr(at, next - at), &outputs) + "\n";
    }
    EXPECT_EQ(out, expectedOut);
    EXPECT_EQ(r.err, expectedErr);

    // Exactly the outputs named, each what a single run makes of its input.
    ASSERT_EQ(outputs.size(), 2u);
    std::vector<std::string> named = outputs;
    std::sort(named.begin(), named.end());
    EXPECT_EQ(batch::names(dir.file("out")), named);
    EXPECT_EQ(readFile(dir.file("out/") + outputs[0]), singleOutput(dir, dir.file("in/held.3bt")));
    writeFile(dir.file("again.3bt"), inputs.back().bytes);
    EXPECT_EQ(readFile(dir.file("out/") + outputs[1]), singleOutput(dir, dir.file("again.3bt")));

    EXPECT_EQ(batch::names(dir.file("in")), left);
    EXPECT_EQ(readFile(dir.file("in/text.3bt.bad")), "an older refused packet");
  }
}

TEST(Batch, AFailureOfTheSystemLeavesTheInputAsItIs) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("in"));
  std::filesystem::create_directory(dir.file("out"));
  std::filesystem::create_directory(dir.file("in/folder.3bt"));
  writeFile(dir.file("in/unreadable.3bt"), batch::packet(1, 1));
  chmod(dir.file("in/unreadable.3bt").c_str(), 0);
  writeFile(dir.file("in/good.3bt"), batch::packet(1, 2));
  std::vector<std::string> args = {"-d", "out", "-a", kAddress, "--remove-input", "in/folder.3bt", "in/good.3bt"};
  // Root reads any file.
  const bool root = geteuid() == 0;
  if (!root) args.push_back("in/unreadable.3bt");
  RunResult r = runProgram(kExe, args, {dir.path()});
  EXPECT_EQ(r.status, RC_OPEN_ERROR);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "in/folder.3bt: Open error (errno = 21), no output, input kept");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "pakdown: in/folder.3bt: Is a directory");
  EXPECT_EQ(batch::names(dir.file("in")), (std::vector<std::string>{"folder.3bt", "unreadable.3bt"}));
  EXPECT_EQ(batch::names(dir.file("out")).size(), 1u);
}

// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// Standard error of in-process runs, caught in a scratch file while it lives.
class StderrCatch {
 public:
  explicit StderrCatch(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int caught = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(caught, 2);
    close(caught);
  }
  ~StderrCatch() { restore(); }
  /// What was written, once standard error is back.
  std::string text() {
    restore();
    return readFile(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// A new packet that cannot be made in the folder, or written there, is the
// folder's failure, not the input's: the line on standard error names the
// folder, and the input stays.
TEST(Batch, AFolderThatCannotBeWrittenIsNamed) {
  struct Case {
    FileOp op;
    const char* why;
  };
  for (const Case& c :
       {Case{FILE_OP_OPEN, "No such file or directory"}, Case{FILE_OP_WRITE, "No space left on device"}}) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    const std::string input = dir.file("a.3bt");
    writeFile(input, batch::packet(1, 2));
    StderrCatch err(dir.file("err"));
    fileResetFaults();
    fileFailNth(c.op, 1, FILE_TARGET_WRITER);
    const InProcessRun r =
        runInProcess(callPakdown, {"-q", "-d", dir.file("out"), "-a", kAddress, "--remove-input", input});
    fileResetFaults();
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(err.text(), "pakdown: " + dir.file("out") + ": no new packet for " + input + ": " + c.why + "\n");
    EXPECT_EQ(readFile(input), batch::packet(1, 2)) << "the input stays";
    EXPECT_TRUE(batch::names(dir.file("out")).empty());
  }
}

// An input that changed after it was read (messages appended while its new
// packet was made durable) is kept, whether it was to be removed, archived
// or set aside: the one check before it goes sees its size and change time
// through the lock. Its messages so far are in the new packet.
TEST(Batch, AnInputThatChangedIsKept) {
  for (const bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "--archive" : "--remove-input");
    TempDir dir;
    for (const char* folder : {"in", "out", "archive"}) std::filesystem::create_directory(dir.file(folder));
    const std::string grows = dir.file("in/grows.3bt"), cut = dir.file("in/cut.3bt"), stays = dir.file("in/stays.3bt");
    const std::string whole = batch::packet(1, 2);
    writeFile(grows, whole);
    writeFile(cut, whole.substr(0, whole.size() - 5));
    writeFile(stays, batch::packet(9, 1));
    // After the new packets are named, before the folder's names are synced
    // (and so before any input goes), a mailer appends to two inputs.
    struct Appends {
      std::string grows, cut, more;
    } appends{grows, cut, whole.substr(whole.size() - 5)};
    fileResetFaults();
    fileCallAtCall(
        FILE_OP_SYNC_DIR, 1,
        [](void* context) {
          auto* a = static_cast<Appends*>(context);
          std::ofstream(a->grows, std::ios::binary | std::ios::app) << a->more;
          std::ofstream(a->cut, std::ios::binary | std::ios::app) << a->more;
        },
        &appends);
    StderrCatch err(dir.file("err"));
    std::vector<std::string> args = {"-d", dir.file("out"), "-a", kAddress, grows, cut, stays};
    if (archive) {
      args.insert(args.begin(), {"--archive", dir.file("archive")});
    } else {
      args.insert(args.begin(), "--remove-input");
    }
    const InProcessRun r = runInProcess(callPakdown, args);
    fileResetFaults();
    EXPECT_EQ(r.status, RC_WRITE_ERROR) << r.out;
    const std::string lines = err.text();
    EXPECT_NE(lines.find("pakdown: " + grows + ": changed while it was converted; kept\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("pakdown: " + cut + ": cut short"), std::string::npos) << lines;
    EXPECT_NE(lines.find("; changed while it was read; kept\n"), std::string::npos) << lines;
    EXPECT_NE(r.out.find(grows + " -=> "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 msgs, input kept (it changed)\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(grows), whole + whole.substr(whole.size() - 5)) << "kept as it grew";
    EXPECT_EQ(readFile(cut), whole) << "kept, not set aside";
    EXPECT_FALSE(std::filesystem::exists(stays)) << "an input that stayed as it was goes";
    EXPECT_EQ(batch::names(dir.file("in")), (std::vector<std::string>{"cut.3bt", "grows.3bt"}));
    EXPECT_EQ(batch::names(dir.file("out")).size(), 2u);
  }
}

// A symbolic link is converted as the file it leads to (the lock is taken on
// that file) under its own name, and --remove-input removes the link; one
// that leads to no regular file is refused with the reason.
TEST(Batch, ASymbolicLinkIsConvertedUnderItsOwnName) {
  TempDir dir;
  for (const char* folder : {"in", "out", "in/adir"}) std::filesystem::create_directory(dir.file(folder));
  writeFile(dir.file("real.3bt"), batch::packet(1, 2));
  std::filesystem::create_symlink("../real.3bt", dir.file("in/link.3bt"));
  std::filesystem::create_symlink("adir", dir.file("in/todir.3bt"));
  RunResult r =
      runProgram(kExe, {"-d", "out", "-a", kAddress, "--remove-input", "in/link.3bt", "in/todir.3bt"}, {dir.path()});
  EXPECT_EQ(r.status, RC_OPEN_ERROR);
  std::vector<std::string> outputs;
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(withoutOutputName(lines[0], &outputs), "in/link.3bt -=> out/*  2 msgs, input removed");
  EXPECT_EQ(lines[1], "in/todir.3bt: Open error (errno = 21), no output, input kept");
  EXPECT_EQ(r.err, "pakdown: in/todir.3bt: Is a directory\n");
  EXPECT_EQ(readFile(dir.file("real.3bt")), batch::packet(1, 2)) << "the link's target stays";
  EXPECT_EQ(batch::names(dir.file("in")), (std::vector<std::string>{"adir", "todir.3bt"}));
  EXPECT_EQ(readFile(dir.file("out/" + outputs[0])), singleOutput(dir, dir.file("real.3bt")));
}

// One file under two names (given twice, or a hard link) is converted once,
// whether the names are neighbours, whose locks the run holds together, or
// far apart, past the groups whose locks it has let go; the other name is
// skipped with a line that says why, never taken for another run's.
TEST(Batch, AFileUnderTwoNamesIsConvertedOnce) {
  TempDir dir;
  for (const char* folder : {"in", "out"}) std::filesystem::create_directory(dir.file(folder));
  writeFile(dir.file("in/a.3bt"), batch::packet(1, 2));
  ASSERT_EQ(link(dir.file("in/a.3bt").c_str(), dir.file("in/hard.3bt").c_str()), 0);
  std::vector<std::string> args = {"--no-sync", "-d", "out", "-a", kAddress, "in/a.3bt", "in/a.3bt", "./in/hard.3bt"};
  constexpr int kOthers = 300;  // more than two groups
  for (int i = 0; i < kOthers; ++i) {
    args.push_back("in/" + std::to_string(i) + ".3bt");
    writeFile(dir.file(args.back()), batch::packet(100 + static_cast<uint32_t>(i), 1));
  }
  args.push_back("in/hard.3bt");
  RunResult r = runProgram(kExe, args, {dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kOthers + 5)) << r.out;
  const char* const kTwice = ": another name of a file this run takes, skipped";
  EXPECT_EQ(lines[1], "in/a.3bt"s + kTwice);
  EXPECT_EQ(lines[2], "./in/hard.3bt"s + kTwice);
  EXPECT_EQ(lines[kOthers + 3], "in/hard.3bt"s + kTwice);
  EXPECT_EQ(lines[kOthers + 4], " ** Converted " + std::to_string(kOthers + 2) + " msgs from " +
                                    std::to_string(kOthers + 1) + " packets; 0 failed, 3 skipped");
  EXPECT_EQ(batch::names(dir.file("out")).size(), static_cast<size_t>(kOthers + 1));
}

TEST(Batch, CommandLinesThatAreRefused) {
  TempDir dir;
  writeFile(dir.file("in.3bt"), batch::packet(1, 1));
  std::filesystem::create_directory(dir.file("out"));
  const std::string usage =
      "\n\npakdown packet converter\nConverts type 3 binary packets to type 2\n\n"
      "Usage:  pakdown <type3bpacket> <type2packet> <to_address>\n\n"
      "<to_address> format:  Domain#Zone:Net/Node.Point\n\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Standard output gets the usage or address text, standard error the one-line reason. The last
  // two rows have a well-formed command line but an output folder that is absent or is a plain
  // file, so they end with 5 and print no usage.
  const Case cases[] = {
      {{"-d", "out", "in.3bt"}, 255, usage, "pakdown: -d goes with -a <to_address>; try 'pakdown --help'\n"},
      {{"-a", kAddress, "in.3bt", "x.pkt", kAddress},
       255,
       usage,
       "pakdown: -a and --remove-input go with -d DIR; try 'pakdown --help'\n"},
      {{"--remove-input", "in.3bt", "x.pkt", kAddress},
       255,
       usage,
       "pakdown: -a and --remove-input go with -d DIR; try 'pakdown --help'\n"},
      {{"-d", "out", "-a", kAddress}, 255, usage, "pakdown: missing operand <type3bpacket>; try 'pakdown --help'\n"},
      {{"-d", "", "-a", kAddress, "in.3bt"}, 255, usage, "pakdown: invalid argument '' for '-d'\n"},
      {{"-d", "out", "-a", "2:250", "in.3bt"},
       255,
       "\nError in <to_address>\n",
       "pakdown: invalid address '2:250': not Zone:Net/Node[.Point] in decimal digits\n"},
      {{"--output-dir=none", "--to", kAddress, "in.3bt"},
       5,
       "",
       "pakdown: none: Open error: No such file or directory\n"},
      {{"-d", "in.3bt", "-a", kAddress, "in.3bt"}, 5, "", "pakdown: in.3bt: Open error: Not a directory\n"},
  };
  for (const Case& k : cases) {
    std::string joined;
    for (const std::string& a : k.args) joined += " " + a;
    RunResult r = runProgram(kExe, k.args, {dir.path()});
    EXPECT_EQ(r.status, k.status) << joined;
    EXPECT_EQ(r.out, k.out) << joined;
    EXPECT_EQ(r.err, k.err) << joined;
    // A refused command line must leave no trace. This also lets the rows share one folder, as
    // each finds it as the first did.
    EXPECT_EQ(batch::names(dir.path()), (std::vector<std::string>{"in.3bt", "out"})) << joined;
    EXPECT_TRUE(batch::names(dir.file("out")).empty()) << joined;
  }
}

TEST(Batch, ControlBytesOfANameAreShownEscaped) {
  TempDir dir;
  // Bytes 1B and 0D are shown as [1B] and [0D], while the printable [2J between them stays as it
  // is.
  const std::string name = "in\x1b[2J\r.3bt";
  writeFile(dir.file(name), "bad");
  std::filesystem::create_directory(dir.file("out"));
  RunResult r = runProgram(kExe, {"--remove-input", "-d", "out", "-a", kAddress, name}, {dir.path()});
  EXPECT_EQ(r.status, RC_NOT_TYPE3);
  EXPECT_EQ(r.out,
            "in[1B][2J[0D].3bt: Not a type 3 binary packet, no output, renamed to in[1B][2J[0D].3bt.bad\n"
            " ** Converted 0 msgs from 0 packets; 1 failed, 0 skipped\n");
  // The escaping is for display only: the renamed file keeps the raw bytes in its name.
  EXPECT_TRUE(std::filesystem::exists(dir.file(name + ".bad")));
}

TEST(Batch, QuietPrintsNothingButTheFailures) {
  TempDir dir;
  writeFile(dir.file("good.3bt"), batch::packet(1, 1));
  writeFile(dir.file("bad.3bt"), "bad");
  std::filesystem::create_directory(dir.file("out"));
  RunResult r = runProgram(kExe, {"-q", "-d", "out", "-a", kAddress, "good.3bt", "bad.3bt"}, {dir.path()});
  EXPECT_EQ(r.status, RC_NOT_TYPE3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pakdown: bad.3bt: not a type 3 binary packet\n");
  EXPECT_EQ(batch::names(dir.file("out")).size(), 1u);
}

}  // namespace

namespace {

// The peak resident memory, in KiB, of a run of the program with standard
// output and standard error on /dev/null.
long peakMemoryOfRun(const std::vector<std::string>& args, const std::string& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The child leaves through _exit, here and after a failed execv, so that it never runs the
    // rest of the tests or their cleanup. The codes 126 and 127 make the status check in the
    // parent fail.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(kExe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(kExe.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 gives the usage of this one child, so an earlier, larger run can't raise the figure. A
  // signal may interrupt the wait, which is then taken up again.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return usage.ru_maxrss;
}

TEST(Batch, MemoryStaysFlatFrom10To10000Inputs) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("out"));
  const std::string bytes = batch::packet(1, 2);
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) {
    names.push_back(std::to_string(i) + ".3bt");
    writeFile(dir.file(names.back()), bytes);
  }
  std::vector<std::string> few = {"-q", "--no-sync", "-d", "out", "-a", kAddress};
  std::vector<std::string> many = few;
  few.insert(few.end(), names.begin(), names.begin() + 10);
  many.insert(many.end(), names.begin(), names.end());
  // A run's peak moves by up to some 300 KiB from one run to the next, as
  // the kernel counts the pages of a process in batches, about as much as
  // the difference measured here: the middle one of five runs of each is
  // what the run needs, whichever way one run strays.
  std::vector<long> small_peaks, large_peaks;
  for (int round = 0; round < 5; ++round) {
    small_peaks.push_back(peakMemoryOfRun(few, dir.path()));
    large_peaks.push_back(peakMemoryOfRun(many, dir.path()));
  }
  std::sort(small_peaks.begin(), small_peaks.end());
  std::sort(large_peaks.begin(), large_peaks.end());
  const long small = small_peaks[2], large = large_peaks[2];
  // The command line itself is some 170 KiB more, and the table of the files
  // taken 128 KiB; what the run holds beside them stays.
  EXPECT_LE(large - small, 512) << small << " KiB for 10 inputs, " << large << " KiB for 10000";
  EXPECT_EQ(batch::names(dir.file("out")).size(), 5u * 10010u);
}

}  // namespace
