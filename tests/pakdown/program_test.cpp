// The built pakdown program on packets made by the packet builder: the whole
// output file, the console output and the exit status, compared exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"
#include "tests/support/type2_packet.h"

using namespace std::string_literals;

namespace {

// Runs the built program in a temporary directory and compares the output packet, the console text
// and the exit status with values worked out in the test. A PacketBuilder produces the type 3
// input, a child process converts it, and the expect helpers assemble the type 2 bytes that should
// come out. The shared packets, addresses and banner have to agree with one another, since
// expected headers and SEEN-BY lines are derived from them. The cases go from headers and single
// messages through refused input and options to writes that fail part of the way.
const std::string kExe = PAKDOWN_EXE;
// The program prints the file names as they were typed, so this fits runs that name in.3bt and
// out.pkt relative to their working directory. Tests with other names spell the banner out.
const std::string kBanner = "\npakdown packet converter\nin.3bt -=> out.pkt\n";
// Must stay the same address as kCommandLine below, which the expected headers are built from; the
// 1/1 at the end of the SEEN-BY lines comes from here too.
const std::string kCommandLineAddress = "othernet#1:1/1";
// Printed on standard output for a usage error, and also the first part of the help text, so a
// change here changes both expectations.
const std::string kUsage =
    "\n\npakdown packet converter\nConverts type 3 binary packets to type 2\n\n"
    "Usage:  pakdown <type3bpacket> <type2packet> <to_address>\n\n"
    "<to_address> format:  Domain#Zone:Net/Node.Point\n\n";
// --help: the usage text, then the options.
const std::string kHelp = kUsage +
                          "<to_address> may also be written  Zone:Net/Node.Point@Domain,\n"
                          "and with a name and @ in front:   Name@Domain#Zone:Net/Node.Point\n\n"
                          "Many packets at once, each into a new packet in DIR:\n"
                          "        pakdown [options] -d DIR -a <to_address> <type3bpacket>...\n\n"
                          "Options, before, between or after the arguments:\n"
                          "  -t, --type=TYPE       the type 2 packet header: 2.2 or 2+; one packet gets\n"
                          "                        2.2 by default (as it always has), the batch form 2+\n"
                          "                        (what the tossers of an inbound read). With 2+ the\n"
                          "                        address may be 4D (2:250/20): that header holds no\n"
                          "                        domain\n"
                          "  -d, --output-dir=DIR  convert every packet named into a new packet in DIR\n"
                          "  -a, --to=ADDRESS      with -d: the <to_address>\n"
                          "  --remove-input        with -d: remove each packet once its new packet is\n"
                          "                        on the disk, and rename one that is refused to its\n"
                          "                        name and .bad\n"
                          "  --archive=DIR         with -d: move each converted packet into DIR instead\n"
                          "                        of removing it (never replacing a file there); a\n"
                          "                        refused one is renamed to .bad as with --remove-input\n"
                          "  --log=FILE            with -d: append one line for each packet to FILE:\n"
                          "                        time, packet, outcome, new packet or reason\n"
                          "  --min-age=SECONDS     with -d: skip a packet changed less than SECONDS ago\n"
                          "                        (a mailer may still be writing it)\n"
                          "  --add-chrs            give a message whose text is UTF-8 and declares no\n"
                          "                        character set the line ^ACHRS: UTF-8 4\n"
                          "  --no-sync             do not wait for the new packets to reach the disk\n"
                          "  -q, --quiet           print nothing on standard output; a failure is\n"
                          "                        still told on standard error and in the status\n"
                          "  -h, --help            show this text\n"
                          "  -V, --version         show the version\n"
                          "  --                    end of the options\n\n"
                          "A run that fails tells why in one line on standard error. Exit status:\n"
                          "0 done, 1 out of memory, 2 read error, 3 write error, 4 seek error,\n"
                          "5 open error or an output that must not be replaced, 6 not a type 3\n"
                          "binary packet, 7 bad chunk, 8 bad packet header, 255 usage error.\n\n";

// The fields are domain, zone, net, node and point. This is the origin that netmailPacket() writes
// as testnet#2:250/10.
const expect::Addr kFrom{"testnet", 2, 250, 10, 0};
// The same address as the CT_TO text in netmailPacket(), 2:250/20.3, with its point 3 in the last
// field.
const expect::Addr kTo{"testnet", 2, 250, 20, 3};
const expect::Addr kCommandLine{"othernet", 1, 1, 1, 0};

// The program prints this line in failing runs too, with the number of messages that reached the
// output, so many failure tests expect it with 0.
std::string countLine(long n) { return "\n\n ** Converted " + std::to_string(n) + " msgs\n"; }

// A header without an area makes the packet netmail, whose type 2 header takes its destination
// from CT_TO. The packet is returned without end(), so a caller can still add header chunks or
// messages.
PacketBuilder netmailPacket() {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20.3");
  return p;
}

// The area is added before any message() call and therefore belongs to the packet header. It makes
// the packet echomail, and the address from the command line replaces CT_TO as the destination.
PacketBuilder echomailPacket(const std::string& area) {
  PacketBuilder p = netmailPacket();
  p.text(CT_AREA, area);
  return p;
}

// What one run printed and returned, together with the bytes that out.pkt held afterwards.
struct Conversion {
  RunResult run;
  std::string output;
};

// Runs pakdown in.3bt out.pkt <address> [extra...] in the directory.
Conversion convert(const TempDir& dir, const PacketBuilder& packet, const std::vector<std::string>& extra = {},
                   const RunOptions& options = {}) {
  packet.writeTo(dir.file("in.3bt"));
  std::vector<std::string> args = {"in.3bt", "out.pkt", kCommandLineAddress};
  // The extra arguments follow the three operands, so an option passed this way also shows that
  // options are accepted at the end.
  args.insert(args.end(), extra.begin(), extra.end());
  RunOptions o = options;
  // The child has to run in the test's directory, because the operands are bare file names; this
  // replaces any directory the caller set in options.
  o.cwd = dir.path();
  Conversion c;
  c.run = runProgram(kExe, args, o);
  c.output = readFile(dir.file("out.pkt"));
  return c;
}

// Used in failure messages. The quotes keep an empty argument, or one with a space in it,
// recognizable.
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += "'" + a + "' ";
  return line;
}

// symlink_status does not follow links, so a link that points nowhere still counts as existing.
bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// ---------------------------------------------------------------------------
// The packet header

TEST(Type2Header, EmptyNetmailPacketIsSixtyBytes) {
  TempDir dir;
  // The expected bytes are spelled out here instead of coming from expect::header, so this test
  // also holds when that helper is wrong. Numbers are 16-bit with the low byte first: net 250 is
  // fa 00. The s suffix keeps the NUL bytes in the literals.
  Conversion c = convert(dir, netmailPacket().end());
  // clang-format off
  const std::string expected =
      "\x0a\x00"s "\x14\x00"s "\x00\x00"s "\x03\x00"s + std::string(8, '\0') +  // nodes, points, reserved
      "\x02\x00"s "\x02\x00"s "\xfa\x00"s "\xfa\x00"s "\x00\x00"s +            // versions, nets, product
      std::string(8, '\0') +                                                   // password
      "\x02\x00"s "\x02\x00"s "testnet\0"s "testnet\0"s + std::string(4, '\0') +  // zones, domains
      std::string(2, '\0');                                                    // the end mark
  // clang-format on
  EXPECT_EQ(c.output, expected);
  // The header takes 58 bytes and the end mark 2. The write failure tests further down rely on the
  // same two sizes.
  EXPECT_EQ(c.output.size(), 60u);
  // Without a message there is no running count between the banner and the count line.
  EXPECT_EQ(c.run.out, kBanner + countLine(0));
  EXPECT_EQ(c.run.err, "");
  EXPECT_EQ(c.run.status, 0);
}

