// The date text, the netmail addressing lines, the type 2+ header and the
// SEEN-BY line, as tables of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "type2/header.h"
#include "type2/message_date.h"
#include "type2/packed_message.h"
#include "type2/seen_by.h"

namespace {

// Checks the formatters by comparing the bytes they put into a caller's buffer with texts and
// words worked out by hand, one table row at a time. A row's values go into zeroed records, the
// formatter runs, and the result is read back by its returned length or by offset. Where a guard
// is wanted, the buffer is longer than the field and filled with '#', so a byte written past the
// end shows. The packet date is tested through the environment instead: TZ and SOURCE_DATE_EPOCH
// are set first, and both are state of the whole process.
struct DateCase {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  const char* text;
};

TEST(MessageDate, AlwaysNineteenCharactersInColumns) {
  // The year is cut to two digits by its remainder: 65535 gives 35 and year 1 gives 01. Hour,
  // minute and second are cut the same way without a range check, so 123, 200 and 255 become
  // 23:00:55. Only year 0 and a month or day out of range switch to the placeholder, and then the
  // time is replaced as well.
  const DateCase cases[] = {
      {2024, 3, 5, 7, 8, 9, "05 Mar 24  07:08:09"},
      {1999, 12, 31, 23, 59, 59, "31 Dec 99  23:59:59"},
      {2000, 1, 1, 0, 0, 0, "01 Jan 00  00:00:00"},
      {1, 6, 15, 12, 30, 45, "15 Jun 01  12:30:45"},
      {65535, 2, 9, 1, 2, 3, "09 Feb 35  01:02:03"},
      // Every other month by its name.
      {2001, 4, 1, 0, 0, 0, "01 Apr 01  00:00:00"},
      {2002, 5, 2, 0, 0, 0, "02 May 02  00:00:00"},
      {2003, 8, 3, 0, 0, 0, "03 Aug 03  00:00:00"},
      {2004, 9, 4, 0, 0, 0, "04 Sep 04  00:00:00"},
      {2005, 10, 5, 0, 0, 0, "05 Oct 05  00:00:00"},
      {2024, 2, 1, 0, 0, 0, "01 Feb 24  00:00:00"},
      {2024, 1, 31, 0, 0, 0, "31 Jan 24  00:00:00"},
      // An hour, minute or second of 100 or more keeps its last two digits.
      {1995, 7, 10, 123, 200, 255, "10 Jul 95  23:00:55"},
      {1995, 11, 19, 99, 100, 101, "19 Nov 95  99:00:01"},
      // No date, or a month or day that no calendar has, gives the placeholder.
      {0, 0, 0, 0, 0, 0, "01 Jan 80  00:00:00"},
      {0, 5, 6, 7, 8, 9, "01 Jan 80  00:00:00"},
      {2024, 13, 5, 7, 8, 9, "01 Jan 80  00:00:00"},
      {2024, 255, 200, 200, 200, 200, "01 Jan 80  00:00:00"},
      {2024, 2, 0, 7, 8, 9, "01 Jan 80  00:00:00"},
      {2024, 2, 32, 7, 8, 9, "01 Jan 80  00:00:00"},
      {1995, 7, 100, 1, 2, 3, "01 Jan 80  00:00:00"},
  };
  for (const DateCase& c : cases) {
    PacketDate date = {c.year, c.month, c.day, c.hour, c.minute, c.second, kNoTimeZone};
    char field[kMessageDateSize];
    const char* text = formatMessageDate(&date, field);
    // The returned pointer must be the caller's field itself, not a buffer inside the formatter
    // that a later call could overwrite.
    EXPECT_EQ(text, field);
    // The unary plus promotes the uint8_t values to int; without it the stream would print them as
    // characters.
    EXPECT_STREQ(text, c.text) << "year " << c.year << " month " << +c.month << " day " << +c.day;
    EXPECT_EQ(std::strlen(text), 19u);
  }
}

// The text goes into the caller's field and nowhere else: the field is
// filled exactly, and two fields keep their own dates.
TEST(MessageDate, EachCallFillsOnlyTheCallersField) {
  PacketDate first = {2001, 4, 2, 3, 4, 5, 0};
  PacketDate second = {2002, 5, 6, 7, 8, 9, 0};
  // One byte more than the field holds, to serve as the guard behind it.
  char a[kMessageDateSize + 1], b[kMessageDateSize + 1];
  std::memset(a, '#', sizeof a);
  std::memset(b, '#', sizeof b);
  formatMessageDate(&first, a);
  formatMessageDate(&second, b);
  // Both texts are compared only after both calls, so a buffer shared between the calls would show
  // the second date in each.
  EXPECT_STREQ(a, "02 Apr 01  03:04:05");
  EXPECT_STREQ(b, "06 May 02  07:08:09");
  EXPECT_EQ(a[kMessageDateSize], '#') << "written past the field";
}

// Addresses by zone, net and node; domains and points play no part.
struct A {
  uint16_t zone, net, node;
};

// The addresses stand in the order in which the line lists them: packet sender, message sender,
// message addressee, packet destination, and last the address given as an argument. A candidate is
// dropped when its net and node equal those of an earlier one; the zone is not compared, so
// 3:250/10 repeats 2:250/10. Zone 0 marks an addressee or packet destination as absent, but a
// message sender of zone 0 is still written, as 0/0.
struct SeenByCase {
  const char* what;
  A headerFrom, messageFrom, messageTo, headerTo, toAddress;
  const char* line;
};

// The point stays 0 and the domain is the same for each address, so a row can differ only in the
// three numbers it gives.
NetAddress address(A a) {
  NetAddress n = {};
  std::strcpy(n.domain, "testnet");
  n.zone = a.zone;
  n.net = a.net;
  n.node = a.node;
  return n;
}

TEST(SeenByLine, CandidatesAndRepeats) {
  // clang-format off
  const SeenByCase cases[] = {
      {"all five differ, in candidate order",
       {2, 250, 10}, {2, 250, 11}, {2, 251, 12}, {2, 252, 20}, {1, 1, 1},
       "\rSEEN-BY: 250/10 250/11 251/12 252/20 1/1\r"},
      {"message sender equal to the packet's sender",
       {2, 250, 10}, {3, 250, 10}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1},
       "\rSEEN-BY: 250/10 1/1\r"},
      {"same net only, or same node only, is no repeat",
       {2, 250, 10}, {2, 250, 11}, {2, 251, 10}, {2, 250, 12}, {1, 251, 11},
       "\rSEEN-BY: 250/10 250/11 251/10 250/12 251/11\r"},
      {"absent addressee and packet destination give no entry",
       {2, 250, 10}, {2, 250, 11}, {0, 7, 7}, {0, 8, 8}, {1, 1, 1},
       "\rSEEN-BY: 250/10 250/11 1/1\r"},
      {"an address that was not written still counts for the repeat test",
       {2, 250, 10}, {2, 250, 11}, {0, 1, 1}, {0, 0, 0}, {1, 1, 1},
       "\rSEEN-BY: 250/10 250/11\r"},
      {"a message without a sender gives 0/0",
       {2, 250, 10}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1},
       "\rSEEN-BY: 250/10 0/0 1/1\r"},
      {"unless the packet's sender is itself 0/0",
       {2, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1},
       "\rSEEN-BY: 0/0 1/1\r"},
      {"destination repeating every earlier address",
       {2, 250, 10}, {2, 250, 11}, {2, 250, 12}, {2, 250, 12}, {2, 250, 11},
       "\rSEEN-BY: 250/10 250/11 250/12\r"},
      {"to_address repeating the packet destination",
       {2, 250, 10}, {2, 250, 10}, {0, 0, 0}, {2, 1, 1}, {1, 1, 1},
       "\rSEEN-BY: 250/10 1/1\r"},
      {"the longest line",
       {1, 65535, 65535}, {1, 65534, 65534}, {1, 65533, 65533}, {1, 65532, 65532}, {1, 65531, 65531},
       "\rSEEN-BY: 65535/65535 65534/65534 65533/65533 65532/65532 65531/65531\r"},
  };
  // clang-format on
  for (const SeenByCase& c : cases) {
    PacketHeader header = {};
    MessageRecord message = {};
    header.fromAddr = address(c.headerFrom);
    header.toAddr = address(c.headerTo);
    message.fromAddr = address(c.messageFrom);
    message.toAddr = address(c.messageTo);
    NetAddress toAddress = address(c.toAddress);
    // The longest row needs 70 bytes: 10 for the CR, the tag and its space, five entries of 11,
    // four spaces between them and the closing CR. The 8 bytes behind the maximum are there for
    // the guard.
    char line[kSeenByLineMax + 8];
    std::memset(line, '#', sizeof line);
    size_t length = formatSeenByLine(&header, &message, &toAddress, line);
    // This has to be an ASSERT: with a length beyond the maximum, the string built next would take
    // in guard bytes or read past the array.
    ASSERT_LE(length, kSeenByLineMax) << c.what;
    // The text is taken by its returned length, so the comparison does not depend on a NUL behind
    // it. The guard check that follows forbids even a NUL at the maximum.
    EXPECT_EQ(std::string(line, length), c.line) << c.what;
    EXPECT_EQ(line[kSeenByLineMax], '#') << c.what << ": wrote past the line";
  }
}

