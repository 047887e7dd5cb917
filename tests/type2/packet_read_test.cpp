// The type 2 reading: which files are type 2 packets, the three header
// layouts, packed messages and how a damaged packet ends, the date field,
// and the parts and addresses of a text.
#include "type2/packet_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader/alloc.h"
#include "reader/alloc_faults.h"
#include "tests/support/test_util.h"
#include "tests/support/type2_builder.h"

namespace {

using t2::Kind;

// What a walk saw: the header, the messages' fields as strings, the end.
struct Seen {
  // Zeroed at the start, so a walk that stops before the header step leaves a header of zeros.
  Type2Header header{};
  struct Msg {
    int64_t offset;
    uint16_t origNode, destNode, origNet, destNet, attributes, cost;
    // Copies of the bytes, so the checks made after the walk do not depend on how long the reader
    // keeps its buffers.
    std::string date, to, from, subject, text;
    PacketDate parsed;
    bool standard;
  };
  std::vector<Msg> messages;
  // Set only by the end step. It lets a test tell a packet that was read to its end from one that
  // broke off, which the zeroed end record alone could not show.
  bool ended = false;
  Type2End end{};
  WalkResult result;
  int64_t count = 0;
};

// The walk hands the context pointer back untyped, so it must be started with a Seen. Returning 0
// lets the walk go on.
int16_t seeHeader(void* context, const char*, const Type2Header* header, WalkResult*) {
  static_cast<Seen*>(context)->header = *header;
  return 0;
}

// The braces fill a Msg by position, so the order here must stay that of its members. The strings
// are built from pointer and length, since the fields are given with their lengths.
int16_t seeMessage(void* context, const Type2Header*, const Type2Message* m, WalkResult*) {
  static_cast<Seen*>(context)->messages.push_back(
      {m->offset, m->origNode, m->destNode, m->origNet, m->destNet, m->attributes, m->cost,
       std::string(m->date, m->dateLength), std::string(m->toName, m->toLength),
       std::string(m->fromName, m->fromLength), std::string(m->subject, m->subjectLength),
       std::string(reinterpret_cast<const char*>(m->text), m->textLength), m->parsedDate, m->dateStandard});
  return 0;
}

void seeEnd(void* context, const Type2Header*, const Type2End* end) {
  auto* seen = static_cast<Seen*>(context);
  seen->ended = true;
  seen->end = *end;
}

// The fourth member is left out and is therefore 0, which means that texts are handed over whole;
// the test with a kept head sets it.
const Type2WalkSteps kSteps = {seeHeader, seeMessage, seeEnd};

// Runs the reader over a real file and returns all that the steps saw. The type 3 steps are null,
// so only type 2 input can be walked this way, even with the automatic format.
Seen walk(const std::string& bytes, PacketFormat format = PACKET_FORMAT_TYPE2) {
  TempDir dir;
  writeFile(dir.file("in.pkt"), bytes);
  Seen seen;
  seen.count = walkPacketOfFormat(format, &seen, dir.file("in.pkt").c_str(), &seen.result, nullptr, &kSteps);
  return seen;
}

// A header, the packed messages in order and the end mark of two bytes. With no messages that
// makes 60 bytes.
std::string packet(const t2::Header& h, const std::vector<t2::Message>& messages) {
  std::string p = t2::header(h);
  for (const auto& m : messages) p += t2::message(m);
  return p + t2::end();
}

TEST(Type2Recognition, ByTheWordsAt18And58) {
  const std::string good = packet({}, {t2::Message{}});
  std::string noType = good;
  // Changes the low byte of the word at 18, so the packet type reads as 3 instead of 2.
  noType[18] = 3;
  std::string badFirst = good;
  badFirst[58] = 1;
  // The header takes 58 bytes and the end mark two more. The row of 59 bytes is thus one short of
  // holding the word at 58, which is 2 before a message and 0 at the end of the packet.
  const std::string empty = packet({}, {});
  struct Case {
    const char* name;
    std::string bytes;
    bool type2;
  } cases[] = {
      {"a packet with a message", good, true},
      {"an empty packet", empty, true},
      {"59 bytes", empty.substr(0, 59), false},
      {"no packet type 2", noType, false},
      {"a first word that is neither 2 nor 0", badFirst, false},
      {"a type 3 packet", std::string("\x03\x10\x00\x01\x00", 5) + std::string(60, 'x'), false},
  };
  // The type 3 row is 65 bytes long, so it is turned down for what its words hold and not for its
  // length.
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeType2Packet(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.type2)
        << c.name;
  }
}