// A new output is made like any file a program creates: readable and
// writable by all, less what the umask takes away.
TEST(Type2Header, NewOutputTakesItsModeFromTheUmask) {
  TempDir dir;
  // The mask belongs to the whole test process and is inherited by the child. It is put back
  // straight after the run, before the first ASSERT that could leave the test early.
  const mode_t saved = umask(022);
  Conversion c = convert(dir, netmailPacket().end());
  umask(saved);
  ASSERT_EQ(c.run.status, 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("out.pkt").c_str(), &st), 0);
  // Mode 0666 without the bits of 022 is 0644. Masking with 07777 drops the file type but keeps
  // the set-ID and sticky bits in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Shows which address becomes the destination and how the fixed-width fields are filled. The
// packets are built without end(), and the runs still finish with status 0 and an end mark in the
// output.
TEST(Type2Header, DestinationPasswordAndDomainFields) {
  struct Case {
    const char* what;
    PacketBuilder packet;
    std::string header;
  };
  // An echomail header needs no CT_TO, since its destination comes from the command line; the same
  // omission in a netmail header is refused, as the Failures tests show.
  PacketBuilder noToAddr;
  noToAddr.version().text(CT_FROM, "testnet#2:250/10").text(CT_AREA, "ECHO").text(CT_PASSWORD, "pw");
  // Both texts meet the 8-byte fields of the header: the domain "eightchr" fills its field with no
  // room for a NUL, and "secretpassword" is cut to "secretpa".
  PacketBuilder longFields;
  longFields.version()
      .text(CT_FROM, "eightchr#2:250/10.5")
      .text(CT_TO, "testnet#2:250/20.3")
      .text(CT_PASSWORD, "secretpassword");
  const Case cases[] = {
      {"netmail: the header's toAddr", netmailPacket(), expect::header(kFrom, kTo)},
      {"echomail: the command line's address", echomailPacket("ECHO"), expect::header(kFrom, kCommandLine)},
      {"echomail without toAddr", noToAddr, expect::header(kFrom, kCommandLine, "pw")},
      {"8-character domain, point, long password", longFields,
       expect::header({"eightchr", 2, 250, 10, 5}, kTo, "secretpa")},
  };
  for (const Case& k : cases) {
    TempDir dir;
    Conversion c = convert(dir, k.packet);
    EXPECT_EQ(c.output, k.header + expect::endMark()) << k.what;
    EXPECT_EQ(c.run.out, kBanner + countLine(0)) << k.what;
    EXPECT_EQ(c.run.status, 0) << k.what;
  }
}

// The header layout by option: 2.2 by default, 2+ with -t 2+ or --type=2+,
// dated by SOURCE_DATE_EPOCH; options end at "--".
TEST(Type2Header, LayoutByOption) {
  // Set in this process and inherited by each child, this fixes the date in the 2+ header so that
  // the whole file can be compared byte for byte.
  setenv("SOURCE_DATE_EPOCH", "1709802359", 1);  // 2024-03-07 09:05:59 UTC
  PacketBuilder fromPoint;
  fromPoint.version()
      .text(CT_FROM, "testnet#2:250/10.5")
      .text(CT_TO, "testnet#2:250/20.3")
      .text(CT_PASSWORD, "SECRET")
      .end();
  const expect::Addr from{"testnet", 2, 250, 10, 5};
  const std::string plus = expect::headerPlus(from, kTo, "SECRET", 2024, 3, 7, 9, 5, 59);
  // The 2.2 header carries no date, so this expectation does not depend on the variable set above.
  const std::string twoTwo = expect::header(from, kTo, "SECRET");
  struct Case {
    std::vector<std::string> options;
    std::string header;
  };
  // The last row gives the type twice: the later --type=2+ wins over -t 2.2. The row with "--"
  // alone shows that ending the options leaves the default in place.
  const Case cases[] = {
      {{}, twoTwo},         {{"-t", "2.2"}, twoTwo}, {{"--type=2.2"}, twoTwo}, {{"--"}, twoTwo},
      {{"-t", "2+"}, plus}, {{"--type=2+"}, plus},   {{"--type", "2+"}, plus}, {{"-t", "2.2", "--type=2+", "--"}, plus},
  };
  for (const Case& k : cases) {
    TempDir dir;
    fromPoint.writeTo(dir.file("in.3bt"));
    std::vector<std::string> args = k.options;
    // The operands go behind the options, so in the rows that end in "--" they follow the end of
    // the options.
    for (const char* a : {"in.3bt", "out.pkt", "othernet#1:1/1"}) args.push_back(a);
    RunResult r = runProgram(kExe, args, {dir.path()});
    EXPECT_EQ(readFile(dir.file("out.pkt")), k.header + expect::endMark()) << args[0];
    EXPECT_EQ(r.out, kBanner + countLine(0)) << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
  }
  // Later tests in this process would otherwise hand the fixed date on to their children.
  unsetenv("SOURCE_DATE_EPOCH");
}

// Without SOURCE_DATE_EPOCH the 2+ header carries the local time of the run.
TEST(Type2Header, TwoPlusDateIsTheLocalTimeOfTheRun) {
  unsetenv("SOURCE_DATE_EPOCH");
  // In a POSIX TZ value the sign is reversed: XYZ-5 is five hours ahead of UTC, with no summer
  // time. A header dated in UTC would therefore read as five hours too early and fall before the
  // start of the run.
  setenv("TZ", "XYZ-5", 1);
  TempDir dir;
  // The header's time is fixed by the run itself, so it can only be bounded: by the clock read
  // before the child starts and again after it ends.
  std::time_t before = std::time(nullptr);
  netmailPacket().end().writeTo(dir.file("in.3bt"));
  RunResult r = runProgram(kExe, {"-t", "2+", "in.3bt", "out.pkt", kCommandLineAddress}, {dir.path()});
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.status, 0);
  const std::string out = readFile(dir.file("out.pkt"));
  // The reads below index fixed offsets, so the size has to be right before they are made.
  ASSERT_EQ(out.size(), 60u);
  // Reads a 16-bit number with its low byte first. The casts to uint8_t keep a byte of 0x80 or
  // more from being sign-extended: the year 2024 is stored as e8 07.
  auto at = [&](size_t offset) {
    return static_cast<uint8_t>(out[offset]) | static_cast<uint8_t>(out[offset + 1]) << 8;
  };
  std::tm parts = {};
  parts.tm_year = at(4) - 1900;
  // The month field of the packet counts from 0 as tm_mon does, so it is taken as it is, while
  // tm_year counts from 1900 and needs the subtraction.
  parts.tm_mon = at(6);
  parts.tm_mday = at(8);
  parts.tm_hour = at(10);
  parts.tm_min = at(12);
  parts.tm_sec = at(14);
  // A negative value lets mktime work out from TZ whether summer time applies.
  parts.tm_isdst = -1;
  // mktime reads the parts in this process's zone, which is the one the child inherited, so the
  // result can be compared with the two clock readings.
  std::time_t seen = std::mktime(&parts);
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, after);
}

// ---------------------------------------------------------------------------
// Packed messages

const std::string kNameOf35 = std::string(34, 'n') + "N";
// The last letter differs from the rest, so a text cut one character too early shows up in the
// comparison. The name of 35 characters is made the same way.
const std::string kSubjectOf71 = std::string(70, 's') + "S";

// One packet with a single message. The expected file is the header, the message's bytes and the
// end mark, in that order.
struct MessageCase {
  const char* what;
  PacketBuilder packet;
  std::string header;
  expect::Message message;
};

