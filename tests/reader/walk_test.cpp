// walkPacket: steps, counting, how the walk ends, and the clean-up on every
// path (no block and no handle left behind), memory failures included.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/file_faults.h"
#include "reader/alloc_faults.h"
#include "reader/chunk_path.h"
#include "reader/packet.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packets.h"
#include "tests/support/random_packet.h"
#include "tests/support/test_util.h"

namespace {

using WalkTest = ReaderTest;

struct Seen {
  int headers = 0;
  std::vector<std::string> subjects;
};

int16_t onHeader(void* ctx, const char*, const PacketHeader*, WalkResult*) {
  static_cast<Seen*>(ctx)->headers++;
  return 0;
}
int16_t onMessage(void* ctx, const PacketHeader*, const MessageRecord* m, WalkResult*) {
  static_cast<Seen*>(ctx)->subjects.push_back(m->subject ? m->subject : "");
  return 0;
}
const WalkSteps kSteps = {onHeader, onMessage, nullptr};

TEST_F(WalkTest, TenMessagesInFileOrder) {
  TempDir dir;
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_AREA, "TEST");
  for (int i = 0; i < 10; ++i) p.message().text(CT_SUBJECT, "s" + std::to_string(i));
  p.end();
  p.writeTo(dir.file("in.3bt"));
  Seen seen;
  WalkResult rc{-99};
  EXPECT_EQ(walkPacket(&seen, dir.file("in.3bt").c_str(), &rc, &kSteps), 10);
  EXPECT_EQ(rc.code, RC_OK);
  EXPECT_EQ(seen.headers, 1);
  ASSERT_EQ(seen.subjects.size(), 10u);
  EXPECT_EQ(seen.subjects[9], "s9");
}

// A recording set of steps: every call is logged as H (header), M<subject>
// (message) or A<subject> (after-message); the steps can be told to fail.
struct Trace {
  std::string log;
  const char* fileName = nullptr;
  int16_t headerReturn = 0;
  ResultCode headerCode = RC_OK;
  int failMessage = 0;  // 1-based number of the message whose step fails
  ResultCode failCode = RC_OK;
  int failErrno = 0;  // the errno that failing step gives
  int messages = 0;
  const MessageRecord* lastMessage = nullptr;
  std::vector<long> liveBlocks;  // allocLiveBlocks() in each message step
  bool badArguments = false;
};

int16_t traceHeader(void* ctx, const char* fileName, const PacketHeader* header, WalkResult* rc) {
  Trace* t = static_cast<Trace*>(ctx);
  if (fileName != t->fileName || header == nullptr) t->badArguments = true;
  t->log += "H ";
  rc->code = t->headerCode;
  return t->headerReturn;
}
int16_t traceMessage(void* ctx, const PacketHeader* header, const MessageRecord* m, WalkResult* rc) {
  Trace* t = static_cast<Trace*>(ctx);
  if (header == nullptr || m == nullptr) t->badArguments = true;
  t->log += std::string("M") + (m->subject ? m->subject : "") + " ";
  t->lastMessage = m;
  t->liveBlocks.push_back(allocLiveBlocks());
  if (++t->messages == t->failMessage) {
    setFailure(rc, t->failCode, t->failErrno);
    return 1;
  }
  return 0;
}
void traceAfter(void* ctx, const PacketHeader* header, const MessageRecord* m) {
  Trace* t = static_cast<Trace*>(ctx);
  if (header == nullptr || m != t->lastMessage) t->badArguments = true;
  t->log += std::string("A") + (m->subject ? m->subject : "") + " ";
}
const WalkSteps kTraceSteps = {traceHeader, traceMessage, traceAfter};

std::string C(uint16_t type, const std::string& data = {}) { return chunkBytes(type, data); }
std::string M(const char* subject) { return C(CT_MESSAGE) + C(CT_SUBJECT, subject); }

// The lowest free file handle: the walk must give its handle back.
int16_t lowestFreeHandle(const std::string& path) {
  int16_t h = fileOpenRead(path.c_str());
  fileClose(h);
  return h;
}

struct WalkRun {
  int64_t count;
  ResultCode rc;
};

WalkRun walk(Trace& trace, const std::string& path, const WalkSteps& steps = kTraceSteps) {
  trace.fileName = path.c_str();
  WalkRun r;
  WalkResult result{-99};
  r.count = walkPacket(&trace, path.c_str(), &result, &steps);
  r.rc = result.code;
  return r;
}

struct WalkCase {
  const char* name;
  std::string bytes;
  int32_t count;
  ResultCode rc;
  const char* log;
  int16_t headerReturn = 0;
  ResultCode headerCode = RC_OK;
  int failMessage = 0;
  ResultCode failCode = RC_OK;
};

