// Both programs many times in one process: a thousand different packets,
// each through pakpeekMain, the walk with the viewer's steps, pakdownMain and
// the one conversion alone, one after the other. Every run must give byte
// for byte what the programs give as processes of their own (the console
// output, the output file and the status): nothing that one run leaves may
// reach the next, and no run needs a reset first.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "pakdown/conversion.h"
#include "pakpeek/viewer.h"
#include "platform/file.h"
#include "report/report.h"
#include "tests/support/in_process.h"
#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"

namespace {

const char kToAddress[] = "othernet#1:1/1";
// The converter's runs do not wait for the disk: a thousand syncs would be
// the test's whole time, and the bytes are the same.
const char kNoSync[] = "--no-sync";

// A number below `n`.
uint32_t pick(std::mt19937& random, uint32_t n) { return static_cast<uint32_t>(random() % n); }

std::string randomText(std::mt19937& random, uint32_t most) {
  std::string text(pick(random, most + 1), ' ');
  for (char& c : text) {
    const unsigned r = pick(random, 100);
    // Mostly letters, some line ends, controls, bytes from 0x80 up and NULs.
    c = static_cast<char>(r < 80   ? 'a' + pick(random, 26)
                          : r < 88 ? '\r'
                          : r < 94 ? pick(random, 32)
                                   : 0x80 + pick(random, 128));
  }
  return text;
}

std::string randomAddress(std::mt19937& random) {
  static const char* const kDomains[] = {"fidonet", "testnet", "a.b", ""};
  return std::string(kDomains[pick(random, 4)]) + "#" + std::to_string(pick(random, 4)) + ":" +
         std::to_string(pick(random, 300)) + "/" + std::to_string(pick(random, 300)) + "." +
         std::to_string(pick(random, 3));
}

// A packet of its own for every seed: echomail or netmail, headers with and
// without the addresses a type 2 packet needs, kept chunks, up to seven
// messages of any fields, and now and then a fault (cut short, a bad length
// word, another version byte).
std::string randomPacket(unsigned seed) {
  std::mt19937 random(seed);
  PacketBuilder p;
  p.version(pick(random, 40) == 0 ? 2 : 3);
  if (pick(random, 8) != 0) p.text(CT_FROM, randomAddress(random));
  if (pick(random, 4) != 0) p.text(CT_TO, randomAddress(random));
  if (pick(random, 2) == 0) p.text(CT_AREA, "AREA" + std::to_string(pick(random, 5)));
  if (pick(random, 3) != 0) p.text(CT_PRODUCT, "maker " + std::to_string(seed));
  if (pick(random, 4) == 0) p.text(CT_PASSWORD, "pw" + std::to_string(seed));
  for (unsigned k = pick(random, 3); k > 0; --k)
    p.text(static_cast<uint16_t>(12 + pick(random, 10)), randomText(random, 20));
  for (unsigned m = pick(random, 8); m > 0; --m) {
    p.message();
    if (pick(random, 6) != 0) p.text(CT_FROM, "Ann " + std::to_string(m) + "@" + randomAddress(random));
    if (pick(random, 3) != 0) p.text(CT_TO, "Bob@" + randomAddress(random));
    if (pick(random, 4) != 0)
      p.date(static_cast<uint16_t>(1990 + pick(random, 40)), static_cast<uint8_t>(pick(random, 14)),
             static_cast<uint8_t>(pick(random, 33)), static_cast<uint8_t>(pick(random, 24)),
             static_cast<uint8_t>(pick(random, 60)), static_cast<uint8_t>(pick(random, 60)));
    if (pick(random, 2) == 0) p.text(CT_SUBJECT, randomText(random, 40));
    if (pick(random, 3) != 0) p.msgId(static_cast<uint32_t>(random()));
    if (pick(random, 5) == 0) p.reply(static_cast<uint32_t>(random()), "2:250/1 abc");
    if (pick(random, 5) == 0) p.attributes(static_cast<uint16_t>(pick(random, 4)));
    if (pick(random, 6) == 0) p.text(CT_AREA, "OWN");
    for (unsigned t = pick(random, 4); t > 0; --t) p.text(CT_TEXT, randomText(random, 300));
    if (pick(random, 7) == 0) p.text(static_cast<uint16_t>(20 + pick(random, 5)), randomText(random, 10));
    if (pick(random, 9) == 0) p.chunk(0x8000, "skipped");
  }
  if (pick(random, 2) == 0) p.end();
  std::string bytes = p.bytes();
  const unsigned fault = pick(random, 20);
  if (fault == 0 && bytes.size() > 2)
    bytes.resize(1 + pick(random, static_cast<uint32_t>(bytes.size() - 1)));  // cut short
  if (fault == 1) bytes += PacketBuilder().rawLength(static_cast<uint16_t>(pick(random, 2))).bytes();
  return bytes;
}

struct Result {
  int status = -99;
  std::string out;     ///< standard output, and after it standard error
  bool made = false;   ///< the converter's output file exists
  std::string output;  ///< and its bytes
};

Result fileResult(Result r, const std::string& output) {
  r.made = access(output.c_str(), F_OK) == 0;
  if (r.made) r.output = readFile(output);
  std::remove(output.c_str());
  return r;
}

// The viewer's steps alone: the dump without the count and error lines.
// Returns the walk's result.
int viewerWalk(const std::string& input) {
  ViewerContext viewer;
  WalkResult walk;
  if (startViewer(&viewer, ViewerOptions{})) {
    walkPacket(&viewer, input.c_str(), &walk, &kViewerSteps);
    endViewer(&viewer);
  }
  return walk.code;
}

// The one conversion alone, as the form of one packet makes it: the output
// file, and what the steps print. Returns the conversion's result.
int converterWalk(const std::string& input, const std::string& output) {
  ConversionRequest request = {input.c_str(), {}, TYPE2_LAYOUT_22, false, false, false};
  parseCommandLineAddress(kToAddress, &request.toAddress);
  OutputTarget target = replacingOutput(output.c_str(), false);  // as --no-sync
  ConversionOutcome outcome;
  convertPacket(&request, &target, &outcome);
  return outcome.result.code;
}

// A program started as a process of its own (spawned, which costs far less
// than a fork of this test), its standard output and error into files.
struct Alone {
  pid_t pid = -1;
  std::string out, err;
};

Alone startAlone(const char* program, std::vector<std::string> args, const std::string& stem) {
  Alone a{-1, stem + ".out", stem + ".err"};
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, a.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, a.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (posix_spawn(&a.pid, program, &actions, nullptr, argv.data(), environ) != 0) a.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return a;
}

// Its end: the status, and its standard output, then its standard error.
Result endAlone(const Alone& a) {
  Result r;
  if (a.pid > 0) {
    const int wstatus = waitForChild(a.pid);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  r.out = readFile(a.out) + readFile(a.err);
  std::remove(a.out.c_str());
  std::remove(a.err.c_str());
  return r;
}

// Standard output and error of the calls in this process, caught in two
// files opened once (a capture of its own for each of some six thousand
// calls would cost more than the calls).
class Catch {
 public:
  explicit Catch(const TempDir& dir)
      : out_(open(dir.file("caught.out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)),
        err_(open(dir.file("caught.err").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
  ~Catch() {
    close(out_);
    close(err_);
  }
  Catch(const Catch&) = delete;
  Catch& operator=(const Catch&) = delete;

  /// Runs `body` with both streams caught; returns what reached them, standard
  /// output first.
  template <typename Body>
  std::string around(Body body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    for (int fd : {out_, err_}) {
      if (ftruncate(fd, 0) != 0) return "(no capture)";
      lseek(fd, 0, SEEK_SET);
    }
    dup2(out_, 1);
    dup2(err_, 2);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    return contents(out_) + contents(err_);
  }

 private:
  static std::string contents(int fd) {
    std::string text;
    char buffer[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  int out_, err_;
};

// The output of a whole run up to its count line: what the walk alone
// prints.
std::string beforeCountLine(const std::string& out, const char* countLine) {
  const size_t at = out.rfind(countLine);
  return at == std::string::npos ? out : out.substr(0, at);
}

TEST(OneProcess, AThousandPacketsThroughBothProgramsAsInProcessesOfTheirOwn) {
  constexpr unsigned kPackets = 1000;
  TempDir dir;
  const char kDumpEnd[] = "\n\n\n ** \"Processed\" ";
  const char kConvertEnd[] = "\n\n ** Converted ";
  auto input = [&](unsigned n) { return dir.file("p" + std::to_string(n) + ".3bt"); };
  auto output = [&](unsigned n) { return dir.file("o" + std::to_string(n) + ".pkt"); };

  // What the programs give as processes of their own, a few at a time.
  std::vector<Result> peekAlone(kPackets + 1), downAlone(kPackets + 1);
  constexpr unsigned kAtOnce = 4;
  for (unsigned first = 1; first <= kPackets; first += kAtOnce) {
    std::vector<std::pair<Alone, Alone>> running;
    for (unsigned n = first; n < first + kAtOnce && n <= kPackets; ++n) {
      writeFile(input(n), randomPacket(n));
      const std::string stem = dir.file("run" + std::to_string(n));
      running.emplace_back(startAlone(PAKPEEK_EXE, {input(n)}, stem + "peek"),
                           startAlone(PAKDOWN_EXE, {kNoSync, input(n), output(n), kToAddress}, stem + "down"));
    }
    for (unsigned k = 0; k < running.size(); ++k) {
      peekAlone[first + k] = endAlone(running[k].first);
      downAlone[first + k] = fileResult(endAlone(running[k].second), output(first + k));
    }
  }

  // The same in this process, the runs of both programs one after the other.
  Catch caught(dir);
  int failures = 0, converted = 0;
  for (unsigned n = 1; n <= kPackets && !HasFailure(); ++n) {
    SCOPED_TRACE("packet " + std::to_string(n));
    const Result& peekProcess = peekAlone[n];
    const Result& down = downAlone[n];
    failures += peekProcess.status != 0;
    converted += down.made;

    Result peek;
    peek.out = caught.around([&] { peek.status = callPakpeek({input(n)}); });
    EXPECT_EQ(peek.status, peekProcess.status);
    EXPECT_EQ(peek.out, peekProcess.out);

    Result viewer;
    viewer.out = caught.around([&] { viewer.status = viewerWalk(input(n)); });
    EXPECT_EQ(viewer.status, peekProcess.status);
    EXPECT_EQ(viewer.out, beforeCountLine(peekProcess.out, kDumpEnd));

    Result inProcess;
    inProcess.out = caught.around([&] { inProcess.status = callPakdown({kNoSync, input(n), output(n), kToAddress}); });
    inProcess = fileResult(inProcess, output(n));
    EXPECT_EQ(inProcess.status, down.status);
    EXPECT_EQ(inProcess.out, down.out);
    EXPECT_EQ(inProcess.made, down.made);
    EXPECT_TRUE(inProcess.output == down.output);

    Result steps;
    steps.out = caught.around([&] { steps.status = converterWalk(input(n), output(n)); });
    steps = fileResult(steps, output(n));
    EXPECT_EQ(steps.status, down.status);
    const std::string banner = "\npakdown packet converter\n" + input(n) + " -=> " + output(n) + "\n";
    EXPECT_EQ(banner + steps.out, beforeCountLine(down.out, kConvertEnd));
    EXPECT_EQ(steps.made, down.made);
    EXPECT_TRUE(steps.output == down.output);
  }
  // The packets reach every end: failures of both programs, and outputs.
  EXPECT_GT(failures, 50);
  EXPECT_GT(converted, 300);
  std::printf("[ one run  ] %u packets: %d failed runs of pakpeek, %d packets converted\n", kPackets, failures,
              converted);
}

}  // namespace
