// pakpeek on type 2 packets: the dump, --json and --list of a packet with
// every field against expected files, the table of damaged packets that
// --check judges, every cut of a packet, the forced formats, the file name
// column, and pakdown refusing a type 2 packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/file_faults.h"
#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"
#include "tests/support/type2_builder.h"

namespace {

using json = nlohmann::json;
using t2::Kind;

std::string packet(const t2::Header& h, const std::vector<t2::Message>& messages) {
  std::string p = t2::header(h);
  for (const auto& m : messages) p += t2::message(m);
  return p + t2::end();
}

void expectGolden(const std::string& name, const std::string& out) {
  const std::string path = std::string(PAKPEEK_GOLDEN_DIR) + "/" + name;
  if (std::getenv("PAK_UPDATE_GOLDEN")) writeFile(path, out);
  EXPECT_EQ(out, readFile(path)) << "expected file " << path;
}

// A 2+ packet from a point with a password, echomail with every kludge, a
// SEEN-BY and a PATH line, and netmail with INTL, FMPT and TOPT in CP866.
std::string everyFieldPacket() {
  t2::Header h;
  h.fromPoint = 1;
  h.password = "SECRET";
  t2::Message echo;
  echo.attributes = 0x0100;
  echo.cost = 3;
  echo.text =
      "AREA:PAK.TEST\r\x01MSGID: 2:250/10.1 1a2b3c4d\r\x01REPLY: 2:250/20 0badcafe\r\x01PID: tool 1\r"
      "\x01TID: tosser 2\r\x01TZUTC: 0100\r\x01X-ODD: other\rHello,\rall.\r--- \r * Origin: here (2:250/10.1)\r"
      "SEEN-BY: 250/10 20\r\x01PATH: 250/10\r";
  t2::Message net;
  net.toName = "\x88\xa2\xa0\xad";  // "Ivan" in CP866
  net.fromName = "Ann Example";
  net.subject = "\x8f\xe0\xa8\xa2\xa5\xe2";  // "Privet"
  net.date = "08 Mar 24  18:30:15";
  net.attributes = 1;
  net.text =
      "\x01INTL 2:5020/1 2:250/10\r\x01"
      "FMPT 1\r\x01TOPT 5\r\x01"
      "CHRS: CP866 2\r\x8f\xe0\xa8\xa2\xa5\xe2!\r";
  return packet(h, {echo, net});
}

TEST(PeekType2, EveryFieldPacketWhole) {
  const std::string p = everyFieldPacket();
  PeekRun r = peek(p, {"--escape=never", "in.3bt"});
  EXPECT_EQ(r.status, 0);
  expectGolden("type2_every.out", r.out);
  // The password is set, and never shown.
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);

  r = peek(p, {"--json", "in.3bt"});
  EXPECT_EQ(r.status, 0);
  expectGolden("type2_every.jsonl", r.out);
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);

  r = peek(p, {"--list", "in.3bt"});
  EXPECT_EQ(r.status, 0);
  expectGolden("type2_every.list", r.out);
}