TEST_F(WalkTest, Table) {
  const std::string v = "\x03";
  const std::string hdr = v + C(CT_FROM, "fido#1:2/3") + C(CT_PRODUCT, "test");
  const std::string badLength = PacketBuilder().rawLength(1).bytes();
  const WalkCase cases[] = {
      {"header then CT_END", hdr + C(CT_END), 0, RC_OK, "H "},
      {"header then the end of the file", hdr, 0, RC_OK, "H "},
      // An empty header section is an empty header: its step is called and
      // the messages behind it are walked.
      {"only the version byte: an empty header", v, 0, RC_OK, "H "},
      {"no header chunk before the messages", v + M("a") + M("b") + C(CT_END), 2, RC_OK, "H Ma Aa Mb Ab "},
      {"CT_END straight after the version byte", v + C(CT_END) + M("a"), 0, RC_OK, "H "},
      {"an empty header that its step refuses", v + M("a"), 0, RC_BAD_HEADER, "H ", 1, RC_BAD_HEADER},
      {"two messages and CT_END", hdr + M("a") + M("b") + C(CT_END), 2, RC_OK, "H Ma Aa Mb Ab "},
      {"the last message without CT_END still counts", hdr + M("a") + M("b"), 2, RC_OK, "H Ma Aa Mb Ab "},
      {"a CT_MESSAGE last in the file", hdr + M("a") + C(CT_MESSAGE), 1, RC_OK, "H Ma Aa "},
      {"a CT_MESSAGE carrying data", hdr + C(CT_MESSAGE, "ignored") + C(CT_SUBJECT, "a"), 1, RC_OK, "H Ma Aa "},
      {"empty messages are not counted and need no step",
       hdr + C(CT_MESSAGE) + M("a") + C(CT_MESSAGE) + C(CT_MESSAGE) + M("b") + C(CT_MESSAGE) + C(CT_END), 2, RC_OK,
       "H Ma Aa Mb Ab "},
      {"a message with only a skipped chunk is a message", hdr + C(CT_MESSAGE) + C(0x8000, "x"), 1, RC_OK, "H M A "},
      {"nothing after CT_END is read", hdr + M("a") + C(CT_END) + M("b") + badLength, 1, RC_OK, "H Ma Aa "},
      {"not a type 3 packet", "\x02" + hdr.substr(1), 0, RC_NOT_TYPE3, ""},
      {"the header read fails", hdr + badLength, 0, RC_BAD_CHUNK, ""},
      {"the header read fails with no header record yet", v + badLength, 0, RC_BAD_CHUNK, ""},
      {"a message read fails part-way", hdr + M("a") + M("b") + badLength + M("c"), 1, RC_BAD_CHUNK, "H Ma Aa "},
      {"a message cut short by the end of the file", hdr + M("a") + M("b") + C(CT_TEXT, "abc").substr(0, 6), 1,
       RC_READ_ERROR, "H Ma Aa "},
      {"the header step fails", hdr + M("a"), 0, RC_BAD_HEADER, "H ", 1, RC_BAD_HEADER},
      {"the message step fails: that message does not count", hdr + M("a") + M("b") + M("c"), 1, RC_WRITE_ERROR,
       "H Ma Aa Mb ", 0, RC_OK, 2, RC_WRITE_ERROR},
      {"a message step that ends the walk leaving RC_OK", hdr + M("a") + M("b"), 0, RC_OK, "H Ma ", 0, RC_OK, 1, RC_OK},
  };
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.bytes);
    const int16_t freeHandle = lowestFreeHandle(path);
    Trace trace;
    trace.headerReturn = c.headerReturn;
    trace.headerCode = c.headerCode;
    trace.failMessage = c.failMessage;
    trace.failCode = c.failCode;
    WalkRun r = walk(trace, path);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(trace.log, c.log);
    EXPECT_FALSE(trace.badArguments);
    EXPECT_EQ(lowestFreeHandle(path), freeHandle) << "the input handle was not closed";
  }
}