// The other headers are copies of the 2+ one with a few members changed, so each difference in the
// reading can be traced to the mark that was changed. The packets hold no messages, since only the
// header step matters here.
TEST(Type2Header, EachLayoutByItsMarks) {
  t2::Header plus;
  plus.fromPoint = 3;
  plus.toPoint = 4;
  plus.fromZone = 1;
  plus.password = "SECRET";
  plus.productHigh = 0x12;
  t2::Header two2 = plus;
  two2.kind = Kind::TwoTwo;
  two2.fromDomain = "fidonet1";
  two2.toDomain = "othernet";
  t2::Header plain = plus;
  plain.kind = Kind::Plain;
  plain.password = "";
  t2::Header noCopy = plus;  // a capability word without its copy is no 2+ header
  noCopy.capabilityCopy = 0;
  t2::Header aux = plus;  // FSC-0048: origin net -1, the net in the aux net
  aux.pointNet = true;
  aux.fromNet = 5020;

  const Type2Header p = walk(packet(plus, {})).header;
  EXPECT_EQ(p.type, TYPE2_PLUS);
  EXPECT_EQ(std::string(type2HeaderTypeName(p.type)), "2+");
  EXPECT_EQ(p.fromAddr.zone, 1);
  EXPECT_EQ(p.fromAddr.net, 250);
  EXPECT_EQ(p.fromAddr.node, 10);
  EXPECT_EQ(p.fromAddr.point, 3);
  EXPECT_EQ(p.toAddr.point, 4);
  EXPECT_EQ(p.date.year, 2024);
  EXPECT_EQ(p.date.month, 3);  // stored as 0 to 11
  EXPECT_EQ(p.date.day, 7);
  // The product code is put together from two bytes, 0x12 above 0xFE. The 2.2 reading further down
  // reports 0xFE alone.
  EXPECT_EQ(p.productCode, 0x12FE);
  EXPECT_EQ(p.revisionMajor, 1);
  EXPECT_EQ(p.revisionMinor, 2);
  EXPECT_EQ(p.capability, 1);
  EXPECT_EQ(p.capabilityCopy, 1);
  // Only whether a password is there is reported, not its text; the plain header with an empty one
  // gives false.
  EXPECT_TRUE(p.password);
  EXPECT_FALSE(p.auxNet);

  const Type2Header d = walk(packet(two2, {})).header;
  EXPECT_EQ(d.type, TYPE2_22);
  // Both domains are 8 characters long, and this comparison needs a NUL behind the eighth.
  EXPECT_STREQ(d.fromAddr.domain, "fidonet1");
  EXPECT_STREQ(d.toAddr.domain, "othernet");
  EXPECT_EQ(d.fromAddr.point, 3);
  EXPECT_EQ(d.toAddr.point, 4);
  EXPECT_EQ(d.fromAddr.zone, 1);
  // Year 0 stands for no date: a 2.2 header is reported without one.
  EXPECT_EQ(d.date.year, 0);
  EXPECT_EQ(d.productCode, 0xFE);

  const Type2Header f = walk(packet(plain, {})).header;
  EXPECT_EQ(f.type, TYPE2_PLAIN);
  // The header was copied with point 3, yet a plain header is reported with point 0.
  EXPECT_EQ(f.fromAddr.point, 0);
  EXPECT_FALSE(f.password);
  EXPECT_EQ(f.date.year, 2024);

  const Type2Header n = walk(packet(noCopy, {})).header;
  // One missing mark is enough to make the header plain, but both capability words are still
  // reported as they stand in the packet.
  EXPECT_EQ(n.type, TYPE2_PLAIN);
  EXPECT_EQ(n.capability, 1);
  EXPECT_EQ(n.capabilityCopy, 0);

  const Type2Header a = walk(packet(aux, {})).header;
  EXPECT_EQ(a.type, TYPE2_PLUS);
  EXPECT_TRUE(a.auxNet);
  // The net comes from the aux net, so the caller gets the real 5020 and need not know about the
  // -1; the flag tells where it was found.
  EXPECT_EQ(a.fromAddr.net, 5020);
}