// What --check finds: its status and the lines, one table of packets.
TEST(PeekType2, CheckOfDamagedPackets) {
  const std::string whole = packet({}, {t2::Message{}});
  const size_t end = whole.size() - 2;
  t2::Message longNames;
  longNames.fromName = std::string(56, 'F');
  longNames.toName = std::string(36, 'T');
  longNames.subject = std::string(72, 'S');
  t2::Message badDate;
  badDate.date = "Mon  4 Mar 24 10:11";
  t2::Message noDate;
  noDate.date = "";
  t2::Message control;
  control.subject = "a\x1b[2Jb";
  t2::Message chrs;
  chrs.text =
      "AREA:X\r\x01"
      "CHRS: NOSUCH 2\rHi\r";
  t2::Message intl;
  intl.text = "\x01INTL 2:250/20 3:250/10\rHi\r";
  t2::Header noCopy;  // read as plain type 2
  noCopy.capabilityCopy = 0;
  t2::Header zone0;
  zone0.fromZone = 0;
  t2::Header nowhere;
  nowhere.toZone = 0;
  nowhere.toNet = 0;
  nowhere.toNode = 0;
  std::string wrongType = whole;
  wrongType[58] = 2;
  wrongType[59] = 1;  // 0x0102: no packed message (and no type 2 packet for auto)
  std::string wrongSecond = packet({}, {t2::Message{}, t2::Message{}});
  wrongSecond[whole.size() - 2] = 7;
  const std::string noNul = whole.substr(0, whole.size() - 3);
  const std::string first = "warning: message 1 (offset 58): ";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string lines;
    std::vector<std::string> args = {};
  } cases[] = {
      {"whole", whole, 0, ""},
      {"trailing bytes", whole + "junk", 0,
       "warning: 4 bytes after the end of the packet at offset " + std::to_string(end) + "\n"},
      {"long names and subject", packet({}, {longNames}), 0,
       first + "from name of 56 bytes, past 35\n" + first + "to name of 36 bytes, past 35\n" + first +
           "subject of 72 bytes, past 71\n"},
      {"a date not in the form", packet({}, {badDate}), 0,
       first + "date field not in the form \"DD Mon YY  HH:MM:SS\"\n"},
      {"no date", packet({}, {noDate}), 0, first + "date field that is no date\n"},
      {"a control byte", packet({}, {control}), 0, first + "control byte in a name or the subject\n"},
      {"an unknown CHRS", packet({}, {chrs}), 0, first + "unknown CHRS name\n"},
      {"an INTL zone", packet({}, {intl}), 0, first + "INTL zones 2 and 3 disagree with the header's 2 and 2\n"},
      {"a capability word without its copy", packet(noCopy, {}), 0,
       "warning: header: capability word 0001 without its copy\n"},
      {"zone 0", packet(zone0, {}), 0, "warning: header: origin zone 0\n"},
      {"no destination", packet(nowhere, {}), 8,
       "warning: header: destination zone 0\nerror: header: Bad packet header (no destination address)\n"},
      {"a packed message of type 0x0102",
       wrongType,
       7,
       "error: offset 58 (message 1): Bad packed message (type 258)\n",
       {"--format=2"}},
      {"a second message of type 7", wrongSecond, 7,
       "error: offset " + std::to_string(end) + " (message 2): Bad packed message (type 7)\n"},
      {"no end mark", whole.substr(0, end), 2, "error: offset " + std::to_string(end) + " (message 2): Read error\n"},
      {"a text without its NUL", noNul, 2,
       "error: offset " + std::to_string(noNul.size()) + " (message 1): Read error\n"},
      {"not a type 2 packet",
       std::string(80, 'x'),
       6,
       "error: offset 0 (header): Not a type 2 packet\n",
       {"--format=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--check");
    args.push_back("in.3bt");
    const PeekRun r = peek(c.bytes, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.lines);
    args.insert(args.begin(), "-q");
    EXPECT_EQ(peek(c.bytes, args).out, "");
  }
}

