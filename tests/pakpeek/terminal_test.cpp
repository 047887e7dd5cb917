// The dump on a terminal (a pseudo-terminal here, under C.UTF-8 and under
// C): text from the packet is recoded into the locale's set and only
// characters reach the terminal, everything that would steer it shown as
// "[XX]"; in a pipe the dump is left byte for byte as it is. --escape forces
// the escaped form or none; here through the option, in-process.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pakpeek/charset.h"
#include "pakpeek/escape_mode.h"
#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"

namespace {

using namespace std::string_literals;

// The locales of the terminal runs: UTF-8, and the C locale's ASCII.
struct TerminalLocale {
  const char* name;
  bool utf8;
};
const TerminalLocale kLocales[] = {{"C.UTF-8", true}, {"C", false}};

// Runs pakpeek with `args` (the packet is in.3bt) under LC_ALL=`locale`,
// its standard output on a pseudo-terminal in raw mode, so that the bytes
// read from the other side are exactly the ones written. Status -2 when no
// pseudo-terminal could be had.
PeekRun peekOnTerminal(const std::string& packet, const char* locale = "C.UTF-8",
                       std::vector<std::string> args = {"in.3bt"}) {
  TempDir dir;
  writeFile(dir.file("in.3bt"), packet);
  RunOptions options;
  options.cwd = dir.path();
  options.locale = locale;
  const RunResult r = runOnTerminal(PAKPEEK_EXE, args, options);
  if (r.status == -2) return {-2, ""};
  EXPECT_EQ(r.err, "");
  return {r.status, maskErrno(r.out)};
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

// What a terminal may be sent (firstTerminalUnsafeByte): no C0 control but
// TAB, LF, CR before LF and the program's own BEL, and no DEL; and no C1
// control, raw or UTF-8-encoded. In a UTF-8 locale the dump is valid UTF-8
// with no character from U+0080 to U+009F, no bidirectional control (U+202A
// to U+202E, U+2066 to U+2069) and no U+2028 or U+2029; in the C locale no
// byte from 0x80 up reaches the terminal at all.
void expectTerminalSafe(const std::string& out, bool utf8) {
  const size_t i = firstTerminalUnsafeByte(out);
  ASSERT_EQ(i, std::string::npos) << "byte " << static_cast<int>(static_cast<unsigned char>(out[i])) << " at " << i;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data());
  for (size_t at = 0; at < out.size();) {
    const size_t start = at;
    if (!utf8) {
      ASSERT_LT(bytes[at++], 0x80) << "at " << start;
      continue;
    }
    const int32_t c = decodeCharacter(CHARSET_UTF8, bytes, out.size(), &at);
    ASSERT_GE(c, 0) << "no UTF-8 at " << start;
    ASSERT_FALSE(c >= 0x80 && c <= 0x9F) << "C1 control at " << start;
    ASSERT_FALSE(c >= 0x202A && c <= 0x202E) << "bidirectional control at " << start;
    ASSERT_FALSE(c >= 0x2066 && c <= 0x2069) << "bidirectional isolate at " << start;
    ASSERT_FALSE(c == 0x2028 || c == 0x2029) << "Unicode line end at " << start;
  }
}

// A string with every byte from 0x80 up as its escape: what the C locale's
// terminal gets of text that is all characters.
std::string asciiForm(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      out += {'[', kHex[b >> 4], kHex[b & 0xF], ']'};
  }
  return out;
}