TEST(Type2Walk, MessagesWithEveryFieldAndTheEnd) {
  t2::Message first;
  first.attributes = 0x8001;
  first.cost = 7;
  t2::Message second;
  second.toName = "Bob";
  second.fromName = "";
  second.subject = "";
  second.text = "";
  // Has 19 characters like the standard form, so it is the layout and not the length that makes it
  // nonstandard.
  second.date = "Mon  4 Mar 24 10:11";
  // The four bytes behind the end mark do not spoil the packet: the walk still ends with RC_OK and
  // reports them as trailing.
  const std::string p = packet({}, {first, second}) + "junk";
  const Seen s = walk(p);
  EXPECT_EQ(s.result.code, RC_OK);
  ASSERT_EQ(s.count, 2);
  ASSERT_EQ(s.messages.size(), 2u);
  const auto& m = s.messages[0];
  EXPECT_EQ(m.offset, 58);
  EXPECT_EQ(m.origNode, 10);
  EXPECT_EQ(m.destNode, 20);
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.attributes, 0x8001);
  EXPECT_EQ(m.cost, 7);
  EXPECT_EQ(m.date, "07 Mar 24  09:05:00");
  EXPECT_TRUE(m.standard);
  EXPECT_EQ(m.parsed.year, 2024);
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.from, "Ann Example");
  EXPECT_EQ(m.subject, "Welcome");
  EXPECT_EQ(m.text, first.text);
  // The first message starts right behind the 58 bytes of the header, and the second where the
  // packed first one ends.
  EXPECT_EQ(s.messages[1].offset, static_cast<int64_t>(58 + t2::message(first).size()));
  EXPECT_EQ(s.messages[1].from, "");
  EXPECT_EQ(s.messages[1].text, "");
  EXPECT_FALSE(s.messages[1].standard);
  ASSERT_TRUE(s.ended);
  // The end offset is where the end mark starts: two bytes of mark and four of junk lie behind it.
  EXPECT_EQ(s.end.endOffset, static_cast<int64_t>(p.size() - 6));
  EXPECT_EQ(s.end.trailingBytes, 4);
}

// Texts of many sizes, from a few bytes to more than one read-ahead block,
// so that some lie whole in a block and others cross its end: each is read
// as written, whole, and with a kept head cut back to its last whole line.
struct KeptTexts {
  std::vector<std::string> texts;
  // Runs parallel to texts: for the same index, the length the text has in the packet, however
  // little of it was kept.
  std::vector<size_t> full;
};

int16_t keepText(void* context, const Type2Header*, const Type2Message* m, WalkResult*) {
  auto* kept = static_cast<KeptTexts*>(context);
  kept->texts.emplace_back(reinterpret_cast<const char*>(m->text), m->textLength);
  kept->full.push_back(m->textFullLength);
  return 0;
}

int16_t passHeader(void*, const char*, const Type2Header*, WalkResult*) { return 0; }