// --check of a packet of some ten megabytes, which is read ahead while it is judged,
// with thousands of lines (more than one piece of the output): every line
// where the packet's own layout puts it, and its INTL zones as its text
// gives them. A text that runs across the blocks of the reading, and one
// left without its NUL at the end, are read whole.
TEST(PeekType2, CheckOfALargePacketFindsEveryMessage) {
  std::vector<t2::Message> messages;
  std::vector<size_t> starts;  // where each message lies
  std::string lines;
  size_t offset = 58;
  for (int i = 1; i <= 4000; ++i) {
    t2::Message m;
    const int to = 1 + i % 7, from = 1 + i % 5;
    m.text = "\x01INTL " + std::to_string(to) + ":250/20 " + std::to_string(from) + ":250/10\r" +
             std::string(static_cast<size_t>(i % 3 == 0     ? 8000
                                             : i % 500 == 0 ? 70000
                                                            : 200),
                         'x') +
             "\r";
    if (to != 2 || from != 2) {
      lines += "warning: message " + std::to_string(i) + " (offset " + std::to_string(offset) + "): INTL zones " +
               std::to_string(to) + " and " + std::to_string(from) + " disagree with the header's 2 and 2\n";
    }
    starts.push_back(offset);
    offset += t2::message(m).size();
    messages.push_back(m);
  }
  const std::string whole = packet({}, messages);
  ASSERT_GT(whole.size(), size_t{10} << 20);
  ASSERT_GT(lines.size(), size_t{4} << 16);
  PeekRun r = peek(whole, {"--check", "in.3bt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == lines) << r.out.size() << " bytes against " << lines.size();
  // Cut inside the last text: cut short there, the lines of the messages
  // before it kept.
  const std::string cut = whole.substr(0, whole.size() - 100);
  r = peek(cut, {"--check", "in.3bt"});
  EXPECT_EQ(r.status, 2);
  const std::string before = lines.substr(0, lines.rfind("warning: message 4000 "));
  const std::string expected = before + "error: offset " + std::to_string(cut.size()) + " (message 4000): Read error\n";
  EXPECT_TRUE(r.out == expected) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  // A bad spot of the disk in a message's text, deep in the packet: a read
  // error at the spot, in that message, the lines before it kept.
  const size_t spot = whole.size() - 1234567;
  const size_t in = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), spot) - starts.begin());
  const size_t cutAt = lines.find("warning: message " + std::to_string(in) + " ");
  const std::string kept = lines.substr(0, cutAt == std::string::npos ? lines.size() : cutAt);
  TempDir dir;
  writeFile(dir.file("in.pkt"), whole);
  fileResetFaults();
  fileCountCalls(false);
  fileBadSpotAt(static_cast<long>(spot));
  const InProcessRun bad = runInProcess(callPakpeek, {"--check", dir.file("in.pkt")});
  fileResetFaults();
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.out == kept + "error: offset " + std::to_string(spot) + " (message " + std::to_string(in) +
                             "): Read error (errno = 5)\n")
      << bad.out.substr(bad.out.size() > 200 ? bad.out.size() - 200 : 0);
}