// One hostile content, as it is and as a terminal gets it in a field and in
// message text: escaped without recoding under C.UTF-8 (--escape=always into
// a pipe: the controls, every byte 0x80 to 0x9F that begins no UTF-8
// character and the UTF-8 forms of the steering characters), and recoded on
// a terminal under C.UTF-8 and under C, where that differs (an empty string:
// the same as escaped).
struct HostileCase {
  const char* name;
  std::string raw;
  std::string field;  ///< in a name, subject, area, product or reply text
  std::string text;   ///< in message text (CT_TEXT)
  std::string utf8Field = {}, utf8Text = {};
  std::string asciiField = {}, asciiText = {};
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// Forty Cyrillic letters in UTF-8.
const std::string kLongCyrillic = [] {
  std::string letters;
  for (int i = 0; i < 20; ++i) letters += "\xd0\x96\xd0\xb6";
  return letters;
}();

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
    {"ControlsAndDel", "\x01\x08\x0B\x0C\x0E\x1A\x1F\x7F", "[01][08][0B][0C][0E][1A][1F][7F]",
     "[01][08][0B][0C][0E][1A][1F][7F]"},
    // Letters of the code pages of the mail, and TAB: not UTF-8, so CP437.
    {"LettersAndTab", "\x80\x8E\x99\x9B\xE4\xFF\tx", "[80][8E][99][9B]\xE4\xFF\tx", "[80][8E][99][9B]\xE4\xFF\tx",
     "ÇÄÖ¢Σ\u00A0\tx", "ÇÄÖ¢Σ\u00A0\tx", "[80][8E][99][9B][E4][FF]\tx", "[80][8E][99][9B][E4][FF]\tx"},
    // C1 controls as raw bytes (in octal, where a digit follows: \233 is
    // 0x9B): CSI erasing a line, OSC setting the title, ST, CSI turning the
    // text red. In CP437 they are letters.
    {"C1Bytes", "\2332K\2350;t\234\23331m", "[9B]2K[9D]0;t[9C][9B]31m", "[9B]2K[9D]0;t[9C][9B]31m", "¢2K¥0;t£¢31m",
     "¢2K¥0;t£¢31m", "[9B]2K[9D]0;t[9C][9B]31m", "[9B]2K[9D]0;t[9C][9B]31m"},
    // The same controls encoded as UTF-8 (so the text is taken as UTF-8): no
    // characters, in either locale.
    {"C1EncodedAsUtf8", "\302\2332K\302\2350;t\302\234", "[C2][9B]2K[C2][9D]0;t[C2][9C]",
     "[C2][9B]2K[C2][9D]0;t[C2][9C]", "[C2][9B]2K[C2][9D]0;t[C2][9C]", "[C2][9B]2K[C2][9D]0;t[C2][9C]",
     "[C2][9B]2K[C2][9D]0;t[C2][9C]", "[C2][9B]2K[C2][9D]0;t[C2][9C]"},
    // An unterminated OSC would swallow everything after it.
    {"UnterminatedOsc", "x\2350;", "x[9D]0;", "x[9D]0;", "x¥0;", "x¥0;", "x[9D]0;", "x[9D]0;"},
    // A right-to-left override shows the rest of the line reversed (a name
    // that reads as another), an isolate likewise; U+2028 and U+2029 end a
    // line for many readers. As UTF-8 they make the text UTF-8: escaped in
    // both locales, with or without recoding.
    // Long runs of letters around the override, so that the fast walks over
    // 16 bytes at a time meet it.
    {"BidiInsideLongRuns", kLongCyrillic + "\u202E" + kLongCyrillic, kLongCyrillic + "[E2][80][AE]" + kLongCyrillic,
     kLongCyrillic + "[E2][80][AE]" + kLongCyrillic, "", "",
     asciiForm(kLongCyrillic) + "[E2][80][AE]" + asciiForm(kLongCyrillic),
     asciiForm(kLongCyrillic) + "[E2][80][AE]" + asciiForm(kLongCyrillic)},
    {"BidiAndUnicodeLineEnds", "a\u202Eb\u2066c\u2028d\u2029e\u202Af\u2069",
     "a[E2][80][AE]b[E2][81][A6]c[E2][80][A8]d[E2][80][A9]e[E2][80][AA]f[E2][81][A9]",
     "a[E2][80][AE]b[E2][81][A6]c[E2][80][A8]d[E2][80][A9]e[E2][80][AA]f[E2][81][A9]"},
    {"Utf8Letters", "Grüße ☺", "Grüße ☺", "Grüße ☺", "", "", "Gr[C3][BC][C3][9F]e [E2][98][BA]",
     "Gr[C3][BC][C3][9F]e [E2][98][BA]"},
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

TEST_P(HostileFields, OnTerminalAndInPipe) {
  const HostileCase& c = GetParam();
  const std::string packet = hostilePacket(c.raw);
  const PeekRun pipe = peek(packet);
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.out, hostileDump(c.raw, c.raw, crlf(c.raw), "\x1b[2J") + countLine(1));