// ---------------------------------------------------------------------------
// Netmail addressing lines

NetAddress address4(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  NetAddress n = {};
  std::strcpy(n.domain, "testnet");
  n.zone = zone;
  n.net = net;
  n.node = node;
  n.point = point;
  return n;
}

// The three lines are decided separately. INTL needs a zone on both sides and names the
// destination first, then the origin; FMPT and TOPT each need only a point other than 0 on their
// own side. A message without an addressee address can therefore still carry FMPT.
TEST(NetmailLines, IntlWhenBothZonesFmptAndToptForPoints) {
  struct Case {
    const char* what;
    NetAddress from, to;
    // The control byte is written as the octal escape \001, which ends after three digits. A
    // hexadecimal \x01 directly before FMPT would take in the F as another digit.
    const char* lines;
  };
  // clang-format off
  const Case cases[] = {
      {"nodes of one zone", address4(2, 250, 10, 0), address4(2, 250, 20, 0),
       "\001INTL 2:250/20 2:250/10\r"},
      {"points across zones", address4(1, 105, 42, 7), address4(3, 633, 260, 12),
       "\001INTL 3:633/260 1:105/42\r\001FMPT 7\r\001TOPT 12\r"},
      {"a point sends", address4(2, 250, 11, 4), address4(2, 251, 12, 0),
       "\001INTL 2:251/12 2:250/11\r\001FMPT 4\r"},
      {"to a point", address4(2, 250, 11, 0), address4(2, 250, 20, 5),
       "\001INTL 2:250/20 2:250/11\r\001TOPT 5\r"},
      {"no addressee address: points still go", address4(2, 250, 11, 3), address4(0, 0, 0, 0),
       "\001FMPT 3\r"},
      {"no sender address", address4(0, 0, 0, 0), address4(2, 250, 20, 5),
       "\001TOPT 5\r"},
      {"neither", address4(0, 0, 0, 0), address4(0, 0, 0, 0), ""},
      {"the longest", address4(65535, 65535, 65535, 65535), address4(65534, 65534, 65534, 65534),
       "\001INTL 65534:65534/65534 65535:65535/65535\r\001FMPT 65535\r\001TOPT 65534\r"},
  };
  // clang-format on
  for (const Case& c : cases) {
    MessageRecord message = {};
    message.fromAddr = c.from;
    message.toAddr = c.to;
    // The longest row fills 66 bytes: 42 for INTL with two addresses of 17 characters, and 12 each
    // for FMPT and TOPT with a point of five digits.
    char lines[kNetmailLinesMax + 8];
    std::memset(lines, '#', sizeof lines);
    size_t length = formatNetmailLines(&message, lines);
    ASSERT_LE(length, kNetmailLinesMax) << c.what;
    EXPECT_EQ(std::string(lines, length), c.lines) << c.what;
    EXPECT_EQ(lines[kNetmailLinesMax], '#') << c.what << ": wrote past the lines";
  }
}

