// readChunk framing, chunk nodes and counted texts.
#include <memory>

#include "reader/alloc_faults.h"
#include "tests/reader/reader_fixture.h"

namespace {

using ChunkTest = ReaderTest;

// The length word counts the two bytes of the type word, so a word of 3 leaves 1 data byte and the
// read ends at 2 + 2 + 1 = 5.
struct FramingCase {
  const char* name;
  std::string bytes;
  ResultCode rc;
  int16_t length;      // after the read
  uint16_t type;       // after the read
  long positionAfter;  // bytes consumed
};

// Writes the type words of the rows too. Raw words stand in for chunkBytes so that a row can pair
// any length with any data.
std::string lengthWord(uint16_t w) { return PacketBuilder::le16(w); }

TEST_F(ChunkTest, FramingTable) {
  const std::string fullData(32765, 'x');
  const FramingCase cases[] = {
      // Length words below 2 are bad before the type word is read.
      {"length 0", lengthWord(0) + lengthWord(CT_TEXT), RC_BAD_CHUNK, 0, 0, 2},
      {"length 1", lengthWord(1) + lengthWord(CT_TEXT), RC_BAD_CHUNK, 0, 0, 2},
      {"length 0x8000", lengthWord(0x8000) + lengthWord(CT_TEXT), RC_BAD_CHUNK, 0, 0, 2},
      {"length 0xFFFF", lengthWord(0xFFFF) + lengthWord(CT_TEXT), RC_BAD_CHUNK, 0, 0, 2},
      {"length 2: type, no data", lengthWord(2) + lengthWord(CT_TEXT) + "more", RC_OK, 0, CT_TEXT, 4},
      {"length 3: one data byte", lengthWord(3) + lengthWord(0xFFFF) + "ab", RC_OK, 1, 0xFFFF, 5},
      {"length 32767: 32765 data bytes", lengthWord(32767) + lengthWord(CT_TEXT) + fullData, RC_OK, 32765, CT_TEXT,
       32769},
      {"empty file", "", RC_READ_ERROR, 0, 0, 0},
      {"cut inside the length word", "\x05", RC_READ_ERROR, 0, 0, 1},
      {"cut after the length word", lengthWord(5), RC_READ_ERROR, 0, 0, 2},
      {"cut inside the type word", lengthWord(5) + "\x0C", RC_READ_ERROR, 0, 0, 3},
      {"cut after the type word", lengthWord(5) + lengthWord(CT_TEXT), RC_READ_ERROR, 3, CT_TEXT, 4},
      {"data one byte short", lengthWord(5) + lengthWord(CT_TEXT) + "ab", RC_READ_ERROR, 3, CT_TEXT, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketFile file(c.bytes);
    ASSERT_GE(file.handle(), 0);
    // The old data pointer leads to a byte on the stack, so readChunk must drop it without
    // releasing it.
    uint8_t stale = 0;
    Chunk chunk = {99, 99, &stale};  // readChunk overwrites whatever the chunk held
    EXPECT_EQ(readChunk(file.handle(), &chunk), c.rc);
    EXPECT_EQ(chunk.type, c.type);
    // The length is compared only after RC_OK. The type is checked for failures too, and is 0 when
    // the read stopped before the type word was whole.
    if (c.rc == RC_OK) {
      EXPECT_EQ(chunk.length, c.length);
      if (c.length == 0) {
        EXPECT_EQ(chunk.data, nullptr);
      } else {
        ASSERT_NE(chunk.data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk.data), static_cast<size_t>(chunk.length)),
                  c.bytes.substr(4, static_cast<size_t>(c.length)));
      }
    } else {
      EXPECT_EQ(chunk.data, nullptr) << "a failed read leaves no buffer";
    }
    // A failed read has moved as well: with the data one byte short, 2 + 2 + 2 = 6 bytes are gone,
    // so a caller that wants to go back must have kept the earlier position.
    EXPECT_EQ(fileTell(file.handle()), c.positionAfter) << "readChunk never moves back";
    releaseChunkData(&chunk);
  }
}