  for (const TerminalLocale& locale : kLocales) {
    SCOPED_TRACE(locale.name);
    const PeekRun terminal = peekOnTerminal(packet, locale.name);
    if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
    const std::string& field = locale.utf8 ? c.utf8Field : c.asciiField;
    const std::string& text = locale.utf8 ? c.utf8Text : c.asciiText;
    EXPECT_EQ(terminal.status, 0);
    EXPECT_EQ(
        terminal.out,
        hostileDump(c.raw, field.empty() ? c.field : field, text.empty() ? c.text : text, "[1B][2J") + countLine(1));
    expectTerminalSafe(terminal.out, locale.utf8);
  }

  // --escape=always escapes in a pipe what the terminal of the locale gets
  // without recoding, --escape=never writes the pipe's dump; without a
  // terminal, auto is the pipe's.
  RunOptions utf8;
  utf8.locale = "C.UTF-8";
  const PeekRun always = peek(packet, {"--escape=always", "in.3bt"}, utf8);
  EXPECT_EQ(always.out, hostileDump(c.raw, c.field, c.text, "[1B][2J") + countLine(1));
  for (const TerminalLocale& locale : kLocales) {
    RunOptions options;
    options.locale = locale.name;
    const PeekRun terminal = peekOnTerminal(packet, locale.name, {"--recode=never", "in.3bt"});
    EXPECT_EQ(peek(packet, {"--escape=always", "in.3bt"}, options).out, terminal.out) << locale.name;
    EXPECT_EQ(firstTerminalUnsafeByte(terminal.out), std::string::npos) << locale.name;
  }
  EXPECT_EQ(dumpInProcess(packet, ESCAPE_NEVER), pipe.out);
  EXPECT_EQ(dumpInProcess(packet, ESCAPE_AUTO), pipe.out);
}

