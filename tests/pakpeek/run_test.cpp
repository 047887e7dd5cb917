// Whole runs of pakpeek: the packet line to the count line, the error line
// after a failure, the exit status, the sample packet, and write failures.
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pakpeek/viewer.h"
#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"
#include "tests/support/write_faults.h"

namespace {

using namespace std::string_literals;

// Compares with a golden file; with PAK_UPDATE_GOLDEN set, writes it instead.
void expectGolden(const std::string& name, const std::string& out) {
  const std::string path = std::string(PAKPEEK_GOLDEN_DIR) + "/" + name;
  if (std::getenv("PAK_UPDATE_GOLDEN")) writeFile(path, out);
  EXPECT_EQ(out, readFile(path)) << "golden file " << path;
}

// A header with every field and kept chunks, three numbered messages with an
// empty message between them, and no CT_END: the last message still counts.
std::string wholePacket() {
  PacketBuilder p;
  p.version()
      .text(CT_FROM, "testnet#1:2/3.4")
      .text(CT_AREA, "HDR.AREA")
      .text(CT_PRODUCT, "tester")
      .attributes(5)
      .text(CT_PASSWORD, "secret")
      .text(CT_SUBJECT, "hdr subj")
      .text(CT_TEXT, "Hello")
      .chunk(99);
  p.message()
      .text(CT_FROM, "Ann Example@testnet#1:2/3")
      .text(CT_TO, "Bob@testnet#1:2/4")
      .text(CT_AREA, "OWN.AREA")
      .date(95, 3, 7, 9, 5, 0, 0)
      .text(CT_SUBJECT, "first")
      .msgId(0x2B)
      .reply(0x1234, "1:2/3 1234")
      .attributes(0x8001)
      .text(CT_TEXT, "Hi\rthere")
      .chunk(CT_TEXT)
      .text(CT_PRODUCT, "kept\x01")
      .text(CT_SUBJECT, "second subject");
  p.message()
      .text(CT_FROM, "Cy@testnet#1:2/5")
      .date(2024, 3, 7, 9, 5, 0, -60)
      .msgId(0xDEADBEEF)
      .text(CT_TEXT, "ab\0cd"s);
  p.message().message();  // an empty message: not dumped, not counted
  p.message().text(CT_FROM, "Dee@testnet#1:2/6").date(2024, 3, 7, 9, 5, 0).msgId(3).chunk(0x8000, "skipped");
  return p.bytes();
}

TEST(PeekRun, WholePacket) {
  PeekRun r = peek(wholePacket());
  EXPECT_EQ(r.status, 0);
  expectGolden("whole_packet.out", r.out);
}

// Several packets are dumped one after another, each exactly as a run on it
// alone dumps it, numbered from 1; the status is that of the first that
// failed, and each one that failed has its line on standard error.
TEST(PeekRun, SeveralPacketsEachAsAlone) {
  TempDir dir;
  writeFile(dir.file("a.3bt"), wholePacket());
  writeFile(dir.file("b.3bt"), "\x03"s + PacketBuilder().chunk(99).rawLength(1).bytes());
  writeFile(dir.file("c.3bt"), wholePacket());
  auto alone = [&](const std::string& name) { return runProgram(PAKPEEK_EXE, {name}, RunOptions{dir.path()}); };
  const RunResult a = alone("a.3bt"), b = alone("b.3bt"), c = alone("c.3bt"), missing = alone("none.3bt");
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, RC_BAD_CHUNK);
  ASSERT_EQ(missing.status, RC_OPEN_ERROR);

  const RunResult all = runProgram(PAKPEEK_EXE, {"a.3bt", "b.3bt", "c.3bt"}, RunOptions{dir.path()});
  EXPECT_EQ(all.out, a.out + b.out + c.out);
  EXPECT_EQ(all.err, b.err);
  EXPECT_EQ(all.status, RC_BAD_CHUNK);

  // Options among the names apply to all of them; the first failure counts.
  const RunResult mixed =
      runProgram(PAKPEEK_EXE, {"none.3bt", "--escape=never", "b.3bt", "a.3bt"}, RunOptions{dir.path()});
  EXPECT_EQ(mixed.out, missing.out + b.out + a.out);
  EXPECT_EQ(mixed.err, missing.err + b.err);
  EXPECT_EQ(mixed.status, RC_OPEN_ERROR);

