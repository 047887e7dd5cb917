// The header, message and chunk data dumps, line by line.
#include <cstdio>

#include "tests/pakpeek/peek_support.h"

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Header dump: the packet ends after the header, so the output is the BEL of
// each kept header chunk, the header dump and the count line.

struct HeaderCase {
  // Also the last part of the test's name, so it must be unique in its table and made of letters,
  // digits or underscores, or GoogleTest refuses the suite.
  const char* name;
  std::string chunks;    ///< header chunks after the version byte
  std::string expected;  ///< output before the count line
};

// Taking the builder by value lets a table row pass a whole chain of calls as one expression. The
// result has no version byte: the header test puts it in front, and the message test appends these
// bytes to a packet already begun.
std::string chunks(PacketBuilder p) { return p.bytes(); }

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderDump : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderDump, FieldsDamageAndKeptChunks) {
  const HeaderCase& c = GetParam();
  // Nothing follows the header chunks, neither a message nor an end mark, and the run must still
  // end with status 0 and a count of 0.
  PeekRun r = peek("\x03"s + c.chunks);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.expected + countLine(0));
}

// An address with zone 0 counts as missing, and a missing point is shown as ".0". In these rows
// the two line breaks before " ** Packet" appear only when there is a usable From. A BEL stands
// for each chunk listed below the fields: OnlyKeptChunks has four chunks but three BELs, because
// type 0x8000 is dropped. In the password row the first password fills the field and the other two
// are kept, hence two BELs; the mask is eight asterisks whatever the length, while Length still
// gives the real 3 and 20.
const HeaderCase kHeaderCases[] = {
    {"Whole",
     chunks(PacketBuilder().text(CT_FROM, "fido#2:250/10.5").text(CT_TO, "fido#2:250/0").text(CT_PRODUCT, "prod")),
     "\n\n ** Packet \"in.3bt\":\nFrom: fido#2:250/10.5\nTo:  fido#2:250/0.0\nProduct: prod\n"},
    {"ZoneZeroIsNoFrom",
     chunks(PacketBuilder().text(CT_FROM, "fido#0:250/10").text(CT_AREA, "A").text(CT_PRODUCT, "prod")),
     " ** Packet \"in.3bt\":\nNo From; damaged packet\nArea: A\nTo:   (Broadcast mail)\nProduct: prod\n"},
    {"ZoneZeroIsNoTo",
     chunks(PacketBuilder().text(CT_FROM, "x#1:2/3").text(CT_TO, "net#0:250/20").text(CT_PRODUCT, "p")),
     "\n\n ** Packet \"in.3bt\":\nFrom: x#1:2/3.0\nNo To, no Area; damaged packet\nProduct: p\n"},
    {"AreaAndDestination",
     chunks(
         PacketBuilder().text(CT_FROM, "x#1:2/3").text(CT_TO, "y#4:5/6.7").text(CT_AREA, "ECHO").text(CT_PRODUCT, "p")),
     "\n\n ** Packet \"in.3bt\":\nFrom: x#1:2/3.0\nArea: ECHO\nTo:  y#4:5/6.7\nProduct: p\n"},
    {"NoToNoAreaNoProduct", chunks(PacketBuilder().text(CT_FROM, "x#1:2/3")),
     "\n\n ** Packet \"in.3bt\":\nFrom: x#1:2/3.0\nNo To, no Area; damaged packet\nNo Product; damaged packet\n"},
    {"OnlyKeptChunks",
     chunks(PacketBuilder().chunk(99).text(CT_TEXT, "Hello").chunk(0x8000, "skipped").chunk(CT_SUBJECT, "a\x01")),
     "\a\a\a ** Packet \"in.3bt\":\nNo From; damaged packet\nNo To, no Area; damaged packet\n"
     "No Product; damaged packet\n"
     "\n ** Chunk type #99  Length 0"
     "\n ** Chunk type #12  Length 5  (Msg Text -- error in header?)  Data:\nHello"
     "\n ** Chunk type #3  Length 2  Data:\na[01]"},
    {"PasswordAlwaysMasked",
     chunks(PacketBuilder()
                .text(CT_FROM, "x#1:2/3")
                .text(CT_AREA, "A")
                .text(CT_PRODUCT, "p")
                .text(CT_PASSWORD, "hunter2")
                .text(CT_PASSWORD, "x\0y"s)
                .text(CT_PASSWORD, "a-much-longer-secret")),
     "\a\a\n\n ** Packet \"in.3bt\":\nFrom: x#1:2/3.0\nArea: A\nTo:   (Broadcast mail)\nProduct: p\n"
     "Password: ********\n"
     "\n ** Chunk type #8  Length 3  Data:\n********"
     "\n ** Chunk type #8  Length 20  Data:\n********"},
};