// clang-format off
std::vector<MessageCase> messageCases() {
  // The values of k.message are positional: sender's node, destination node, sender's net,
  // destination net, attributes, date, addressee's name, sender's name, subject and text. Swapping
  // two numbers still compiles, so take care when adding a case.
  std::vector<MessageCase> cases;
  {
    // A message without a sender still gets a MSGID line, with an empty domain and zeros for its
    // address. The other fields of k.message keep the defaults of expect::Message.
    MessageCase k{"no names, subject, date or ID", netmailPacket(), expect::header(kFrom, kTo), {}};
    k.packet.message().msgId(0).end();
    k.message.text = "\001MSGID: #0:0/0.0 0\r";
    cases.push_back(k);
  }
  {
    MessageCase k{"every field of a netmail message", netmailPacket(), expect::header(kFrom, kTo), {}};
    // Several rules meet here: the first subject wins over the second, the chunk of type 20 leaves
    // nothing in the output, and the two CT_TEXT chunks are joined with their NUL bytes dropped,
    // so "Li\0ne t\0wo" becomes "Line two".
    k.packet.message()
        .text(CT_FROM, "Joe Sender@testnet#2:250/11.4")
        .text(CT_TO, "Bob@testnet#2:251/12")
        .date(2024, 3, 5, 7, 8, 9)
        .text(CT_SUBJECT, "Hello")
        .msgId(0xABC)
        .reply(0x1F, "testnet#2:250/9 ")
        .attributes(0x0003)
        .text(CT_TEXT, "Line one\r")
        .text(CT_SUBJECT, "second subject")
        .chunk(20, "not text")
        .text(CT_TEXT, "Li\0ne t\0wo\r"s)
        .end();
    // Attributes 3 come out as 1. INTL names the destination before the origin and leaves out
    // points; the sender's point 4 gets its FMPT line, and there is no TOPT because the addressee
    // has no point. IDs are written in hex without leading zeros, 0xABC as ABC.
    k.message = {11, 12, 250, 251, 1, "05 Mar 24  07:08:09", "Bob", "Joe Sender", "Hello",
                 "\001INTL 2:251/12 2:250/11\r\001FMPT 4\r\001MSGID: testnet#2:250/11.4 ABC\r\001REPLY: testnet#2:250/9 1F\rLine one\rLine two\r"};
    cases.push_back(k);
  }
  {
    MessageCase k{"netmail between points of two zones", netmailPacket(), expect::header(kFrom, kTo), {}};
    // Both ends have points and lie in different zones, so all three routing lines have to appear.
    k.packet.message()
        .text(CT_FROM, "Pat Point@fidonet#1:105/42.7")
        .text(CT_TO, "Quinn Point@fidonet#3:633/260.12")
        .msgId(0x77)
        .text(CT_TEXT, "Across zones\r")
        .end();
    // The 16-bit header fields hold just nets and nodes, so the zones 3 and 1 reach the reader
    // through INTL, and the points 7 and 12 through FMPT and TOPT. A message without a date gets
    // the placeholder date.
    k.message = {42, 260, 105, 633, 0, "01 Jan 80  00:00:00", "Quinn Point", "Pat Point", "",
                 "\001INTL 3:633/260 1:105/42\r\001FMPT 7\r\001TOPT 12\r\001MSGID: fidonet#1:105/42.7 77\r"
                 "Across zones\r"};
    cases.push_back(k);
  }
  {
    MessageCase k{"a reply text without its own separator", netmailPacket(), expect::header(kFrom, kTo), {}};
    // The case before this one ends its reply text with a space and this one does not; both must
    // give exactly one space before the ID.
    k.packet.message().text(CT_FROM, "Joe@testnet#2:250/11").reply(0x1F, "testnet#2:250/9").end();
    // Without CT_TO the addressee becomes "All" at net 0, node 0, and no INTL line is written,
    // although the message is netmail.
    k.message = {11, 0, 250, 0, 0, "01 Jan 80  00:00:00", "All", "Joe", "",
                 "\001MSGID: testnet#2:250/11.0 0\r\001REPLY: testnet#2:250/9 1F\r"};
    cases.push_back(k);
  }
  {
    MessageCase k{"names and subject at their limits", netmailPacket(), expect::header(kFrom, kTo), {}};
    // The '@' ends the name, and the addressee has nothing after it, so the name counts but no
    // address does.
    k.packet.message()
        .text(CT_TO, kNameOf35 + "@")
        .text(CT_FROM, kNameOf35 + "@testnet#2:250/11")
        .text(CT_SUBJECT, kSubjectOf71)
        .attributes(0x0002)
        .reply(7, "\0"s)
        .end();
    // Names of 35 characters and a subject of 71 come through uncut. Attributes 2 become 0, and a
    // reply text made of a NUL byte gives no REPLY line.
    k.message = {11, 0, 250, 0, 0, "01 Jan 80  00:00:00", kNameOf35, kNameOf35, kSubjectOf71,
                 "\001MSGID: testnet#2:250/11.0 0\r"};
    cases.push_back(k);
  }
  {
    MessageCase k{"names and subject over their limits", netmailPacket(), expect::header(kFrom, kTo), {}};
    // The names have 40 characters and the subject 100. They are cut to 35 and 71, so the expected
    // message equals that of the previous case.
    k.packet.message()
        .text(CT_TO, kNameOf35 + "xxxxx@")
        .text(CT_FROM, kNameOf35 + "yyyyy@testnet#2:250/11")
        .text(CT_SUBJECT, kSubjectOf71 + std::string(29, 'z'))
        .end();
    k.message = {11, 0, 250, 0, 0, "01 Jan 80  00:00:00", kNameOf35, kNameOf35, kSubjectOf71,
                 "\001MSGID: testnet#2:250/11.0 0\r"};
    cases.push_back(k);
  }
  {
    MessageCase k{"a sender's domain of eight characters", netmailPacket(), expect::header(kFrom, kTo), {}};
    // Eight characters is the width of the domain field in the packet header; in the MSGID line
    // the domain must come out whole and without stray bytes behind it.
    k.packet.message().text(CT_FROM, "Joe@longdoma#2:250/11").msgId(1).end();
    k.message = {11, 0, 250, 0, 0, "01 Jan 80  00:00:00", "All", "Joe", "", "\001MSGID: longdoma#2:250/11.0 1\r"};
    cases.push_back(k);
  }
  {
    MessageCase k{"netmail to a name without an address", netmailPacket(), expect::header(kFrom, kTo), {}};
    // "All@" names an addressee but gives no address, so the destination stays 0/0 and INTL is
    // left out, just as when CT_TO is missing.
    k.packet.message().text(CT_FROM, "Joe@testnet#2:250/11").text(CT_TO, "All@").msgId(1).end();
    k.message = {11, 0, 250, 0, 0, "01 Jan 80  00:00:00", "All", "Joe", "", "\001MSGID: testnet#2:250/11.0 1\r"};
    cases.push_back(k);
  }
  // A text of the sender's that goes into a line of its own (the area, the
  // reply text, the sender's domain) ends at its first CR, LF or SOH: it can
  // add no kludge line (an INTL that routes, a FLAGS that asks for crash
  // delivery). A reply text with nothing before the cut gives no REPLY line.
  {
    MessageCase k{"kludge texts cut at a line end or SOH", echomailPacket("REAL.AREA\r\001INTL 1:1/1 2:2/2"),
                  expect::header(kFrom, kCommandLine), {}};
    // The sender's domain "ev\r\001il" is cut to "ev", but the numbers behind it are still read,
    // so the message keeps its origin 250/11.
    k.packet.message()
        .text(CT_FROM, "Joe@ev\r\001il#2:250/11")
        .msgId(0x2A)
        .reply(0x1F, "testnet#2:250/9\r\001FLAGS DIR CRA")
        .text(CT_TEXT, "Hi\r")
        .end();
    // AREA, MSGID and REPLY each end where the first control character stood, and nothing after it
    // appears anywhere in the file. The SEEN-BY line lists the packet's sender, the message's
    // sender, the packet's destination and the command line's address.
    k.message = {11, 1, 250, 1, 0, "01 Jan 80  00:00:00", "All", "Joe", "",
                 "AREA: REAL.AREA\r\001MSGID: ev#2:250/11.0 2A\r\001REPLY: testnet#2:250/9 1F\rHi\r"
                 "\rSEEN-BY: 250/10 250/11 250/20 1/1\r"};
    cases.push_back(k);
  }
  {
    MessageCase k{"a message's area cut at LF, a reply text that is cut to nothing", netmailPacket(),
                  expect::header(kFrom, kTo), {}};
    // The reply text starts with SOH, so nothing is left of it after the cut, and its ID 0x1F is
    // dropped along with it.
    k.packet.message()
        .text(CT_FROM, "Joe@testnet#2:250/11")
        .text(CT_AREA, "MSG.AREA\nAREA:OTHER")
        .msgId(1)
        .reply(0x1F, "\001FLAGS CRA")
        .end();
    // The area comes from the message itself, and that is enough to make it echomail: destination
    // 1/1, an AREA line and a SEEN-BY line, although the packet around it is netmail.
    k.message = {11, 1, 250, 1, 0, "01 Jan 80  00:00:00", "All", "Joe", "",
                 "AREA: MSG.AREA\r\001MSGID: testnet#2:250/11.0 1\r\rSEEN-BY: 250/10 250/11 250/20 1/1\r"};
    cases.push_back(k);
  }
  // Echomail: the area in the header only, in the message only, or in both
  // (the header's wins); the destination is the command line's address even
  // when the message has an addressee address.
  const std::string seenBy = "\rSEEN-BY: 250/10 250/11 251/12 250/20 1/1\r";
  const std::string msgid = "\001MSGID: testnet#2:250/11.0 2A\r";
  struct Echo {
    const char* what;
    const char* headerArea;
    const char* messageArea;
    const char* written;
  };
  for (const Echo& e : {Echo{"area in the header only", "HDR.ECHO", nullptr, "HDR.ECHO"},
                        Echo{"area in the message only", nullptr, "MSG.ECHO", "MSG.ECHO"},
                        Echo{"area in both", "HDR.ECHO", "MSG.ECHO", "HDR.ECHO"}}) {
    // The type 2 header follows the area of the packet header alone. An area in the message
    // changes where that message goes but leaves the packet addressed to kTo.
    MessageCase k{e.what, e.headerArea ? echomailPacket(e.headerArea) : netmailPacket(),
                  expect::header(kFrom, e.headerArea ? kCommandLine : kTo), {}};
    k.packet.message().text(CT_FROM, "Joe@testnet#2:250/11").text(CT_TO, "Bob@testnet#2:251/12").msgId(0x2A);
    // A text added after message() belongs to that message, so this sets the message's own area
    // and not the header's.
    if (e.messageArea) k.packet.text(CT_AREA, e.messageArea);
    k.packet.text(CT_TEXT, "Echo text\r").end();
    // The message goes to 1/1 even though Bob has the address 251/12; that address shows up in
    // SEEN-BY alone, and there is no INTL line.
    k.message = {11, 1, 250, 1, 0, "01 Jan 80  00:00:00", "Bob", "Joe", "",
                 "AREA: "s + e.written + "\r" + msgid + "Echo text\r" + seenBy};
    cases.push_back(k);
  }
  return cases;
}
// clang-format on

