// Interoperability: two FidoNet tossers that nobody here wrote read the type 2
// packets that pakdown writes.
//
//   interop_test <pakdown> <sample packet> <manual page> [<iftoss>]
//
// The test converts five type 3 binary packets with the built pakdown, once
// with each packet header layout (type 2.2, the default, and type 2+ by
// -t 2+): the sample packet of examples/, echomail, mixed netmail and
// echomail, netmail between points and across zones, and a packet with no
// message. It tosses the results with
//   - crashmail (CrashMail II, found on PATH or named by PAK_CRASHMAIL), which
//     stores every message as a *.MSG file, and
//   - ifmail's iftoss (the third argument, or PAK_IFTOSS), which turns
//     netmail into RFC 822 mail and echomail into an rnews batch under the
//     fixed folder /tmp/ifmail,
// each in a scratch setup of its own. It then checks, message by message, what
// the peer stored: names, subject, date, area, the full origin and
// destination of netmail (zone and point from the INTL, FMPT and TOPT lines),
// MSGID and REPLY, the SEEN-BY addresses and the text, and that no packet and
// no message was rejected. It prints, per peer and layout, how many messages
// were read with every field right.
//
// It also runs the cron job of pakdown's manual page (the lines between its
// "cron job" comments, with the sysop's folders moved into a scratch
// folder) over an inbound of the good packets, two of them with upper-case
// names, three damaged ones and one too new to take: crashmail must file
// every message of the good packets where it files those of the single
// runs with -t 2+ (none in BAD), the damaged packets must be set aside, the
// good ones kept in the archive, and the log must hold a line for each
// input.
//
// crashmail knows the packets' sender with its packet password, and checks
// it (no NOSECURITY) for the type 2+ packets, where it must file every
// echomail in its area and every netmail in NETMAIL. Two faults of the peers
// are allowed for:
//   - crashmail reads a header whose word at offset 16 is 2 with the zones and
//     points of FSC-0048 at offsets 46 to 53, where the type 2.2 header holds
//     the destination domain. It so sees a garbage origin zone, which its
//     security check refuses: the type 2.2 packets are tossed with
//     NOSECURITY, and their echomail then gets the tosser's own SEEN-BY line
//     (as for mail from another zone) in place of ours. Such a message counts
//     as misread, not as a failure. (With its security check on, crashmail
//     files that echomail in BAD: the misread sender receives no area.)
//   - iftoss tests the packet's destination domain the wrong way round, so it
//     runs with -f (toss packets addressed to other nodes); and it crashes
//     when its own address has no domain and the packet has one, so its
//     address carries the domain.
//
// Exit status: 0 when both peers ran and every check held, 1 when a check
// failed, 77 (reported as skipped) when a peer is missing and nothing failed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reader/packet.h"
#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSkipped = 77;
int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
  }
}

void checkEqual(const std::string& got, const std::string& want, const std::string& what) {
  check(got == want, what + ": got \"" + got + "\", want \"" + want + "\"");
}

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += "[" + l + "]";
  return s;
}

// ---------------------------------------------------------------------------
// The messages: what goes into the type 3 packets and what every peer must
// show of them.

const char* kDomain = "testnet";
const char* kOurNode = "testnet#2:250/20";  // the tossing system: pakdown's <to_address>
const char* kPassword = "SECRET";           // the packet password of the sender, 2:250/10, as in the sample

struct Addr4 {
  uint16_t zone, net, node, point;
};