TEST(Type2Walk, TextsOnEitherSideOfABlockEnd) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < 60; ++i) {
    // The sizes jump about between 1 and 9000 and none comes twice within the 60, since 7919 and
    // 9000 share no factor: 1, 7920, 6839 and so on. Text 30 gets 150000 more and comes to 153571
    // bytes.
    const size_t size = 1 + (i * 7919) % 9000 + (i == 30 ? 150000 : 0);
    std::string t;
    // Each line carries the number of its text and its own, so bytes lost, repeated or taken from
    // another text make the comparison fail. The cut to the exact size may leave the last line
    // without its CR.
    for (size_t k = 0; t.size() < size; ++k) t += "line " + std::to_string(i) + "." + std::to_string(k) + "\r";
    texts.push_back(t.substr(0, size));
  }
  std::vector<t2::Message> messages(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) messages[i].text = texts[i];
  TempDir dir;
  writeFile(dir.file("in.pkt"), packet({}, messages));
  for (const size_t head : {size_t{0}, size_t{100}}) {
    SCOPED_TRACE(head);
    // A null end step is allowed. The last member limits how much of a text is kept, and 0 keeps
    // it whole.
    const Type2WalkSteps steps = {passHeader, keepText, nullptr, head};
    KeptTexts kept;
    WalkResult result;
    walkPacketOfFormat(PACKET_FORMAT_TYPE2, &kept, dir.file("in.pkt").c_str(), &result, nullptr, &steps);
    EXPECT_EQ(result.code, RC_OK);
    ASSERT_EQ(kept.texts.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      // The full length must be right even when only the head was kept.
      EXPECT_EQ(kept.full[i], texts[i].size());
      std::string expected = texts[i];
      // A text no longer than the limit is expected whole, even without a line end, as the single
      // byte of text 0. A longer one is cut to the limit and then back to just behind its last CR.
      if (head != 0 && expected.size() > head) {
        expected.resize(head);
        expected.resize(expected.rfind('\r') + 1);
      }
      EXPECT_EQ(kept.texts[i], expected);
    }
  }
}

// How a damaged packet ends: the code, where, in which message.
TEST(Type2Walk, DamagedPackets) {
  const std::string whole = packet({}, {t2::Message{}, t2::Message{}});
  // Where the type word of the second message lies; changing its low byte spoils that message and
  // leaves the first one readable.
  const size_t second = 58 + t2::message(t2::Message{}).size();
  std::string badType = whole;
  badType[second] = 5;
  t2::Message noNul;
  // Leaves off the last byte, the NUL that closes the text, and adds no end mark, so the text
  // meets the end of the file.
  const std::string noTextEnd = t2::header({}) + t2::message(noNul).substr(0, t2::message(noNul).size() - 1);
  // The offset of a cut packet is where the bytes ran out; that of a bad type is the start of its
  // word. Messages count from 1, and the one being read is named: with the end mark gone after two
  // messages, that is 3. Below 58 bytes there is no packet at all, so both numbers are 0.
  struct Case {
    const char* name;
    std::string bytes;
    ResultCode code;
    int64_t offset;
    int64_t message;
  } cases[] = {
      {"no end mark", whole.substr(0, whole.size() - 2), RC_READ_ERROR, static_cast<int64_t>(whole.size() - 2), 3},
      {"half an end mark", whole.substr(0, whole.size() - 1), RC_READ_ERROR, static_cast<int64_t>(whole.size() - 1), 3},
      {"a packed message of type 5", badType, RC_BAD_CHUNK, static_cast<int64_t>(second), 2},
      {"a text that runs to the end of the file", noTextEnd, RC_READ_ERROR, static_cast<int64_t>(noTextEnd.size()), 1},
      {"cut in the fixed part", whole.substr(0, 70), RC_READ_ERROR, 70, 1},
      {"shorter than a header", whole.substr(0, 57), RC_NOT_TYPE3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen s = walk(c.bytes);
    EXPECT_EQ(s.result.code, c.code);
    // A file that is too short is no failure of the system, so no errno is reported with it.
    EXPECT_EQ(s.result.sysErrno, 0);
    EXPECT_EQ(s.result.offset, c.offset);
    EXPECT_EQ(s.result.message, c.message);
    // The format is set even for the 57 bytes that are no packet.
    EXPECT_EQ(s.result.format, 2);
    EXPECT_FALSE(s.ended);
  }
  // The unexpected type word itself is passed on, so that a message to the user can name it.
  EXPECT_EQ(walk(badType).result.chunkType, 5);
}

// Every cut of a small packet ends cut short (or, inside the header, as no
// packet), never as a whole one, and holds nothing after the walk.
TEST(Type2Walk, EveryCutOfAPacket) {
  t2::Message m;
  // The literal is split behind \x01 because the F of FMPT is a hexadecimal digit and would be
  // read as part of the escape.
  m.text =
      "\x01INTL 2:250/20 2:250/10\r\x01"
      "FMPT 1\rHi\r";
  const std::string whole = packet({}, {t2::Message{}, m});
  // Taken before the first walk, so a block left behind by any cut shows at that very cut.
  const long live = allocLiveBlocks();
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const Seen s = walk(whole.substr(0, n));
    // At 58 bytes the header is whole and only the word behind it is missing, so from there on the
    // packet counts as cut short, at the offset where it was cut.
    EXPECT_EQ(s.result.code, n < 58 ? RC_NOT_TYPE3 : RC_READ_ERROR);
    EXPECT_EQ(s.result.offset, n < 58 ? 0 : static_cast<int64_t>(n));
    EXPECT_EQ(allocLiveBlocks(), live);
  }
}