TEST(PackedMessage, WholeFileForEachKindOfMessage) {
  // Each case gets a directory of its own, so no output of an earlier case can stand in for one
  // that was not written.
  for (const MessageCase& k : messageCases()) {
    TempDir dir;
    Conversion c = convert(dir, k.packet);
    EXPECT_EQ(c.output, k.header + k.message.bytes() + expect::endMark()) << k.what;
    // The running count is followed by a carriage return, so on a terminal each number overwrites
    // the one before it.
    EXPECT_EQ(c.run.out, kBanner + "1\r" + countLine(1)) << k.what;
    EXPECT_EQ(c.run.status, 0) << k.what;
  }
}

// Each message starts on the end mark that the one before it (or its
// SEEN-BY line) left behind; the running count goes up by one per message.
TEST(PackedMessage, MessagesFollowOneAnotherAndAreCounted) {
  TempDir dir;
  PacketBuilder p = netmailPacket();
  // The order is echomail, netmail, echomail, so a message follows both one that ends in a SEEN-BY
  // line and one that has none.
  p.message().text(CT_FROM, "A@testnet#2:250/11").text(CT_AREA, "ECHO").msgId(1).text(CT_TEXT, "one\r");
  p.message().text(CT_FROM, "B@testnet#2:250/12").text(CT_TO, "C@testnet#2:250/20").msgId(2).text(CT_TEXT, "two\r");
  p.message().text(CT_FROM, "D@testnet#2:250/13").text(CT_AREA, "ECHO").msgId(3).text(CT_TEXT, "three\r");
  p.end();
  Conversion c = convert(dir, p);

  // clang-format off
  expect::Message one{11, 1, 250, 1, 0, "01 Jan 80  00:00:00", "All", "A", "",
                      "AREA: ECHO\r\001MSGID: testnet#2:250/11.0 1\rone\r\rSEEN-BY: 250/10 250/11 250/20 1/1\r"};
  // As netmail this message goes to its addressee, 250/20, and gets an INTL line, with neither
  // AREA nor SEEN-BY. Nothing of the echomail message before it may carry over.
  expect::Message two{12, 20, 250, 250, 0, "01 Jan 80  00:00:00", "C", "B", "",
                      "\001INTL 2:250/20 2:250/12\r\001MSGID: testnet#2:250/12.0 2\rtwo\r"};
  // The sender in the SEEN-BY line is now 250/13: the line is built anew for each message.
  expect::Message three{13, 1, 250, 1, 0, "01 Jan 80  00:00:00", "All", "D", "",
                        "AREA: ECHO\r\001MSGID: testnet#2:250/13.0 3\rthree\r\rSEEN-BY: 250/10 250/13 250/20 1/1\r"};
  // clang-format on
  EXPECT_EQ(c.output, expect::header(kFrom, kTo) + one.bytes() + two.bytes() + three.bytes() + expect::endMark());
  EXPECT_EQ(c.run.out, kBanner + "1\r2\r3\r" + countLine(3));
  EXPECT_EQ(c.run.status, 0);
}