// Where a failure lies, as the result of the walk tells it: the errno of
// the call that failed, the offset that `dd bs=1 skip=N` reaches, the
// message it fell in, and a bad chunk's length word. Each packet is
// read as a file and as a stream, and one lies beyond the first read-ahead
// block.
TEST_F(WalkTest, WhereTheFailureLies) {
  struct PlaceCase {
    const char* name;
    std::string bytes;
    ResultCode code;
    int64_t offset;  // -1: the packet's size (where it ends)
    int64_t message;
    int16_t lengthWord = 0;
    int failMessage = 0;  // the message whose step fails, with ENOSPC
  };
  const std::string hdr = "\x03" + C(CT_FROM, "fido#1:2/3") + C(CT_PRODUCT, "test");  // 1 + 14 + 8 bytes
  const std::string three = hdr + M("a") + M("b") + M("c");
  const std::string big = C(CT_TEXT, std::string(30000, 'x'));
  const std::string large = hdr + M("a") + big + M("b") + big + M("c") + big;
  const auto length = [](uint16_t word) { return PacketBuilder().rawLength(word).bytes(); };
  const PlaceCase cases[] = {
      {"not a type 3 packet", "\x02" + hdr.substr(1), RC_NOT_TYPE3, 0, 0},
      {"an empty file", "", RC_NOT_TYPE3, 0, 0},
      {"a bad length word in the header", hdr + length(1) + "xyz", RC_BAD_CHUNK, 23, 0, 1},
      {"a length word with the top bit set", hdr + M("a") + length(0x8000), RC_BAD_CHUNK, 32, 1, -32768},
      {"a bad length word in message 3", three + C(CT_TEXT, "t") + length(0) + M("d"), RC_BAD_CHUNK, 55, 3, 0},
      {"a bad length word beyond the first block", large + length(1), RC_BAD_CHUNK, static_cast<int64_t>(large.size()),
       3, 1},
      {"cut short in message 2's data", hdr + M("a") + M("b") + C(CT_TEXT, "abc").substr(0, 6), RC_READ_ERROR, -1, 2},
      {"cut short in a length word", three + "\x05", RC_READ_ERROR, -1, 3},
      {"cut short beyond the first block", large.substr(0, large.size() - 100), RC_READ_ERROR, -1, 3},
      {"cut short in the header", hdr.substr(0, 20), RC_READ_ERROR, -1, 0},
      {"the step of message 2 fails", three, RC_WRITE_ERROR, -2, 2, 0, 2},
  };
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  for (bool stream : {false, true}) {
    fileReadAsStream(stream);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (stream ? ", from a stream" : ""));
      writeFile(path, c.bytes);
      Trace trace;
      trace.fileName = path.c_str();
      trace.failMessage = c.failMessage;
      trace.failCode = RC_WRITE_ERROR;
      trace.failErrno = ENOSPC;
      WalkResult r;
      walkPacket(&trace, path.c_str(), &r, &kTraceSteps);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.sysErrno, c.failMessage ? ENOSPC : 0) << "no call failed";
      const int64_t offset = c.offset == -1 ? static_cast<int64_t>(c.bytes.size()) : c.offset == -2 ? -1 : c.offset;
      EXPECT_EQ(r.offset, offset);
      EXPECT_EQ(r.message, c.message);
      EXPECT_EQ(r.lengthWord, c.lengthWord);
    }
  }
  fileReadAsStream(false);
}

// A failed read gives its errno and the place it was made; a good walk
// leaves a clean record.
TEST_F(WalkTest, AFailedCallGivesItsErrno) {
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  writeFile(path, "\x03" + C(CT_FROM, "fido#1:2/3") + M("a") + M("b"));
  Trace trace;
  fileResetFaults();
  fileFailNth(FILE_OP_READ, 7, FILE_TARGET_READER);
  WalkResult r;
  trace.fileName = path.c_str();
  walkPacket(&trace, path.c_str(), &r, &kTraceSteps);
  fileResetFaults();
  EXPECT_EQ(r.code, RC_READ_ERROR);
  EXPECT_EQ(r.sysErrno, EIO);
  EXPECT_GT(r.offset, 0);
  EXPECT_GT(r.message, 0);

  Trace again;
  again.fileName = path.c_str();
  walkPacket(&again, path.c_str(), &r, &kTraceSteps);
  EXPECT_EQ(r.code, RC_OK);
  EXPECT_EQ(r.sysErrno, 0);
  EXPECT_EQ(r.offset, -1);
  EXPECT_EQ(r.message, 0);
}

TEST_F(WalkTest, MissingFileIsAnOpenError) {
  TempDir dir;
  Trace trace;
  WalkRun r = walk(trace, dir.file("missing.3bt"));
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.rc, RC_OPEN_ERROR);
  EXPECT_EQ(trace.log, "");
}

TEST_F(WalkTest, WithoutAnAfterMessageStep) {
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  writeFile(path, "\x03" + C(CT_FROM, "fido#1:2/3") + M("a") + M("b"));
  Trace trace;
  const WalkSteps steps = {traceHeader, traceMessage, nullptr};
  WalkRun r = walk(trace, path, steps);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.rc, RC_OK);
  EXPECT_EQ(trace.log, "H Ma Mb ");
}