  const RunResult twice = runProgram(PAKPEEK_EXE, {"a.3bt", "c.3bt"}, RunOptions{dir.path()});
  EXPECT_EQ(twice.out, a.out + c.out);
  EXPECT_EQ(twice.err, "");
  EXPECT_EQ(twice.status, 0);
}

// Runs whose output is short: the whole of it, and the exit status.
struct RunCase {
  const char* name;
  std::string packet;
  std::string expected;
  int status;
  std::string err = {};  ///< the line on standard error
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ShortRun : public testing::TestWithParam<RunCase> {};

TEST_P(ShortRun, OutputAndStatus) {
  const RunCase& c = GetParam();
  PeekRun r = peek(c.packet);
  EXPECT_EQ(r.out, c.expected);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
}

const std::string kHeader = PacketBuilder().text(CT_FROM, "x#1:2/3").text(CT_AREA, "A").text(CT_PRODUCT, "p").bytes();
const std::string kHeaderDump =
    "\n\n ** Packet \"in.3bt\":\nFrom: x#1:2/3.0\nArea: A\nTo:   (Broadcast mail)\nProduct: p\n";
const std::string kEmptyHeaderDump =
    " ** Packet \"in.3bt\":\nNo From; damaged packet\nNo To, no Area; damaged packet\nNo Product; damaged packet\n";
// kMessage under a header without an area.
const std::string kNetmailDump =
    "\n\n ** Message #1:\n\nFrom: Ann (x#1:2/3.0)\nNo To, no Area; damaged msg\nDate: 2024/01/02 03:04:05\n"
    "**Netmail\nID:   00000007\n";
const std::string kMessage =
    PacketBuilder().message().text(CT_FROM, "Ann@x#1:2/3").date(2024, 1, 2, 3, 4, 5).msgId(7).bytes();
const std::string kMessageDump =
    "\n\n ** Message #1:\n\nFrom: Ann (x#1:2/3.0)\nTo:   All\nDate: 2024/01/02 03:04:05\nArea: A\nID:   00000007\n";

const RunCase kRunCases[] = {
    {"HeaderThenEnd", "\x03"s + kHeader + PacketBuilder().end().bytes(), kHeaderDump + countLine(0), 0},
    {"HeaderThenEndOfFile", "\x03"s + kHeader, kHeaderDump + countLine(0), 0},
    // No header chunk: the header is dumped as one with every field missing,
    // and the messages behind it are not lost.
    {"VersionByteOnly", "\x03", kEmptyHeaderDump + countLine(0), 0},
    {"NoHeaderBeforeMessage", "\x03"s + kMessage + kMessage,
     kEmptyHeaderDump + kNetmailDump + "\n\n ** Message #2:" + kNetmailDump.substr(17) + countLine(2), 0},
    {"NoHeaderBeforeEnd", "\x03"s + PacketBuilder().end().bytes() + kHeader, kEmptyHeaderDump + countLine(0), 0},
    {"EmptyFile", "", countLine(0) + errorLine("Not a type 3 binary packet"), 6,
     "pakpeek: in.3bt: not a type 3 binary packet\n"},
    {"VersionTwo", "\x02"s + kHeader, countLine(0) + errorLine("Not a type 3 binary packet"), 6,
     "pakpeek: in.3bt: not a type 3 binary packet\n"},
    {"VersionFour", "\x04"s + kHeader, countLine(0) + errorLine("Not a type 3 binary packet"), 6,
     "pakpeek: in.3bt: not a type 3 binary packet\n"},
    {"NothingAfterEndIsRead", "\x03"s + kHeader + kMessage + PacketBuilder().end().bytes() + kMessage,
     kHeaderDump + kMessageDump + countLine(1), 0},
    {"ReadErrorInSecondMessage",
     "\x03"s + kHeader + kMessage + PacketBuilder().message().rawLength(10).u16(CT_TEXT).raw("abc").bytes(),
     kHeaderDump + kMessageDump + countLine(1) + errorLine("Read error"), 2,
     "pakpeek: in.3bt: cut short at offset 73, in message 2\n"},
    // A chunk cut short in the first message: that message is lost whole.
    {"EndOfFileInsideLengthWord", "\x03"s + kHeader + kMessage + "\x05",
     kHeaderDump + countLine(0) + errorLine("Read error"), 2,
     "pakpeek: in.3bt: cut short at offset 63, in message 1\n"},
    {"BadChunkInSecondMessage", "\x03"s + kHeader + kMessage + PacketBuilder().message().rawLength(0x8000).bytes(),
     kHeaderDump + kMessageDump + countLine(1) + errorLine("Bad chunk"), 7,
     "pakpeek: in.3bt: bad chunk (length word -32768) at offset 66, in message 2\n"},
    // The header reader has rung the bell for the kept chunk before it
    // meets the bad one; no header is dumped.
    {"BadChunkInHeader", "\x03"s + PacketBuilder().chunk(99).rawLength(1).bytes(),
     "\a" + countLine(0) + errorLine("Bad chunk"), 7,
     "pakpeek: in.3bt: bad chunk (length word 1) at offset 5, in the header\n"},
};

INSTANTIATE_TEST_SUITE_P(Peek, ShortRun, testing::ValuesIn(kRunCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PeekRun, MissingDefaultFile) {
  TempDir empty;
  RunResult r = runProgram(PAKPEEK_EXE, {}, RunOptions{empty.path()});
  EXPECT_EQ(r.out, countLine(0) + "\nERROR: Open error (errno = " + std::to_string(ENOENT) + ")\n");
  EXPECT_EQ(r.err, "pakpeek: SAMPLE.3BT: No such file or directory\n");
  EXPECT_EQ(r.status, 5);
}

// ---------------------------------------------------------------------------
// Options anywhere among the packet names

const std::string kUsage =
    "\n\npakpeek packet viewer\nDumps a type 3 binary packet or a type 2 packet\n\n"
    "Usage:  pakpeek [options] [<packet>...]\n\n"
    "<packet> is SAMPLE.3BT when none is given\n\n"
    "Options:\n"
    "  -c, --check      print no dump, only what is wrong with the packet, and\n"
    "                   end with the status pakdown would end with\n"
    "  -q, --quiet      with --check, print nothing\n"
    "  --json           print the packet as JSON Lines\n"
    "  --list           print one tab-separated line per message\n"
    "  -H, --with-filename\n"
    "                   begin each line of --check and --list with the\n"
    "                   packet's name (the default with several packets)\n"
    "  --no-filename    begin no line of --check and --list with a name\n"
    "  --format=FORMAT  read the packets as auto (a type 2 packet where the\n"
    "                   file is one, the default), 3 or 2\n"
    "  --redact=FILE    write a copy of the packet to FILE with the mail and\n"
    "                   the password masked and the structure kept\n"
    "  --escape=WHEN    show control bytes in texts as [XX]: auto (when the\n"
    "                   output is a terminal, the default), always or never\n"
    "  --recode=WHEN    write the text in the character set of the locale,\n"
    "                   every control and unknown character as [XX]: auto\n"
    "                   (when the output is a terminal, the default), always\n"
    "                   or never\n"
    "  --charset=NAME   the character set of text that declares none (CP437,\n"
    "                   CP866, LATIN-1, KOI8-R, UTF-8, ...)\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n"
    "  --               end of the options\n\n";
const std::string kVersion =
    "pakpeek " PAK_VERSION "\nCopyright (c) 2026 The pakdown authors; released under the MIT licence.\n";

const std::string kHelp = kUsage +
                          "Options may come before, between or after the packet names. Several\n"
                          "packets are dumped one after another, each as if it were named alone;\n"
                          "the exit status is that of the first one that failed. A packet that\n"
                          "fails is told in one line on standard error. Exit status: 0 done,\n"
                          "1 out of memory, 2 read error, 3 write error, 4 seek error, 5 open\n"
                          "error, 6 not a packet, 7 bad chunk or packed message, 8 bad packet header\n"
                          "(--check only), 255 usage error.\n\n";

// Help, version and refused command lines print their text alone, whatever
// comes before or after them; a packet is there to be dumped. A refused one
// says why on standard error.
TEST(PeekOptions, HelpVersionAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  };
  const std::string tryHelp = "; try 'pakpeek --help'\n";
  const Case cases[] = {
      {{"-h"}, kHelp, 0, ""},
      {{"--help", "in.3bt"}, kHelp, 0, ""},
      {{"in.3bt", "--help"}, kHelp, 0, ""},
      {{"-hV"}, kHelp, 0, ""},
      {{"--escape=never", "-h"}, kHelp, 0, ""},
      {{"-V"}, kVersion, 0, ""},
      {{"--version", "in.3bt"}, kVersion, 0, ""},
      {{"in.3bt", "-V"}, kVersion, 0, ""},
      {{"-x"}, kUsage, 255, "pakpeek: invalid option -- 'x'" + tryHelp},
      {{"-x", "-h"}, kUsage, 255, "pakpeek: invalid option -- 'x'" + tryHelp},
      {{"--bogus", "in.3bt"}, kUsage, 255, "pakpeek: unrecognized option '--bogus'" + tryHelp},
      {{"in.3bt", "--bogus"}, kUsage, 255, "pakpeek: unrecognized option '--bogus'" + tryHelp},
      {{"--version=1"}, kUsage, 255, "pakpeek: option '--version' doesn't allow an argument" + tryHelp},
      {{"--escape=bogus", "in.3bt"}, kUsage, 255, "pakpeek: invalid escape mode 'bogus' (auto, always or never)\n"},
      {{"in.3bt", "--escape=sometimes"},
       kUsage,
       255,
       "pakpeek: invalid escape mode 'sometimes' (auto, always or never)\n"},
      {{"--escape=", "in.3bt"}, kUsage, 255, "pakpeek: invalid escape mode '' (auto, always or never)\n"},
      {{"--escape"}, kUsage, 255, "pakpeek: option '--escape' requires an argument" + tryHelp},
      {{"-e", "never", "in.3bt"}, kUsage, 255, "pakpeek: invalid option -- 'e'" + tryHelp},
      {{"--recode=sometimes", "in.3bt"},
       kUsage,
       255,
       "pakpeek: invalid recode mode 'sometimes' (auto, always or never)\n"},
      {{"--recode"}, kUsage, 255, "pakpeek: option '--recode' requires an argument" + tryHelp},
      {{"--charset=EBCDIC", "in.3bt"},
       kUsage,
       255,
       "pakpeek: invalid character set 'EBCDIC' (CP437, CP866, LATIN-1, ...)\n"},
      {{"--charset=", "in.3bt"}, kUsage, 255, "pakpeek: invalid character set '' (CP437, CP866, LATIN-1, ...)\n"},
      {{"-in.3bt"}, kUsage, 255, "pakpeek: invalid option -- 'i'" + tryHelp},
      // The modes exclude each other, and -q belongs to --check.
      {{"--check", "--json", "in.3bt"}, kUsage, 255, "pakpeek: --check and --json cannot be combined" + tryHelp},
      {{"--list", "-c", "in.3bt"}, kUsage, 255, "pakpeek: --list and --check cannot be combined" + tryHelp},
      {{"--json", "--list", "--check", "in.3bt"},
       kUsage,
       255,
       "pakpeek: --json and --list cannot be combined" + tryHelp},
      // Long options may be cut to a prefix that names one option.
      {{"--js", "--js", "--ver"}, kVersion, 0, ""},
      {{"--esc=bogus", "in.3bt"}, kUsage, 255, "pakpeek: invalid escape mode 'bogus' (auto, always or never)\n"},
      {{"--c", "in.3bt"}, kUsage, 255, "pakpeek: option '--c' is ambiguous; possibilities: '--charset' '--check'\n"},
      {{"--check=1", "in.3bt"}, kUsage, 255, "pakpeek: option '--check' doesn't allow an argument" + tryHelp},
      {{"-q", "in.3bt"}, kUsage, 255, "pakpeek: -q goes with --check only" + tryHelp},
      {{"--quiet", "--json", "in.3bt"}, kUsage, 255, "pakpeek: -q goes with --check only" + tryHelp},
  };
  for (const Case& k : cases) {
    std::string line;
    for (const auto& a : k.args) line += "'" + a + "' ";
    PeekRun r = peek("\x03"s + kHeader, k.args);
    EXPECT_EQ(r.out, k.out) << line;
    EXPECT_EQ(r.status, k.status) << line;
    EXPECT_EQ(r.err, k.err) << line;
  }
}

// Each mode of --escape, in either spelling and before or after the name,
// is taken, and the packet is dumped; so is a packet whose name starts with
// '-', after "--" or as a path.
TEST(PeekOptions, PacketDumpedAfterOptions) {
  const std::string packet = "\x03"s + kHeader + kMessage;
  struct Case {
    std::vector<std::string> args;
    std::string file;   ///< the packet's file
    std::string shown;  ///< the name in the packet line
  };
  const Case cases[] = {
      {{"--escape=auto", "in.3bt"}, "in.3bt", "in.3bt"},
      {{"--escape", "always", "in.3bt"}, "in.3bt", "in.3bt"},
      {{"--escape=never", "in.3bt"}, "in.3bt", "in.3bt"},
      {{"--escape=always", "--escape=never", "in.3bt"}, "in.3bt", "in.3bt"},
      {{"in.3bt", "--escape", "never"}, "in.3bt", "in.3bt"},
      {{"--recode=always", "in.3bt"}, "in.3bt", "in.3bt"},
      {{"--recode", "never", "--charset=cp866", "in.3bt"}, "in.3bt", "in.3bt"},
      {{"--charset", "KOI8-R", "--recode=auto", "in.3bt"}, "in.3bt", "in.3bt"},
      {{"--", "in.3bt"}, "in.3bt", "in.3bt"},
      {{"--", "-x"}, "-x", "-x"},
      {{"./-x"}, "-x", "./-x"},
  };
  for (const Case& k : cases) {
    std::string line;
    for (const auto& a : k.args) line += "'" + a + "' ";
    TempDir dir;
    writeFile(dir.file(k.file), packet);
    RunResult r = runProgram(PAKPEEK_EXE, k.args, RunOptions{dir.path()});
    EXPECT_EQ(r.status, 0) << line;
    EXPECT_EQ(r.err, "") << line;
    // The name is shown as given; the escaping is not looked at here.
    const std::string packetLine = "\n\n ** Packet \"" + k.shown + "\":\n";
    EXPECT_EQ(r.out.substr(0, packetLine.size()), packetLine) << line;
    const std::string end = countLine(1);
    ASSERT_GE(r.out.size(), end.size()) << line;
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << line;
  }
}

// An option after the packet's name is taken as one before it.
TEST(PeekOptions, EscapeAfterTheName) {
  const std::string packet = "\x03"s + PacketBuilder().text(CT_FROM, "x#1:2/3").text(CT_PRODUCT, "p\x1b[2J").bytes();
  PeekRun before = peek(packet, {"--escape=always", "in.3bt"});
  PeekRun after = peek(packet, {"in.3bt", "--escape=always"});
  EXPECT_NE(before.out.find("Product: p[1B][2J\n"), std::string::npos) << before.out;
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.status, 0);
}