// A message far bigger than one write's worth still comes out whole, made of
// long chunks or of many short ones (each with a NUL byte that is dropped).
TEST(PackedMessage, LongTextIsWrittenWhole) {
  struct Case {
    int chunks;
    size_t size;
  };
  // Six chunks of 30000 bytes leave 179994 bytes of text and 3000 chunks of 30 bytes leave 87000,
  // once each chunk has lost its NUL.
  for (const Case& k : {Case{6, 30000}, Case{3000, 30}}) {
    SCOPED_TRACE(std::to_string(k.chunks) + " chunks of " + std::to_string(k.size) + " bytes");
    TempDir dir;
    PacketBuilder p = echomailPacket("BIG");
    p.message().text(CT_FROM, "A@testnet#2:250/11").msgId(1);
    std::string text;
    for (int i = 0; i < k.chunks; ++i) {
      // The letter changes from chunk to chunk, so a chunk that is lost, doubled or out of place
      // shows in the comparison.
      std::string piece(k.size, static_cast<char>('a' + i % 26));
      piece[k.size / 3] = '\0';  // dropped
      p.text(CT_TEXT, piece);
      // The packet has already taken the piece with its NUL; now the byte is removed so that the
      // expected text holds what should be left.
      piece.erase(k.size / 3, 1);
      text += piece;
    }
    p.end();
    Conversion c = convert(dir, p);
    // clang-format off
    expect::Message m{11, 1, 250, 1, 0, "01 Jan 80  00:00:00", "All", "A", "",
                      "AREA: BIG\r\001MSGID: testnet#2:250/11.0 1\r" + text + "\rSEEN-BY: 250/10 250/11 250/20 1/1\r"};
    // clang-format on
    EXPECT_EQ(c.output, expect::header(kFrom, kCommandLine) + m.bytes() + expect::endMark());
    EXPECT_EQ(c.run.status, 0);
  }
}

// ---------------------------------------------------------------------------
// Failures before any output

TEST(Failures, MissingInputLeavesAnExistingOutputAlone) {
  TempDir dir;
  writeFile(dir.file("out.pkt"), "old contents");
  RunResult r = runProgram(kExe, {"missing.3bt", "out.pkt", kCommandLineAddress}, {dir.path()});
  // Error 2 is ENOENT. The banner and a count line of 0 are printed although no packet was read.
  EXPECT_EQ(r.out, "\npakdown packet converter\nmissing.3bt -=> out.pkt\n" + countLine(0) +
                       "\nERROR: Open error (errno = 2)\n");
  EXPECT_EQ(r.status, 5);
  // A missing input is found before anything happens to the output, in contrast to the unfit
  // header in the next test, which removes the old file.
  EXPECT_EQ(readFile(dir.file("out.pkt")), "old contents");
}

// Each header here lacks an address it needs. The run must end with status 8 and take the old
// output away, so that a stale packet is not mistaken for the result.
TEST(Failures, HeaderUnfitForType2RemovesTheOldOutput) {
  PacketBuilder noDestination, noSender, senderOfZoneZero, versionOnly, noHeaderChunk, endFirst;
  // Without an area the packet is netmail, which needs a destination of its own; the address on
  // the command line does not stand in for it.
  noDestination.version().text(CT_FROM, "testnet#2:250/10").text(CT_PRODUCT, "x").end();
  // The area makes this packet echomail, so the missing origin is the one thing wrong with it.
  noSender.version().text(CT_TO, "testnet#2:250/20").text(CT_AREA, "ECHO").end();
  // Zone 0 counts as no address, so this sender is refused like a missing one.
  senderOfZoneZero.version().text(CT_FROM, "testnet#0:250/10").text(CT_TO, "testnet#2:250/20").end();
  // No header chunk at all is a header without either address, not an
  // empty packet: its messages must not be lost behind a status 0.
  versionOnly.version();
  noHeaderChunk.version().message().text(CT_SUBJECT, "a").message().text(CT_SUBJECT, "b").end();
  endFirst.version().end();
  for (const PacketBuilder* p :
       {&noDestination, &noSender, &senderOfZoneZero, &versionOnly, &noHeaderChunk, &endFirst}) {
    TempDir dir;
    writeFile(dir.file("out.pkt"), "old contents");
    Conversion c = convert(dir, *p);
    // The number after "errno = " is left out of the comparison; the text up to it and the newline
    // at the end are checked.
    const std::string start =
        kBanner + "\nGrunged type 3b packet header\n" + countLine(0) + "\nERROR: Bad packet header (errno = ";
    EXPECT_EQ(c.run.out.substr(0, start.size()), start);
    EXPECT_EQ(c.run.out.back(), '\n');
    EXPECT_EQ(c.run.status, 8);
    EXPECT_FALSE(exists(dir.file("out.pkt")));
  }
}

TEST(Failures, OutputThatCannotBeCreated) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("adir"));
  netmailPacket().end().writeTo(dir.file("in.3bt"));
  struct Case {
    std::string output;
    int errnoValue;
  };
  // Error 2 is ENOENT, for a folder that does not exist, and 21 is EISDIR, for an output name that
  // belongs to a directory.
  for (const Case& k : {Case{"nodir/out.pkt", 2}, Case{"adir", 21}}) {
    RunResult r = runProgram(kExe, {"in.3bt", k.output, kCommandLineAddress}, {dir.path()});
    EXPECT_EQ(r.out, "\npakdown packet converter\nin.3bt -=> " + k.output + "\n\nOpen of " + k.output + " failed.\n" +
                         countLine(0) + "\nERROR: Open error (errno = " + std::to_string(k.errnoValue) + ")\n");
    EXPECT_EQ(r.status, 5);
  }
  // A directory of the output's name is neither removed nor changed.
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("adir")));
}

// Every run that fails says what went wrong in one line on standard error:
// the program, the file and the reason, with the place in the packet where
// there is one. Quiet, the same run prints nothing on standard output and
// the same line, with the same status.
TEST(Failures, EachFailingRunSaysWhyInOneLine) {
  // Two good messages come first in the damaged packets below, so the error has to name message 3
  // and not merely the first one.
  PacketBuilder two = netmailPacket();
  two.message().text(CT_FROM, "A@testnet#2:250/11").msgId(1).text(CT_TEXT, "one\r");
  two.message().text(CT_FROM, "B@testnet#2:250/12").msgId(2).text(CT_TEXT, "two\r");
  PacketBuilder badChunk = two;
  badChunk.message();
  // The offset is taken after message() and before the bad chunk is added, so it is the position
  // of that chunk's length word, which is where the error must point.
  const size_t badAt = badChunk.size();
  badChunk.rawLength(1).u16(CT_TEXT);
  PacketBuilder cut = two;
  cut.message().text(CT_FROM, "C@testnet#2:250/13").chunk(CT_TEXT, "three\r");
  // Removing three bytes ends the file inside the text "three\r". The offset in the error line is
  // the size of the shortened file, the point where the bytes run out.
  const std::string cutBytes = cut.bytes().substr(0, cut.size() - 3);
  PacketBuilder noOrigin, noDestination;
  // With an area the packet needs no destination from its header, so the complaint can be about
  // the origin alone; in the next packet it is the other way round.
  noOrigin.version().text(CT_TO, "testnet#2:250/20").text(CT_AREA, "ECHO").end();
  noDestination.version().text(CT_FROM, "testnet#2:250/10").end();

  struct Case {
    const char* what;
    std::string input;  ///< written as in.3bt
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string a = kCommandLineAddress;
  const Case cases[] = {
      {"no such input", "", {"nonexist.3bt", "out.pkt", a}, 5, "pakdown: nonexist.3bt: No such file or directory\n"},
      {"not a packet", "text", {"in.3bt", "out.pkt", a}, 6, "pakdown: in.3bt: not a type 3 binary packet\n"},
      {"empty standard input", "", {"-", "out.pkt", a}, 6, "pakdown: standard input: not a type 3 binary packet\n"},
      {"bad chunk",
       badChunk.bytes(),
       {"in.3bt", "out.pkt", a},
       7,
       "pakdown: in.3bt: bad chunk (length word 1) at offset " + std::to_string(badAt) + ", in message 3\n"},
      {"cut short",
       cutBytes,
       {"in.3bt", "out.pkt", a},
       2,
       "pakdown: in.3bt: cut short at offset " + std::to_string(cutBytes.size()) + ", in message 3\n"},
      {"no origin",
       noOrigin.bytes(),
       {"in.3bt", "out.pkt", a},
       8,
       "pakdown: in.3bt: the packet header has no origin address\n"},
      {"netmail without a destination",
       noDestination.bytes(),
       {"in.3bt", "out.pkt", a},
       8,
       "pakdown: in.3bt: the header of a netmail packet has no destination address\n"},
      {"output in no folder",
       two.bytes(),
       {"in.3bt", "nodir/out.pkt", a},
       5,
       "pakdown: nodir/out.pkt: No such file or directory\n"},
      {"output is the input",
       two.bytes(),
       {"in.3bt", "./in.3bt", a},
       5,
       "pakdown: ./in.3bt: the output is the input\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    // Rows with an empty input get no in.3bt at all.
    if (!k.input.empty()) writeFile(dir.file("in.3bt"), k.input);
    RunResult r = runProgram(kExe, k.args, {dir.path()});
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.status, k.status);
    // A run that is not quiet still prints its usual console text; the line on standard error
    // comes in addition to it.
    EXPECT_NE(r.out, "");

    std::vector<std::string> quiet = k.args;
    // Appending the option works because no row uses "--" or ends in an option that waits for a
    // value.
    quiet.push_back("--quiet");
    // The second run uses the same directory, so it also shows that the first failure left the
    // input as it was. That matters most for the row whose output is its own input.
    RunResult q = runProgram(kExe, quiet, {dir.path()});
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, k.err);
    EXPECT_EQ(q.status, k.status);
  }
}