INSTANTIATE_TEST_SUITE_P(Peek, HostileFields, testing::ValuesIn(kHostileCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The header's kept chunks ring the bell once each into a pipe, but once a
// packet where the dump is escaped for a terminal: the bell is a control
// byte that the packet sets off.
TEST(TerminalDump, OneBellAPacketWhenEscaped) {
  PacketBuilder p;
  netmailHeader(p);
  for (int i = 0; i < 500; ++i) p.chunk(99, "x");
  p.message().msgId(1);
  const std::string packet = p.bytes();
  auto bells = [](const std::string& out) { return std::count(out.begin(), out.end(), '\a'); };
  EXPECT_EQ(bells(peek(packet).out), 500);
  EXPECT_EQ(bells(peek(packet, {"--escape=always", "in.3bt"}).out), 1);
  const PeekRun terminal = peekOnTerminal(packet);
  if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(bells(terminal.out), 1);
  // Recoding escapes the controls too; with neither, the terminal gets the
  // pipe's dump.
  EXPECT_EQ(bells(peekOnTerminal(packet, "C.UTF-8", {"--escape=never", "--recode=always", "in.3bt"}).out), 1);
  EXPECT_EQ(bells(peekOnTerminal(packet, "C.UTF-8", {"--escape=never", "--recode=never", "in.3bt"}).out), 500);
}

// Byte mode already escapes every control byte, and a long text with
// controls throughout crosses blocks of the gathered output: the terminal's
// dump is the pipe's with each control of the text as its escape.
TEST(TerminalDump, LongTextAndByteModeChunks) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += i % 7 == 0 ? '\x1b' : i % 11 == 0 ? '\r' : static_cast<char>('a' + i % 26);
  PacketBuilder p;
  netmailHeader(p);
  for (int m = 0; m < 40; ++m) p.message().msgId(1).text(CT_TEXT, text).chunk(99, "\x1b[2J\x7f\r\x9b\xc2\x9b");
  const std::string packet = p.bytes();
  const PeekRun pipe = peek(packet);
  ASSERT_EQ(pipe.status, 0);
  std::string expected;
  for (char c : pipe.out) expected += c == '\x1b' ? "[1B]"s : std::string(1, c);
  for (const TerminalLocale& locale : kLocales) {
    SCOPED_TRACE(locale.name);
    const PeekRun terminal = peekOnTerminal(packet, locale.name);
    if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
    ASSERT_EQ(terminal.status, 0);
    EXPECT_EQ(terminal.out, expected);
    expectTerminalSafe(terminal.out, locale.utf8);
  }
  EXPECT_NE(pipe.out.find("[1B][2J[7F][0D][9B][C2][9B]"), std::string::npos);
}

// Without recoding, on a terminal, the bytes stay as they are but for the
// controls: in the C locale the bytes 0x80 to 0x9F are controls as well, in
// a UTF-8 locale a C1 control encoded as UTF-8 is, and a byte 0x80 to 0x9F
// that begins no character.
TEST(TerminalDump, NeverRecodeEscapesC1WhereTheyAreControls) {
  const std::string raw = "\2332K \302\23331m \344\x1B";
  const std::string packet = hostilePacket(raw);
  struct Case {
    const char* locale;
    std::string shown;
  };
  const Case cases[] = {{"C.UTF-8", "[9B]2K [C2][9B]31m \344[1B]"}, {"C", "[9B]2K \302[9B]31m \344[1B]"}};
  for (const Case& c : cases) {
    const PeekRun terminal = peekOnTerminal(packet, c.locale, {"--recode=never", "in.3bt"});
    if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
    EXPECT_EQ(terminal.out, hostileDump(raw, c.shown, c.shown, "[1B][2J") + countLine(1)) << c.locale;
    EXPECT_EQ(firstTerminalUnsafeByte(terminal.out), std::string::npos);
  }
  // --escape=never as well: the bytes as they stand.
  const PeekRun asIs = peekOnTerminal(packet, "C", {"--recode=never", "--escape=never", "in.3bt"});
  EXPECT_EQ(asIs.out, peek(packet).out);
}

// An 8-bit locale encodes some characters at 0x80 to 0x9F, which a terminal
// of it takes as C1 controls: CP1251 has U+203A at 0x9B (CSI) and U+0402 at
// 0x80. Recoded for it, such characters are escapes, while the letters it
// has above 0x9F are its bytes. The locale is made with localedef in the
// test's scratch folder.
TEST(TerminalDump, EightBitLocaleKeepsItsC1BytesFromTheTerminal) {
  TempDir dir;
  const std::string made = dir.file("locales");
  const std::string command =
      "mkdir -p '" + made + "' && localedef -i ru_RU -f CP1251 '" + made + "/ru_RU.CP1251' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot make ru_RU.CP1251 here";
  PacketBuilder p;
  netmailHeader(p);
  p.message().msgId(1).text(CT_SUBJECT, "\xd0\x96\xe2\x80\xba\xd0\x82x").text(CT_TEXT, "\xd0\x96\xe2\x80\xba\r");
  writeFile(dir.file("in.3bt"), p.bytes());
  RunOptions options;
  options.cwd = dir.path();
  options.locale = "ru_RU.CP1251";
  options.localePath = made;
  const RunResult r = runOnTerminal(PAKPEEK_EXE, {"in.3bt"}, options);
  if (r.status == -2) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(r.status, 0);
  // Zhe is 0xC6 in CP1251; the single guillemet and Dje are no bytes of it.
  EXPECT_NE(r.out.find("Subj: \xc6[E2][80][BA][D0][82]x\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\xc6[E2][80][BA]\r\n"), std::string::npos) << r.out;
  for (const char c : r.out) EXPECT_FALSE(static_cast<uint8_t>(c) >= 0x80 && static_cast<uint8_t>(c) <= 0x9F);
}

// ---------------------------------------------------------------------------
// The right characters

// Sample text of a set, as its bytes and as the characters they are.
struct SetCase {
  const char* name;
  const char* set;  ///< its name in a CHRS line and for --charset
  std::string bytes;
  std::string utf8;  ///< what a UTF-8 terminal shows
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

const SetCase kSetCases[] = {
    {"Cp437BoxAndAccents", "CP437", "\xC9\xCD\xBB \x84\x94\x81\xE1 \xB0\xDB", "╔═╗ äöüß ░█"},
    {"Cp866Cyrillic", "CP866", "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0!", "Привет, мир!"},
    {"Koi8rCyrillic", "KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2!", "Привет, мир!"},
    {"Latin1WithC1", "LATIN-1", "\304pfel \374ber \251 \2332K", "Äpfel über © [9B]2K"},
    {"Utf8WithInvalidByte", "UTF-8", "Gr\303\274\303\237e \377 \342\202!", "Grüße [FF] [E2][82]!"},
};

class RightCharacters : public testing::TestWithParam<SetCase> {};

// The sample in the subject and in the text of a message, its set declared
// by a CHRS line or named by --charset: on a UTF-8 terminal the characters,
// on an ASCII one every byte from 0x80 up escaped.
TEST_P(RightCharacters, ByChrsOrCharset) {
  const SetCase& c = GetParam();
  const std::string chrs =
      "\x01"
      "CHRS: "s +
      c.set + " 2\r";
  for (const bool declared : {true, false}) {
    PacketBuilder p;
    netmailHeader(p)
        .message()
        .text(CT_FROM, "Ann@net#1:2/3")
        .text(CT_SUBJECT, c.bytes)
        .msgId(1)
        .text(CT_TEXT, (declared ? chrs : "") + c.bytes + "\r");
    std::vector<std::string> args = {"in.3bt"};
    if (!declared) args.insert(args.begin(), "--charset="s + c.set);
    for (const TerminalLocale& locale : kLocales) {
      SCOPED_TRACE(std::string(locale.name) + (declared ? " CHRS" : " --charset"));
      const PeekRun terminal = peekOnTerminal(p.bytes(), locale.name, args);
      if (terminal.status == -2) GTEST_SKIP() << "no pseudo-terminal";
      const std::string shown = locale.utf8 ? c.utf8 : asciiForm(c.bytes);
      const std::string kludge = declared ? "[01]CHRS: "s + c.set + " 2\r\n" : "";
      EXPECT_NE(terminal.out.find("\nSubj: " + shown + "\n"), std::string::npos) << terminal.out;
      EXPECT_NE(terminal.out.find("  Data:\n" + kludge + shown + "\r\n"), std::string::npos) << terminal.out;
      expectTerminalSafe(terminal.out, locale.utf8);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peek, RightCharacters, testing::ValuesIn(kSetCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A run with --recode=always into a pipe, under C.UTF-8.
PeekRun peekRecoded(const std::string& packet, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "--recode=always");
  args.push_back("in.3bt");
  RunOptions options;
  options.locale = "C.UTF-8";
  return peek(packet, args, options);
}

// The blocks of the messages of a dump, in order.
std::vector<std::string> messageBlocks(const std::string& out) {
  std::vector<std::string> blocks;
  static const std::string kStart = "\n\n ** Message #";
  for (size_t at = out.find(kStart); at != std::string::npos;) {
    const size_t next = out.find(kStart, at + 1);
    blocks.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return blocks;
}

// Each message is read in its own set: the one its CHRS, CHARSET or CODEPAGE
// line names (also after other kludges), else the one --charset names, else
// UTF-8 where it is valid UTF-8, else CP437. Undeclared UTF-8 and CP437
// stand side by side in one packet.
TEST(RightCharacters, SetOfEachMessage) {
  const std::string cp866 = "\x8F\xE0\xA8\xA2\xA5\xE2", koi8r = "\xF0\xD2\xC9\xD7\xC5\xD4", utf8 = "Привет";
  const std::string cp437 = "\x84\x94\x81";
  struct Case {
    const char* name;
    std::string kludges;
    std::string bytes;
    std::string shown;       ///< without --charset
    std::string shownNamed;  ///< with --charset=CP866
  };
  const Case cases[] = {
      {"Chrs",
       "\x01"
       "CHRS: CP866 2\r",
       cp866, "Привет", "Привет"},
      {"Charset",
       "\x01"
       "CHARSET: KOI8-R\r",
       koi8r, "Привет", "Привет"},
      {"Codepage",
       "\x01"
       "CODEPAGE: 866\r",
       cp866, "Привет", "Привет"},
      {"ChrsAfterOtherKludges",
       "\x01MSGID: 1:2/3 1\r\x01PID: x 1\r\x01"
       "CHRS: KOI8-R 2\r",
       koi8r, "Привет", "Привет"},
      {"UnknownNameUtf8",
       "\x01"
       "CHRS: EBCDIC 2\r",
       utf8, "Привет", "╨Я╤А╨╕╨▓╨╡╤В"},
      {"UnknownNameCp437",
       "\x01"
       "CHRS: EBCDIC 2\r",
       cp437, "äöü", "ДФБ"},
      {"UndeclaredUtf8", "", utf8, "Привет", "╨Я╤А╨╕╨▓╨╡╤В"},
      {"UndeclaredCp437", "", cp437, "äöü", "ДФБ"},
      {"UndeclaredCp866", "", cp866, "Åα¿óÑΓ", "Привет"},
  };
  PacketBuilder p;
  netmailHeader(p);
  for (const Case& c : cases)
    p.message()
        .text(CT_FROM, "Ann@net#1:2/3")
        .text(CT_SUBJECT, c.bytes)
        .msgId(1)
        .text(CT_TEXT, c.kludges + c.bytes + "\r");
  for (const bool named : {false, true}) {
    const PeekRun run =
        peekRecoded(p.bytes(), named ? std::vector<std::string>{"--charset=CP866"} : std::vector<std::string>{});
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> blocks = messageBlocks(run.out);
    ASSERT_EQ(blocks.size(), std::size(cases));
    for (size_t i = 0; i < blocks.size(); ++i) {
      const std::string& shown = named ? cases[i].shownNamed : cases[i].shown;
      EXPECT_NE(blocks[i].find("\nSubj: " + shown + "\n"), std::string::npos) << cases[i].name << blocks[i];
      EXPECT_NE(blocks[i].find(shown + "\r\n"), std::string::npos) << cases[i].name << blocks[i];
    }
  }
}

// The packet's own fields follow --charset or their own guess, not the set
// a message declares: the header's area in a message block as well.
TEST(RightCharacters, PacketFieldsInThePacketsSet) {
  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_PRODUCT, "Привет").text(CT_AREA, "ÄREA");
  p.message()
      .text(CT_FROM, "\x8F\xE0\xA8\xA2\xA5\xE2@net#1:2/3")
      .msgId(1)
      .text(CT_TEXT,
            "\x01"
            "CHRS: CP866 2\r");
  const PeekRun guessed = peekRecoded(p.bytes());
  EXPECT_NE(guessed.out.find("Area: ÄREA\nTo:   (Broadcast mail)\nProduct: Привет\n"), std::string::npos)
      << guessed.out;
  EXPECT_NE(guessed.out.find("\nFrom: Привет (net#1:2/3.0)\nTo:   All\n"), std::string::npos) << guessed.out;
  EXPECT_NE(guessed.out.find("\nArea: ÄREA\n"), std::string::npos) << guessed.out;
  const PeekRun named = peekRecoded(p.bytes(), {"--charset=CP437"});
  EXPECT_NE(named.out.find("Area: ├äREA\n"), std::string::npos) << named.out;
  EXPECT_NE(named.out.find("\nFrom: Привет (net#1:2/3.0)\n"), std::string::npos) << named.out;
  EXPECT_NE(named.out.find("\nArea: ├äREA\n"), std::string::npos) << named.out;
  // Into a pipe without --recode, all as it stands.
  EXPECT_NE(peek(p.bytes()).out.find("\nFrom: \x8F\xE0\xA8\xA2\xA5\xE2 (net#1:2/3.0)\n"), std::string::npos);
}

}  // namespace