// ---------------------------------------------------------------------------
// The type 2+ header and the packet's date

uint16_t wordAt(const uint8_t* bytes, size_t offset) {
  // Reads a word with its low byte first, whatever the byte order of the machine: the bytes E8 07
  // give 0x07E8, which is 2024.
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

TEST(Type2PlusHeader, EveryField) {
  struct Case {
    const char* what;
    NetAddress from, to;
    const char* password;
    // Given by hand for each row: the sender's net when the sender is a point, as 105 for
    // 1:105/42.7, and 0 for a node.
    uint16_t auxNet;
  };
  const Case cases[] = {
      {"a node to a point", address4(2, 250, 10, 0), address4(3, 633, 260, 12), "SECRET", 0},
      {"a point to a node", address4(1, 105, 42, 7), address4(2, 250, 20, 0), "longpassword", 105},
      {"no password", address4(2, 250, 10, 0), address4(2, 250, 20, 0), nullptr, 0},
  };
  const PacketDate created = {2024, 3, 7, 9, 5, 59, kNoTimeZone};
  for (const Case& c : cases) {
    // Holds the longest password of the table, 12 characters and a NUL. The header only points to
    // it, so it must live as long as the header does.
    char password[16] = {};
    PacketHeader header = {};
    header.fromAddr = c.from;
    if (c.password) header.password = std::strcpy(password, c.password);
    uint8_t b[kType2HeaderSize + 4];
    std::memset(b, '#', sizeof b);
    // The destination goes in as an argument of its own, while the header's toAddr stays zeroed.
    // The words at 2, 22, 36, 48 and 52 thus show that the argument is what gets written.
    formatType2PlusHeader(&header, &c.to, &created, b);
    struct Field {
      size_t offset;
      uint16_t value;
    };
    // These 25 words and the 8 password bytes at 26 cover bytes 0 to 57 without a gap, so no byte
    // of the header goes unchecked. The month is stored from 0, which makes March a 2, and both
    // zones are stored twice, at 34 and 36 and again at 46 and 48.
    const Field fields[] = {
        {0, c.from.node}, {2, c.to.node},
        {4, 2024},        {6, 2},
        {8, 7},           {10, 9},
        {12, 5},          {14, 59},
        {16, 0},          {18, 2},
        {20, c.from.net}, {22, c.to.net},
        {24, 0},          {34, c.from.zone},
        {36, c.to.zone},  {38, c.auxNet},
        {40, 0x0100},     {42, 0},
        {44, 0x0001},     {46, c.from.zone},
        {48, c.to.zone},  {50, c.from.point},
        {52, c.to.point}, {54, 0},
        {56, 0},
    };
    for (const Field& f : fields) EXPECT_EQ(wordAt(b, f.offset), f.value) << c.what << ": offset " << f.offset;
    std::string expected = c.password ? std::string(c.password).substr(0, 8) : "";
    // The password field has no room for a NUL behind 8 characters: "longpassword" is cut to
    // "longpass", and "SECRET" is filled up with two NULs. Without that filling, the '#' bytes
    // would show here.
    expected.resize(8, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 26), 8), expected) << c.what << ": password";
    EXPECT_EQ(b[40], 0x00) << "the capability copy is byte-swapped";
    EXPECT_EQ(b[41], 0x01);
    EXPECT_EQ(b[kType2HeaderSize], '#') << c.what << ": wrote past the header";
  }
}