// Quiet, a good run prints nothing at all, not even the bell of a kept
// header chunk, and writes the same packet.
TEST(Options, QuietRunPrintsNothing) {
  PacketBuilder p = echomailPacket("ECHO");
  // A chunk of this type in the packet header makes the program ring the bell, so the plain run
  // has one more thing that a quiet run must leave out.
  p.chunk(99, "kept");
  for (int i = 0; i < 3; ++i) p.message().text(CT_FROM, "Joe@testnet#2:250/11").msgId(1).text(CT_TEXT, "Hi\r");
  p.end();
  TempDir plainDir;
  const Conversion plain = convert(plainDir, p);
  // Makes sure that there is a banner, a bell and a count to suppress; without them the quiet runs
  // would prove nothing.
  ASSERT_EQ(plain.run.out, kBanner + "\a1\r2\r3\r" + countLine(3));
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"-q"}, {"--quiet"}}) {
    TempDir dir;
    const Conversion c = convert(dir, p, extra);
    EXPECT_EQ(c.run.out, "");
    EXPECT_EQ(c.run.err, "");
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.output, plain.output);
  }
}

// Each usage error prints the usage text or the address error on standard
// output as before, and says what is wrong in one line on standard error.
TEST(Failures, UsageAndAddressErrorsTouchNoFile) {
  // All rows share one directory. None of them may touch out.pkt, so its old contents are checked
  // after each row and are still there for the next.
  TempDir dir;
  netmailPacket().end().writeTo(dir.file("in.3bt"));
  writeFile(dir.file("out.pkt"), "old contents");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;  ///< after "pakdown: "
  };
  const std::string a = kCommandLineAddress;
  const std::string addressError = "\nError in <to_address>\n";
  // This hint ends the complaints about options and operands. Those about an address or an unknown
  // header type have none, since they already say which form is expected.
  const std::string tryHelp = "; try 'pakdown --help'";
  const std::string numbers = "not Zone:Net/Node[.Point] in decimal digits";
  // Errors in options and operands print the usage text, errors in the address its own short
  // message. The options are read before the address is judged, and the first bad option ends the
  // run: with -x before -h no help is printed. Control characters from an argument are shown as
  // hex in brackets, a newline as [0A], so the report stays on one line.
  const Case cases[] = {
      {{}, kUsage, "missing operands <type3bpacket> <type2packet> <to_address>" + tryHelp},
      {{"in.3bt"}, kUsage, "missing operands <type2packet> <to_address> after 'in.3bt'" + tryHelp},
      {{"in.3bt", "out.pkt"}, kUsage, "missing operand <to_address> after 'out.pkt'" + tryHelp},
      // A fourth operand is refused, wherever the options are.
      {{"a.3bt", "in.3bt", "out.pkt", a}, kUsage, "extra operand '" + a + "'" + tryHelp},
      {{"in.3bt", "out.pkt", a, "-t", "2+", "x", "y"}, kUsage, "extra operand 'x'" + tryHelp},
      {{"in.3bt", "out.pkt", "--", a, "-q"}, kUsage, "extra operand '-q'" + tryHelp},
      {{"in.3bt", "out.pkt", "2:250/10"},
       addressError,
       "invalid address '2:250/10': no domain; write 2:250/10@fidonet or fidonet#2:250/10"},
      {{"in.3bt", "out.pkt", "testnet#0:250/10"}, addressError, "invalid address 'testnet#0:250/10': zone 0"},
      {{"in.3bt", "out.pkt", "testnet#2:0/10"}, addressError, "invalid address 'testnet#2:0/10': net 0"},
      {{"in.3bt", "out.pkt", "#2:250/10"}, addressError, "invalid address '#2:250/10': empty domain"},
      {{"in.3bt", "out.pkt", ""}, addressError, "invalid address '': empty"},
      // Addresses that wrap or carry junk, in both forms.
      {{"in.3bt", "out.pkt", "d#2:250/-1"}, addressError, "invalid address 'd#2:250/-1': " + numbers},
      {{"in.3bt", "out.pkt", "d#2:250/70000"}, addressError, "invalid address 'd#2:250/70000': a number above 65535"},
      {{"in.3bt", "out.pkt", "d#99999999999:1/1"},
       addressError,
       "invalid address 'd#99999999999:1/1': a number above 65535"},
      {{"in.3bt", "out.pkt", "d#1x:2y/3z.4w"}, addressError, "invalid address 'd#1x:2y/3z.4w': " + numbers},
      {{"in.3bt", "out.pkt", "d#1:1/1junk"}, addressError, "invalid address 'd#1:1/1junk': " + numbers},
      {{"in.3bt", "out.pkt", "2:250/70000@d"}, addressError, "invalid address '2:250/70000@d': a number above 65535"},
      {{"in.3bt", "out.pkt", "1:1/1junk@d"}, addressError, "invalid address '1:1/1junk@d': " + numbers},
      // A name in front leaves the domain as strict as before.
      {{"in.3bt", "out.pkt", "p@q@r#1:7/8"},
       addressError,
       "invalid address 'p@q@r#1:7/8': a space, control character, '@', '#', ':' or '/' in the domain"},
      {{"in.3bt", "out.pkt", "Sysop@fido net#1:7/8"},
       addressError,
       "invalid address 'Sysop@fido net#1:7/8': a space, control character, '@', '#', ':' or '/' in the domain"},
      {{"in.3bt", "out.pkt", "Sysop@2:250/20@fidonet"},
       addressError,
       "invalid address 'Sysop@2:250/20@fidonet': " + numbers},
      // Unknown options, a missing or unknown type, an option after a value
      // that needs none: the usage text, also with every argument in place,
      // and wherever the option is.
      {{"-x", "in.3bt", "out.pkt", a}, kUsage, "invalid option -- 'x'" + tryHelp},
      {{"--bogus", "in.3bt", "out.pkt", a}, kUsage, "unrecognized option '--bogus'" + tryHelp},
      {{"in.3bt", "out.pkt", a, "--bogus"}, kUsage, "unrecognized option '--bogus'" + tryHelp},
      {{"--help=yes", "in.3bt", "out.pkt", a}, kUsage, "option '--help' doesn't allow an argument" + tryHelp},
      // A long option may be cut to a prefix of its name alone, as with
      // getopt_long; a prefix of several names says which.
      {{"--ty=3", "in.3bt", "out.pkt", a}, kUsage, "invalid header type '3' (2.2 or 2+)"},
      {{"--t=2+", "in.3bt", "out.pkt", a}, kUsage, "option '--t=2+' is ambiguous; possibilities: '--type' '--to'"},
      {{"-t", "3", "in.3bt", "out.pkt", a}, kUsage, "invalid header type '3' (2.2 or 2+)"},
      {{"in.3bt", "out.pkt", a, "-t", "3"}, kUsage, "invalid header type '3' (2.2 or 2+)"},
      {{"--type=2", "in.3bt", "out.pkt", a}, kUsage, "invalid header type '2' (2.2 or 2+)"},
      {{"--type=", "in.3bt", "out.pkt", a}, kUsage, "invalid header type '' (2.2 or 2+)"},
      {{"-t2+x", "in.3bt", "out.pkt", a}, kUsage, "invalid header type '2+x' (2.2 or 2+)"},
      {{"-t"}, kUsage, "option requires an argument -- 't'" + tryHelp},
      {{"in.3bt", "out.pkt", a, "--type"}, kUsage, "option '--type' requires an argument" + tryHelp},
      {{"-x", "-h"}, kUsage, "invalid option -- 'x'" + tryHelp},
      {{"-t", "2+", "in.3bt", "out.pkt"}, kUsage, "missing operand <to_address> after 'out.pkt'" + tryHelp},
      {{"-in.3bt", "out.pkt", a}, kUsage, "invalid option -- 'i'" + tryHelp},
      {{"--", "-t", "2+", "in.3bt"}, addressError, "invalid address 'in.3bt': " + numbers},
      // What comes from the command line cannot break the line.
      {{"in.3bt", "out.pkt", "a\nb\x1b"}, addressError, "invalid address 'a[0A]b[1B]': " + numbers},
  };
  for (const Case& k : cases) {
    RunResult r = runProgram(kExe, k.args, {dir.path()});
    EXPECT_EQ(r.out, k.out) << joined(k.args);
    EXPECT_EQ(r.err, "pakdown: " + k.err + "\n") << joined(k.args);
    EXPECT_EQ(r.status, 255) << joined(k.args);
    // Checked after every row, so a run that replaced the file is named by its arguments.
    EXPECT_EQ(readFile(dir.file("out.pkt")), "old contents") << joined(k.args);
    // Quiet, the same run prints nothing on standard output and the same
    // line on standard error.
    std::vector<std::string> quiet = k.args;
    // The option goes first here. At the end it would become the value of a trailing -t, or an
    // operand in the rows that contain "--".
    quiet.insert(quiet.begin(), "-q");
    RunResult q = runProgram(kExe, quiet, {dir.path()});
    EXPECT_EQ(q.out, "") << joined(quiet);
    // Compared with the first run and not with the table, because the quiet run must not change a
    // single byte of the report.
    EXPECT_EQ(q.err, r.err) << joined(quiet);
    EXPECT_EQ(q.status, 255) << joined(quiet);
  }
}

