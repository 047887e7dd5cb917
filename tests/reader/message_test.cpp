// readMessage: the rule for each chunk type, the payload encodings, how a
// message ends, the position it leaves, and its failures.
#include "reader/alloc_faults.h"
#include "tests/reader/reader_fixture.h"

namespace {

using MessageTest = ReaderTest;

// Two length bytes, two type bytes, then the data: C(CT_SUBJECT, "s") is 5 bytes and C(0x8000,
// "abc") is 7. The expected file positions further down are sums of these sizes.
std::string C(uint16_t type, const std::string& data = {}) { return chunkBytes(type, data); }
// The length is explicit because a conversion from a bare literal would stop at the first NUL:
// S("\0x", 2) keeps both bytes, where std::string("\0x") would be empty.
std::string S(const char* bytes, size_t n) { return std::string(bytes, n); }
std::string le32(uint32_t v) { return PacketBuilder::le32(v); }
// The 9 date bytes: year (LE), month, day, hour, minute, second, zone (LE).
std::string dateBytes(uint16_t year, uint8_t month, int16_t zone = kNoTimeZone) {
  // Day, hour, minute and second are fixed at 6, 7, 8 and 9, so an expected date varies only in
  // year, month and zone. dateBytes(1999, 1) gives CF 07 01 06 07 08 09 01 80.
  std::string d = PacketBuilder::le16(year);
  // The uint8_t{} wrappers give the braced list a single element type, without which the range-for
  // would not compile.
  for (uint8_t b : {month, uint8_t{6}, uint8_t{7}, uint8_t{8}, uint8_t{9}}) d += static_cast<char>(b);
  // The cast keeps the bit pattern of a negative zone: kNoTimeZone, -32767, becomes 0x8001 and is
  // stored as 01 80.
  return d + PacketBuilder::le16(static_cast<uint16_t>(zone));
}

// The body leaves out the end chunk, which the test appends. describeMessage omits empty fields,
// so an expected "" means that a record exists but nothing was filled or listed.
struct RuleCase {
  const char* name;
  std::string body;      // the message's chunks
  const char* expected;  // describeMessage of the record
};

// First one / listed / skipped, per chunk type, with the payload rules.
TEST_F(MessageTest, ChunkTypeRules) {
  // A second chunk of the same type shows whether the first one claimed the field: if it did, the
  // second is listed, and if not, the second fills it. This is how a stored 0 is told from a taken
  // field, since describeMessage prints neither: ID 0 followed by ID 7 gives msgId=7 and no list.
  // Numbers are expected in decimal, so the attribute bytes 01 02 read as 1 + 2 * 256 = 513.
  const RuleCase cases[] = {
      {"CT_FROM: first one", C(CT_FROM, "Joe@testnet#1:2/3") + C(CT_FROM, "Ann@testnet#1:2/4"),
       "fromName=Joe fromAddr=testnet#1:2/3.0 chunks=[1:'Ann@testnet#1:2/4']"},
      {"CT_FROM: starting with '@' fills nothing", C(CT_FROM, "@testnet#1:2/3") + C(CT_FROM, "Joe@fido#1:2/3"),
       "fromName=Joe fromAddr=fido#1:2/3.0"},
      {"CT_FROM: an empty name leaves the address alone", C(CT_FROM, "@testnet#1:2/3"), ""},
      {"CT_FROM: without '@' fills nothing", C(CT_FROM, "Joe") + C(CT_FROM, "Ann@fido#1:2/3"),
       "fromName=Ann fromAddr=fido#1:2/3.0"},
      {"CT_FROM: an address that fails leaves what the parse stored", C(CT_FROM, "Joe@testnet#1:0/3"),
       "fromAddr=testnet#1:0/3.0"},
      {"CT_FROM: after a failed address a later one fills",
       C(CT_FROM, "Joe@testnet#1:0/3") + C(CT_FROM, "Ann@fido#1:2/3"), "fromName=Ann fromAddr=fido#1:2/3.0"},
      {"CT_FROM: nothing after '@' fills nothing", C(CT_FROM, "Joe@"), ""},
      {"CT_FROM: the name ends at the first '@'", C(CT_FROM, "Joe@Ann@fido#1:2/3"),
       "fromName=Joe fromAddr=fido#1:2/3.0"},
      {"CT_FROM: an absent text", C(CT_FROM, S("\0Joe@fido#1:2/3", 15)) + C(CT_FROM), ""},
      {"CT_TO: first one", C(CT_TO, "Bob@testnet#1:2/3") + C(CT_TO, "Ann@testnet#1:2/4"),
       "toName=Bob toAddr=testnet#1:2/3.0 chunks=[2:'Ann@testnet#1:2/4']"},
      {"CT_TO: a name and '@' alone", C(CT_TO, "All@") + C(CT_TO, "Bob@fido#1:2/3"),
       "toName=All chunks=[2:'Bob@fido#1:2/3']"},
      {"CT_TO: without '@' fills nothing", C(CT_TO, "All"), ""},
      {"CT_TO: an address that fails", C(CT_TO, "Bob@testnet#1:2"), "toAddr=testnet#1:2/0.0"},
      {"CT_TO: a name alone keeps nothing of an earlier failed address", C(CT_TO, "Bob@testnet#1:2") + C(CT_TO, "All@"),
       "toName=All"},
      {"CT_TO: a one-letter domain", C(CT_TO, "Bob@z#1:2/3"), "toName=Bob toAddr=z#1:2/3.0"},
      {"CT_SUBJECT: first one", C(CT_SUBJECT, "Hi") + C(CT_SUBJECT, "Ho"), "subject=Hi chunks=[3:'Ho']"},
      {"CT_SUBJECT: starting with NUL is absent", C(CT_SUBJECT, S("\0x", 2)) + C(CT_SUBJECT, S("Hi\0x", 4)),
       "subject=Hi"},
      {"CT_AREA: first one", C(CT_AREA, "ECHO") + C(CT_AREA, "B"), "area=ECHO chunks=[10:'B']"},
      {"CT_AUX_TEXT: first one", C(CT_AUX_TEXT, "aux") + C(CT_AUX_TEXT, "B"), "auxText=aux chunks=[13:'B']"},
      {"CT_MSGID: first one, from the first 4 of 6 bytes", C(CT_MSGID, le32(0x01020304) + "zz") + C(CT_MSGID, le32(9)),
       "msgId=16909060 chunks=[4:'\\x09\\x00\\x00\\x00']"},
      {"CT_MSGID: 3 bytes are skipped", C(CT_MSGID, S("\1\2\3", 3)), ""},
      {"CT_MSGID: an ID of 0 leaves it free", C(CT_MSGID, le32(0)) + C(CT_MSGID, le32(7)), "msgId=7"},
      {"CT_MSGID: a short one is skipped, not listed", C(CT_MSGID, le32(7)) + C(CT_MSGID, "ab"), "msgId=7"},
      {"CT_REPLY: first one", C(CT_REPLY, le32(5) + "re") + C(CT_REPLY, le32(6) + "x"),
       "replyId=5 replyText=re chunks=[5:'\\x06\\x00\\x00\\x00x']"},
      {"CT_REPLY: 5 bytes ending in NUL set the ID only", C(CT_REPLY, le32(5) + S("\0", 1)), "replyId=5"},
      {"CT_REPLY: without text a later one sets both again",
       C(CT_REPLY, le32(5) + S("\0", 1)) + C(CT_REPLY, le32(6) + "t"), "replyId=6 replyText=t"},
      {"CT_REPLY: 4 bytes are skipped", C(CT_REPLY, le32(5)), ""},
      {"CT_DATE: first one", C(CT_DATE, dateBytes(2024, 5, -60)) + C(CT_DATE, dateBytes(1999, 1)),
       "date=2024-5-6,7:8:9,-60 chunks=[6:'\\xCF\\x07\\x01\\x06\\x07\\x08\\x09\\x01\\x80']"},
      {"CT_DATE: 8 bytes are skipped", C(CT_DATE, dateBytes(2024, 5).substr(0, 8)), ""},
      {"CT_DATE: 12 bytes fill from the first 9", C(CT_DATE, dateBytes(2024, 5) + "xyz"), "date=2024-5-6,7:8:9,-32767"},
      {"CT_DATE: a year of 0 leaves it free", C(CT_DATE, dateBytes(0, 5)) + C(CT_DATE, dateBytes(2024, 12, 0)),
       "date=2024-12-6,7:8:9,0"},
      {"CT_DATE: a short one after a date is skipped", C(CT_DATE, dateBytes(2024, 5)) + C(CT_DATE, "short"),
       "date=2024-5-6,7:8:9,-32767"},
      {"CT_ATTRIBUTES: first one, low byte first", C(CT_ATTRIBUTES, S("\1\2", 2)) + C(CT_ATTRIBUTES, S("\4\0", 2)),
       "attributes=513 chunks=[7:'\\x04\\x00']"},
      {"CT_ATTRIBUTES: the one byte 0x05", C(CT_ATTRIBUTES, S("\5", 1)), "attributes=5"},
      {"CT_ATTRIBUTES: no data or a zero word leaves it free",
       C(CT_ATTRIBUTES) + C(CT_ATTRIBUTES, S("\0\0", 2)) + C(CT_ATTRIBUTES, S("\7\0\x09", 3)), "attributes=7"},
      {"CT_PASSWORD: listed", C(CT_PASSWORD, "pw") + C(CT_PASSWORD, "pw"), "chunks=[8:'pw' 8:'pw']"},
      {"CT_PRODUCT: listed", C(CT_PRODUCT, "p"), "chunks=[9:'p']"},
      {"CT_TEXT: listed with every byte", C(CT_TEXT, S("a\0b\0", 4)) + C(CT_TEXT),
       "chunks=[12:'a\\x00b\\x00' 12:(none)]"},
      {"type 14: listed", C(14, "x"), "chunks=[14:'x']"},
      {"type 0x7FFF: listed", C(0x7FFF, "x"), "chunks=[32767:'x']"},
      {"type 0x8000: skipped", C(0x8000, "x") + C(0x8000), ""},
      {"type 0xFFFF: skipped", C(0xFFFF, "x"), ""},
      {"text interleaved with other listed chunks keeps file order",
       C(CT_TEXT, "a") + C(CT_PRODUCT, "p") + C(CT_TEXT, "b") + C(20, "q") + C(CT_TEXT, "c"),
       "chunks=[12:'a' 9:'p' 12:'b' 20:'q' 12:'c']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketFile file(c.body + C(CT_END));
    // The start value differs from the expected code, so a read that never set its result would
    // fail the check below.
    WalkResult rc{-99};
    StdoutCapture capture;
    MessageRecord* m = readMessage(file.handle(), &rc);
    // The output is taken before the first EXPECT, because a failing check prints to stdout
    // itself.
    std::string out = capture.text();
    EXPECT_EQ(out, "") << "listing inside a message makes no sound";
    EXPECT_EQ(rc.code, RC_OK);
    // This has to be an ASSERT, since the next check dereferences the record.
    ASSERT_NE(m, nullptr) << "any chunk makes the record, even a skipped one";
    EXPECT_EQ(describeMessage(*m), c.expected);
    freeMessageRecord(m);
  }
}

// The record and the code are checked separately because a null record has several meanings: RC_OK
// for an empty message, RC_END_OF_INPUT for no more input, and an error code for a failed read. A
// position of -1 turns the position check off.
struct EndCase {
  const char* name;
  std::string body;
  bool record;
  ResultCode rc;
  long position;  // after the read, when no readChunk failed
};

// The chunk that ends a message is not consumed. With a 5-byte subject before an 8-byte
// CT_MESSAGE, the position stays at 5, not 13. In the case cut short, the length word 6 covers the
// 2 type bytes and promises 4 data bytes, of which only 3 follow; the subject already read is then
// given up with the record.
TEST_F(MessageTest, HowTheMessageEnds) {
  const std::string subject = C(CT_SUBJECT, "s");  // 5 bytes
  const EndCase cases[] = {
      {"the file ends at once", "", false, RC_END_OF_INPUT, 0},
      {"CT_MESSAGE at once: an empty message", C(CT_MESSAGE) + subject, false, RC_OK, 0},
      {"CT_END at once", C(CT_END), false, RC_OK, 0},
      {"ended by CT_MESSAGE", subject + C(CT_MESSAGE, "data") + subject, true, RC_OK, 5},
      {"ended by CT_END", subject + subject + C(CT_END), true, RC_OK, 10},
      {"ended by the end of the file", subject, true, RC_OK, 5},
      {"a skipped chunk only", C(0x8000, "abc"), true, RC_OK, 7},
      {"last chunk cut short", subject + PacketBuilder().rawLength(6).u16(CT_TEXT).raw("abc").bytes(), false,
       RC_READ_ERROR, -1},
      {"bad length word", subject + PacketBuilder().rawLength(0x8000).bytes(), false, RC_BAD_CHUNK, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is appended here, unlike in ChunkTypeRules, because the ending itself is under test.
    PacketFile file(c.body);
    WalkResult rc{-99};
    MessageRecord* m = readMessage(file.handle(), &rc);
    EXPECT_EQ(rc.code, c.rc);
    EXPECT_EQ(m != nullptr, c.record);
    if (c.position >= 0) {
      EXPECT_EQ(fileTell(file.handle()), c.position);
    }
    // Some cases have no record, so this relies on freeMessageRecord accepting null.
    freeMessageRecord(m);
  }
}

// Between two messages the caller must read the CT_MESSAGE chunk itself. Calling readMessage again
// without doing so would give an empty message at the same position each time.
TEST_F(MessageTest, StepBackLeavesTheNextMessageToReadNext) {
  PacketFile file(C(CT_SUBJECT, "one") + C(CT_MESSAGE, "xy") + C(CT_SUBJECT, "two"));
  WalkResult rc{-99};
  MessageRecord* m = readMessage(file.handle(), &rc);
  ASSERT_EQ(rc.code, RC_OK);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->subject, "one");
  // freeMessageRecord returns null, so assigning its result also clears the pointer.
  m = freeMessageRecord(m);
  EXPECT_EQ(m, nullptr);

  Chunk chunk = {0, 0, nullptr};
  ASSERT_EQ(readChunk(file.handle(), &chunk), RC_OK);
  EXPECT_EQ(chunk.type, CT_MESSAGE);
  // The chunk's data "xy" belongs to the caller after readChunk; if it were kept, the fixture's
  // live block check would fail.
  releaseChunkData(&chunk);
  m = readMessage(file.handle(), &rc);
  ASSERT_EQ(rc.code, RC_OK);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->subject, "two");
  freeMessageRecord(m);
  // The second message was ended by the end of the file and still gave RC_OK. Only a further read,
  // which finds no chunk at all, reports RC_END_OF_INPUT.
  m = readMessage(file.handle(), &rc);
  EXPECT_EQ(rc.code, RC_END_OF_INPUT);
  EXPECT_EQ(m, nullptr);
}

// Every allocation of a one-chunk message, failed in turn: RC_NO_MEMORY, no
// record, nothing leaked. A text that cannot be had (a name, a subject, the
// working copy of a sender) fails the read too, rather than reading as
// absent and losing the field.
TEST_F(MessageTest, EachAllocationFailureIsNoMemory) {
  const std::string bodies[] = {
      C(CT_FROM, "Joe@fido#1:2/3"), C(CT_TO, "Bob@fido#1:2/3"), C(CT_TO, "All@"),
      C(CT_SUBJECT, "s"),           C(CT_AREA, "ECHO"),         C(CT_AUX_TEXT, "aux"),
      C(CT_REPLY, le32(1) + "t"),   C(CT_TEXT, "body"),         C(CT_MSGID, le32(1)),
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(escaped(body.data(), body.size()));
    // Declared outside the block because the count from the good run sets the limit of the failure
    // loop.
    long allocations;
    {
      PacketFile file(body);
      WalkResult rc{-99};
      // Reset after the file is set up, so that only the allocations of readMessage are counted.
      allocResetCount();
      MessageRecord* m = readMessage(file.handle(), &rc);
      allocations = allocCount();
      ASSERT_EQ(rc.code, RC_OK);
      freeMessageRecord(m);
    }
    // Failures are numbered from 1, so a good run of three allocations leads to three failing
    // reads, each on a fresh file that starts at position 0.
    for (long n = 1; n <= allocations; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n));
      PacketFile file(body);
      // Taken once the file exists, so any difference after the read comes from readMessage alone.
      long live = allocLiveBlocks();
      WalkResult rc{-99};
      allocResetCount();
      // Armed after the reset, so that n counts from the first allocation of this read.
      allocFailNth(n);
      MessageRecord* m = readMessage(file.handle(), &rc);
      EXPECT_EQ(rc.code, RC_NO_MEMORY);
      EXPECT_EQ(m, nullptr);
      // Checked before the free below, so a record returned by mistake shows up as live blocks
      // here, and is then released rather than upsetting later rounds.
      EXPECT_EQ(allocLiveBlocks(), live);
      freeMessageRecord(m);
    }
  }
}

// Callers may free whatever readMessage returned without testing it first, as HowTheMessageEnds
// does.
TEST_F(MessageTest, FreeAcceptsNone) { EXPECT_EQ(freeMessageRecord(nullptr), nullptr); }

}  // namespace