// With no name after the options, the default packet is read.
TEST(PeekOptions, DefaultFileAfterOptions) {
  TempDir empty;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--escape=never"}, {"--"}}) {
    RunResult r = runProgram(PAKPEEK_EXE, args, RunOptions{empty.path()});
    EXPECT_EQ(r.out, countLine(0) + "\nERROR: Open error (errno = " + std::to_string(ENOENT) + ")\n");
    EXPECT_EQ(r.err, "pakpeek: SAMPLE.3BT: No such file or directory\n");
    EXPECT_EQ(r.status, 5);
  }
}

// ---------------------------------------------------------------------------
// The sample packet: the committed file is what the generator writes, and
// pakpeek dumps it when run with no argument in its folder.

TEST(Sample, GeneratorWritesTheCommittedFile) {
  TempDir dir;
  RunResult r = runProgram(MAKE_SAMPLE_EXE, {dir.file("SAMPLE.3BT")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(dir.file("SAMPLE.3BT")), readFile(std::string(PAK_EXAMPLES_DIR) + "/SAMPLE.3BT"));
}

TEST(Sample, DumpedWithNoArgument) {
  RunResult r = runProgram(PAKPEEK_EXE, {}, RunOptions{PAK_EXAMPLES_DIR});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectGolden("sample.out", r.out);
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written: the run must not end as a success,
// but a failure of the walk keeps its own code.

std::string bigPacket() {
  PacketBuilder p;
  p.version().raw(kHeader);
  for (int i = 0; i < 200; ++i) p.message().msgId(static_cast<uint32_t>(i + 1)).chunk(CT_TEXT, std::string(30000, 't'));
  return p.bytes();
}

struct FullCase {
  const char* name;
  std::string packet;  ///< none: no file at all
  int status;
  std::string err = {};   ///< the line on standard error
  const char* mode = {};  ///< the mode's option (--json, --list, --check); none for a dump
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullOutput : public testing::TestWithParam<FullCase> {};

TEST_P(FullOutput, StatusTellsTheFailure) {
  const FullCase& c = GetParam();
  TempDir dir;
  if (!c.packet.empty()) writeFile(dir.file("in.3bt"), c.packet);
  std::vector<std::string> args = {"in.3bt"};
  if (c.mode) args.insert(args.begin(), c.mode);
  RunResult r = runProgram(PAKPEEK_EXE, args, RunOptions{dir.path(), -1, true});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

const FullCase kFullCases[] = {
    {"ShortDump", "\x03"s + kHeader + kMessage, RC_WRITE_ERROR, "pakpeek: write error on standard output\n"},
    {"DumpLargerThanAnyBuffer", bigPacket(), RC_WRITE_ERROR, "pakpeek: write error on standard output\n"},
    {"OpenErrorKeepsItsCode", "", RC_OPEN_ERROR, "pakpeek: in.3bt: No such file or directory\n"},
    {"ReadErrorKeepsItsCode", "\x03"s + kHeader + kMessage + "\x05", RC_READ_ERROR,
     "pakpeek: in.3bt: cut short at offset 63, in message 1\n"},
    // The modes gather their lines as the dump does: whether the output fails
    // at the end of the run or while a packet is still being read, it is told.
    {"ShortJson", "\x03"s + kHeader + kMessage, RC_WRITE_ERROR, "pakpeek: write error on standard output\n", "--json"},
    {"JsonLargerThanAnyBuffer", bigPacket(), RC_WRITE_ERROR, "pakpeek: write error on standard output\n", "--json"},
    {"ShortList", "\x03"s + kHeader + kMessage, RC_WRITE_ERROR, "pakpeek: write error on standard output\n", "--list"},
    {"CheckWritesNothing", "\x03"s + kHeader + kMessage, RC_OK, "", "--check"},
};

INSTANTIATE_TEST_SUITE_P(Peek, FullOutput, testing::ValuesIn(kFullCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// A dump many times larger than the blocks it is gathered in: every message
// differs, so a block lost, doubled or written out of turn shows.

struct LongDump {
  std::string packet;
  std::string expected;  ///< the whole output, count line included
};

LongDump longDump() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  LongDump d{"\x03"s + kHeader, kHeaderDump};
  const int kMessages = 400;
  for (int i = 1; i <= kMessages; ++i) {
    const std::string text = "line " + std::to_string(i) + "\r" +
                             std::string(static_cast<size_t>(4000 + i), static_cast<char>('a' + i % 26));
    const std::string bytes = {'\x01', static_cast<char>(i), 'z'};
    d.packet += PacketBuilder()
                    .message()
                    .text(CT_FROM, "Ann@x#1:2/3")
                    .date(2024, 1, 2, 3, 4, 5)
                    .msgId(static_cast<uint32_t>(i))
                    .text(CT_TEXT, text)
                    .chunk(99, bytes)
                    .bytes();
    char id[9];
    std::snprintf(id, sizeof id, "%08X", i);
    const char b = static_cast<char>(i);
    const std::string shown =
        b >= 0x20 && b <= 0x7E ? std::string(1, b) : "["s + kHex[(i >> 4) & 0xF] + kHex[i & 0xF] + "]";
    d.expected += "\n\n ** Message #" + std::to_string(i) +
                  ":\n\nFrom: Ann (x#1:2/3.0)\nTo:   All\nDate: 2024/01/02 03:04:05\nArea: A\nID:   " + id + "\n" +
                  "\n ** Chunk type #12  Length " + std::to_string(text.size()) + "  (Msg Text)  Data:\n" +
                  text.substr(0, text.find('\r')) + "\r\n" + text.substr(text.find('\r') + 1) +
                  "\n ** Chunk type #99  Length 3  Data:\n[01]" + shown + "z";
  }
  d.expected += countLine(kMessages);
  return d;
}

// The writer thread keeps off the CPU the dump runs on when it can; on a
// single CPU it shares that one, and the dump is the same.
TEST(PeekLongDump, ArrivesWholeAndInOrderThroughAPipe) {
  const LongDump d = longDump();
  ASSERT_GT(d.expected.size(), 1500000u);
  for (bool oneCpu : {false, true}) {
    RunOptions options;
    options.oneCpu = oneCpu;
    PeekRun r = peek(d.packet, {"in.3bt"}, options);
    EXPECT_EQ(r.status, 0) << "one CPU " << oneCpu;
    EXPECT_TRUE(r.out == d.expected)
        << "one CPU " << oneCpu << ": dump of " << r.out.size() << " bytes differs from the " << d.expected.size()
        << " expected, first at "
        << std::mismatch(r.out.begin(), r.out.end(), d.expected.begin(), d.expected.end()).first - r.out.begin();
  }
}

// Standard output is a file that may grow to a limit inside the dump: what
// was written is the start of the dump, and the run ends with the write
// failure's status.
TEST(PeekLongDump, FailureHalfWayIsTheExitStatus) {
  const LongDump d = longDump();
  for (long limit : {1000L, 700001L, 1400003L}) {
    TempDir dir;
    writeFile(dir.file("in.3bt"), d.packet);
    RunOptions options{dir.path(), limit};
    options.stdoutFile = dir.file("out");
    RunResult r = runProgram(PAKPEEK_EXE, {"in.3bt"}, options);
    EXPECT_EQ(r.signal, 0) << "limit " << limit;
    EXPECT_EQ(r.err, "pakpeek: write error on standard output\n") << "limit " << limit;
    EXPECT_EQ(r.status, RC_WRITE_ERROR) << "limit " << limit;
    EXPECT_TRUE(readFile(dir.file("out")) == d.expected.substr(0, static_cast<size_t>(limit))) << "limit " << limit;
  }
}

// One write of the dump's blocks fails, and those after it would succeed:
// the run ends with status 3, and nothing of the dump is written after the
// failed write, though blocks were handed on behind it. What came before
// the count line is the start of the dump, with no block left out.
TEST(PeekLongDump, NothingOfTheDumpFollowsAFailedWrite) {
  const LongDump d = longDump();
  TempDir dir;
  const std::string packet = dir.file("in.3bt");
  writeFile(packet, d.packet);
  const PeekRun whole = peek(d.packet, {packet});
  ASSERT_EQ(whole.status, 0);
  const std::string count = countLine(400);
  for (long nth : {1L, 2L, 6L, 11L}) {
    failStandardOutputWrite(nth, EIO);
    StderrCapture err;
    const InProcessRun r = runInProcess(callPakpeek, {packet});
    const std::string line = err.text();
    failStandardOutputWrite(0, 0);
    EXPECT_EQ(r.status, RC_WRITE_ERROR) << "write " << nth;
    EXPECT_EQ(line, "pakpeek: write error on standard output\n") << "write " << nth;
    ASSERT_GE(r.out.size(), count.size()) << "write " << nth;
    EXPECT_EQ(r.out.substr(r.out.size() - count.size()), count) << "write " << nth;
    const std::string dumped = r.out.substr(0, r.out.size() - count.size());
    EXPECT_LT(dumped.size(), whole.out.size() / 2) << "write " << nth;
    EXPECT_TRUE(whole.out.compare(0, dumped.size(), dumped) == 0)
        << "write " << nth << ": the " << dumped.size() << " bytes written are not the start of the dump";
  }
}

// Writes all the bytes to a descriptor; false when a write failed.
bool writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// A block of the gathered output that cannot be written ends the run with
// status 3 even when the console takes the count line: standard output is a
// non-blocking pipe, left full until a block's write has met EAGAIN, then
// drained before the last message of the packet (read from standard input)
// arrives.
TEST(PeekLongDump, ABlockLostOnAFullNonBlockingPipeIsTheExitStatus) {
  const LongDump d = longDump();
  const size_t lastMessage = d.packet.rfind(PacketBuilder().message().text(CT_FROM, "Ann@x#1:2/3").bytes());
  ASSERT_NE(lastMessage, std::string::npos);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull < 0 || dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(devNull, 2) < 0) _exit(126);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    execl(PAKPEEK_EXE, PAKPEEK_EXE, "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  ASSERT_TRUE(writeAll(in[1], d.packet.data(), lastMessage));
  // The dump fills the pipe (as far as its pages take whole writes, at the
  // size the program widened it to): then nothing more comes, as the
  // writer's next write meets EAGAIN at once.
  int queued = 0, before = -1;
  for (int still = 0, waited = 0; still < 10 && waited < 1000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ioctl(out[0], FIONREAD, &queued) != 0) break;
    still = queued == before && queued >= fcntl(out[0], F_GETPIPE_SZ) / 2 ? still + 1 : 0;
    before = queued;
  }
  EXPECT_GE(queued, fcntl(out[0], F_GETPIPE_SZ) / 2) << "the pipe never filled";
  std::string shown;
  char buffer[65536];
  while (ioctl(out[0], FIONREAD, &queued) == 0 && queued > 0) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_TRUE(writeAll(in[1], d.packet.data() + lastMessage, d.packet.size() - lastMessage));
  close(in[1]);
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  const int wstatus = waitForChild(pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), RC_WRITE_ERROR);
  EXPECT_LT(shown.size(), d.expected.size()) << "the whole dump arrived";
  const std::string count = countLine(400);
  EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), count.size())), count) << "the count line was written";
}