std::string text4D(const Addr4& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

struct Expected {
  std::string msgId;  // value of the MSGID kludge
  std::string area;   // empty for netmail
  std::string fromName, toName, subject;
  Addr4 from;                     // origin of the message (echomail: only net and node reach the peers)
  Addr4 to;                       // destination of a netmail message
  std::string ftnDate;            // the date field of the packed message
  std::string rfcDate;            // the same date as iftoss writes it
  std::string reply;              // value of the REPLY kludge, empty when none
  std::string seenBy;             // the SEEN-BY addresses, empty for netmail
  std::vector<std::string> text;  // the text lines, without trailing empty lines
};

const std::string kLongFrom = "Frederick Alexander Longname Smithsonian";  // 40 characters
const std::string kLongTo = "Gwendolyn Bartholomew Featherstonehaugh";     // 39 characters
const std::string kLongSubject =
    "A subject line that runs on and on, well past the seventy-one characters that fit, and more";

// Packet with an area in its header: every message is echomail in PAK.ECHO,
// also the first, whose own area PAK.OWN loses to the header's.
std::string echoPacket() {
  PacketBuilder p;
  p.version()
      .text(CT_FROM, "testnet#2:250/10")
      .text(CT_TO, "testnet#2:250/30")
      .text(CT_AREA, "PAK.ECHO")
      .text(CT_PRODUCT, "interop")
      .text(CT_PASSWORD, kPassword);
  p.message()
      .text(CT_FROM, "Alice Sender@testnet#2:250/11")
      .text(CT_TO, "All@")
      .text(CT_SUBJECT, "Echo in the header area")
      .date(2024, 3, 5, 13, 4, 5)
      .msgId(0x1A2B)
      .text(CT_AREA, "PAK.OWN")
      .text(CT_TEXT, "Hello echo world.\rSecond line.\r");
  p.message()
      .text(CT_FROM, "Bob Replier@testnet#2:251/5")
      .text(CT_TO, "Alice Sender@testnet#2:250/11")
      .text(CT_SUBJECT, "Re: Echo in the header area")
      .date(1999, 12, 31, 23, 59, 58)
      .msgId(0xDEADBEEF)
      .reply(0x1A2B, "testnet#2:250/11.0")  // pakdown puts the space before the ID
      .text(CT_TEXT, "Quoting Alice.\rA reply.\r");
  p.end();
  return p.bytes();
}

// Packet without a header area: netmail, echomail by the message's own area,
// and netmail without a date whose names and subject are over their limits.
std::string mixedPacket() {
  PacketBuilder p;
  p.version()
      .text(CT_FROM, "testnet#2:250/10")
      .text(CT_TO, "testnet#2:250/20")
      .text(CT_PRODUCT, "interop")
      .text(CT_PASSWORD, kPassword);
  p.message()
      .text(CT_FROM, "Carol Netmail@testnet#2:250/11")
      .text(CT_TO, "Dave Receiver@testnet#2:250/20")
      .text(CT_SUBJECT, "Netmail in three chunks")
      .date(2025, 1, 2, 3, 4, 5)
      .msgId(0x100)
      .text(CT_TEXT, "First line\rSecond ")
      .text(CT_TEXT, "line\r")
      .text(CT_TEXT, "Third line\r");
  p.message()
      .text(CT_FROM, "Erin Echo@testnet#2:250/12")
      .text(CT_TO, "All@")
      .text(CT_SUBJECT, "Own area, NUL bytes in the text")
      .date(2024, 2, 29, 0, 0, 9)
      .msgId(0xABCDEF01)
      .text(CT_AREA, "PAK.OWN")
      .chunk(CT_TEXT, std::string("Before\0 one NUL\rAfter\0\0 two\r\0", 30));
  p.message()
      .text(CT_FROM, kLongFrom + "@testnet#2:250/13")
      .text(CT_TO, kLongTo + "@testnet#2:250/20")
      .text(CT_SUBJECT, kLongSubject)
      .msgId(7)
      .text(CT_TEXT, "No date here.\r");
  p.end();
  return p.bytes();
}

// Netmail between points and across zones, in a packet from 2:250/10 to
// 2:250/20: the packed message header holds only net and node, the rest comes
// from the INTL, FMPT and TOPT lines.
std::string pointPacket() {
  PacketBuilder p;
  p.version()
      .text(CT_FROM, "testnet#2:250/10")
      .text(CT_TO, "testnet#2:250/20")
      .text(CT_PRODUCT, "interop")
      .text(CT_PASSWORD, kPassword);
  p.message()
      .text(CT_FROM, "Pat Point@testnet#1:105/42.7")
      .text(CT_TO, "Quinn Point@testnet#3:633/260.12")
      .text(CT_SUBJECT, "Point to point across zones")
      .date(2024, 6, 1, 12, 0, 0)
      .msgId(0x4201)
      .text(CT_TEXT, "Sent from zone 1 to zone 3.\r");
  p.message()
      .text(CT_FROM, "Rita Point@testnet#2:250/11.3")
      .text(CT_TO, "Sam Point@testnet#2:250/20.5")
      .text(CT_SUBJECT, "To a point of ours")
      .date(2024, 6, 2, 8, 30, 0)
      .msgId(0x4202)
      .text(CT_TEXT, "Within zone 2.\r");
  p.end();
  return p.bytes();
}

// A packet with no message.
std::string emptyPacket() {
  PacketBuilder p;
  p.version()
      .text(CT_FROM, "testnet#2:250/10")
      .text(CT_TO, "testnet#2:250/20")
      .text(CT_PRODUCT, "interop")
      .text(CT_PASSWORD, kPassword);
  p.end();
  return p.bytes();
}

// clang-format off
std::vector<Expected> expectedEcho() {
  return {
      {"testnet#2:250/11.0 1A2B", "PAK.ECHO", "Alice Sender", "All", "Echo in the header area", {2, 250, 11, 0}, {},
       "05 Mar 24  13:04:05", "Tue, 05 Mar 2024 13:04:05 +0000", "", "250/10 250/11 250/30 250/20",
       {"Hello echo world.", "Second line."}},
      {"testnet#2:251/5.0 DEADBEEF", "PAK.ECHO", "Bob Replier", "Alice Sender", "Re: Echo in the header area",
       {2, 251, 5, 0}, {}, "31 Dec 99  23:59:58", "Fri, 31 Dec 1999 23:59:58 +0000", "testnet#2:250/11.0 1A2B",
       "250/10 251/5 250/11 250/30 250/20", {"Quoting Alice.", "A reply."}},
  };
}

std::vector<Expected> expectedMixed() {
  return {
      {"testnet#2:250/11.0 100", "", "Carol Netmail", "Dave Receiver", "Netmail in three chunks",
       {2, 250, 11, 0}, {2, 250, 20, 0}, "02 Jan 25  03:04:05", "Thu, 02 Jan 2025 03:04:05 +0000", "", "",
       {"First line", "Second line", "Third line"}},
      {"testnet#2:250/12.0 ABCDEF01", "PAK.OWN", "Erin Echo", "All", "Own area, NUL bytes in the text",
       {2, 250, 12, 0}, {}, "29 Feb 24  00:00:09", "Thu, 29 Feb 2024 00:00:09 +0000", "", "250/10 250/12 250/20",
       {"Before one NUL", "After two"}},
      {"testnet#2:250/13.0 7", "", kLongFrom.substr(0, 35), kLongTo.substr(0, 35), kLongSubject.substr(0, 71),
       {2, 250, 13, 0}, {2, 250, 20, 0}, "01 Jan 80  00:00:00", "Tue, 01 Jan 1980 00:00:00 +0000", "", "", {"No date here."}},
  };
}

std::vector<Expected> expectedPoints() {
  return {
      {"testnet#1:105/42.7 4201", "", "Pat Point", "Quinn Point", "Point to point across zones",
       {1, 105, 42, 7}, {3, 633, 260, 12}, "01 Jun 24  12:00:00", "Sat, 01 Jun 2024 12:00:00 +0000", "", "",
       {"Sent from zone 1 to zone 3."}},
      {"testnet#2:250/11.3 4202", "", "Rita Point", "Sam Point", "To a point of ours",
       {2, 250, 11, 3}, {2, 250, 20, 5}, "02 Jun 24  08:30:00", "Sun, 02 Jun 2024 08:30:00 +0000", "", "",
       {"Within zone 2."}},
  };
}

// examples/SAMPLE.3BT, from 2:250/10 to 2:250/20 with the password SECRET.
std::vector<Expected> expectedSample() {
  return {
      {"fidonet#2:250/10.1 1A2B3C4D", "PAK.TEST", "Ann Example", "All", "Welcome", {2, 250, 10, 1}, {},
       "07 Mar 24  09:05:00", "Thu, 07 Mar 2024 09:05:00 +0000", "", "250/10 250/20",
       {"Hello all,", "this is the sample packet.", "Its text spans two chunks."}},
      {"fidonet#2:250/20.0 42", "", "Bob Sample", "Ann Example", "Re: Welcome", {2, 250, 20, 0}, {2, 250, 10, 1},
       "08 Mar 24  18:30:15", "Fri, 08 Mar 2024 18:30:15 +0000", "2:250/10.1 1A2B3C4D", "",
       {"Thanks, Ann.", "See you in PAK.TEST."}},
      {"fidonet#2:250/30.0 43", "PAK.TEST", "Cy Third", "All", "No date", {2, 250, 30, 0}, {},
       "01 Jan 80  00:00:00", "Tue, 01 Jan 1980 00:00:00 +0000", "", "250/10 250/30 250/20",
       {"This one was sent without a date."}},
  };
}
// clang-format on

// ---------------------------------------------------------------------------
// Helpers

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

std::vector<std::string> splitLines(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == separator) {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

void dropTrailingEmpty(std::vector<std::string>& v) {
  while (!v.empty() && v.back().empty()) v.pop_back();
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The net/node pairs of SEEN-BY text, with the net carried to entries that
// give only a node ("250/10 11" is 250/10 and 250/11).
std::set<std::string> seenByPairs(const std::string& text) {
  std::set<std::string> pairs;
  std::stringstream in(text);
  std::string entry, net;
  while (in >> entry) {
    auto slash = entry.find('/');
    if (slash != std::string::npos) {
      net = entry.substr(0, slash);
      pairs.insert(entry);
    } else {
      pairs.insert(net + "/" + entry);
    }
  }
  return pairs;
}

// Runs pakdown on one type 3 packet; returns the type 2 packet, or "" after a
// failure.
std::string convert(const std::string& pakdown, const std::string& layout, const TempDir& dir, const std::string& name,
                    const std::string& type3, size_t messages) {
  std::string in = dir.file(name + ".3bt"), out = dir.file(name + "-" + layout + ".pkt");
  writeFile(in, type3);
  RunResult r = runProgram(pakdown, {"-t", layout, in, out, kOurNode});
  check(r.status == 0,
        "pakdown -t " + layout + " " + name + ": exit status " + std::to_string(r.status) + ", output: " + r.out);
  check(r.out.find(" ** Converted " + std::to_string(messages) + " msgs") != std::string::npos,
        "pakdown -t " + layout + " " + name + ": count line missing in: " + r.out);
  if (r.status != 0) return "";
  return readFile(out);
}

// ---------------------------------------------------------------------------
// crashmail

struct MsgFile {
  std::string area, file;
  std::string fromName, toName, subject, date;
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  std::vector<std::string> prefix;  // lines before the first kludge (crashmail's BAD notes)
  std::map<std::string, std::string> kludges;
  std::string seenBy;  // every SEEN-BY line's entries, joined
  std::vector<std::string> body;
};

std::string field(const std::string& bytes, size_t offset, size_t size) {
  std::string f = bytes.substr(offset, size);
  return f.substr(0, f.find('\0'));
}

uint16_t word(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

// A *.MSG file: 190-byte header (from, to, subject, date, then words), then
// the text up to its NUL.
MsgFile readMsgFile(const std::string& area, const fs::path& path) {
  MsgFile m;
  m.area = area;
  m.file = path.string();
  std::string bytes = readFile(path.string());
  if (bytes.size() < 190) return m;
  m.fromName = field(bytes, 0, 36);
  m.toName = field(bytes, 36, 36);
  m.subject = field(bytes, 72, 72);
  m.date = field(bytes, 144, 20);
  m.destNode = word(bytes, 166);
  m.origNode = word(bytes, 168);
  m.origNet = word(bytes, 172);
  m.destNet = word(bytes, 174);
  std::string text = bytes.substr(190);
  text = text.substr(0, text.find('\0'));
  bool inKludges = false;
  for (const auto& line : splitLines(text, '\r')) {
    if (!line.empty() && line[0] == '\x01') {
      inKludges = true;
      // "\1MSGID: value" or "\1INTL value"
      auto keyEnd = line.find_first_of(": ", 1);
      std::string key = line.substr(1, keyEnd == std::string::npos ? std::string::npos : keyEnd - 1);
      std::string value = keyEnd == std::string::npos ? "" : line.substr(keyEnd);
      if (!value.empty() && value[0] == ':') value.erase(0, 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      m.kludges[key] = value;
    } else if (!inKludges) {
      m.prefix.push_back(line);
    } else if (startsWith(line, "SEEN-BY:")) {
      m.seenBy += (m.seenBy.empty() ? "" : " ") + line.substr(8);
    } else {
      m.body.push_back(line);
    }
  }
  dropTrailingEmpty(m.body);
  return m;
}

struct CrashmailRun {
  std::vector<MsgFile> messages;
  std::vector<std::string> leftInInbound;  // packets not tossed, or renamed .bad
  std::string log;
};

// Tosses the packets in one run. The tossing system is 2:250/20 and answers
// to the addressee of every netmail too, so that crashmail imports the
// netmail instead of routing it on. It knows the sender 2:250/10 with its
// packet password; with `security` off it tosses with NOSECURITY.
const std::vector<std::string> kAreas = {"NETMAIL", "BAD", "PAK.ECHO", "PAK.OWN", "PAK.TEST"};

// The folders of a crashmail toss under `root` (its inbound is root/in) and
// its settings, root/prefs.
void setUpCrashmail(const std::string& root, const std::vector<Expected>& expected) {
  const std::vector<std::string>& areas = kAreas;
  for (const char* d : {"in", "out", "tmp", "pkt"}) fs::create_directories(root + "/" + d);
  for (const auto& a : areas) fs::create_directories(root + "/" + a);

  std::set<std::string> akas = {"2:250/20.0"};
  for (const auto& e : expected)
    if (e.area.empty()) akas.insert(text4D(e.to));
  // clang-format off
  std::string prefs =
      "SYSOP \"Interop Sysop\"\n"
      "LOGFILE \"" + root + "/log\"\n"
      "LOGLEVEL 6\n"
      "DUPEFILE \"" + root + "/dupes\" 200\n"
      "DUPEMODE BAD\n"
      "DEFAULTZONE 2\n"
      "INBOUND \"" + root + "/in\"\n"
      "OUTBOUND \"" + root + "/out\"\n"
      "TEMPDIR \"" + root + "/tmp\"\n"
      "CREATEPKTDIR \"" + root + "/tmp\"\n"
      "PACKETDIR \"" + root + "/pkt\"\n"
      "STATSFILE \"" + root + "/stats\"\n"
      "IMPORTSEENBY\n"
      "IMPORTEMPTYNETMAIL\n";
  for (const auto& aka : akas) prefs += "AKA " + aka + "\nDOMAIN \"testnet\"\n";
  prefs +=
      "NODE 2:250/10.0 \"\" \"" + std::string(kPassword) + "\"\n"
      "NETMAIL \"NETMAIL\" 2:250/20.0 MSG \"" + root + "/NETMAIL\"\n"
      "AREA \"BAD\" 2:250/20.0 MSG \"" + root + "/BAD\"\n";
  // clang-format on
  for (const char* echo : {"PAK.ECHO", "PAK.OWN", "PAK.TEST"})
    prefs += std::string("AREA \"") + echo + "\" 2:250/20.0 MSG \"" + root + "/" + echo + "\"\nEXPORT 2:250/10.0\n";
  writeFile(root + "/prefs", prefs);
}

// What a toss under `root` left: its log, the inbound and the messages.
CrashmailRun collectCrashmail(const std::string& root) {
  CrashmailRun run;
  run.log = readFile(root + "/log");
  for (const auto& e : fs::directory_iterator(root + "/in")) run.leftInInbound.push_back(e.path().filename());
  for (const auto& a : kAreas)
    for (const auto& e : fs::directory_iterator(root + "/" + a))
      if (e.path().extension() == ".msg") run.messages.push_back(readMsgFile(a, e.path()));
  return run;
}

CrashmailRun tossWithCrashmail(const std::string& crashmail, const std::vector<std::string>& packets,
                               const std::vector<Expected>& expected, bool security) {
  TempDir dir;
  const std::string root = dir.path();
  setUpCrashmail(root, expected);
  for (size_t i = 0; i < packets.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08zx.pkt", i + 1);
    writeFile(root + "/in/" + name, packets[i]);
  }

  std::vector<std::string> args = {"SETTINGS", root + "/prefs", "TOSS"};
  if (!security) args.push_back("NOSECURITY");
  RunResult r = runProgram(crashmail, args, RunOptions{root});
  check(r.status == 0, "crashmail exit status " + std::to_string(r.status) + ": " + r.out);
  return collectCrashmail(root);
}

// The full origin and destination of a stored netmail: zones from its INTL
// line, net and node from the *.MSG header, points from FMPT and TOPT.
void netmailAddresses(const MsgFile& m, std::string* from, std::string* to) {
  std::string fromZone = "?", toZone = "?";
  auto intl = m.kludges.find("INTL");
  if (intl != m.kludges.end()) {
    std::stringstream in(intl->second);
    std::string dest, orig;
    in >> dest >> orig;
    toZone = dest.substr(0, dest.find(':'));
    fromZone = orig.substr(0, orig.find(':'));
  }
  auto point = [&](const char* kludge) {
    auto k = m.kludges.find(kludge);
    return k == m.kludges.end() ? std::string("0") : k->second;
  };
  *from = fromZone + ":" + std::to_string(m.origNet) + "/" + std::to_string(m.origNode) + "." + point("FMPT");
  *to = toZone + ":" + std::to_string(m.destNet) + "/" + std::to_string(m.destNode) + "." + point("TOPT");
}

// Messages read with every field right, of those expected, per peer and
// header layout.
struct Tally {
  std::string what;
  int right = 0, total = 0;
};
std::vector<Tally> tallies;

// Checks one crashmail run: every message must be filed where it belongs,
// whole. For the type 2.2 packets (misreadAllowed), tossed with NOSECURITY,
// crashmail's own SEEN-BY line in place of ours is the known misreading: such
// a message counts as misread. Netmail is routed by its INTL line there, so
// it must reach NETMAIL also from a misread header.
void checkCrashmail(const CrashmailRun& run, const std::vector<Expected>& expected, const std::string& layout,
                    bool misreadAllowed) {
  const std::string tag = "crashmail, type " + layout + ": ";
  const int failuresBefore = failures;
  Tally tally{"crashmail, type " + layout, 0, static_cast<int>(expected.size())};
  check(run.leftInInbound.empty(), tag + "packets left in the inbound (rejected): " + lines(run.leftInInbound));
  check(run.messages.size() == expected.size(),
        tag + std::to_string(run.messages.size()) + " messages stored, want " + std::to_string(expected.size()));
  for (const auto& want : expected) {
    const MsgFile* got = nullptr;
    for (const auto& m : run.messages)
      if (m.kludges.count("MSGID") && m.kludges.at("MSGID") == want.msgId) got = &m;
    std::string what = tag + "message " + want.msgId;
    check(got != nullptr, what + ": not stored");
    if (!got) continue;
    const int messageFailures = failures;
    bool misread = false;

    bool netmail = want.area.empty();
    std::string note = got->prefix.empty() ? "" : " (" + lines(got->prefix) + ")";
    if (!netmail) note += ", SEEN-BY" + got->seenBy;
    std::printf("%sMSGID %s filed in %s%s\n", tag.c_str(), want.msgId.c_str(), got->area.c_str(), note.c_str());
    checkEqual(got->area, netmail ? "NETMAIL" : want.area, what + ": area");
    check(got->prefix.empty(), what + ": unexpected lines before the kludges: " + lines(got->prefix));
    checkEqual(got->fromName, want.fromName, what + ": from-name");
    checkEqual(got->toName, want.toName, what + ": to-name");
    checkEqual(got->subject, want.subject, what + ": subject");
    checkEqual(got->date, want.ftnDate, what + ": date");
    if (netmail) {
      std::string from, to;
      netmailAddresses(*got, &from, &to);
      checkEqual(from, text4D(want.from), what + ": origin");
      checkEqual(to, text4D(want.to), what + ": destination");
    }
    auto reply = got->kludges.find("REPLY");
    checkEqual(reply == got->kludges.end() ? "" : reply->second, want.reply, what + ": REPLY");
    check(got->body == want.text, what + ": text " + lines(got->body) + ", want " + lines(want.text));
    if (netmail) {
      check(got->seenBy.empty(), what + ": netmail with SEEN-BY " + got->seenBy);
    } else {
      // crashmail adds its own address and its links and sorts the line; every
      // address we wrote must still be there.
      std::set<std::string> stored = seenByPairs(got->seenBy);
      for (const auto& pair : seenByPairs(want.seenBy)) {
        if (stored.count(pair) == 1) continue;
        if (misreadAllowed)
          misread = true;
        else
          check(false, what + ": SEEN-BY " + pair + " lost from " + got->seenBy);
      }
    }
    if (failures == messageFailures && !misread) ++tally.right;
  }
  if (failures != failuresBefore) std::printf("%slog:\n%s\n", tag.c_str(), run.log.c_str());
  tallies.push_back(tally);
}

// The packet with no message: tossed, nothing stored, nothing complained of.
void checkCrashmailEmpty(const CrashmailRun& run, const std::string& layout) {
  const std::string tag = "crashmail, type " + layout + ", no message: ";
  check(run.leftInInbound.empty(), tag + "packet left in the inbound (rejected): " + lines(run.leftInInbound));
  check(run.messages.empty(), tag + std::to_string(run.messages.size()) + " messages stored");
  check(run.log.find("Tossing 00000001.pkt") != std::string::npos, tag + "not tossed:\n" + run.log);
  for (const auto& l : splitLines(run.log, '\n')) check(!startsWith(l, "!"), tag + "complaint: " + l);
}

// ---------------------------------------------------------------------------
// The cron job of the manual page: pakdown's batch form over an inbound of
// good, damaged and upper-case packets, then crashmail, as one script.

// The lines of the cron job in the manual page (between its two comment
// lines), as the shell reads them.
std::string cronJobOf(const std::string& page) {
  const std::string begin = ".\\\" cron job", end = ".\\\" end of the cron job";
  const size_t from = page.find(begin), to = page.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return "";
  std::string script;
  for (const std::string& line : splitLines(page.substr(from, to - from), '\n')) {
    if (line.empty() || line[0] == '.') continue;  // the requests around the example
    std::string shell;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 2, "\\-") == 0) {
        shell += '-';
        ++i;
      } else if (line.compare(i, 4, "\\(aq") == 0) {
        shell += '\'';
        i += 3;
      } else if (line.compare(i, 2, "\\e") == 0) {
        shell += '\\';
        ++i;
      } else {
        shell += line[i];
      }
    }
    script += shell + "\n";
  }
  return script;
}

// A packet whose first message holds a chunk with the length word 1.
std::string badChunkPacket() {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_AREA, "PAK.ECHO").message().msgId(0x77).rawLength(1);
  return p.bytes();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Runs the manual page's cron job over an inbound of the good packets (two
// of them with upper-case names), three damaged ones, one too new to take
// and a file of another name. Every message of the good packets must be
// filed where a single -t 2+ run's packet has it filed (none in BAD), the
// damaged ones set aside, and the log must hold a line for every input.
void checkCronJob(const std::string& pakdown, const std::string& crashmail, const std::string& manualPage,
                  const std::vector<std::pair<std::string, std::string>>& good, const std::vector<Expected>& expected) {
  const std::string tag = "cron job: ";
  std::string script = cronJobOf(readFile(manualPage));
  check(script.find("pakdown ") != std::string::npos && script.find("crashmail TOSS") != std::string::npos,
        tag + "no cron job with pakdown and crashmail in " + manualPage + ":\n" + script);
  TempDir dir;
  const std::string root = dir.path();
  setUpCrashmail(root, expected);
  // The sysop's folders, here: the toss folder is crashmail's inbound.
  replaceAll(script, "/var/spool/ftn/toss", root + "/in");
  replaceAll(script, "/var/spool/ftn", root + "/spool");
  replaceAll(script, "/var/log/ftn", root + "/logs");
  replaceAll(script, " pakdown ", " '" + pakdown + "' ");
  replaceAll(script, "crashmail TOSS", "'" + crashmail + "' SETTINGS '" + root + "/prefs' TOSS");
  for (const char* d : {"spool/inbound", "spool/kept", "logs"}) fs::create_directories(root + "/" + d);

  std::vector<std::string> inputs;  // every file that the job should take
  for (const auto& [name, bytes] : good) {
    writeFile(root + "/spool/inbound/" + name, bytes);
    inputs.push_back(name);
  }
  const std::string echo = good[1].second;
  const std::vector<std::pair<std::string, std::string>> damaged = {{"cut.3bt", echo.substr(0, echo.size() - 7)},
                                                                    {"BADCHUNK.3BT", badChunkPacket()},
                                                                    {"notype3.3bt", "no packet at all"}};
  for (const auto& [name, bytes] : damaged) {
    writeFile(root + "/spool/inbound/" + name, bytes);
    inputs.push_back(name);
  }
  writeFile(root + "/spool/inbound/readme.txt", "not a packet name");
  // The mailer's packets are an hour old; one is still being written.
  for (const std::string& name : inputs) {
    const std::string path = root + "/spool/inbound/" + name;
    const struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  writeFile(root + "/spool/inbound/fresh.3bt", good[0].second);
  inputs.push_back("fresh.3bt");

  RunResult r = runProgram("/bin/sh", {"-c", script}, RunOptions{root});
  check(r.status == 0, tag + "exit status " + std::to_string(r.status) + ": " + r.out + r.err);
  // One line on standard error for each damaged packet, which cron mails.
  size_t told = 0;
  for (const auto& line : splitLines(r.err, '\n')) told += line.find("; renamed to ") != std::string::npos;
  check(told == damaged.size(), tag + "standard error does not tell of each packet set aside:\n" + r.err);

  CrashmailRun run = collectCrashmail(root);
  size_t inBad = 0;
  for (const auto& m : run.messages) inBad += m.area == "BAD";
  check(inBad == 0, tag + std::to_string(inBad) + " messages in BAD");
  checkCrashmail(run, expected, "2+ from the cron job", false);

  std::set<std::string> left, kept;
  for (const auto& e : fs::directory_iterator(root + "/spool/inbound")) left.insert(e.path().filename());
  for (const auto& e : fs::directory_iterator(root + "/spool/kept")) kept.insert(e.path().filename());
  const std::set<std::string> wantLeft = {"cut.3bt.bad", "BADCHUNK.3BT.bad", "notype3.3bt.bad", "fresh.3bt",
                                          "readme.txt"};
  check(left == wantLeft, tag + "the inbound holds " + lines({left.begin(), left.end()}));
  std::set<std::string> wantKept;
  for (const auto& [name, bytes] : good) {
    wantKept.insert(name);
    check(readFile(root + "/spool/kept/" + name) == bytes, tag + name + " is not kept as it was");
  }
  check(kept == wantKept, tag + "the archive holds " + lines({kept.begin(), kept.end()}));

  // The log: one line for each input, with its outcome.
  const std::string log = readFile(root + "/logs/pakdown.log");
  for (const std::string& name : inputs) {
    size_t found = 0;
    std::string outcome;
    for (const auto& line : splitLines(log, '\n')) {
      const std::vector<std::string> fields = splitLines(line, '\t');
      if (fields.size() == 4 && fields[1] == root + "/spool/inbound/" + name) {
        ++found;
        outcome = fields[2];
      }
    }
    const bool isGood = wantKept.count(name) == 1;
    const std::string want = isGood ? "converted" : name == "fresh.3bt" ? "skipped" : "set aside";
    check(found == 1 && outcome == want,
          tag + "the log does not hold one line \"" + want + "\" for " + name + ":\n" + log);
  }
}

// ---------------------------------------------------------------------------
// iftoss

struct Article {
  std::string kind;                            // "mail" or "news"
  std::map<std::string, std::string> headers;  // names in lower case, folded lines joined
  std::vector<std::string> body;
};

Article parseArticle(const std::string& kind, const std::string& text) {
  Article a;
  a.kind = kind;
  std::vector<std::string> all = splitLines(text, '\n');
  size_t i = 0;
  std::string last;
  for (; i < all.size() && !all[i].empty(); ++i) {
    const std::string& l = all[i];
    if ((l[0] == ' ' || l[0] == '\t') && !last.empty()) {
      a.headers[last] += l;
      continue;
    }
    auto colon = l.find(':');
    if (colon == std::string::npos) continue;
    last = l.substr(0, colon);
    for (auto& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = l.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    a.headers[last] = value;
  }
  for (++i; i < all.size(); ++i) a.body.push_back(all[i]);
  dropTrailingEmpty(a.body);
  return a;
}

// M.* files are shell scripts that feed one mail to the mailer; N.* files are
// rnews batches ("#! rnews <bytes>" before each article). Reads the file from
// offset `from` on.
std::vector<Article> readIfmailFile(const fs::path& path, uintmax_t from) {
  std::vector<Article> out;
  std::string bytes = readFile(path.string()).substr(from);
  std::string name = path.filename();
  if (startsWith(name, "M.")) {
    auto start = bytes.find("<<__EOF__\n");
    if (start == std::string::npos) return out;
    std::string text = bytes.substr(start + 10);
    auto end = text.find("\n__EOF__");
    out.push_back(parseArticle("mail", text.substr(0, end == std::string::npos ? end : end + 1)));
  } else if (startsWith(name, "N.")) {
    size_t pos = 0;
    while (startsWith(bytes.substr(pos, 9), "#! rnews ")) {
      auto eol = bytes.find('\n', pos);
      if (eol == std::string::npos) break;
      size_t size = std::strtoul(bytes.c_str() + pos + 9, nullptr, 10);
      out.push_back(parseArticle("news", bytes.substr(eol + 1, size)));
      pos = eol + 1 + size;
    }
  }
  return out;
}

// "Name <local@host>" split into the name and the host.
void splitAddress(const std::string& header, std::string& name, std::string& host) {
  auto lt = header.find(" <"), at = header.find('@'), gt = header.find('>');
  name = header.substr(0, lt);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  host = (at == std::string::npos || gt == std::string::npos || gt < at) ? "" : header.substr(at + 1, gt - at - 1);
}

// iftoss's domain-style address of a node or point, "p7.f42.n105.z1.", up to
// the domain, which iftoss chooses by the zone: "testnet.ftn" for the zone of
// its own address, "fidonet.org" for others.
std::string ftnHost(const Addr4& a) {
  return (a.point ? "p" + std::to_string(a.point) + "." : std::string()) + "f" + std::to_string(a.node) + ".n" +
         std::to_string(a.net) + ".z" + std::to_string(a.zone) + "." +
         (a.zone == 2 ? std::string(kDomain) + ".ftn" : std::string("fidonet.org"));
}

const fs::path kIfmailSpool = "/tmp/ifmail";

std::vector<Article> tossWithIftoss(const std::string& iftoss, const std::string& packet, std::string* log) {
  TempDir dir;
  const std::string root = dir.path();
  for (const char* d : {"in", "out"}) fs::create_directories(root + "/" + d);
  std::string maptabs = (fs::path(iftoss).parent_path() / "maptabs").string();
  writeFile(root + "/areas", "PAK.ECHO\tpak.echo\nPAK.OWN\tpak.own\nPAK.TEST\tpak.test\n");
  // clang-format off
  writeFile(root + "/config",
            "logfile " + root + "/log\n"
            "debugfile " + root + "/debug\n"
            "verbose 0\n"
            "address 2:250/20@testnet\n"
            "myfqdn interop.example.org\n"
            "inbound " + root + "/in\n"
            "outbound " + root + "/out\n"
            "database " + root + "/database\n"
            "sequencer " + root + "/sequencer\n"
            "areas " + root + "/areas\n"
            "maptabdir " + maptabs + "\n"
            "defaultftnchar cp437\n"
            "defaultrfcchar iso-8859-1\n"
            "sendmail /bin/false\n"
            "rnews /bin/false\n"
            "msgidbm " + root + "/msgid\n");
  // clang-format on
  writeFile(root + "/packet.pkt", packet);

  // iftoss writes into the one fixed spool folder, and may append to a batch
  // that is already there: take only what this run adds, and put the folder
  // back as it was.
  std::map<std::string, uintmax_t> before;
  std::error_code ec;
  const bool spoolExisted = fs::is_directory(kIfmailSpool, ec);
  if (spoolExisted)
    for (const auto& e : fs::directory_iterator(kIfmailSpool)) before[e.path().filename()] = e.file_size(ec);
  RunResult r = runProgram(
      "/bin/sh", {"-c", "exec \"$0\" -I\"$1\" -N -f < \"$2\"", iftoss, root + "/config", root + "/packet.pkt"});
  *log = readFile(root + "/log");
  check(r.status == 0,
        "iftoss exit status " + std::to_string(r.status) + " (2: bad packet)\nlog:\n" + *log + r.out + r.err);
  std::vector<Article> articles;
  if (fs::is_directory(kIfmailSpool, ec)) {
    for (const auto& e : fs::directory_iterator(kIfmailSpool)) {
      auto old = before.find(e.path().filename());
      uintmax_t keep = old == before.end() ? 0 : old->second;
      if (e.file_size(ec) <= keep) continue;
      for (auto& a : readIfmailFile(e.path(), keep)) articles.push_back(std::move(a));
      if (old == before.end())
        fs::remove(e.path(), ec);
      else
        fs::resize_file(e.path(), keep, ec);
    }
    if (!spoolExisted) fs::remove(kIfmailSpool, ec);  // only when empty
  }
  return articles;
}

void checkIftoss(const std::vector<Article>& articles, const std::vector<Expected>& expected, const std::string& layout,
                 Tally* tally) {
  const std::string tag = "iftoss, type " + layout + ": ";
  check(articles.size() == expected.size(),
        tag + std::to_string(articles.size()) + " articles, want " + std::to_string(expected.size()));
  for (const auto& want : expected) {
    ++tally->total;
    const Article* got = nullptr;
    for (const auto& a : articles)
      if (a.headers.count("x-ftn-msgid") && a.headers.at("x-ftn-msgid") == want.msgId) got = &a;
    std::string what = tag + "message " + want.msgId;
    check(got != nullptr, what + ": not stored");
    if (!got) continue;
    const int messageFailures = failures;
    auto header = [&](const std::string& name) {
      auto h = got->headers.find(name);
      return h == got->headers.end() ? std::string() : h->second;
    };
    bool netmail = want.area.empty();
    std::printf("%sMSGID %s stored as %s\n", tag.c_str(), want.msgId.c_str(), got->kind.c_str());
    checkEqual(got->kind, netmail ? "mail" : "news", what + ": kind");
    std::string name, host;
    splitAddress(header("from"), name, host);
    checkEqual(name, want.fromName, what + ": from-name");
    // Echomail carries only the sender's net and node.
    Addr4 from = want.from;
    if (!netmail) from.point = 0;
    checkEqual(host, ftnHost(from), what + ": from-address");
    if (netmail) {
      splitAddress(header("to"), name, host);
      checkEqual(name, want.toName, what + ": to-name");
      checkEqual(host, ftnHost(want.to), what + ": to-address");
    } else {
      // News has no addressee; iftoss names one other than All in X-Comment-To.
      checkEqual(header("x-comment-to"), want.toName == "All" ? "" : want.toName, what + ": to-name");
    }
    checkEqual(header("subject"), want.subject, what + ": subject");
    checkEqual(header("date"), want.rfcDate, what + ": date");
    checkEqual(header("x-ftn-area"), want.area, what + ": area");
    checkEqual(header("x-ftn-reply"), want.reply, what + ": REPLY");
    if (!want.reply.empty()) {
      // The reply is threaded under the message it answers, when iftoss can
      // make sense of the REPLY kludge.
      for (const auto& a : articles)
        if (a.headers.count("x-ftn-msgid") && a.headers.at("x-ftn-msgid") == want.reply)
          checkEqual(header("references"), a.headers.count("message-id") ? a.headers.at("message-id") : "-",
                     what + ": References");
    }
    checkEqual(header("x-ftn-seen-by"), want.seenBy, what + ": SEEN-BY");
    check(got->body == want.text, what + ": text " + lines(got->body) + ", want " + lines(want.text));
    if (failures == messageFailures) {
      ++tally->right;
    } else {
      for (const auto& [key, value] : got->headers) std::printf("  %s: %s\n", key.c_str(), value.c_str());
      std::printf("  %s\n", lines(got->body).c_str());
    }
  }
}

// The packet with no message: read to its end, nothing stored, no complaint
// of bytes left over.
void checkIftossEmpty(const std::vector<Article>& articles, const std::string& log, const std::string& layout) {
  const std::string tag = "iftoss, type " + layout + ", no message: ";
  check(articles.empty(), tag + std::to_string(articles.size()) + " articles stored");
  check(log.find("end 0 echomail, 0 netmail messages processed, rc=0") != std::string::npos,
        tag + "not read to its end:\n" + log);
  for (const char* complaint : {"unknown", "garbage", "junk", "bytes", "error"})
    check(log.find(complaint) == std::string::npos, tag + "\"" + complaint + "\" in the log:\n" + log);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("usage: interop_test <pakdown> <sample packet> <manual page> [<iftoss>]\n");
    return 2;
  }
  const std::string pakdown = argv[1];
  const std::string sample = readFile(argv[2]);
  const std::string manualPage = argv[3];
  std::string iftoss = argc > 4 ? argv[4] : "";
  if (iftoss.empty() && std::getenv("PAK_IFTOSS")) iftoss = std::getenv("PAK_IFTOSS");
  std::string crashmail = std::getenv("PAK_CRASHMAIL") ? std::getenv("PAK_CRASHMAIL") : findOnPath("crashmail");
  setenv("TZ", "UTC0", 1);                                 // iftoss writes the message dates in local time
  setenv("SOURCE_DATE_EPOCH", "1709802359", 1);            // the type 2+ packets' date: 2024-03-07 09:05:59
  const std::string kPacketDate = "(07-Mar-24 09:05:59)";  // as crashmail logs it
  check(!sample.empty(), std::string("no sample packet at ") + argv[2]);

  struct Case {
    std::string name, type3;
    std::vector<Expected> expected;
  };
  const std::vector<Case> cases = {
      {"sample", sample, expectedSample()},
      {"echo", echoPacket(), expectedEcho()},
      {"mixed", mixedPacket(), expectedMixed()},
      {"points", pointPacket(), expectedPoints()},
  };
  std::vector<Expected> all;
  for (const auto& c : cases) all.insert(all.end(), c.expected.begin(), c.expected.end());

  TempDir work;
  const std::vector<std::string> layouts = {"2.2", "2+"};
  std::map<std::string, std::vector<std::string>> packets;  // by layout, in the order of `cases`
  std::map<std::string, std::string> empty;                 // the packet with no message, by layout
  bool converted = true;
  for (const auto& layout : layouts) {
    for (const auto& c : cases) {
      packets[layout].push_back(convert(pakdown, layout, work, c.name, c.type3, c.expected.size()));
      converted &= !packets[layout].back().empty();
    }
    empty[layout] = convert(pakdown, layout, work, "empty", emptyPacket(), 0);
    check(empty[layout].size() == 60, "type " + layout + ": the packet with no message has " +
                                          std::to_string(empty[layout].size()) + " bytes, want 60");
    converted &= !empty[layout].empty();
  }

  bool missing = false;
  if (crashmail.empty() || access(crashmail.c_str(), X_OK) != 0) {
    std::printf("SKIPPED: crashmail not found (install the crashmail package or set PAK_CRASHMAIL)\n");
    missing = true;
  } else if (converted) {
    // Type 2.2: the known misreading of the header, recorded.
    checkCrashmail(tossWithCrashmail(crashmail, packets["2.2"], all, false), all, "2.2", true);
    checkCrashmailEmpty(tossWithCrashmail(crashmail, {empty["2.2"]}, {}, false), "2.2");
    // Type 2+: read right, with the security check on.
    CrashmailRun plus = tossWithCrashmail(crashmail, packets["2+"], all, true);
    checkCrashmail(plus, all, "2+", false);
    size_t dated = 0;
    for (const auto& l : splitLines(plus.log, '\n'))
      dated += l.find(" from 2:250/10.0 " + kPacketDate) != std::string::npos;
    check(dated == cases.size(), "crashmail, type 2+: " + std::to_string(dated) + " of " +
                                     std::to_string(cases.size()) + " packets logged from 2:250/10.0 " + kPacketDate);
    checkCrashmailEmpty(tossWithCrashmail(crashmail, {empty["2+"]}, {}, true), "2+");
    // The batch form as the manual's cron job runs it, with upper-case
    // names among the inputs.
    const std::vector<std::pair<std::string, std::string>> good = {{"SAMPLE.3BT", sample},
                                                                   {"echo.3bt", echoPacket()},
                                                                   {"MIXED.3BT", mixedPacket()},
                                                                   {"points.3Bt", pointPacket()}};
    checkCronJob(pakdown, crashmail, manualPage, good, all);
  }
  if (iftoss.empty() || access(iftoss.c_str(), X_OK) != 0) {
    std::printf("SKIPPED: iftoss not found (unpack the ifgate package and set PAK_IFTOSS)\n");
    missing = true;
  } else if (converted) {
    // One iftoss at a time on this machine: it shares /tmp/ifmail with every run.
    int lock = open("/tmp/ifmail.lock", O_RDWR | O_CREAT, 0666);
    if (lock >= 0) flock(lock, LOCK_EX);
    for (const auto& layout : layouts) {
      Tally tally{"iftoss, type " + layout};
      std::string log;
      for (size_t i = 0; i < cases.size(); ++i)
        checkIftoss(tossWithIftoss(iftoss, packets[layout][i], &log), cases[i].expected, layout, &tally);
      tallies.push_back(tally);
      std::vector<Article> none = tossWithIftoss(iftoss, empty[layout], &log);
      checkIftossEmpty(none, log, layout);
    }
    if (lock >= 0) close(lock);
  }

  for (const auto& t : tallies)
    std::printf("%s: %d of %d messages read with every field right\n", t.what.c_str(), t.right, t.total);
  if (failures) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  return missing ? kSkipped : 0;
}
