// The terminal-safe dump: text from the packet that would steer a terminal
// is shown as "[XX]" when standard output is a terminal (a pseudo-terminal
// here), and left byte for byte as it is in a pipe. --escape forces either
// form; here through the option, in-process.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "pakpeek/escape_mode.h"
#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"

namespace {

using namespace std::string_literals;

// Runs pakpeek on the packet with its standard output on a pseudo-terminal
// in raw mode, so that the bytes read from the other side are exactly the
// ones written. Status -2 when no pseudo-terminal could be had.
PeekRun peekOnTerminal(const std::string& packet) {
  TempDir dir;
  writeFile(dir.file("in.3bt"), packet);
  struct termios raw;
  cfmakeraw(&raw);
  int master = -1, slave = -1, errPipe[2];
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return {-2, ""};
  if (pipe(errPipe) != 0) return {-2, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(slave, 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(126);
    close(master);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(PAKPEEK_EXE), const_cast<char*>("in.3bt"), nullptr};
    execv(PAKPEEK_EXE, argv);
    _exit(127);
  }
  close(slave);
  close(errPipe[1]);
  // The terminal ends (EIO) when the program has closed it.
  std::string out, err;
  const int wstatus = collectAndWait(pid, master, &out, errPipe[0], &err);
  EXPECT_EQ(err, "");
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, maskErrno(out)};
}

// A run of pakpeek in this process with --escape as `mode` names it, and
// standard output on a file; the packet line names "in.3bt" as the program
// runs do.
std::string dumpInProcess(const std::string& packet, EscapeMode mode) {
  TempDir dir;
  const std::string in = dir.file("in.3bt");
  writeFile(in, packet);
  StdoutCapture capture;
  const int status = callPakpeekEscaping(in, mode);
  std::string out = capture.text();
  EXPECT_EQ(status, RC_OK);
  for (size_t at; (at = out.find(in)) != std::string::npos;) out.replace(at, in.size(), "in.3bt");
  return out;
}

// What a terminal may be sent (firstTerminalUnsafeByte); the packet's own
// BELs are escaped, which the exact comparisons check.
void expectTerminalSafe(const std::string& out) {
  const size_t i = firstTerminalUnsafeByte(out);
  ASSERT_EQ(i, std::string::npos) << "byte " << static_cast<int>(static_cast<unsigned char>(out[i])) << " at " << i;
}