// What the program printed before a block of the dump (the bell of a kept
// header chunk) reaches standard output before the block: the bell is the
// first byte of a long dump, not somewhere inside it.
TEST(PeekLongDump, TheBellOfAKeptHeaderChunkComesFirst) {
  const LongDump d = longDump();
  const std::string kept = PacketBuilder().chunk(99, "k").bytes();
  const std::string packet = "\x03"s + kHeader + kept + d.packet.substr(1 + kHeader.size());
  PeekRun r = peek(packet);
  EXPECT_EQ(r.status, 0);
  const std::string header = kHeaderDump + "\n ** Chunk type #99  Length 1  Data:\nk";
  const std::string expected = "\a" + header + d.expected.substr(kHeaderDump.size());
  ASSERT_GT(expected.size(), 2 * kDumpBlockSize);
  EXPECT_EQ(r.out.find('\a'), 0u) << "the bell is at " << r.out.find('\a');
  EXPECT_TRUE(r.out == expected) << "first difference at "
                                 << std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end()).first -
                                        r.out.begin();
}

// ---------------------------------------------------------------------------
// pakpeekMain in-process, as fuzz targets and sweeps call it: every call is a
// run of its own, numbered from 1, and a failed write does not spill into the
// next call's status. Runs in a child so the test's own stdout is untouched.