TEST(Type2Walk, AFailingAllocationIsOutOfMemory) {
  const std::string whole = packet({}, {t2::Message{}});
  // The count starts again at zero here, so that the first allocation of the walk is the one that
  // fails.
  allocResetCount();
  allocFailNth(1);
  const Seen s = walk(whole);
  allocResetCount();
  EXPECT_EQ(s.result.code, RC_NO_MEMORY);
  EXPECT_EQ(s.messages.size(), 0u);
}

// A text with no NUL that would take more than the budget of its input
// fails for memory, as a type 3 packet that large would.
TEST(Type2Walk, AnEndlessTextIsReadInTheBudget) {
  // The filler adds 1 MiB without a NUL, so the field being read finds no end before the file
  // does. The result is a read error at the full size of the file.
  const std::string whole = t2::header({}) + t2::message(t2::Message{}).substr(0, 40) + std::string(1 << 20, 'x');
  const Seen s = walk(whole);
  EXPECT_EQ(s.result.code, RC_READ_ERROR);
  EXPECT_EQ(s.result.offset, static_cast<int64_t>(whole.size()));
  EXPECT_LT(allocHeld(), size_t{4} << 20);
}

TEST(Type2Date, TheFormAndItsReading) {
  // The flag says only whether the text has the exact standard form; a text in another form can
  // still give a date. Two-digit years turn at 80: 79 is 2079 and 80 is 1980. Seconds that are
  // missing read as 0, and a text that cannot be read gives a date of zeros, with nothing kept of
  // its good parts.
  struct Case {
    const char* text;
    bool standard;
    uint16_t year;
    uint8_t month, day, hour, minute, second;
  } cases[] = {
      {"07 Mar 24  09:05:00", true, 2024, 3, 7, 9, 5, 0},
      {"31 Dec 79  23:59:59", true, 2079, 12, 31, 23, 59, 59},
      {"01 Jan 80  00:00:00", true, 1980, 1, 1, 0, 0, 0},
      {"15 Jun 99  12:30:45", true, 1999, 6, 15, 12, 30, 45},
      {"07 Mar 24 09:05:00", false, 2024, 3, 7, 9, 5, 0},
      {" 7 Mar 24  09:05", false, 2024, 3, 7, 9, 5, 0},
      {"Mon  4 Mar 24 10:11", false, 2024, 3, 4, 10, 11, 0},
      // A year of 4 digits is that year, not two of its digits and the hour.
      {"4 Mar 2019 10:11:00", false, 2019, 3, 4, 10, 11, 0},
      {"04 Mar 1999 23:59", false, 1999, 3, 4, 23, 59, 0},
      {"07 Mar 202 09:05", false, 0, 0, 0, 0, 0, 0},
      {"00 Mar 24  09:05:00", false, 0, 0, 0, 0, 0, 0},
      {"07 Foo 24  09:05:00", false, 0, 0, 0, 0, 0, 0},
      {"07 Mar 24  25:05:00", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
      {"garbage", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Left without a value on purpose of the checks below: readType2Date has to set each member,
    // even for an empty text.
    PacketDate d;
    EXPECT_EQ(readType2Date(c.text, std::strlen(c.text), &d), c.standard);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.hour, c.hour);
    EXPECT_EQ(d.minute, c.minute);
    EXPECT_EQ(d.second, c.second);
    EXPECT_EQ(d.timeZone, kNoTimeZone);
  }
}

// Takes a half-open range, so the byte at the end position belongs to the next part.
std::string span(const std::string& text, size_t from, size_t to) { return text.substr(from, to - from); }

TEST(Type2Text, HeadBodyAndTail) {
  const struct {
    std::string text, head, body, tail;
  } cases[] = {
      {"AREA:X\r\x01MSGID: 1:2/3 4\rHi\r\r--- \rSEEN-BY: 1/2\r\x01PATH: 1/2\r", "AREA:X\r\x01MSGID: 1:2/3 4\r",
       "Hi\r\r--- \r", "SEEN-BY: 1/2\r\x01PATH: 1/2\r"},
      {"Hi\r", "", "Hi\r", ""},
      {"\x01INTL 1:2/3 1:2/4\rHi\r\x01Via x\r", "\x01INTL 1:2/3 1:2/4\r", "Hi\r", "\x01Via x\r"},
      // A kludge line inside the body is the body's.
      {"Hi\r\x01X\rthere\r", "", "Hi\r\x01X\rthere\r", ""},
      {"AREA:X\rSEEN-BY: 1/2", "AREA:X\r", "", "SEEN-BY: 1/2"},
      // CR LF line ends, and empty lines inside the tail and before it.
      {"Hi\r\n\r\nSEEN-BY: 1/2\r\n\r\n\x01PATH: 1/2\r\n", "", "Hi\r\n\r\n", "SEEN-BY: 1/2\r\n\r\n\x01PATH: 1/2\r\n"},
      // A SEEN-BY line followed by text is the body's.
      {"SEEN-BY: 1/2\rHi", "", "SEEN-BY: 1/2\rHi", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
    // Two positions divide the text into three parts that meet without a gap, so no byte can be
    // lost or counted twice. In "AREA:X\rSEEN-BY: 1/2" both are 7, which leaves the body empty.
    // The tail has to reach the end of the text, which is why text behind a SEEN-BY line moves
    // that line into the body.
    const Type2TextParts parts = splitType2Text(bytes, c.text.size());
    EXPECT_EQ(span(c.text, 0, parts.headEnd), c.head);
    EXPECT_EQ(span(c.text, parts.headEnd, parts.tailStart), c.body);
    EXPECT_EQ(span(c.text, parts.tailStart, c.text.size()), c.tail);
  }
}

TEST(Type2Text, AddressesOfNetmailAndEchomail) {
  t2::Header h22;
  h22.kind = Kind::TwoTwo;
  // Expected addresses are written as domain#zone:net/node.point. INTL names the destination
  // first, so "1:2/3 4:5/6" makes 4:5/6 the sender, and FMPT and TOPT add the points. In echomail
  // the sender comes from MSGID, else from the origin line, else from the packed message with the
  // header's zone; the addressee keeps the header's zone. An INTL with one bad address is dropped
  // whole, its good address too.
  struct Case {
    const char* name;
    t2::Header header;
    std::string text;
    const char* from;  // domain#zone:net/node.point
    const char* to;
  } cases[] = {
      {"netmail with INTL, FMPT and TOPT",
       {},
       "\x01INTL 1:2/3 4:5/6\r\x01"
       "FMPT 7\r\x01TOPT 8\rHi\r",
       "#4:5/6.7",
       "#1:2/3.8"},
      {"netmail without kludges: the header's zone", {}, "Hi\r", "#2:250/10.0", "#2:250/20.0"},
      {"echomail with MSGID and its domain",
       {},
       "AREA: X\r\x01MSGID: fidonet#3:4/5.6 1234\rHi\r",
       "fidonet#3:4/5.6",
       "#2:250/20.0"},
      {"echomail with a 4D MSGID", {}, "AREA:X\r\x01MSGID: 3:4/5 1234\r", "#3:4/5.0", "#2:250/20.0"},
      {"echomail with an origin line only",
       {},
       "AREA:X\rHi\r * Origin: a (b) (3:4/5.6@othernet)\r",
       "othernet#3:4/5.6",
       "#2:250/20.0"},
      {"echomail with nothing: the header's zone", {}, "AREA:X\rHi\r", "#2:250/10.0", "#2:250/20.0"},
      {"a 2.2 header's domains", h22, "Hi\r", "fidonet#2:250/10.0", "fidonet#2:250/20.0"},
      {"a bad INTL is passed over", {}, "\x01INTL 1:2 4:5/6\rHi\r", "#2:250/10.0", "#2:250/20.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t2::Message m;
    m.text = c.text;
    const Seen s = walk(packet(c.header, {m}));
    ASSERT_EQ(s.messages.size(), 1u);
    // Read again with the addresses, in a step of its own.
    struct Addresses {
      NetAddress from, to;
    } got{};
    // The lambdas capture nothing, as they must to become plain function pointers, so the result
    // goes out through the context pointer.
    static const Type2WalkSteps kAddressSteps = {
        [](void*, const char*, const Type2Header*, WalkResult*) -> int16_t { return 0; },
        [](void* context, const Type2Header* header, const Type2Message* message, WalkResult*) -> int16_t {
          auto* a = static_cast<Addresses*>(context);
          type2MessageAddresses(header, message, &a->from, &a->to);
          return 0;
        },
        nullptr};
    TempDir dir;
    writeFile(dir.file("in.pkt"), packet(c.header, {m}));
    WalkResult result;
    walkPacketOfFormat(PACKET_FORMAT_TYPE2, &got, dir.file("in.pkt").c_str(), &result, nullptr, &kAddressSteps);
    const auto text = [](const NetAddress& a) {
      return std::string(a.domain) + "#" + std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
             std::to_string(a.node) + "." + std::to_string(a.point);
    };
    EXPECT_EQ(text(got.from), c.from);
    EXPECT_EQ(text(got.to), c.to);
  }
}

TEST(Type2Format, AutoReadsEachFormatAndTheConverterRefusesType2) {
  const std::string p = packet({}, {t2::Message{}});
  // The automatic format recognises the type 2 packet and uses the type 2 steps, although no type
  // 3 steps are given.
  EXPECT_EQ(walk(p, PACKET_FORMAT_AUTO).count, 1);
  // A type 3 packet under auto goes to the type 3 steps, none here: a file
  // that is neither is no packet.
  TempDir dir;
  writeFile(dir.file("in.pkt"), p);
  WalkResult result;
  // All steps are null, so neither walk below may get as far as calling one.
  static const WalkSteps kNone = {nullptr, nullptr, nullptr};
  walkPacketOfFormat(PACKET_FORMAT_AUTO, nullptr, dir.file("in.pkt").c_str(), &result, &kNone, nullptr);
  EXPECT_EQ(result.code, RC_NOT_TYPE3);
  // The code is the same as for junk; this flag is what lets a caller tell a type 2 packet it has
  // no steps for from a file that is no packet.
  EXPECT_TRUE(result.type2Input);
  writeFile(dir.file("in.pkt"), "junk that is no packet of either kind, long enough to be looked at.....");
  // The result record of the run before is used again, so the walk itself has to clear the flag
  // that was set there.
  walkPacketOfFormat(PACKET_FORMAT_AUTO, nullptr, dir.file("in.pkt").c_str(), &result, &kNone, nullptr);
  EXPECT_EQ(result.code, RC_NOT_TYPE3);
  EXPECT_FALSE(result.type2Input);
}

}  // namespace