// A control byte is found wherever it lies in a name or the subject (the
// first bytes, the middle of a long run, the last ones), and no printable
// or 8-bit byte is taken for one.
TEST(PeekType2, ControlBytesAtEveryPlace) {
  const std::string line = "warning: message 1 (offset 58): control byte in a name or the subject\n";
  for (const int byte : {0x01, 0x09, 0x1B, 0x1F, 0x7F, 0x20, 0x7E, 0x80, 0x9B, 0xA0, 0xFF}) {
    const bool control = byte < 0x20 || byte == 0x7F;
    for (size_t at = 0; at < 20; ++at) {
      SCOPED_TRACE(std::to_string(byte) + " at " + std::to_string(at));
      std::string field(20, 'x');
      field[at] = static_cast<char>(byte);
      t2::Message subject;
      subject.subject = field;
      t2::Message from;
      from.fromName = field.substr(0, 10 + at % 10);
      if (at >= from.fromName.size()) from.fromName.back() = static_cast<char>(byte);
      for (const t2::Message& m : {subject, from}) {
        const PeekRun r = peek(packet({}, {m}), {"--check", "in.3bt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, control ? line : "");
      }
    }
  }
}

// Every cut of a small packet: --check says cut short (or no packet),
// --json stays valid JSON Lines with the same status, and the dump ends
// with its count line.
TEST(PeekType2, EveryCut) {
  t2::Message net;
  net.text = "\x01INTL 2:250/20 2:250/10\rHi\r";
  const std::string whole = packet({}, {t2::Message{}, net});
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    writeFile(path, whole.substr(0, n));
    const int check = runInProcess(callPakpeek, {"--check", "-q", "--format=2", path}).status;
    EXPECT_EQ(check, n < 58 ? RC_NOT_TYPE3 : RC_READ_ERROR);
    const InProcessRun j = runInProcess(callPakpeek, {"--json", "--format=2", path});
    EXPECT_EQ(j.status, check);
    size_t lines = 0;
    for (size_t at = 0; at < j.out.size(); ++lines) {
      const size_t eol = j.out.find('\n', at);
      ASSERT_NE(eol, std::string::npos);
      const json line = json::parse(j.out.substr(at, eol - at), nullptr, false);
      ASSERT_FALSE(line.is_discarded()) << j.out;
      if (line["kind"] == "end") {
        EXPECT_EQ(line["status"], check);
      }
      at = eol + 1;
    }
    EXPECT_GE(lines, 1u);
    const InProcessRun d = runInProcess(callPakpeek, {"--format=2", path});
    EXPECT_EQ(d.status, check);
  }
}

TEST(PeekType2, FormatsForcedAndRecognised) {
  const std::string t2p = packet({}, {t2::Message{}});
  const std::string t3p = readFile(PAK_EXAMPLES_DIR "/SAMPLE.3BT");
  EXPECT_EQ(peek(t2p, {"--check", "in.3bt"}).status, 0);
  PeekRun r = peek(t2p, {"--check", "--format=3", "in.3bt"});
  EXPECT_EQ(r.status, RC_NOT_TYPE3);
  EXPECT_EQ(r.err, "pakpeek: in.3bt: not a type 3 binary packet\n");
  r = peek(t3p, {"--check", "--format=2", "in.3bt"});
  EXPECT_EQ(r.status, RC_NOT_TYPE3);
  EXPECT_EQ(r.err, "pakpeek: in.3bt: not a type 2 packet\n");
  EXPECT_EQ(peek(t3p, {"--format=3", "--check", "in.3bt"}).status, 0);
  EXPECT_EQ(peek(t3p, {"--format=x", "in.3bt"}).status, 255);
  // A packet from node 3 begins with the byte of a type 3 packet.
  t2::Header node3;
  node3.fromNode = 3;
  r = peek(packet(node3, {t2::Message{}}), {"--json", "in.3bt"});
  EXPECT_NE(r.out.find("\"format\":\"type2\""), std::string::npos) << r.out;
}

// An old plain packet gives no zones: its addresses keep their net and node
// in --json, with the zone 0 it has, both in the header and in a netmail
// message whose text names no zone either.
TEST(PeekType2, JsonKeepsTheAddressesOfAPacketWithoutZones) {
  t2::Header plain;
  plain.kind = t2::Kind::Plain;
  plain.fromZone = 0;
  plain.toZone = 0;
  plain.capability = 0;
  plain.capabilityCopy = 0;
  t2::Message netmail;
  netmail.toName = "Bob";
  netmail.text = "Hello\r";
  const PeekRun r = peek(packet(plain, {netmail}), {"--json", "in.3bt"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> lines;
  for (size_t at = 0, eol; (eol = r.out.find('\n', at)) != std::string::npos; at = eol + 1)
    lines.push_back(json::parse(r.out.substr(at, eol - at)));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const json from = {{"domain", ""}, {"zone", 0}, {"net", 250}, {"node", 10}, {"point", 0}};
  const json to = {{"domain", ""}, {"zone", 0}, {"net", 250}, {"node", 20}, {"point", 0}};
  EXPECT_EQ(lines[0]["from"], from);
  EXPECT_EQ(lines[0]["to"], to);
  EXPECT_EQ(lines[1]["from"]["address"], from);
  EXPECT_EQ(lines[1]["to"]["address"], to);
}

TEST(PeekType2, FileNameColumns) {
  const std::string p = packet({}, {t2::Message{}}) + "x";
  TempDir dir;
  writeFile(dir.file("a.pkt"), p);
  writeFile(dir.file("b.pkt"), p);
  RunOptions o;
  o.cwd = dir.path();
  const std::string warning =
      "warning: 1 byte after the end of the packet at offset " + std::to_string(p.size() - 3) + "\n";
  EXPECT_EQ(runProgram(PAKPEEK_EXE, {"--check", "a.pkt", "b.pkt"}, o).out, "a.pkt: " + warning + "b.pkt: " + warning);
  EXPECT_EQ(runProgram(PAKPEEK_EXE, {"--check", "--no-filename", "a.pkt", "b.pkt"}, o).out, warning + warning);
  EXPECT_EQ(runProgram(PAKPEEK_EXE, {"-H", "--check", "a.pkt"}, o).out, "a.pkt: " + warning);
  const std::string list = runProgram(PAKPEEK_EXE, {"--list", "--with-filename", "a.pkt"}, o).out;
  EXPECT_EQ(list.substr(0, list.find('\n')), "file\tindex\toffset\tdate\tfrom\tto\tarea\tsubject\tsize");
  EXPECT_EQ(list.substr(list.find('\n') + 1, 6), "a.pkt\t");
  const std::string bare = runProgram(PAKPEEK_EXE, {"--list", "--no-filename", "a.pkt", "b.pkt"}, o).out;
  EXPECT_EQ(bare.substr(0, 6), "index\t");
}

// --list writes UTF-8 in a pipe, whatever the set of the packet; with
// --recode=never the packet's bytes.
TEST(PeekType2, ListInUtf8) {
  t2::Message m;
  m.subject = "\x8f\xe0\xa8\xa2\xa5\xe2";
  m.text =
      "\x01"
      "CHRS: CP866 2\rHi\r";
  const std::string p = packet({}, {m});
  const std::string list = peek(p, {"--list", "in.3bt"}).out;
  EXPECT_NE(list.find("\tПривет\t"), std::string::npos) << list;
  const std::string raw = peek(p, {"--list", "--recode=never", "in.3bt"}).out;
  EXPECT_NE(raw.find("\t\x8f\xe0\xa8\xa2\xa5\xe2\t"), std::string::npos) << raw;
}

// A text is dumped in pieces; a line longer than a piece is cut between
// characters, so that recoded for a terminal each shows whole, wherever
// the cut falls among the bytes of a UTF-8 letter.
TEST(PeekType2, LongLineRecodedWhole) {
  std::string letters;
  for (int i = 0; i < 25000; ++i) letters += "\xd0\x96";  // U+0416, 50,000 bytes and no CR
  RunOptions utf8;
  utf8.locale = "C.UTF-8";
  for (const char* leadBytes : {"", "a", "ab"}) {
    const std::string lead = leadBytes;
    SCOPED_TRACE(lead.size());
    t2::Message m;
    m.text =
        "AREA:X\r\x01"
        "CHRS: UTF-8 4\r" +
        lead + letters + "\r";
    const PeekRun r = peek(packet({}, {m}), {"--recode=always", "in.3bt"}, utf8);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(
        r.out.find("Length " + std::to_string(lead.size() + letters.size() + 1) + ":\n" + lead + letters + "\r\n"),
        std::string::npos);
  }
}

// A TAB, CR or LF in a domain (of a MSGID line, of a 2.2 header) is a
// space in --list, so that each line keeps its eight columns.
TEST(PeekType2, ListKeepsItsColumns) {
  t2::Header h;
  h.kind = Kind::TwoTwo;
  h.fromDomain = "f\tn";
  h.toDomain = "x\ny";
  t2::Message echo;
  echo.text = "AREA:X\r\x01MSGID: a\tb#2:250/10.1 1234\rHi\r";
  t2::Message net;
  net.toName = "Bob";
  net.text = "Hi\r";
  const std::string list = peek(packet(h, {echo, net}), {"--list", "in.3bt"}).out;
  EXPECT_EQ(list,
            "index\toffset\tdate\tfrom\tto\tarea\tsubject\tsize\n"
            "1\t58\t2024-03-07T09:05:00\tAnn Example (a b#2:250/10.1)\tAll\tX\tWelcome\t38\n"
            "2\t155\t2024-03-07T09:05:00\tAnn Example (f n#2:250/10.0)\tBob (x y#2:250/20.0)\tnetmail\tWelcome\t3\n");
}

TEST(PeekType2, PakdownRefusesAType2Packet) {
  TempDir dir;
  writeFile(dir.file("in.3bt"), packet({}, {t2::Message{}}));
  const RunResult r = runProgram(PAKDOWN_EXE, {"-q", dir.file("in.3bt"), dir.file("out.pkt"), "fidonet#2:250/20"});
  EXPECT_EQ(r.status, RC_NOT_TYPE3);
  EXPECT_EQ(r.err, "pakdown: " + dir.file("in.3bt") + ": a type 2 packet already, not a type 3 binary packet\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pkt")));
}

}  // namespace