// Sets SOURCE_DATE_EPOCH for one scope and puts the old value back.
class SourceDateEpoch {
 public:
  // A null value unsets the variable, which is a different case from an empty one.
  explicit SourceDateEpoch(const char* value) {
    const char* old = std::getenv("SOURCE_DATE_EPOCH");
    hadOld_ = old != nullptr;
    // The value is copied because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    if (old) old_ = old;
    if (value)
      setenv("SOURCE_DATE_EPOCH", value, 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }
  ~SourceDateEpoch() {
    if (hadOld_)
      setenv("SOURCE_DATE_EPOCH", old_.c_str(), 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }

 private:
  // Tells a variable that was unset from one that was set to an empty text, so that the destructor
  // restores either state.
  bool hadOld_ = false;
  std::string old_;
};

TEST(PacketDate, SourceDateEpochInUtc) {
  struct Case {
    const char* epoch;
    PacketDate date;
  };
  // Leading zeros do not make the number octal, and values beyond 32 bits are read in full. The
  // last row is the final second of year 9999, the largest value the tests expect to be used.
  const Case cases[] = {
      {"0", {1970, 1, 1, 0, 0, 0, kNoTimeZone}},
      {"1709802359", {2024, 3, 7, 9, 5, 59, kNoTimeZone}},
      {"951825599", {2000, 2, 29, 11, 59, 59, kNoTimeZone}},
      {"0004102444800", {2100, 1, 1, 0, 0, 0, kNoTimeZone}},
      {"253402300799", {9999, 12, 31, 23, 59, 59, kNoTimeZone}},
  };
  // In a POSIX TZ text the sign is reversed: XYZ-5 lies five hours east of UTC. An epoch of 0
  // wrongly taken as local time would give hour 5 instead of 0.
  setenv("TZ", "XYZ-5", 1);  // far from UTC: the epoch must not be shifted
  tzset();
  for (const Case& c : cases) {
    // Declared inside the loop, so the old value is back in place before the next row sets its
    // own.
    SourceDateEpoch epoch(c.epoch);
    PacketDate d;
    packetCreationDate(&d);
    EXPECT_EQ(d.year, c.date.year) << c.epoch;
    EXPECT_EQ(+d.month, +c.date.month) << c.epoch;
    EXPECT_EQ(+d.day, +c.date.day) << c.epoch;
    EXPECT_EQ(+d.hour, +c.date.hour) << c.epoch;
    EXPECT_EQ(+d.minute, +c.date.minute) << c.epoch;
    EXPECT_EQ(+d.second, +c.date.second) << c.epoch;
  }
}

TEST(PacketDate, LocalTimeWithoutAUsableSourceDateEpoch) {
  setenv("TZ", "XYZ-5", 1);
  tzset();
  // Each of these makes the date fall back to the clock: unset, empty, a letter after the digits,
  // a sign, a leading space, the first second of year 10000, and a number too large for 64 bits.
  for (const char* value :
       {static_cast<const char*>(nullptr), "", "12a", "-5", " 5", "253402300800", "99999999999999999999999"}) {
    SourceDateEpoch epoch(value);
    // The clock is read on both sides of the call, so the date must fall between the two readings,
    // ends included, however slow the run is.
    std::time_t before = std::time(nullptr);
    PacketDate d;
    packetCreationDate(&d);
    std::time_t after = std::time(nullptr);
    std::tm parts = {};
    parts.tm_year = d.year - 1900;
    parts.tm_mon = d.month - 1;
    parts.tm_mday = d.day;
    parts.tm_hour = d.hour;
    parts.tm_min = d.minute;
    parts.tm_sec = d.second;
    // Leaves it to mktime to find out whether daylight saving time applies.
    parts.tm_isdst = -1;
    std::time_t seen = std::mktime(&parts);  // read back as local time
    // A date wrongly given in UTC would be read back 18000 seconds too early and fail here. A null
    // value is replaced in the message because it cannot be streamed as a text.
    EXPECT_GE(seen, before) << (value ? value : "(unset)");
    EXPECT_LE(seen, after) << (value ? value : "(unset)");
  }
}

}  // namespace