// One hostile content, as it is and as a terminal gets it in a field and in
// message text.
struct HostileCase {
  const char* name;
  std::string raw;
  std::string field;  ///< in a name, subject, area, product or reply text
  std::string text;   ///< in message text (CT_TEXT)
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kHostileCases[] = {
    {"TitleSet", "\x1b]0;pwned\x07", "[1B]]0;pwned[07]", "[1B]]0;pwned[07]"},
    {"ClearScreen", "\x1b[2J", "[1B][2J", "[1B][2J"},
    {"ClipboardWrite", "\x1b]52;c;Y3VybCBldmlsLmV4YW1wbGV8c2g=\x07", "[1B]]52;c;Y3VybCBldmlsLmV4YW1wbGV8c2g=[07]",
     "[1B]]52;c;Y3VybCBldmlsLmV4YW1wbGV8c2g=[07]"},
    {"HiddenLink", "\x1b]8;;http://evil/\x07here\x1b]8;;\x07", "[1B]]8;;http://evil/[07]here[1B]]8;;[07]",
     "[1B]]8;;http://evil/[07]here[1B]]8;;[07]"},
    // A field has no line end of its own: CR and LF there would overwrite or
    // forge a line. In message text the CR is a line end, with its break.
    {"ForgedLineByCR", "Ann\r\x1b[2KTo:   Boss", "Ann[0D][1B][2KTo:   Boss", "Ann\r\n[1B][2KTo:   Boss"},
    {"ForgedLineByLF", "Ann\nTo:   Boss", "Ann[0A]To:   Boss", "Ann\nTo:   Boss"},
    {"EveryOtherControlAndDel", "\x01\x08\x0B\x0C\x0E\x1A\x1F\x7F", "[01][08][0B][0C][0E][1A][1F][7F]",
     "[01][08][0B][0C][0E][1A][1F][7F]"},
    // Letters of the code pages of the mail, and TAB, stay.
    {"CodePageLettersAndTab", "\x80\x8E\x99\x9B\xE4\xFF\tx", "\x80\x8E\x99\x9B\xE4\xFF\tx",
     "\x80\x8E\x99\x9B\xE4\xFF\tx"},
};

// The same content in every field that comes from the packet, and in a
// domain of its own, in the header and in one echomail message.
std::string hostilePacket(const std::string& raw) {
  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4").text(CT_PRODUCT, raw).text(CT_TEXT, raw + "\rend");
  p.message()
      .text(CT_FROM, raw + "@\x1b[2J#1:2/3")
      .text(CT_TO, raw + "@net#1:2/4")
      .text(CT_SUBJECT, raw)
      .text(CT_AREA, raw)
      .msgId(0x2A)
      .reply(0x1234, raw)
      .text(CT_TEXT, raw + "\rend");
  return p.bytes();
}

// The dump of hostilePacket, with the forms the fields, the message text and
// the domain take.
std::string hostileDump(const std::string& raw, const std::string& field, const std::string& text,
                        const std::string& domain) {
  const std::string length = std::to_string(raw.size() + 4);
  return "\a\n\n ** Packet \"in.3bt\":\nFrom: net#1:2/3.0\nTo:  net#1:2/4.0\nProduct: " + field +
         "\n\n ** Chunk type #12  Length " + length + "  (Msg Text -- error in header?)  Data:\n" + text +
         "\r\nend\n\n ** Message #1:\n\nFrom: " + field + " (" + domain + "#1:2/3.0)\nTo:   " + field +
         "\nNo date; damaged msg\nSubj: " + field + "\nArea: " + field + "\nID:   0000002A\nRef:  " + field +
         " 00001234\n\n ** Chunk type #12  Length " + length + "  (Msg Text)  Data:\n" + text + "\r\nend";
}

std::string crlf(const std::string& raw) {
  std::string out;
  for (char c : raw) out += c == '\r' ? "\r\n"s : std::string(1, c);
  return out;
}

class HostileFields : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFields, EscapedOnTerminalUnchangedInPipe) {
  const HostileCase& c = GetParam();
  const std::string packet = hostilePacket(c.raw);
  const PeekRun terminal = peekOnTerminal(packet);
  if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
  const PeekRun pipe = peek(packet);

  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.out, hostileDump(c.raw, c.raw, crlf(c.raw), "\x1b[2J") + countLine(1));
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(terminal.out, hostileDump(c.raw, c.field, c.text, "[1B][2J") + countLine(1));
  expectTerminalSafe(terminal.out);

  // --escape=always gives the terminal's dump in a pipe, --escape=never the
  // pipe's on a terminal; without a terminal, auto is the pipe's.
  EXPECT_EQ(dumpInProcess(packet, ESCAPE_ALWAYS), terminal.out);
  EXPECT_EQ(dumpInProcess(packet, ESCAPE_NEVER), pipe.out);
  EXPECT_EQ(dumpInProcess(packet, ESCAPE_AUTO), pipe.out);
}

INSTANTIATE_TEST_SUITE_P(Peek, HostileFields, testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Byte mode already escapes every control byte, and a long text with
// controls throughout crosses blocks of the gathered output: the terminal's
// dump is the pipe's with each control of the text as its escape.
TEST(TerminalDump, LongTextAndByteModeChunks) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += i % 7 == 0 ? '\x1b' : i % 11 == 0 ? '\r' : static_cast<char>('a' + i % 26);
  PacketBuilder p;
  netmailHeader(p);
  for (int m = 0; m < 40; ++m) p.message().msgId(1).text(CT_TEXT, text).chunk(99, "\x1b[2J\x7f\r");
  const std::string packet = p.bytes();
  const PeekRun terminal = peekOnTerminal(packet);
  if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
  const PeekRun pipe = peek(packet);
  ASSERT_EQ(terminal.status, 0);
  ASSERT_EQ(pipe.status, 0);
  std::string expected;
  for (char c : pipe.out) expected += c == '\x1b' ? "[1B]"s : std::string(1, c);
  EXPECT_EQ(terminal.out, expected);
  expectTerminalSafe(terminal.out);
  EXPECT_NE(pipe.out.find("[1B][2J[7F][0D]"), std::string::npos);
}

}  // namespace