TEST_F(ChunkTest, NoMemoryForTheDataBuffer) {
  PacketFile file(chunkBytes(CT_TEXT, "hello"));
  Chunk chunk = {0, 0, nullptr};
  allocFailNth(1);
  EXPECT_EQ(readChunk(file.handle(), &chunk), RC_NO_MEMORY);
  EXPECT_EQ(chunk.data, nullptr);
}

TEST_F(ChunkTest, NodeCopiesTheChunkWithEveryByte) {
  uint8_t bytes[] = {'a', 0, 'b', 0, 0};
  Chunk chunk = {5, 0x7FFF, bytes};
  ChunkNode* node = newChunkNode(&chunk);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->length, 5);
  EXPECT_EQ(node->type, 0x7FFF);
  EXPECT_EQ(node->next, nullptr);
  ASSERT_NE(node->data, nullptr);
  EXPECT_NE(node->data, bytes) << "the node owns its own copy";
  // Changed before the comparison: a node that shared the caller's bytes would now begin with 'z'.
  bytes[0] = 'z';
  EXPECT_EQ(escaped(node->data, 5), "a\\x00b\\x00\\x00");
  freeChunkNode(node);

  Chunk empty = {0, CT_TEXT, nullptr};
  node = newChunkNode(&empty);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->length, 0);
  EXPECT_EQ(node->data, nullptr);
  freeChunkNode(node);

  EXPECT_EQ(newChunkNode(nullptr), nullptr);
}

TEST_F(ChunkTest, NodeWithoutMemoryLeavesNothing) {
  uint8_t bytes[] = {'a', 'b'};
  Chunk chunk = {2, CT_TEXT, bytes};
  // With n = 2 the node already exists when its data is refused, so newChunkNode has to release it
  // before returning null.
  for (long n : {1L, 2L}) {  // the node, then its data
    SCOPED_TRACE(n);
    allocResetCount();
    allocFailNth(n);
    EXPECT_EQ(newChunkNode(&chunk), nullptr);
  }
}

struct TextCase {
  const char* name;
  std::string source;  // copied into a heap block of exactly this size
  uint16_t count;
  bool present;
  // Whatever follows the copied text is NUL up to the full size: "AB\0CD" with count 5 gives AB
  // and four NULs, and CD is not carried over.
  std::string block;  // the whole count + 1 bytes of the text's block
};

TEST_F(ChunkTest, CopyCountedStringTable) {
  const TextCase cases[] = {
      {"stops at a NUL, block stays count + 1", std::string("AB\0CD", 5), 5, true, std::string("AB\0\0\0\0", 6)},
      {"no NUL: all count bytes", "ABC", 3, true, std::string("ABC\0", 4)},
      {"reads no more than count", "ABCDEF", 3, true, std::string("ABC\0", 4)},
      {"count 0 gives an empty, present text", "X", 0, true, std::string("\0", 1)},
      {"first byte NUL is no text", std::string("\0AB", 3), 3, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A source block of its exact size lets the sanitizer catch over-reads.
    std::unique_ptr<char[]> source(new char[c.source.size()]);
    std::memcpy(source.get(), c.source.data(), c.source.size());
    char* text = copyCountedString(source.get(), c.count);
    // A leading NUL means no text and gives null, while count 0 gives a block holding one NUL, so
    // an empty text can be told from an absent one.
    if (!c.present) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    // Built with an explicit size, since a plain conversion would stop at the first NUL and leave
    // the rest of the block unchecked.
    EXPECT_EQ(std::string(text, static_cast<size_t>(c.count) + 1), c.block);
    freeText(text);
  }
  EXPECT_EQ(copyCountedString(nullptr, 5), nullptr);

  // Lack of memory gives the same null as an absent text, so the return value alone does not tell
  // the two apart.
  allocFailNth(1);
  EXPECT_EQ(copyCountedString("AB", 2), nullptr);
}

}  // namespace
