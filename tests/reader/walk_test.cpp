// walkPacket: steps, counting, how the walk ends, and the clean-up on every
// path (no block and no handle left behind), memory failures included.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "reader/chunk_path.h"
#include "reader/packet.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packets.h"
#include "tests/support/test_util.h"

namespace {

using WalkTest = ReaderTest;

struct Seen {
  int headers = 0;
  std::vector<std::string> subjects;
};

int16_t onHeader(void* ctx, const char*, const PacketHeader*, ResultCode* rc) {
  *rc = RC_OK;
  static_cast<Seen*>(ctx)->headers++;
  return 0;
}
int16_t onMessage(void* ctx, const PacketHeader*, const MessageRecord* m, ResultCode* rc) {
  *rc = RC_OK;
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
  ResultCode rc = -99;
  EXPECT_EQ(walkPacket(&seen, dir.file("in.3bt").c_str(), &rc, &kSteps), 10);
  EXPECT_EQ(rc, RC_OK);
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
  int messages = 0;
  const MessageRecord* lastMessage = nullptr;
  std::vector<long> liveBlocks;  // allocLiveBlocks() in each message step
  bool badArguments = false;
};

int16_t traceHeader(void* ctx, const char* fileName, const PacketHeader* header, ResultCode* rc) {
  Trace* t = static_cast<Trace*>(ctx);
  if (fileName != t->fileName || header == nullptr) t->badArguments = true;
  t->log += "H ";
  *rc = t->headerCode;
  return t->headerReturn;
}
int16_t traceMessage(void* ctx, const PacketHeader* header, const MessageRecord* m, ResultCode* rc) {
  Trace* t = static_cast<Trace*>(ctx);
  if (header == nullptr || m == nullptr) t->badArguments = true;
  t->log += std::string("M") + (m->subject ? m->subject : "") + " ";
  t->lastMessage = m;
  t->liveBlocks.push_back(allocLiveBlocks());
  *rc = RC_OK;
  if (++t->messages == t->failMessage) {
    *rc = t->failCode;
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
  int32_t count;
  ResultCode rc;
};

WalkRun walk(Trace& trace, const std::string& path, const WalkSteps& steps = kTraceSteps) {
  trace.fileName = path.c_str();
  WalkRun r;
  r.rc = -99;
  StdoutCapture capture;  // the header reader's BELs
  r.count = walkPacket(&trace, path.c_str(), &r.rc, &steps);
  capture.text();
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
  using chunk_path::kMemoryFloor;
  using chunk_path::memoryBudget;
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
