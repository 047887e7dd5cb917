// The date text and the SEEN-BY line, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pakdown/converter.h"

namespace {

// Checks the converter's two text formatters by running rows of literal input and expected text
// through them. Each loop turns a row into the structures the converter takes, calls the formatter
// and compares the result, with the row's own values or description in the failure message. The
// date text lives in one buffer that every call overwrites, so it is compared before the next row
// is formatted. The SEEN-BY line goes into a buffer of the caller's instead, which the test fills
// with a marker to catch writing too far.
struct DateCase {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  const char* text;
};

TEST(MessageDate, AlwaysNineteenCharactersInColumns) {
  // The year is reduced to its last two digits, so 65535 gives 35 and 0 gives 00. The placeholder
  // replaces the whole text: with month 13 the valid day and time of that row are dropped as well.
  const DateCase cases[] = {
      {2024, 3, 5, 7, 8, 9, "05 Mar 24  07:08:09"},
      {1999, 12, 31, 23, 59, 59, "31 Dec 99  23:59:59"},
      {2000, 1, 1, 0, 0, 0, "01 Jan 00  00:00:00"},
      {0, 6, 15, 12, 30, 45, "15 Jun 00  12:30:45"},
      {65535, 2, 9, 1, 2, 3, "09 Feb 35  01:02:03"},
      // Every other month by its name.
      {2001, 4, 1, 0, 0, 0, "01 Apr 01  00:00:00"},
      {2002, 5, 2, 0, 0, 0, "02 May 02  00:00:00"},
      {2003, 8, 3, 0, 0, 0, "03 Aug 03  00:00:00"},
      {2004, 9, 4, 0, 0, 0, "04 Sep 04  00:00:00"},
      {2005, 10, 5, 0, 0, 0, "05 Oct 05  00:00:00"},
      // A day, hour, minute or second of 100 or more keeps its last two digits.
      {1995, 7, 100, 123, 200, 255, "00 Jul 95  23:00:55"},
      {1995, 11, 199, 99, 100, 101, "99 Nov 95  99:00:01"},
      // A month outside 1..12 (no date at all has month 0) gives the placeholder.
      {0, 0, 0, 0, 0, 0, "01 Jan 80  00:00:00"},
      {2024, 13, 5, 7, 8, 9, "01 Jan 80  00:00:00"},
      {2024, 255, 200, 200, 200, 200, "01 Jan 80  00:00:00"},
  };
  for (const DateCase& c : cases) {
    PacketDate date = {c.year, c.month, c.day, c.hour, c.minute, c.second, kNoTimeZone};
    const char* text = formatMessageDate(&date);
    // The unary plus promotes the uint8_t values to int; without it the stream would print them as
    // characters.
    EXPECT_STREQ(text, c.text) << "year " << c.year << " month " << +c.month << " day " << +c.day;
    // Day, month name and year take nine characters, the gap two and the time eight, which makes
    // 19.
    EXPECT_EQ(std::strlen(text), 19u);
  }
}

TEST(MessageDate, EachCallOverwritesTheOneBuffer) {
  PacketDate first = {2001, 4, 2, 3, 4, 5, 0};
  PacketDate second = {2002, 5, 6, 7, 8, 9, 0};
  const char* a = formatMessageDate(&first);
  const char* b = formatMessageDate(&second);
  // This compares the two pointers, not the texts: both calls must return the same buffer, which
  // is why the text seen through a is now that of the second date.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "06 May 02  07:08:09");
}

// Addresses by zone, net and node; domains and points play no part.
struct A {
  uint16_t zone, net, node;
};

struct SeenByCase {
  const char* what;
  // The fields stand in the order in which the line considers the addresses, not in the order of
  // the formatter's arguments. Zone 0 marks an address as absent.
  A headerFrom, messageFrom, messageTo, headerTo, toAddress;
  const char* line;
};

// The same domain goes into every address and the point stays 0, so the rows differ in zone, net
// and node alone.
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
    // The eight spare bytes keep their '#' unless the formatter runs past its limit; the byte at
    // index kSeenByLineMax is the first it must not touch.
    char line[kSeenByLineMax + 8];
    std::memset(line, '#', sizeof line);
    size_t length = formatSeenByLine(&header, &message, &toAddress, line);
    // This has to stop the test, because the next line reads length bytes from the buffer.
    ASSERT_LE(length, kSeenByLineMax) << c.what;
    EXPECT_EQ(std::string(line, length), c.line) << c.what;
    EXPECT_EQ(line[kSeenByLineMax], '#') << c.what << ": wrote past the line";
  }
}

}  // namespace