// The generator turns a row into a full test name such as
// Peek/HeaderDump.FieldsDamageAndKeptChunks/Whole, which can be used to run that row alone.
INSTANTIATE_TEST_SUITE_P(Peek, HeaderDump, testing::ValuesIn(kHeaderCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Message dump: one message after the netmail header.

struct MessageCase {
  const char* name;
  std::string chunks;    ///< the message's chunks after its CT_MESSAGE
  std::string expected;  ///< the block after "\n\n ** Message #1:\n"
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessageDump : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageDump, FieldsAndDamage) {
  const MessageCase& c = GetParam();
  PacketBuilder p;
  // The row's bytes must come after message(), so that they are read as chunks of message 1 and
  // not of the header.
  netmailHeader(p).message().raw(c.chunks);
  PeekRun r = peek(p.bytes());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNetmailHeaderDump + "\n\n ** Message #1:\n" + c.expected + countLine(1));
}

// The lines of a message that has nothing but the field under test.
const std::string kNoSender = "\nNo From; damaged msg (#0:0/0.0)";
// These strings have to stay above the tables that use them: objects at namespace scope are
// initialized in the order of their definitions, and a table built earlier would read strings not
// yet constructed.
const std::string kNoAddressee = "\nNo To, no Area; damaged msg";
const std::string kNoDate = "\nNo date; damaged msg";
const std::string kNoId = "\nNo ID; damaged msg";

// The date line brings its own leading line break. Passing kNoDate gives the block of a message
// with no usable field at all, as the zero ID and zero year rows expect.
std::string onlyDate(const std::string& dateLine) {
  return kNoSender + kNoAddressee + dateLine + "\n**Netmail" + kNoId + "\n";
}

// Netmail shows the addressee with the address; echomail shows the name alone, or "All" if there
// is none. A sender address without a node is damage, but the parts that were read are still
// shown. The year is padded with blanks to four places, so 95 gives "Date:   95/03/07". IDs are
// printed as eight hex digits and attributes in decimal, 0x8001 as 32769. Types 0x7FFF and 0x8000
// mark the border between a kept chunk and a dropped one, and a second subject is kept as a chunk
// instead of replacing the first.
const MessageCase kMessageCases[] = {
    {"EverythingMissing", chunks(PacketBuilder().chunk(0x8000)),
     kNoSender + kNoAddressee + kNoDate + "\n**Netmail" + kNoId + "\n"},
    {"NetmailWithAddresses",
     chunks(PacketBuilder()
                .text(CT_FROM, "Ann@fido#2:250/10.1")
                .text(CT_TO, "Bob@z#3:4/5")
                .date(2024, 12, 31, 23, 59, 58, 0)
                .text(CT_SUBJECT, "hi")
                .msgId(0x2B)),
     "\nFrom: Ann (fido#2:250/10.1)\nTo:   Bob (z#3:4/5.0)\nDate: 2024/12/31 23:59:58 0\nSubj: hi\n**Netmail"
     "\nID:   0000002B\n"},
    {"NetmailNameWithoutAddress", chunks(PacketBuilder().text(CT_TO, "Bob@").msgId(0xFFFFFFFF)),
     kNoSender + "\nTo:   Bob (#0:0/0.0)" + kNoDate + "\n**Netmail\nID:   FFFFFFFF\n"},
    {"BadSenderShowsTheRest", chunks(PacketBuilder().text(CT_FROM, "Ann@dom#5:6")),
     "\nNo From; damaged msg (dom#5:6/0.0)" + kNoAddressee + kNoDate + "\n**Netmail" + kNoId + "\n"},
    {"EchomailByOwnArea", chunks(PacketBuilder().text(CT_TO, "Bob@z#3:4/5").text(CT_AREA, "ECHO")),
     kNoSender + "\nTo:   Bob" + kNoDate + "\nArea: ECHO" + kNoId + "\n"},
    {"EchomailWithoutAddressee", chunks(PacketBuilder().text(CT_AREA, "ECHO")),
     kNoSender + "\nTo:   All" + kNoDate + "\nArea: ECHO" + kNoId + "\n"},
    {"ReplyAndAttributes", chunks(PacketBuilder().reply(0xABC, "1:2/3 abc").attributes(0x8001)),
     kNoSender + kNoAddressee + kNoDate + "\n**Netmail" + kNoId + "\nRef:  1:2/3 abc 00000ABC\n\nAttr: 32769"},
    {"ReplyIdWithoutText", chunks(PacketBuilder().reply(0x77, "\0"s).chunk(CT_ATTRIBUTES, "\x05")),
     kNoSender + kNoAddressee + kNoDate + "\n**Netmail" + kNoId + "\n\nAttr: 5"},
    {"ZeroIdIsDamage", chunks(PacketBuilder().msgId(0)), onlyDate(kNoDate)},
    {"DateWithoutZone", chunks(PacketBuilder().date(2024, 3, 7, 9, 5, 0)), onlyDate("\nDate: 2024/03/07 09:05:00")},
    {"DateZoneNegative", chunks(PacketBuilder().date(1999, 1, 2, 3, 4, 5, -60)),
     onlyDate("\nDate: 1999/01/02 03:04:05 -60")},
    {"DateZoneExtremes", chunks(PacketBuilder().date(65535, 255, 255, 255, 255, 255, -32768)),
     onlyDate("\nDate: 65535/255/255 255:255:255 -32768")},
    {"TwoDigitYearRightAligned", chunks(PacketBuilder().date(95, 3, 7, 9, 5, 0, 32767)),
     onlyDate("\nDate:   95/03/07 09:05:00 32767")},
    {"YearZeroIsNoDate", chunks(PacketBuilder().date(0, 3, 7, 9, 5, 0, 0)), onlyDate(kNoDate)},
    {"KeptChunksWithNotes",
     chunks(PacketBuilder().text(CT_SUBJECT, "first").text(CT_SUBJECT, "second").chunk(CT_TEXT).chunk(0x7FFF, "z")),
     kNoSender + kNoAddressee + kNoDate + "\nSubj: first\n**Netmail" + kNoId + "\n" +
         "\n ** Chunk type #3  Length 6  Data:\nsecond"
         "\n ** Chunk type #12  Length 0  (Msg Text)"
         "\n ** Chunk type #32767  Length 1  Data:\nz"},
    {"PasswordChunkMasked", chunks(PacketBuilder().text(CT_PASSWORD, "hunter2\0"s)),
     kNoSender + kNoAddressee + kNoDate + "\n**Netmail" + kNoId + "\n" +
         "\n ** Chunk type #8  Length 8  Data:\n********"},
};

INSTANTIATE_TEST_SUITE_P(Peek, MessageDump, testing::ValuesIn(kMessageCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Message 1 has an area of its own, which must give way to HDR, and its addressee loses the
// address because the message now counts as echomail.
TEST(MessageDump, HeaderAreaWinsAndMakesEveryMessageEchomail) {
  PacketBuilder p;
  p.version().text(CT_FROM, "x#1:2/3").text(CT_AREA, "HDR").text(CT_PRODUCT, "p");
  p.message().text(CT_TO, "Bob@z#3:4/5").text(CT_AREA, "OWN").msgId(1);
  // With only an ID, this message must show "All": a name left over from message 1 would show up
  // here as "Bob".
  p.message().msgId(2);
  p.message().text(CT_TO, "Ann@z#3:4/6").msgId(3);
  PeekRun r = peek(p.bytes());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\n\n ** Packet \"in.3bt\":\nFrom: x#1:2/3.0\nArea: HDR\nTo:   (Broadcast mail)\nProduct: p\n"
            "\n\n ** Message #1:\n" +
                kNoSender + "\nTo:   Bob" + kNoDate +
                "\nArea: HDR\nID:   00000001\n"
                "\n\n ** Message #2:\n" +
                kNoSender + "\nTo:   All" + kNoDate + "\nArea: HDR\nID:   00000002\n" + "\n\n ** Message #3:\n" +
                kNoSender + "\nTo:   Ann" + kNoDate + "\nArea: HDR\nID:   00000003\n" + countLine(3));
}

// ---------------------------------------------------------------------------
// Chunk data: CT_TEXT as text, every other type byte by byte.

struct DataCase {
  const char* name;
  // Has to be a type that the message keeps as a plain chunk. One that fills a field would change
  // the lines above the chunk, and a password would be masked.
  uint16_t type;
  // Must not be empty, since the test expects "Data:" in every row and the dump leaves it out for
  // length 0.
  std::string data;
  std::string expected;
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class ChunkData : public testing::TestWithParam<DataCase> {};

TEST_P(ChunkData, WritesTheBytes) {
  const DataCase& c = GetParam();
  PacketBuilder p;
  netmailHeader(p).message().chunk(c.type, c.data);
  PeekRun r = peek(p.bytes());
  EXPECT_EQ(r.status, 0);
  // Length is the size of the chunk, not of what is written: "ab\0cd" gives Length 5 although the
  // output stops after "ab".
  const std::string line = "\n ** Chunk type #" + std::to_string(c.type) + "  Length " + std::to_string(c.data.size()) +
                           (c.type == CT_TEXT ? "  (Msg Text)" : "") + "  Data:\n";
  EXPECT_EQ(r.out, kNetmailHeaderDump + "\n\n ** Message #1:\n" + kNoSender + kNoAddressee + kNoDate + "\n**Netmail" +
                       kNoId + "\n" + line + c.expected + countLine(1));
}

// All 256 byte values, four times over: in byte mode each is the byte itself
// or its "[%02hX]" escape.
std::string allBytes() {
  std::string s;
  for (int i = 0; i < 4 * 256; ++i) s.push_back(static_cast<char>(i & 0xFF));
  return s;
}
std::string allBytesEscaped() {
  std::string s;
  for (const char c : allBytes()) {
    // Where char is signed, 0x80 would be negative and come out as "[FF80]"; going through
    // unsigned char keeps the value within 0 to 255.
    const auto b = static_cast<unsigned char>(c);
    char escape[8];
    std::snprintf(escape, sizeof escape, "[%02hX]", static_cast<unsigned short>(b));
    // A bracket in the data is printable and stays as it is, so the data "[0D]" and an escaped CR
    // look the same in the output.
    s += b >= 0x20 && b <= 0x7E ? std::string(1, static_cast<char>(b)) : std::string(escape);
  }
  return s;
}

// Long texts, with CRs and NULs on both sides of every 8, 16 and 32 byte
// step: what text mode writes is the text up to the first NUL, with "\n"
// after each CR.
std::string withLineBreaks(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\0') break;
    s += c;
    // The break is added even if an LF already follows, so "\r\n" becomes "\r\n\n".
    if (c == '\r') s += '\n';
  }
  return s;
}
std::string everyValueButNul() {
  std::string s;
  // Values run from 1 to 255 and start again. As 255 is one less than a multiple of 8, each round
  // shifts a value by one place within the 8 byte steps: the CRs are at 12, 267, 522 and 777,
  // which are places 4, 3, 2 and 1.
  for (int i = 0; i < 4 * 255; ++i) s.push_back(static_cast<char>(1 + i % 255));
  return s;
}
std::string crsAroundSteps() {
  // 130 is four steps of 32 and two bytes more, so a remainder is left after the last full step,
  // and the CR at 129 is the last byte of the text.
  std::string s(130, 'x');
  for (size_t at : {7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 95u, 129u}) s[at] = '\r';
  return s;
}
std::string nulAfterSteps(size_t at) {
  std::string s = crsAroundSteps();
  // The position must be below 130. Those used in the table, 5, 70 and 127, hold an 'x', so no CR
  // is lost: 5 comes before the first CR, 70 leaves ten CRs in the output and 127 leaves eleven.
  s[at] = '\0';
  return s;
}

// Data with a NUL inside needs the s suffix; a plain literal would be cut at the NUL when
// converted to std::string, and the row would test shorter data. The long text rows take their
// expected output from withLineBreaks, while the short ones spell it out and so do not depend on
// that helper.
const DataCase kDataCases[] = {
    {"TextLongEveryValueButNul", CT_TEXT, everyValueButNul(), withLineBreaks(everyValueButNul())},
    {"TextLongCrsAroundSteps", CT_TEXT, crsAroundSteps(), withLineBreaks(crsAroundSteps())},
    {"TextLongNulInFirstStep", CT_TEXT, nulAfterSteps(5), withLineBreaks(nulAfterSteps(5))},
    {"TextLongNulAfterSteps", CT_TEXT, nulAfterSteps(70), withLineBreaks(nulAfterSteps(70))},
    {"TextLongNulInTail", CT_TEXT, nulAfterSteps(127), withLineBreaks(nulAfterSteps(127))},
    {"TextCrGetsLineBreak", CT_TEXT, "Hi\rthere", "Hi\r\nthere"},
    {"TextStopsAtNul", CT_TEXT, "ab\0cd"s, "ab"},
    {"TextEndingInCr", CT_TEXT, "one\rtwo\r", "one\r\ntwo\r\n"},
    {"TextStartingWithNul", CT_TEXT, "\0abc"s, ""},
    {"TextOtherBytesUnchanged", CT_TEXT, "\t\r\n\x01\x7F\x80\xFF", "\t\r\n\n\x01\x7F\x80\xFF"},
    {"TextCrRuns", CT_TEXT, "\r\r\rx", "\r\n\r\n\r\nx"},
    {"BytesMixed", 20, "A\0~\x7F \xFF"s, "A[00]~[7F] [FF]"},
    {"BytesControls", 20, "\t\r\n", "[09][0D][0A]"},
    {"BytesBracketUnchanged", 20, "[0D]", "[0D]"},
    {"BytesEveryValue", 20, allBytes(), allBytesEscaped()},
    {"BytesLongUnprintableRun", 20, std::string(1000, '\x80') + "end",
     [] {
       // Each byte grows to four characters, so 1003 bytes of data become 4003 of output, with the
       // printable end showing that the walk resumes correctly after the run.
       std::string s;
       for (int i = 0; i < 1000; ++i) s += "[80]";
       return s + "end";
     }()},
    {"BytesLargestChunk", 20, std::string(32765, 'q'), std::string(32765, 'q')},
};

INSTANTIATE_TEST_SUITE_P(Peek, ChunkData, testing::ValuesIn(kDataCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Chunk lines: types and lengths on both sides of every step to one more
// digit, and the largest of each.
TEST(ChunkLine, TypesAndLengthsOfEveryDigitCount) {
  const uint16_t types[] = {14, 99, 100, 999, 1000, 9999, 10000, 32767};
  // The largest data length is 32765, since a chunk's length word also counts the two bytes of its
  // type and 32765 + 2 is 32767.
  const size_t lengths[] = {0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 32765};
  PacketBuilder p;
  netmailHeader(p).message();
  std::string lines;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    // There are more lengths than types, so the types start over: 9999 goes with type 14 again,
    // and 32765 with type 100.
    const uint16_t type = types[i % std::size(types)];
    p.chunk(type, std::string(lengths[i], 'q'));
    lines += "\n ** Chunk type #" + std::to_string(type) + "  Length " + std::to_string(lengths[i]) +
             (lengths[i] ? "  Data:\n" + std::string(lengths[i], 'q') : "");
  }
  // Each type once more without data, so that the line ends right after "Length 0" for every width
  // of the type number; above, only type 14 came with length 0.
  for (uint16_t type : types) {
    p.chunk(type, "");
    lines += "\n ** Chunk type #" + std::to_string(type) + "  Length 0";
  }
  PeekRun r = peek(p.bytes());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNetmailHeaderDump + "\n\n ** Message #1:\n" + kNoSender + kNoAddressee + kNoDate + "\n**Netmail" +
                       kNoId + "\n" + lines + countLine(1));
}

}  // namespace