TEST_F(WalkTest, HoldsOneMessageAtATime) {
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  std::string bytes = "\x03" + C(CT_FROM, "fido#1:2/3");
  for (int i = 0; i < 20; ++i) bytes += M("same") + C(CT_TEXT, "body") + C(CT_MESSAGE, "data");
  writeFile(path, bytes);
  Trace trace;
  WalkRun r = walk(trace, path);
  EXPECT_EQ(r.count, 20);
  ASSERT_EQ(trace.liveBlocks.size(), 20u);
  for (long live : trace.liveBlocks) EXPECT_EQ(live, trace.liveBlocks[0]) << "memory grows with the messages";
}

// The memory bound follows what was read of the input: a message larger
// than the bound's fixed part is read whole from a stream (a pipe), whose
// size is known only as it is read, as from a file.
TEST_F(WalkTest, AMessageBeyondTheFixedBoundIsReadFromAStreamAsFromAFile) {
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  std::string bytes = "\x03" + C(CT_FROM, "fido#1:2/3") + M("large");
  const std::string text = C(CT_TEXT, std::string(32765, 't'));
  while (bytes.size() < (size_t{66} << 20)) bytes += text;
  writeFile(path, bytes);
  const WalkSteps textSteps = {traceHeader, traceMessage, traceAfter, true};
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "from a stream" : "from a file");
    fileReadAsStream(stream);
    Trace trace;
    const WalkRun r = walk(trace, path, textSteps);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(r.count, 1);
  }
  fileReadAsStream(false);
}

TEST_F(WalkTest, EveryAllocationFailureIsNoMemoryAndLeaksNothing) {
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  // Every kind of block the walk can allocate: the data of header, message
  // and between-message chunks, both records, every text of both records
  // (and the working copies of the sender and addressee), listed nodes with
  // and without data.
  writeFile(path, packets::everyKindPacket());
  const int16_t freeHandle = lowestFreeHandle(path);

  Trace good;
  allocResetCount();
  WalkRun r = walk(good, path);
  const long allocations = allocCount();
  ASSERT_EQ(r.rc, RC_OK);
  ASSERT_EQ(r.count, 2);

  // Counting the allocations of a good run first means that a failure that
  // were silently absorbed (the walk then succeeding early) is caught too.
  for (bool andAfter : {false, true}) {
    for (long n = 1; n <= allocations; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n) + (andAfter ? " and every later one" : ""));
      const long live = allocLiveBlocks();
      allocResetCount();
      allocFailNth(n, andAfter);
      Trace trace;
      WalkRun failed = walk(trace, path);
      EXPECT_EQ(failed.rc, RC_NO_MEMORY);
      EXPECT_LT(failed.count, 2);
      EXPECT_EQ(allocLiveBlocks(), live) << "leaked blocks";
      EXPECT_EQ(lowestFreeHandle(path), freeHandle) << "the input handle was not closed";
    }
  }
  allocResetCount();
  allocFailNth(allocations + 1);
  Trace last;
  EXPECT_EQ(walk(last, path).rc, RC_OK);
}

}  // namespace

// The walk's memory budget grows with the input and never falls below the
// fixed part, however large the input is.
TEST(WalkBudget, GrowsWithTheInputAndIsNeverLessThanTheFixedPart) {
  EXPECT_EQ(memoryBudget(-1), kMemoryFloor);
  EXPECT_EQ(memoryBudget(0), kMemoryFloor);
  EXPECT_EQ(memoryBudget(1000), kMemoryFloor + 4000);
  long previous = 0;
  for (long extent : {1L << 20, LONG_MAX / 8, LONG_MAX / 4 - (1L << 20), LONG_MAX / 4, LONG_MAX / 2, LONG_MAX}) {
    SCOPED_TRACE("extent " + std::to_string(extent));
    EXPECT_GE(memoryBudget(extent), memoryBudget(previous));
    EXPECT_GT(memoryBudget(extent), kMemoryFloor);
    previous = extent;
  }
  EXPECT_EQ(memoryBudget(LONG_MAX), SIZE_MAX);
}

