// The script modes' results where they are easy to get wrong: what --json
// writes for the characters that steer a terminal, and the --list rows.
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "tests/pakpeek/peek_support.h"

namespace {

using nlohmann::json;
using namespace std::string_literals;

// The lines of a --json run, each parsed.
std::vector<json> jsonLines(const std::string& out) {
  std::vector<json> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(json::parse(out.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

// DEL, the C1 controls (encoded as UTF-8, and a LATIN-1 byte), the
// bidirectional controls and U+2028/U+2029 are \u escapes in every JSON
// line, whatever the output is: the line stays one line for a reader that
// splits on Unicode line ends, and a terminal is sent no control.
TEST(PeekJsonText, SteeringCharactersAreEscapes) {
  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4");
  p.message().msgId(1).text(CT_SUBJECT,
                            "a\x7f"
                            "b\xc2\x9b"
                            "c\xe2\x80\xae"
                            "d\xe2\x81\xa6"
                            "e\xe2\x80\xa8"
                            "f\xe2\x80\xa9"
                            "g\xc3\xa9");
  p.message()
      .msgId(2)
      .text(CT_SUBJECT, "x\x9by\xe9")
      .text(CT_TEXT,
            "\x01"
            "CHRS: LATIN-1 2\rz\x85\r");
  // An overlong ESC is no character in UTF-8 text: three U+FFFD, no ESC.
  p.message()
      .msgId(3)
      .text(CT_SUBJECT, "\xc3\xa9\xe0\x80\x9b")
      .text(CT_TEXT,
            "\x01"
            "CHRS: UTF-8 4\r");
  const PeekRun r = peek(p.bytes(), {"--json", "in.3bt"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"subject\":\"\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find(R"("subject":"a\u007fb\u009bc\u202ed\u2066e\u2028f\u2029g)"
                       "\xc3\xa9\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("subject":"x\u009by)"
                       "\xc3\xa9\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"(z\u0085\r)"), std::string::npos) << r.out;
  const std::vector<json> lines = jsonLines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1]["subject"],
            "a\x7f"
            "b\xc2\x9b"
            "c\xe2\x80\xae"
            "d\xe2\x81\xa6"
            "e\xe2\x80\xa8"
            "f\xe2\x80\xa9"
            "g\xc3\xa9");
  // No byte of a C1 control or of the other steering characters is left
  // anywhere in the output.
  for (const char* raw : {"\xc2\x9b", "\xc2\x85", "\xe2\x80\xae", "\xe2\x80\xa8", "\x7f"})
    EXPECT_EQ(r.out.find(raw), std::string::npos) << raw;
}

// The text is the text chunks' bytes whole: a NUL is \u0000 and what
// follows it stays, so that the text with its NULs left out is the text
// pakdown writes; each text chunk also has its data.
TEST(PeekJsonText, TextChunksWholeWithTheirData) {
  TempDir dir;
  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4");
  p.message().text(CT_FROM, "Ann@net#1:2/3").text(CT_TO, "Bob@net#1:2/4").msgId(1);
  p.text(CT_TEXT, "one\0two\r"s).text(CT_TEXT, "three\r\0"s);
  writeFile(dir.file("in.3bt"), p.bytes());
  RunOptions options;
  options.cwd = dir.path();
  const RunResult peeked = runProgram(PAKPEEK_EXE, {"--json", "in.3bt"}, options);
  ASSERT_EQ(peeked.status, 0) << peeked.err;
  const std::vector<json> lines = jsonLines(peeked.out);
  ASSERT_EQ(lines.size(), 3u);
  const json& message = lines[1];
  EXPECT_EQ(message["text"], "one\0two\rthree\r\0"s);
  EXPECT_NE(peeked.out.find(R"("text":"one\u0000two\rthree\r\u0000")"), std::string::npos) << peeked.out;
  ASSERT_EQ(message["chunks"].size(), 2u);
  EXPECT_EQ(message["chunks"][0]["data"], "b25lAHR3bw0=");  // "one\0two\r"
  EXPECT_EQ(message["chunks"][1]["data"], "dGhyZWUNAA==");  // "three\r\0"

  const RunResult converted = runProgram(PAKDOWN_EXE, {"in.3bt", "out.pkt", "net#1:2/4"}, options);
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::string written = readFile(dir.file("out.pkt"));
  std::string text = message["text"];
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  EXPECT_EQ(text, "onetwo\rthree\r");
  EXPECT_NE(written.find(text), std::string::npos);
}

// --list rows (the header line left out) of a netmail packet whose
// messages are made by `add`, into a pipe.
std::vector<std::string> listRows(const std::function<void(PacketBuilder&)>& add) {
  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4");
  add(p);
  const PeekRun r = peek(p.bytes(), {"--list", "in.3bt"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> rows;
  for (size_t at = r.out.find('\n') + 1; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    rows.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return rows;
}

// The column `n` (from 0) of a row.
std::string column(const std::string& row, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) at = row.find('\t', at) + 1;
  return row.substr(at, row.find('\t', at) - at);
}

// The date column: ISO 8601 with the zone, UTC as +00:00; a date that cannot
// be (no such month, day, hour or zone) is left empty, as no date is.
TEST(PeekListRows, DatesAndZones) {
  struct Case {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    int16_t zone;
    const char* shown;
  };
  const Case cases[] = {
      {2024, 3, 7, 9, 5, 0, 0, "2024-03-07T09:05:00+00:00"},
      {2024, 3, 7, 9, 5, 0, 60, "2024-03-07T09:05:00+01:00"},
      {2024, 3, 7, 9, 5, 0, -570, "2024-03-07T09:05:00-09:30"},
      {2024, 12, 31, 23, 59, 60, 840, "2024-12-31T23:59:60+14:00"},
      {2024, 2, 29, 0, 0, 0, kNoTimeZone, "2024-02-29T00:00:00"},
      {2024, 0, 23, 9, 5, 0, 32767, ""},
      {2024, 13, 1, 0, 0, 0, 0, ""},
      {2024, 4, 31, 0, 0, 0, 0, ""},
      {2023, 2, 29, 0, 0, 0, 0, ""},
      {2024, 1, 0, 0, 0, 0, 0, ""},
      {2024, 1, 1, 24, 0, 0, 0, ""},
      {2024, 1, 1, 0, 60, 0, 0, ""},
      {2024, 1, 1, 0, 0, 61, 0, ""},
      {2024, 1, 1, 0, 0, 0, 1440, ""},
      {2024, 1, 1, 0, 0, 0, -1440, ""},
      {10000, 1, 1, 0, 0, 0, 0, ""},
  };
  const std::vector<std::string> rows = listRows([&](PacketBuilder& p) {
    for (const Case& c : cases)
      p.message().text(CT_TO, "B@net#1:2/4").msgId(1).date(c.year, c.month, c.day, c.hour, c.minute, c.second, c.zone);
  });
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(column(rows[i], 2), cases[i].shown) << "case " << i;
}

// The addressee column: the name, with the address for netmail where it has
// one; a netmail to no one is empty, never "All", which is echomail's to no
// one by name. A domain's TAB or LF is a space, as in every
// other field, so that each message keeps to its line.
TEST(PeekListRows, PartiesAndDomains) {
  const std::vector<std::string> rows = listRows([](PacketBuilder& p) {
    p.message().text(CT_FROM, "Ann@net#1:2/3").text(CT_TO, "Bob@net#1:2/4").msgId(1);
    p.message().text(CT_FROM, "Ann@net#1:2/3").text(CT_TO, "Bob@").msgId(2);
    p.message().text(CT_FROM, "Ann@net#1:2/3").msgId(3);
    p.message().text(CT_FROM, "Ann@net#1:2/3").text(CT_AREA, "AN.AREA").msgId(4);
    p.message().text(CT_FROM, "Ann@d\tx\ny#1:2/3").text(CT_TO, "Bob@e\rz#1:2/4").msgId(5);
  });
  ASSERT_EQ(rows.size(), 5u);
  const std::pair<std::string, std::string> parties[] = {
      {"Ann (net#1:2/3.0)", "Bob (net#1:2/4.0)"},
      {"Ann (net#1:2/3.0)", "Bob"},
      {"Ann (net#1:2/3.0)", ""},
      {"Ann (net#1:2/3.0)", "All"},
      {"Ann (d x y#1:2/3.0)", "Bob (e z#1:2/4.0)"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), '\t'), 7) << rows[i];
    EXPECT_EQ(column(rows[i], 3), parties[i].first) << i;
    EXPECT_EQ(column(rows[i], 4), parties[i].second) << i;
  }
  EXPECT_EQ(column(rows[3], 5), "AN.AREA");
  EXPECT_EQ(column(rows[2], 5), "netmail");
}

// A packet whose every mode writes more than a stdio buffer: thousands of
// messages, each without a date (a finding for --check).
std::string manyMessages() {
  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4");
  for (int i = 0; i < 4000; ++i)
    p.message().text(CT_FROM, "Ann@net#1:2/3").text(CT_TO, "Bob@net#1:2/4").msgId(1).text(CT_TEXT, "text\r");
  return p.bytes();
}

// Standard output on a full disk fails every mode with status 3 and the
// one line on standard error, never 0: more than a stdio buffer is written,
// so the failure is met while the run goes on, not only at its last flush.
TEST(PeekConsole, FullDeviceFailsEveryMode) {
  const std::string packet = manyMessages();
  for (const char* mode : {"--json", "--list", "--check", "--escape=never"}) {
    SCOPED_TRACE(mode);
    EXPECT_GT(peek(packet, {mode, "in.3bt"}).out.size(), 100000u);
    RunOptions full;
    full.stdoutToFullDevice = true;
    const PeekRun r = peek(packet, {mode, "in.3bt"}, full);
    EXPECT_EQ(r.status, RC_WRITE_ERROR);
    EXPECT_EQ(r.err, "pakpeek: write error on standard output\n");
  }
}

// --check -q prints nothing, and so needs no standard output: closed, it
// still gives a good packet 0 and a bad one its status (the gate of the
// README files neither wrongly).
TEST(PeekConsole, QuietCheckNeedsNoStandardOutput) {
  RunOptions closed;
  closed.stdoutClosed = true;
  const PeekRun good = peek(manyMessages(), {"-c", "-q", "in.3bt"}, closed);
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  const std::string packet = manyMessages();
  const PeekRun cut = peek(packet.substr(0, packet.size() - 3), {"-c", "-q", "in.3bt"}, closed);
  EXPECT_EQ(cut.status, RC_READ_ERROR);
  // Without -q the findings reach nobody: that is a write error.
  EXPECT_EQ(peek(manyMessages(), {"-c", "in.3bt"}, closed).status, RC_WRITE_ERROR);
}

}  // namespace
