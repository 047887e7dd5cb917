// The input side of both programs beyond plain files: packets through a
// pipe, the errno shown after each kind of failure, and the bound on the
// memory that a packet can make a program hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/file_faults.h"
#include "tests/support/packets.h"
#include "tests/sweeps/sweep_support.h"

namespace {

using namespace sweep;
using namespace packets;

enum class Program { Viewer, Converter };

struct ProgramRun {
  int status = -99;
  std::string out;
  std::string output;  // the converter's output file ("" when none)
};

// Runs a program in-process on `input` (a path, or "-" for standard input)
// with standard output caught, and shows the input's name as IN.
ProgramRun runIn(Program p, const TempDir& dir, const std::string& input, std::string output = "") {
  if (output.empty()) output = dir.file("out.pkt");
  std::remove(output.c_str());
  const InProcessRun run = p == Program::Viewer ? runInProcess(callPakpeek, {input})
                                                : runInProcess(callPakdown, {input, output, "othernet#1:1/1"});
  ProgramRun r;
  r.status = run.status;
  r.out = run.out;
  r.output = readFile(output);
  auto rename = [&](const std::string& from, const std::string& to) {
    const size_t at = r.out.find(from);
    if (at != std::string::npos) r.out.replace(at, from.size(), to);
  };
  rename(" ** Packet \"" + input + "\":", " ** Packet \"IN\":");
  rename("\n" + input + " -=> ", "\nIN -=> ");
  return r;
}

// The same run with the bytes fed through a pipe on standard input, written
// in pieces of the given sizes in turn, so that reads end inside chunks.
ProgramRun runThroughPipe(Program p, const TempDir& dir, const std::string& bytes, const std::vector<size_t>& pieces) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const int savedIn = dup(0);
  dup2(ends[0], 0);
  close(ends[0]);
  std::thread writer([&] {
    size_t at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
      size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
      ssize_t w = write(ends[1], bytes.data() + at, n);
      if (w <= 0) break;  // the reader stopped early
      at += static_cast<size_t>(w);
    }
    close(ends[1]);
  });
  ProgramRun r = runIn(p, dir, "-");
  dup2(savedIn, 0);  // closes the read end: a writer still at work stops
  close(savedIn);
  writer.join();
  return r;
}

struct PipeCase {
  const char* name;
  std::string bytes;
  std::vector<size_t> pieces;
  bool everyPrefix;  // else the prefixes next to chunk boundaries
};

TEST(PipeInput, EveryPrefixReadsAsFromAFile) {
  std::signal(SIGPIPE, SIG_IGN);
  const PipeCase cases[] = {
      {"every kind, in small pieces", everyKindPacket(), {1, 2, 3, 5, 7}, true},
      {"echomail, whole", echomailPacket(), {1 << 16}, true},
      {"sample packet, in odd pieces", readFile(PAK_SAMPLE_PACKET), {13, 1, 4}, true},
      {"larger than a read-ahead block", largePacket(), {4093, 1, 30001}, false},
  };
  TempDir dir;
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    ASSERT_TRUE(scan(c.bytes, &l));
    std::vector<size_t> cuts;
    if (c.everyPrefix) {
      for (size_t k = 0; k <= c.bytes.size(); ++k) cuts.push_back(k);
    } else {
      for (size_t b : l.boundaries)
        for (size_t k = b > 0 ? b - 1 : 0; k <= b + 1 && k <= c.bytes.size(); ++k) cuts.push_back(k);
      cuts.push_back(0);
    }
    for (size_t k : cuts) {
      SCOPED_TRACE("prefix of " + std::to_string(k) + " bytes");
      const std::string prefix = c.bytes.substr(0, k);
      writeFile(dir.file("in.3bt"), prefix);
      for (Program p : {Program::Viewer, Program::Converter}) {
        SCOPED_TRACE(p == Program::Viewer ? "pakpeek" : "pakdown");
        const ProgramRun file = runIn(p, dir, dir.file("in.3bt"));
        const ProgramRun piped = runThroughPipe(p, dir, prefix, c.pieces);
        ASSERT_EQ(piped.status, file.status);
        ASSERT_EQ(piped.out, file.out);
        ASSERT_EQ(piped.output, file.output);
      }
    }
  }
}

