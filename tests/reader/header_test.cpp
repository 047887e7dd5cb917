// readPacketHeader: the version byte, the rule for each chunk type, the BEL
// per listed chunk, the position it leaves, and its failures.
#include <algorithm>

#include "reader/alloc_faults.h"
#include "tests/reader/reader_fixture.h"

namespace {

using HeaderTest = ReaderTest;

std::string C(uint16_t type, const std::string& data = {}) { return chunkBytes(type, data); }
// Takes a byte count because the plain conversion of a literal stops at its first NUL. The count
// includes that NUL: "fido#1:2/3\0.9" is 10 + 1 + 2 = 13.
std::string S(const char* bytes, size_t n) { return std::string(bytes, n); }

// The outcome of one readHeader call. The header belongs to the test that asked for it, which
// releases it with freePacketHeader.
struct HeaderRead {
  PacketHeader* header = nullptr;
  ResultCode rc = -99;
  std::string out;  // standard output during the read
  long position = -1;
};

// The programs' hook for a kept header chunk: one BEL.
void ringBell(void*) { std::fputc('\a', stdout); }

// Reads the header of version byte 3 + `body`, with the programs' BEL for
// each kept chunk, capturing standard output.
HeaderRead readHeader(const PacketFile& file) {
  HeaderRead r;
  // Standard output is held back until this function returns, so the tests make their assertions
  // afterwards. The text has to be taken while the capture still exists.
  StdoutCapture capture;
  WalkResult result{-99};
  r.header = readPacketHeader(file.handle(), &result, KeptChunkHook{ringBell, nullptr});
  r.rc = result.code;
  r.out = capture.text();
  r.position = fileTell(file.handle());
  return r;
}

long countNodes(const ChunkNode* node) {
  long n = 0;
  for (; node; node = node->next) ++n;
  return n;
}

struct RuleCase {
  const char* name;
  std::string body;      // the header chunks, after the version byte
  const char* expected;  // describeHeader of the record
};

// First one / listed / skipped, per chunk type.
TEST_F(HeaderTest, ChunkTypeRules) {
  // A field is free until it holds something, and only then do later chunks of its type go to the
  // list. For an address the zone decides, not the success of the parse: testnet#0:2/3 leaves zone
  // 0 and the next CT_FROM replaces it, while testnet#1:0/3 fails too but has stored zone 1, so
  // the next one is listed. For the attributes a nonzero word decides, for the texts one that is
  // present. Attribute bytes 1 and 2 read as 1 + 2 * 256 = 513.
  const RuleCase cases[] = {
      {"CT_FROM: first one", C(CT_FROM, "testnet#2:250/10") + C(CT_FROM, "other#3:1/1"),
       "fromAddr=testnet#2:250/10.0 chunks=[1:'other#3:1/1']"},
      {"CT_FROM: a name and '@' in front are skipped", C(CT_FROM, "Joe@fido#1:2/3"), "fromAddr=fido#1:2/3.0"},
      {"CT_FROM: text ends at its NUL", C(CT_FROM, S("fido#1:2/3\0.9", 13)), "fromAddr=fido#1:2/3.0"},
      {"CT_FROM: absent text fills nothing, a later one fills",
       C(CT_FROM, S("\0fido#1:2/3", 11)) + C(CT_FROM, "testnet#2:250/10"), "fromAddr=testnet#2:250/10.0"},
      {"CT_FROM: no zone stored by a failed parse, a later one fills",
       C(CT_FROM, "testnet#0:2/3") + C(CT_FROM, "fido#2:250/10"), "fromAddr=fido#2:250/10.0"},
      {"CT_FROM: a failed parse leaves what it stored", C(CT_FROM, "testnet#0:2/3"), "fromAddr=testnet#0:2/3.0"},
      {"CT_FROM: a failed parse that stored a zone makes later ones listed",
       C(CT_FROM, "testnet#1:0/3") + C(CT_FROM, "testnet#2:250/10"),
       "fromAddr=testnet#1:0/3.0 chunks=[1:'testnet#2:250/10']"},
      {"CT_TO: first one", C(CT_TO, "testnet#2:250/10") + C(CT_TO, "other#3:1/1"),
       "toAddr=testnet#2:250/10.0 chunks=[2:'other#3:1/1']"},
      {"CT_TO: a failed parse before the zone", C(CT_TO, "testnet") + C(CT_TO, "fido#1:2/3"), "toAddr=fido#1:2/3.0"},
      {"CT_SUBJECT: listed", C(CT_SUBJECT, "a") + C(CT_SUBJECT, "b"), "chunks=[3:'a' 3:'b']"},
      {"CT_MSGID: listed", C(CT_MSGID, S("\1\0\0\0", 4)) + C(CT_MSGID, "x"), "chunks=[4:'\\x01\\x00\\x00\\x00' 4:'x']"},
      {"CT_REPLY: listed", C(CT_REPLY, "r1") + C(CT_REPLY, "r2"), "chunks=[5:'r1' 5:'r2']"},
      {"CT_DATE: listed", C(CT_DATE, "123456789") + C(CT_DATE, "d"), "chunks=[6:'123456789' 6:'d']"},
      {"CT_ATTRIBUTES: first one, low byte first", C(CT_ATTRIBUTES, S("\1\2", 2)) + C(CT_ATTRIBUTES, S("\4\0", 2)),
       "attributes=513 chunks=[7:'\\x04\\x00']"},
      {"CT_ATTRIBUTES: one byte sets the low byte", C(CT_ATTRIBUTES, S("\5", 1)), "attributes=5"},
      {"CT_ATTRIBUTES: bytes after two are ignored", C(CT_ATTRIBUTES, S("\1\2\3", 3)), "attributes=513"},
      {"CT_ATTRIBUTES: no data, or a zero word, leaves it free",
       C(CT_ATTRIBUTES) + C(CT_ATTRIBUTES, S("\0\0", 2)) + C(CT_ATTRIBUTES, S("\7", 1)), "attributes=7"},
      {"CT_PASSWORD: first one", C(CT_PASSWORD, "secret") + C(CT_PASSWORD, "other"),
       "password=secret chunks=[8:'other']"},
      {"CT_PASSWORD: a text starting with NUL is absent", C(CT_PASSWORD, S("\0pw", 3)) + C(CT_PASSWORD, "pw"),
       "password=pw"},
      {"CT_PRODUCT: first one", C(CT_PRODUCT, "one") + C(CT_PRODUCT, "two"), "product=one chunks=[9:'two']"},
      {"CT_PRODUCT: no data is absent", C(CT_PRODUCT) + C(CT_PRODUCT, "p"), "product=p"},
      {"CT_AREA: first one", C(CT_AREA, "ECHO") + C(CT_AREA, "OTHER"), "area=ECHO chunks=[10:'OTHER']"},
      {"CT_TEXT: listed", C(CT_TEXT, S("t\0x", 3)) + C(CT_TEXT), "chunks=[12:'t\\x00x' 12:(none)]"},
      {"CT_AUX_TEXT: listed", C(CT_AUX_TEXT, "a") + C(CT_AUX_TEXT, "b"), "chunks=[13:'a' 13:'b']"},
      {"type 14: listed", C(14, "a") + C(14), "chunks=[14:'a' 14:(none)]"},
      {"type 0x7FFF: listed", C(0x7FFF, "z"), "chunks=[32767:'z']"},
      {"type 0x8000: skipped", C(0x8000, "z") + C(0x8000), ""},
      {"type 0xFFFF: skipped", C(0xFFFF, "z"), ""},
      {"the list keeps file order", C(CT_TEXT, "1") + C(CT_PRODUCT, "p") + C(20, "2") + C(CT_PRODUCT, "3"),
       "product=p chunks=[12:'1' 20:'2' 9:'3']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketFile file("\x03" + c.body + C(CT_END));
    HeaderRead r = readHeader(file);
    EXPECT_EQ(r.rc, RC_OK);
    ASSERT_NE(r.header, nullptr) << "any header chunk makes the record, even a skipped one";
    EXPECT_EQ(describeHeader(*r.header), c.expected);
    // The expected count comes from the list itself, because a chunk that fills a field or is
    // skipped rings nothing: of two good CT_FROM chunks the second is listed, which makes one BEL.
    EXPECT_EQ(r.out, std::string(static_cast<size_t>(countNodes(r.header->chunks)), '\a'))
        << "one BEL per listed chunk, nothing else";
    freePacketHeader(r.header);
  }
}

struct EndCase {
  const char* name;
  std::string bytes;
  bool record;
  ResultCode rc;
  long position;  // after the read, on RC_OK
};

// No record together with RC_OK is a regular outcome: no header chunk came before the end. A
// caller therefore has to look at rc, not at the pointer alone. A cut or bad chunk after a good
// one gives no record either, and the CT_PRODUCT already read is dropped.
TEST_F(HeaderTest, HowTheHeaderEnds) {
  const std::string product = C(CT_PRODUCT, "P");  // 5 bytes
  const EndCase cases[] = {
      {"empty file", "", false, RC_NOT_TYPE3, 0},
      {"version 2", "\x02" + product, false, RC_NOT_TYPE3, 0},
      {"version 4", "\x04" + product, false, RC_NOT_TYPE3, 0},
      {"only the version byte", "\x03", false, RC_OK, 1},
      {"CT_MESSAGE first", "\x03" + C(CT_MESSAGE) + product, false, RC_OK, 1},
      {"CT_END first", "\x03" + C(CT_END), false, RC_OK, 1},
      {"ended by CT_MESSAGE", "\x03" + product + C(CT_MESSAGE, "xy") + product, true, RC_OK, 6},
      {"ended by CT_END", "\x03" + product + C(CT_END, "xy"), true, RC_OK, 6},
      {"ended by the end of the file", "\x03" + product, true, RC_OK, 6},
      {"a skipped chunk only", "\x03" + C(0x8000, "x") + C(CT_MESSAGE), true, RC_OK, 6},
      {"chunk cut short", "\x03" + product + PacketBuilder().rawLength(9).u16(CT_TEXT).raw("abc").bytes(), false,
       RC_READ_ERROR, -1},
      {"bad length word", "\x03" + product + PacketBuilder().rawLength(1).u16(CT_TEXT).bytes(), false, RC_BAD_CHUNK,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketFile file(c.bytes);
    HeaderRead r = readHeader(file);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.header != nullptr, c.record);
    if (c.rc == RC_OK) {
      // Position 6 is the version byte plus one 5-byte chunk, whichever way the header ended. For
      // a CT_MESSAGE with the data "xy" the read has to go back over all 2 + 2 + 2 bytes of it.
      EXPECT_EQ(r.position, c.position);
    }
    freePacketHeader(r.header);
  }
}

// Reads on from where the header stopped: the chunk that ended it must come back whole, type and
// data, or the next reader would miss the start of a message.
TEST_F(HeaderTest, StepBackLeavesTheEndingChunkToReadNext) {
  PacketFile file("\x03" + C(CT_AREA, "A") + C(CT_MESSAGE, "data") + C(CT_SUBJECT, "s"));
  HeaderRead r = readHeader(file);
  ASSERT_EQ(r.rc, RC_OK);
  ASSERT_NE(r.header, nullptr);
  Chunk chunk = {0, 0, nullptr};
  EXPECT_EQ(readChunk(file.handle(), &chunk), RC_OK);
  EXPECT_EQ(chunk.type, CT_MESSAGE);
  EXPECT_EQ(escaped(chunk.data, static_cast<size_t>(chunk.length)), "data");
  releaseChunkData(&chunk);
  freePacketHeader(r.header);
}

// Tests here release r.header without asking whether there is one, which rests on null being
// accepted.
TEST_F(HeaderTest, FreeAcceptsNone) { EXPECT_EQ(freePacketHeader(nullptr), nullptr); }

// Every allocation of a one-chunk header, failed in turn: the read fails
// with RC_NO_MEMORY, returns no record, leaks nothing and rings no BEL. A
// text that cannot be had fails the read too, rather than reading as absent.
TEST_F(HeaderTest, EachAllocationFailureIsNoMemory) {
  // Five chunks that fill a field and one that is listed. None is followed by an ending chunk, so
  // the header ends with the file.
  const std::string bodies[] = {
      C(CT_FROM, "fido#1:2/3"), C(CT_TO, "fido#1:2/3"), C(CT_PASSWORD, "pw"),
      C(CT_PRODUCT, "prod"),    C(CT_AREA, "ECHO"),     C(CT_SUBJECT, "listed"),
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(escaped(body.data(), body.size()));
    long allocations;
    {
      PacketFile file("\x03" + body);
      // Reset once the file is built, so that the count, and n in the loop below, number the
      // requests of the read. This run must succeed to give the full count: if it makes 3
      // requests, the loop fails the 1st, 2nd and 3rd in turn.
      allocResetCount();
      HeaderRead r = readHeader(file);
      allocations = allocCount();
      ASSERT_EQ(r.rc, RC_OK);
      freePacketHeader(r.header);
    }
    for (long n = 1; n <= allocations; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n));
      PacketFile file("\x03" + body);
      // Taken with the file already built, so blocks held before the read stand on both sides of
      // the comparison and a difference is what the failed read left behind.
      long live = allocLiveBlocks();
      allocResetCount();
      allocFailNth(n);
      HeaderRead r = readHeader(file);
      EXPECT_EQ(r.rc, RC_NO_MEMORY);
      EXPECT_EQ(r.header, nullptr);
      // The BEL stands for a chunk that was kept, so it must not ring when the node or its data
      // was refused.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(allocLiveBlocks(), live);
      freePacketHeader(r.header);
    }
  }
}

}  // namespace
