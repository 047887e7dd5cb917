// What the readers make of each failure forced in the file layer.
#include "platform/file_faults.h"
#include "tests/reader/reader_fixture.h"

namespace {

using ForcedFailureTest = ReaderTest;

std::string C(uint16_t type, const std::string& data = {}) { return chunkBytes(type, data); }

enum class Reader { Header, Message, Walk };

struct FaultCase {
  const char* name;
  Reader reader;
  FileOp op;
  long nth;
  ResultCode rc;
  bool record;    // header and message: a record is returned
  int32_t count;  // walk: messages counted
  FileTarget target = FILE_TARGET_READER;
};

int16_t acceptHeader(void*, const char*, const PacketHeader*, WalkResult*) { return 0; }
int16_t acceptMessage(void*, const PacketHeader*, const MessageRecord*, WalkResult*) { return 0; }

TEST_F(ForcedFailureTest, ReaderResults) {
  // Header reads: 1 version byte; then per chunk an end-of-file test, a
  // position query and the length, type and data reads.
  const std::string packet =
      "\x03" + C(CT_FROM, "fido#1:2/3") + C(CT_MESSAGE) + C(CT_SUBJECT, "s") + C(CT_MESSAGE) + C(CT_SUBJECT, "t");
  // readMessage is run on a message's chunks alone.
  const std::string message = C(CT_SUBJECT, "s") + C(CT_MESSAGE);
  // A failed end-of-file test is a read error wherever it happens: taken for
  // the end, it would pass a packet read in part as a whole one.

  const FaultCase cases[] = {
      // A read that fails is a read error, never a file of another kind; a
      // read that brings no byte finds an empty file.
      {"failed read of the version byte", Reader::Header, FILE_OP_READ, 1, RC_READ_ERROR, false, 0},
      {"short read of the version byte", Reader::Header, FILE_OP_SHORT_READ, 1, RC_NOT_TYPE3, false, 0},
      {"failed read of a length word", Reader::Header, FILE_OP_READ, 2, RC_READ_ERROR, false, 0},
      {"short read of a length word", Reader::Header, FILE_OP_SHORT_READ, 2, RC_READ_ERROR, false, 0},
      {"failed read of a type word", Reader::Header, FILE_OP_READ, 3, RC_READ_ERROR, false, 0},
      {"short read of chunk data", Reader::Header, FILE_OP_SHORT_READ, 4, RC_READ_ERROR, false, 0},
      {"failed read of the ending chunk", Reader::Header, FILE_OP_READ, 5, RC_READ_ERROR, false, 0},
      {"failed step back", Reader::Header, FILE_OP_SEEK, 1, RC_SEEK_ERROR, true, 0},
      {"failed position query before the ending chunk", Reader::Header, FILE_OP_TELL, 2, RC_SEEK_ERROR, true, 0},
      {"failed position query before a header chunk is harmless", Reader::Header, FILE_OP_TELL, 1, RC_OK, true, 0},
      {"failed end-of-file test before the first chunk", Reader::Header, FILE_OP_EOF, 1, RC_READ_ERROR, false, 0},
      {"failed end-of-file test after a chunk", Reader::Header, FILE_OP_EOF, 2, RC_READ_ERROR, false, 0},

      {"message: failed read of a length word", Reader::Message, FILE_OP_READ, 1, RC_READ_ERROR, false, 0},
      {"message: short read of chunk data", Reader::Message, FILE_OP_SHORT_READ, 3, RC_READ_ERROR, false, 0},
      {"message: failed step back", Reader::Message, FILE_OP_SEEK, 1, RC_SEEK_ERROR, true, 0},
      {"message: failed position query before the ending chunk", Reader::Message, FILE_OP_TELL, 2, RC_SEEK_ERROR, true,
       0},
      {"message: failed end-of-file test at once", Reader::Message, FILE_OP_EOF, 1, RC_READ_ERROR, false, 0},
      {"message: failed end-of-file test after a chunk", Reader::Message, FILE_OP_EOF, 2, RC_READ_ERROR, false, 0},

      {"walk: failed open", Reader::Walk, FILE_OP_OPEN, 1, RC_OPEN_ERROR, false, 0},
      {"walk: failed version read", Reader::Walk, FILE_OP_READ, 1, RC_READ_ERROR, false, 0},
      {"walk: failed read between messages", Reader::Walk, FILE_OP_READ, 7, RC_READ_ERROR, false, 0},
      {"walk: failed step back in a message", Reader::Walk, FILE_OP_SEEK, 2, RC_SEEK_ERROR, false, 0},
      {"walk: a failed end-of-file test in message 2", Reader::Walk, FILE_OP_EOF, 5, RC_READ_ERROR, false, 1},
      {"walk: a fault aimed at writers", Reader::Walk, FILE_OP_READ, 1, RC_OK, false, 2, FILE_TARGET_WRITER},
      {"walk: a failed end-of-file test inside a message", Reader::Walk, FILE_OP_EOF, 4, RC_READ_ERROR, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketFile file(c.reader == Reader::Message ? message : packet);
    ASSERT_GE(file.handle(), 0);
    fileResetFaults();
    fileFailNth(c.op, c.nth, c.target);
    WalkResult rc{-99};
    bool record = false;
    int64_t count = 0;
    {
      StdoutCapture capture;  // no assertion while it runs
      if (c.reader == Reader::Header) {
        PacketHeader* h = readPacketHeader(file.handle(), &rc);
        record = h != nullptr;
        freePacketHeader(h);
      } else if (c.reader == Reader::Message) {
        MessageRecord* m = readMessage(file.handle(), &rc);
        record = m != nullptr;
        freeMessageRecord(m);
      } else {
        const WalkSteps steps = {acceptHeader, acceptMessage, nullptr};
        count = walkPacket(nullptr, file.path().c_str(), &rc, &steps);
      }
    }
    EXPECT_EQ(rc.code, c.rc);
    EXPECT_EQ(record, c.record);
    EXPECT_EQ(count, c.count);
    fileResetFaults();
  }
}

}  // namespace