// Standard input on a file that another program has read a part of, as in
// `(dd bs=1 count=3 of=/dev/null; pakpeek -) < file`: the run starts where
// the file stands, and reads what is behind that as the packet.
TEST(PipeInput, StandardInputStartsWhereAnotherProgramLeftIt) {
  TempDir dir;
  writeFile(dir.file("in.3bt"), echomailPacket());
  writeFile(dir.file("behind.3bt"), "abc" + echomailPacket());
  const std::string skip = "dd bs=1 count=3 of=/dev/null 2>/dev/null; ";
  const struct {
    const char* name;
    std::string command;  // $0 the program, $1 the output
  } rows[] = {
      {"pakpeek", "exec \"$0\" -"},
      {"pakdown", "exec \"$0\" - \"$1\" othernet#1:1/1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string program = std::string(row.name) == "pakpeek" ? PAKPEEK_EXE : PAKDOWN_EXE;
    const std::string output = dir.file("out.pkt");
    std::remove(output.c_str());
    const RunResult whole =
        runProgram("/bin/sh", {"-c", row.command + " < \"$2\"", program, output, dir.file("in.3bt")});
    const std::string wholeOutput = readFile(output);
    std::remove(output.c_str());
    const RunResult behind =
        runProgram("/bin/sh", {"-c", "(" + skip + row.command + ") < \"$2\"", program, output, dir.file("behind.3bt")});
    EXPECT_EQ(whole.status, 0) << whole.out;
    EXPECT_EQ(behind.status, whole.status);
    EXPECT_EQ(behind.out, whole.out);
    EXPECT_EQ(readFile(output), wholeOutput);
  }
}

std::string errorLine(ResultCode code, int error) {
  return "\nERROR: " + std::string(resultText(code)) + " (errno = " + std::to_string(error) + ")\n";
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ErrorNumbers, TheLineShowsTheCallThatFailedOrZero) {
  const std::string whole = echomailPacket();
  PacketBuilder badLength, noOrigin;
  badLength.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20").message().rawLength(1);
  noOrigin.version().text(CT_TO, "testnet#2:250/20").message().text(CT_SUBJECT, "s");
  struct Case {
    const char* name;
    std::string bytes;
    ResultCode code;
    int error;
    bool viewer;  // also through pakpeek (a bad header is pakdown's)
  };
  const Case cases[] = {
      {"cut inside a chunk", whole.substr(0, whole.size() - 7), RC_READ_ERROR, 0, true},
      {"length word past the end", whole.substr(0, 40), RC_READ_ERROR, 0, true},
      {"not a type 3 packet", "\x02\x04\x00\x01\x00", RC_NOT_TYPE3, 0, true},
      {"empty file", "", RC_NOT_TYPE3, 0, true},
      {"length word below 2", badLength.bytes(), RC_BAD_CHUNK, 0, true},
      {"grunged header", noOrigin.bytes(), RC_BAD_HEADER, 0, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("in.3bt"), c.bytes);
    for (Program p : {Program::Viewer, Program::Converter}) {
      if (p == Program::Viewer && !c.viewer) continue;
      SCOPED_TRACE(p == Program::Viewer ? "pakpeek" : "pakdown");
      errno = EACCES;  // a stale value must not show
      const ProgramRun r = runIn(p, dir, dir.file("in.3bt"));
      EXPECT_EQ(r.status, c.code);
      EXPECT_TRUE(endsWith(r.out, errorLine(c.code, c.error))) << r.out;
    }
  }

  // A missing input, and an output in a missing folder: the open's errno.
  for (Program p : {Program::Viewer, Program::Converter}) {
    const ProgramRun r = runIn(p, dir, dir.file("missing.3bt"));
    EXPECT_EQ(r.status, RC_OPEN_ERROR);
    EXPECT_TRUE(endsWith(r.out, errorLine(RC_OPEN_ERROR, ENOENT))) << r.out;
  }
  writeFile(dir.file("in.3bt"), whole);
  const ProgramRun r = runIn(Program::Converter, dir, dir.file("in.3bt"), dir.file("no/such/folder/out.pkt"));
  EXPECT_EQ(r.status, RC_OPEN_ERROR);
  EXPECT_TRUE(endsWith(r.out, errorLine(RC_OPEN_ERROR, ENOENT))) << r.out;
}

TEST(ErrorNumbers, FailedCallsOfTheInputShowTheirOwnErrno) {
  TempDir dir;
  writeFile(dir.file("in.3bt"), echomailPacket());
  for (Program p : {Program::Viewer, Program::Converter}) {
    SCOPED_TRACE(p == Program::Viewer ? "pakpeek" : "pakdown");
    // A read inside the header fails.
    fileResetFaults();
    fileFailNth(FILE_OP_READ, 4, FILE_TARGET_READER);
    ProgramRun r = runIn(p, dir, dir.file("in.3bt"));
    EXPECT_EQ(r.status, RC_READ_ERROR);
    EXPECT_TRUE(endsWith(r.out, errorLine(RC_READ_ERROR, EIO))) << r.out;
    // A failed end-of-file test.
    fileResetFaults();
    fileFailNth(FILE_OP_EOF, 3, FILE_TARGET_READER);
    r = runIn(p, dir, dir.file("in.3bt"));
    EXPECT_EQ(r.status, RC_READ_ERROR);
    EXPECT_TRUE(endsWith(r.out, errorLine(RC_READ_ERROR, EIO))) << r.out;
    // The position query before a chunk that ends a record fails: the step
    // back cannot be made, and the query's errno is the one shown.
    long seekErrors = 0;
    for (long n = 1; n < 40; ++n) {
      fileResetFaults();
      fileFailNth(FILE_OP_TELL, n, FILE_TARGET_READER);
      r = runIn(p, dir, dir.file("in.3bt"));
      if (r.status != RC_SEEK_ERROR) continue;
      ++seekErrors;
      EXPECT_TRUE(endsWith(r.out, errorLine(RC_SEEK_ERROR, EIO))) << r.out;
    }
    EXPECT_GT(seekErrors, 0);
    fileResetFaults();
  }
}

}  // namespace