// ---------------------------------------------------------------------------
// Options anywhere among the operands

const std::string kVersion =
    "pakdown " PAK_VERSION "\nCopyright (c) 2026 The pakdown authors; released under the MIT licence.\n";

TEST(Options, HelpAndVersionEndWithZeroAndTouchNoFile) {
  TempDir dir;
  netmailPacket().end().writeTo(dir.file("in.3bt"));
  writeFile(dir.file("out.pkt"), "old contents");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The options are taken from left to right, and the first -h or -V ends the run: -hx shows the
  // help without complaining about x, and -Vh prints the version. Operands that would otherwise
  // convert in.3bt are ignored.
  const Case cases[] = {
      {{"-h"}, kHelp},
      {{"--help"}, kHelp},
      {{"--help", "in.3bt", "out.pkt", kCommandLineAddress}, kHelp},
      {{"-t", "2+", "-h"}, kHelp},
      {{"-hx"}, kHelp},
      {{"-V"}, kVersion},
      {{"--version", "in.3bt", "out.pkt", kCommandLineAddress}, kVersion},
      {{"-Vh"}, kVersion},
  };
  for (const Case& k : cases) {
    RunResult r = runProgram(kExe, k.args, {dir.path()});
    EXPECT_EQ(r.out, k.out) << joined(k.args);
    EXPECT_EQ(r.err, "") << joined(k.args);
    EXPECT_EQ(r.status, 0) << joined(k.args);
    // Some rows carry a complete set of operands, so unchanged contents show that no conversion
    // was started.
    EXPECT_EQ(readFile(dir.file("out.pkt")), "old contents") << joined(k.args);
  }
}