// Runs pakpeekMain on the packet three times in a child: first with standard
// output on /dev/full, then twice into one file, which must hold the dump of
// a program run twice.
void expectIndependentRuns(const std::string& bytes) {
  TempDir dir;
  const std::string packet = dir.file("in.3bt");
  writeFile(packet, bytes);
  const RepeatedRuns runs = runThreeTimesInAChild(callPakpeek, {packet});
  ASSERT_TRUE(runs.finished);
  EXPECT_EQ(runs.failed, RC_WRITE_ERROR);
  EXPECT_EQ(runs.first, 0);
  EXPECT_EQ(runs.second, 0);
  PeekRun single = peek(bytes, {packet});
  EXPECT_EQ(single.status, 0);
  EXPECT_TRUE(runs.out == single.out + single.out)
      << "the file holds " << runs.out.size() << " bytes, not twice " << single.out.size();
}

TEST(PeekInProcess, RepeatedCallsAreIndependentRuns) { expectIndependentRuns("\x03"s + kHeader + kMessage + kMessage); }

// A long dump starts the writer thread in each call; it is ended before the
// call returns, and the next call starts its own.
TEST(PeekInProcess, RepeatedLongDumpsAreIndependentRuns) { expectIndependentRuns(longDump().packet); }

}  // namespace
