// pakdown's console output on a terminal (a pseudo-terminal here): the names
// it shows are written by the terminal rule, so that a peer's file name
// cannot steer the terminal, and a packet rings the bell once at most; into
// a pipe the output is as it always was, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"

using namespace std::string_literals;

namespace {

// A name that holds what a terminal takes as commands: a clear screen, a
// title set by OSC ended by BEL, CSI as a raw C1 byte and encoded as UTF-8,
// and a right-to-left override; a letter of UTF-8 beside them stays.
const std::string kHostileName =
    "in\x1b[2J\x1b]0;T\a\x9b"
    "1m\xc2\x9b"
    "2m\xe2\x80\xae"
    "gk\xc3\xa9.3bt";
const std::string kShownName = "in[1B][2J[1B]]0;T[07][9B]1m[C2][9B]2m[E2][80][AE]gk\xc3\xa9.3bt";

std::string echomailPacket(int keptHeaderChunks) {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20").text(CT_AREA, "A.B");
  for (int i = 0; i < keptHeaderChunks; ++i) p.chunk(300, "via");
  p.message().text(CT_FROM, "Ann").text(CT_SUBJECT, "s").msgId(1).text(CT_TEXT, "hi\r");
  return p.bytes();
}

TEST(PakdownTerminal, NamesShownByTheTerminalRuleRawIntoAPipe) {
  TempDir dir;
  writeFile(dir.file(kHostileName), echomailPacket(0));
  RunOptions options;
  options.cwd = dir.path();
  const std::vector<std::string> args = {kHostileName,
                                         "out\x9b"
                                         "2J.pkt",
                                         "testnet#2:250/20"};
  const RunResult terminal = runOnTerminal(PAKDOWN_EXE, args, options);
  if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_EQ(terminal.out,
            "\npakdown packet converter\n" + kShownName + " -=> out[9B]2J.pkt\n1\r\n\n ** Converted 1 msgs\n");
  const RunResult pipe = runProgram(PAKDOWN_EXE, args, options);
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.out, "\npakdown packet converter\n" + kHostileName +
                          " -=> out\x9b"
                          "2J.pkt\n1\r\n\n ** Converted 1 msgs\n");
}

// The line on standard error shows every steering byte of a name as its
// escape, wherever standard output goes.
TEST(PakdownTerminal, DiagnosticShowsANameByTheTerminalRule) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  const RunResult r = runProgram(PAKDOWN_EXE, {kHostileName, "out.pkt", "testnet#2:250/20"}, options);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "pakdown: " + kShownName + ": No such file or directory\n");
  // An argument in a usage error too.
  const RunResult usage = runProgram(PAKDOWN_EXE, {"-q", "a", "b", "c", "d\x9b\xe2\x81\xa6\x7f"}, options);
  EXPECT_EQ(usage.status, 255);
  EXPECT_EQ(usage.err, "pakdown: extra operand 'd[9B][E2][81][A6][7F]'; try 'pakdown --help'\n");
}

// Fifty kept header chunks ring fifty bells into a pipe, as ever, and one on
// a terminal.
TEST(PakdownTerminal, OneBellAPacketOnATerminal) {
  TempDir dir;
  writeFile(dir.file("in.3bt"), echomailPacket(50));
  RunOptions options;
  options.cwd = dir.path();
  const std::vector<std::string> args = {"in.3bt", "out.pkt", "testnet#2:250/20"};
  auto bells = [](const std::string& out) { return std::count(out.begin(), out.end(), '\a'); };
  const RunResult pipe = runProgram(PAKDOWN_EXE, args, options);
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(bells(pipe.out), 50);
  const RunResult terminal = runOnTerminal(PAKDOWN_EXE, args, options);
  if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(bells(terminal.out), 1);
  EXPECT_EQ(terminal.out, "\npakdown packet converter\nin.3bt -=> out.pkt\n\a1\r\n\n ** Converted 1 msgs\n");
}

}  // namespace