namespace {

// Under a sanitizer the programs' memory is the sanitizer's too.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPlainMemory = false;
#else
constexpr bool kPlainMemory = true;
#endif
#else
constexpr bool kPlainMemory = true;
#endif

// A packet of one message of nothing but empty listed chunks: each costs the
// input 4 bytes and the viewer a node of its list.
std::string manyEmptyChunks(size_t bytes) {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20");
  p.message().text(CT_FROM, "Many@testnet#2:250/11");
  std::string packet = p.bytes();
  const std::string empty("\x02\x00\x14\x00", 4);  // type 20, no data
  packet.reserve(bytes);
  while (packet.size() + 4 <= bytes) packet += empty;
  return packet;
}

long peakKilobytesOfChildren() {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

}  // namespace

TEST(MemoryBudget, ManyEmptyChunksStayWithinTheBoundOfTheInput) {
  // 40 MB: more nodes than 4 bytes of memory per input byte can hold.
  const size_t size = 40u << 20;
  TempDir dir;
  writeFile(dir.file("many.3bt"), manyEmptyChunks(size));
  const long boundKb = (64L << 10) + 4L * static_cast<long>(size >> 10);

  const RunResult peek = runProgram(PAKPEEK_EXE, {dir.file("many.3bt")});
  EXPECT_EQ(peek.status, RC_NO_MEMORY);
  EXPECT_TRUE(endsWith(peek.out, "\n ** \"Processed\" 0 msgs\n" + errorLine(RC_NO_MEMORY, ENOMEM)))
      << peek.out.substr(peek.out.size() - 200);
  // The converter keeps no chunk it does not write.
  const RunResult down = runProgram(PAKDOWN_EXE, {dir.file("many.3bt"), dir.file("out.pkt"), "othernet#1:1/1"});
  EXPECT_EQ(down.status, 0) << down.out;
  if (kPlainMemory) {
    EXPECT_LT(peakKilobytesOfChildren(), boundKb);
  }

  // Through a pipe the bound is that of the bytes read so far.
  const RunResult piped = runProgram("/bin/sh", {"-c", "cat \"$0\" | \"$1\" -", dir.file("many.3bt"), PAKPEEK_EXE});
  EXPECT_EQ(piped.status, RC_NO_MEMORY);
  EXPECT_TRUE(endsWith(piped.out, errorLine(RC_NO_MEMORY, ENOMEM)));
  if (kPlainMemory) {
    EXPECT_LT(peakKilobytesOfChildren(), boundKb);
  }
}