namespace {

// What a walk finds of each message: its texts and addresses, the numbers
// and the date, the listed chunks and the count of those left out.
struct Facts {
  std::vector<std::string> messages;
};

int16_t noteHeader(void*, const char*, const PacketHeader*, WalkResult*) { return 0; }
int16_t noteMessage(void* ctx, const PacketHeader*, const MessageRecord* m, WalkResult*) {
  const PacketDate& d = m->date;
  auto text = [](const char* name, const char* t) { return t ? std::string(" ") + name + " <" + t + ">" : ""; };
  auto address = [](const NetAddress& a) {
    return " " + std::string(a.domain) + "#" + std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
           std::to_string(a.node) + "." + std::to_string(a.point);
  };
  std::string f = std::to_string(m->offset) + text("from", m->fromName) + address(m->fromAddr) + text("to", m->toName) +
                  address(m->toAddr) + text("subject", m->subject) + text("area", m->area) + text("aux", m->auxText) +
                  text("reply", m->replyText) + " unlisted " + std::to_string(m->unlistedChunks) + " id " +
                  std::to_string(m->msgId) + " re " + std::to_string(m->replyId) + " date " + std::to_string(d.year) +
                  "/" + std::to_string(d.month) + "/" + std::to_string(d.day) + " " + std::to_string(d.hour) + ":" +
                  std::to_string(d.minute) + ":" + std::to_string(d.second) + " " + std::to_string(d.timeZone) +
                  " attr " + std::to_string(m->attributes);
  for (const ChunkNode* n = m->chunks; n; n = n->next)
    f += " [" + std::to_string(n->type) + " " + std::to_string(n->offset) + " " +
         std::string(reinterpret_cast<const char*>(n->data), static_cast<size_t>(n->length)) + "]";
  static_cast<Facts*>(ctx)->messages.push_back(f);
  return 0;
}
const WalkSteps kTextSteps = {noteHeader, noteMessage, nullptr, true};
const WalkSteps kPresenceSteps = {noteHeader, noteMessage, nullptr, true, nullptr, true};

std::string walkFacts(const std::string& file, const WalkSteps* steps) {
  Facts facts;
  WalkResult r;
  const int64_t count = walkPacket(&facts, file.c_str(), &r, steps);
  std::string all = "count " + std::to_string(count) + " code " + std::to_string(r.code) + " errno " +
                    std::to_string(r.sysErrno) + " offset " + std::to_string(r.offset) + " message " +
                    std::to_string(r.message) + " word " + std::to_string(r.lengthWord) + "\n";
  for (const std::string& m : facts.messages) all += m + "\n";
  return all;
}

}  // namespace

// The fast reading with the input read ahead by the file layer's threads
// (as the check reads) finds what the whole reading finds without them, on
// a packet of some ten megabytes whose chunks of every size lie across the
// blocks of the ring, whole and cut at points among them.
TEST_F(WalkTest, TheReadingAheadFindsWhatTheReadingInTurnFinds) {
  TempDir dir;
  const std::string file = dir.file("in.3bt");
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20");
  uint32_t seed = 99;
  const auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int m = 0; m < 300; ++m) {
    p.message().text(CT_FROM, "A@testnet#2:250/" + std::to_string(m)).msgId(static_cast<uint32_t>(m));
    for (uint32_t n = 1 + next(12); n > 0; --n) {
      std::string data(1 + next(next(2) ? 32765 : 300), static_cast<char>('a' + n));
      if (next(8) == 0) data[next(static_cast<uint32_t>(data.size()))] = '\0';
      p.text(next(6) ? CT_TEXT : CT_SUBJECT, data);
    }
  }
  p.end();
  const std::string whole = p.bytes();
  ASSERT_GT(whole.size(), size_t{12} << 20);
  const WalkSteps ahead = {noteHeader, noteMessage, nullptr, true, nullptr, true, true};
  for (const size_t cut : {whole.size(), whole.size() - 70001, (size_t{10} << 20) + 12345}) {
    writeFile(file, whole.substr(0, cut));
    ASSERT_EQ(walkFacts(file, &ahead), walkFacts(file, &kTextSteps)) << "cut at " << cut;
  }
}

// The fast reading (the check's) finds what the reading of the whole
// records with text only finds, the chunks left out counted alike: random
// packets, some damaged or cut, and one larger than a read-ahead block, cut
// at many points, so that chunks lie across every kind of block boundary.
TEST_F(WalkTest, TheFastReadingFindsWhatTheWholeReadingFinds) {
  TempDir dir;
  const std::string file = dir.file("in.3bt");
  std::vector<std::string> packets;
  for (uint64_t seed = 1; seed <= 3000; ++seed) packets.push_back(RandomPacket(seed).make());
  const std::string large = packets::largePacket();
  for (size_t cut = 1; cut < large.size(); cut += 997) packets.push_back(large.substr(0, cut));
  packets.push_back(large);
  for (size_t i = 0; i < packets.size(); ++i) {
    writeFile(file, packets[i]);
    ASSERT_EQ(walkFacts(file, &kPresenceSteps), walkFacts(file, &kTextSteps)) << "packet " << i;
  }
}