// Every spelling of the type option, before, between or after the operands,
// "--" and names that start with '-' convert the packet, and so does an
// address with a name in front.
TEST(Options, ConversionsWithOptionsAndDashNames) {
  PacketBuilder packet = echomailPacket("ECHO");
  packet.message().text(CT_FROM, "Joe@testnet#2:250/11").msgId(1).text(CT_TEXT, "Hi\r").end();
  TempDir plainDir;
  // The output of a run without options is the reference for every row marked layout22.
  const std::string plain = convert(plainDir, packet).output;
  // The rows are compared with this text, so an empty reference would let runs that wrote nothing
  // pass.
  ASSERT_FALSE(plain.empty());

  struct Case {
    std::vector<std::string> args;
    std::string input, output;  ///< the file names the packet is read from and written to
    bool layout22;              ///< the output is that of a plain run
  };
  const std::string a = kCommandLineAddress;
  // A file name that starts with '-' needs "--" before it or a path such as ./-x. The rows with
  // another spelling of the address must give the same bytes as the plain run: neither the name in
  // front nor the order of domain and numbers reaches the packet.
  const Case cases[] = {
      {{"-t", "2.2", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", true},
      {{"-t2.2", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", true},
      {{"--type=2.2", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", true},
      {{"--type", "2.2", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", true},
      {{"-t", "2+", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", false},
      {{"-t2+", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", false},
      {{"--type=2+", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", false},
      {{"--type", "2+", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", false},
      {{"--", "in.3bt", "out.pkt", a}, "in.3bt", "out.pkt", true},
      {{"--", "-x", "out.pkt", a}, "-x", "out.pkt", true},
      {{"./-x", "out.pkt", a}, "./-x", "out.pkt", true},
      {{"in.3bt", "--", "-o", a}, "in.3bt", "-o", true},
      {{"in.3bt", "out.pkt", "1:1/1@othernet"}, "in.3bt", "out.pkt", true},
      // Options between and after the operands, and after "--".
      {{"in.3bt", "-t", "2+", "out.pkt", a}, "in.3bt", "out.pkt", false},
      {{"in.3bt", "out.pkt", a, "-t", "2+"}, "in.3bt", "out.pkt", false},
      {{"in.3bt", "out.pkt", a, "--type=2.2"}, "in.3bt", "out.pkt", true},
      {{"in.3bt", "out.pkt", "--", a}, "in.3bt", "out.pkt", true},
      {{"-t2+", "--", "-in", "out.pkt", a}, "-in", "out.pkt", false},
      // The address as a packet writes it: a name and '@' in front.
      {{"in.3bt", "out.pkt", "Sysop@othernet#1:1/1"}, "in.3bt", "out.pkt", true},
      {{"in.3bt", "out.pkt", "Joe Sysop@othernet#1:1/1.0"}, "in.3bt", "out.pkt", true},
  };
  for (const Case& k : cases) {
    TempDir dir;
    packet.writeTo(dir.file(k.input));
    RunResult r = runProgram(kExe, k.args, {dir.path()});
    // The banner repeats the names as they were typed, "./-x" included, so it is put together from
    // the row instead of using kBanner.
    EXPECT_EQ(r.out, "\npakdown packet converter\n" + k.input + " -=> " + k.output + "\n1\r" + countLine(1))
        << joined(k.args);
    EXPECT_EQ(r.status, 0) << joined(k.args);
    const std::string output = readFile(dir.file(k.output));
    // Rows in the default layout must match the plain run in full. For 2+ one header word tells
    // the layouts apart, because the date in that header changes with every run.
    if (k.layout22) {
      EXPECT_EQ(output, plain) << joined(k.args);
    } else {
      // The capability word of the 2+ header.
      EXPECT_EQ(output.substr(44, 2), "\x01\x00"s) << joined(k.args);
    }
    EXPECT_FALSE(output.empty()) << joined(k.args);
  }
}

// ---------------------------------------------------------------------------
// Write failures: a file-size limit makes a write fail with EFBIG (27).

// A cut anywhere (inside the header, a message, a SEEN-BY line, the end
// mark, and around the first write of the gathered messages) ends the run
// with status 3, and the output name then holds a complete packet of
// exactly the messages counted: those that are whole in the file, with room
// behind them for the end mark. A cut inside the header leaves the old file.
TEST(WriteFailure, EveryCutOfTheOutputLeavesTheCountedMessages) {
  TempDir dir;
  PacketBuilder p = netmailPacket();
  // The 300 characters push the first SEEN-BY line well past the small fixed limits in the list
  // below, so those fall in the header and the message before it.
  p.message().text(CT_FROM, "A@testnet#2:250/11").text(CT_AREA, "ECHO").msgId(1).text(CT_TEXT, std::string(300, 't'));
  p.message().text(CT_FROM, "B@testnet#2:250/12").text(CT_TO, "C@testnet#2:250/20").msgId(2).text(CT_TEXT, "two\r");
  // Enough more to fill the gathered output more than twice.
  for (int i = 0; i < 3000; ++i)
    p.message().text(CT_FROM, "D@testnet#2:250/13").text(CT_AREA, "ECHO").msgId(3).text(CT_TEXT, std::string(150, 'x'));
  p.end();
  // A run without a size limit supplies the bytes that every shortened packet is compared with.
  const std::string whole = convert(dir, p).output;
  // The offsets at which the messages end in the complete file; the count expected for each limit
  // is worked out from them.
  const std::vector<size_t> ends = expect::messageEnds(whole);
  // The two messages above and the 3000 from the loop.
  ASSERT_EQ(ends.size(), 3002u);
  const std::vector<std::string> args = {"in.3bt", "out.pkt", kCommandLineAddress};
  // The first match lies in the first message, which is echomail, so the limits derived from it
  // fall just before and inside that line.
  const long seenBy = static_cast<long>(whole.find("\rSEEN-BY"));
  const long first = static_cast<long>(ends[0]);
  const long total = static_cast<long>(whole.size());
  // The 58-byte header is written by itself and the messages follow in blocks of 256 KiB, so the
  // first block ends at 58 + 262144 = 262202. The limits around this value fail on either side of
  // that boundary.
  const long block = 58 + 256 * 1024;
  ASSERT_GT(seenBy, 400);
  // The output has to reach past the second block, whose end at 2 * block - 58 = 524346 is one of
  // the limits.
  ASSERT_GT(total, 2 * block);

  // The small values surround two sizes: 58, a header without an end mark, and 60, the smallest
  // complete packet. The others surround the end of a message, the end of a block and the end of
  // the file.
  for (long limit : {0L,          1L,        30L,       57L,         58L,
                     60L,         61L,       100L,      seenBy - 1,  seenBy + 5,
                     seenBy + 20, first - 1, first,     first + 1,   first + 2,
                     block - 1,   block,     block + 1, block + 100, 2 * block - 58,
                     total - 10,  total - 2, total - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // Each limit starts from a known old file, so it is clear afterwards whether the run kept it
    // or replaced it.
    writeFile(dir.file("out.pkt"), "old contents");
    RunResult r = runProgram(kExe, args, RunOptions{dir.path(), limit});
    const std::string report = "\nERROR: Write error (errno = 27)\n";
    // The subtraction below is unsigned and would wrap around if the output were shorter than the
    // report.
    ASSERT_GE(r.out.size(), report.size());
    EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report);
    EXPECT_EQ(r.err, "pakdown: out.pkt: File too large\n");
    EXPECT_EQ(r.status, 3);
    // By default the system ends a process that exceeds its file-size limit with SIGXFSZ. The
    // program has to survive that and see the failed write instead.
    EXPECT_EQ(r.signal, 0);
    const std::string output = readFile(dir.file("out.pkt"));
    // A message counts when it fits together with the two bytes of the end mark behind it. With
    // the limit at first or first + 1 the count is therefore 0, and at first + 2 it is 1.
    size_t counted = 0;
    while (counted < ends.size() && static_cast<long>(ends[counted]) + 2 <= limit) ++counted;
    EXPECT_NE(r.out.find(countLine(static_cast<long>(counted))), std::string::npos);
    // Below 60 bytes not even an empty packet fits, so there is nothing complete to put in place
    // and the old file stays.
    if (limit < 60) {
      EXPECT_EQ(output, "old contents");
    } else {
      // The new file must be a valid packet by itself: the header, the counted messages and an end
      // mark, with no part of the message that was cut.
      EXPECT_EQ(output, expect::firstMessages(whole, counted));
    }
  }
  // Exactly enough room: no failure.
  RunResult r = runProgram(kExe, args, RunOptions{dir.path(), total});
  // With the limit equal to the file's size the last byte still fits, so the failure at total - 1
  // is not the result of a limit that works one byte too early.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(countLine(3002)), std::string::npos);
  EXPECT_EQ(readFile(dir.file("out.pkt")), whole);
}

// A console that cannot be written turns a run that would end with 0 into
// the write error; a run that fails otherwise keeps its own status.
TEST(WriteFailure, ConsoleThatCannotBeWrittenExitsThree) {
  TempDir dir;
  PacketBuilder p = netmailPacket();
  p.message().text(CT_FROM, "A@testnet#2:250/11").msgId(1).end();
  const std::string whole = convert(dir, p).output;
  RunOptions full;
  // Sends the child's standard output to a device that refuses every write for lack of space.
  full.stdoutToFullDevice = true;
  Conversion c = convert(dir, p, {}, full);
  EXPECT_EQ(c.run.status, 3);
  // The conversion itself succeeded, so the packet is complete and in place; status 3 reports the
  // lost console text.
  EXPECT_EQ(c.output, whole);

  // A netmail header without a destination, which is refused with status 8 whatever happens to the
  // console.
  PacketBuilder unfit;
  unfit.version().text(CT_FROM, "testnet#2:250/10").end();
  unfit.writeTo(dir.file("unfit.3bt"));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // One row for each kind of failure that comes before a packet is written. All of them print to
  // the broken console as well, and status 3 must not hide the first cause.
  const Case cases[] = {
      {{"in.3bt", "out.pkt"}, 255},                          // usage
      {{"in.3bt", "out.pkt", "nonsense"}, 255},              // the address
      {{"missing.3bt", "out.pkt", kCommandLineAddress}, 5},  // the input
      {{"unfit.3bt", "unfit.pkt", kCommandLineAddress}, 8},  // the header
  };
  for (const Case& k : cases) {
    // The options are positional: the working directory, the file-size limit and the switch that
    // sends standard output to the full device.
    RunResult r = runProgram(kExe, k.args, RunOptions{dir.path(), -1, true});
    EXPECT_EQ(r.status, k.status) << k.args[0] << " " << k.args.size() << " arguments";
  }
}

}  // namespace
