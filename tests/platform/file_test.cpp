// The file handle layer: the read-ahead block gives exactly what unbuffered
// reads would, opening for writing, removing by name, and the fault seam.

#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/file_batch.h"
#include "platform/file_faults.h"
#include "platform/file_lock.h"
#include "platform/file_replace.h"
#include "tests/support/packet_file.h"
#include "tests/support/sync_calls.h"
#include "tests/support/test_util.h"

namespace {

/// Every test starts and ends without forced failures.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { fileResetFaults(); }
  void TearDown() override { fileResetFaults(); }
};

std::string pseudoRandomBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& ch : s) {
    seed = seed * 1664525u + 1013904223u;
    ch = static_cast<char>(seed >> 24);
  }
  return s;
}

// What unbuffered reads on a file of `content` give.
struct PlainFile {
  const std::string& content;
  long pos = 0;
  long read(size_t count, std::string* out) {
    size_t size = content.size();
    size_t at = static_cast<size_t>(pos);
    size_t n = at >= size ? 0 : std::min(count, size - at);
    *out = content.substr(std::min(at, size), n);
    pos += static_cast<long>(n);
    return static_cast<long>(n);
  }
  long seek(long offset) {
    if (offset < 0) return -1;
    pos = offset;
    return offset;
  }
  int eof() const { return pos >= static_cast<long>(content.size()) ? 1 : 0; }
};

// Compares one operation on the handle with the same on the plain model.
struct Comparer {
  int16_t handle;
  PlainFile plain;
  std::vector<char> buffer = std::vector<char>(300000);

  void read(size_t count) {
    SCOPED_TRACE("read " + std::to_string(count) + " at " + std::to_string(plain.pos));
    std::string expected;
    long want = plain.read(count, &expected);
    long got = fileRead(handle, buffer.data(), count);
    ASSERT_EQ(got, want);
    ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(got)), expected);
    check();
  }
  // fileReadInto a buffer with 16 bytes of room: the same bytes and count,
  // and nothing written past the room.
  void readInto(size_t count) {
    SCOPED_TRACE("readInto " + std::to_string(count) + " at " + std::to_string(plain.pos));
    std::string expected;
    long want = plain.read(count, &expected);
    char room[16 + 4];
    std::fill(std::begin(room), std::end(room), '\x5A');
    long got = fileReadInto(handle, room, count, 16);
    ASSERT_EQ(got, want);
    ASSERT_EQ(std::string(room, static_cast<size_t>(got)), expected);
    ASSERT_EQ(std::string(room + 16, 4), "ZZZZ");
    check();
  }
  void seek(long offset) {
    SCOPED_TRACE("seek " + std::to_string(offset) + " from " + std::to_string(plain.pos));
    ASSERT_EQ(fileSeek(handle, offset), plain.seek(offset));
    check();
  }
  void check() {
    ASSERT_EQ(fileTell(handle), plain.pos);
    ASSERT_EQ(fileEof(handle), plain.eof());
    ASSERT_EQ(fileTell(handle), plain.pos) << "the end-of-file test moved the position";
  }
};

// Both ways: the inline one (calls not counted, as in the programs) and the
// checked one (counted, as under the test seam).
class ReadAhead : public FileTest, public testing::WithParamInterface<bool> {};

TEST_P(ReadAhead, GivesWhatUnbufferedReadsGive) {
  fileCountCalls(GetParam());
  const std::string content = pseudoRandomBytes(200003, 7);  // three blocks and a bit
  PacketFile file(content);
  ASSERT_GE(file.handle(), 0);
  Comparer cmp{file.handle(), PlainFile{content}};

  cmp.check();
  cmp.read(0);
  cmp.read(1);
  cmp.read(2);
  cmp.seek(65530);
  cmp.read(12);  // spans the end of a block
  cmp.seek(65520);
  cmp.read(4);  // back inside the block just read
  cmp.seek(3);
  cmp.read(5);  // back outside it
  cmp.read(65536);
  cmp.read(70000);  // larger than a block
  cmp.seek(131072);
  cmp.read(65536);  // exactly one block on a block boundary
  cmp.seek(200000);
  cmp.read(10);  // a short final read
  cmp.read(10);  // at the end: nothing
  cmp.seek(250000);
  cmp.read(1);   // past the end
  cmp.seek(-1);  // refused, position kept
  cmp.seek(0);
  cmp.read(300000);  // the whole file in one read
  cmp.seek(65530);
  cmp.readInto(16);  // a short read that spans the end of a block
  cmp.seek(199995);
  cmp.readInto(16);  // one that the end of the file cuts short
  cmp.readInto(1);

  // A long mixed run of the same operations.
  const size_t sizes[] = {0, 1, 2, 3, 4, 9, 100, 4096, 32765, 65535, 65536, 65537, 70000};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int i = 0; i < 3000 && !::testing::Test::HasFatalFailure(); ++i) {
    switch (next(5)) {
      case 0:
      case 1:
        cmp.read(sizes[next(sizeof sizes / sizeof sizes[0])]);
        break;
      case 4:
        cmp.readInto(next(17));
        break;
      case 2:
        cmp.seek(std::max(0L, cmp.plain.pos - static_cast<long>(next(200))));  // a short step back
        break;
      default:
        cmp.seek(static_cast<long>(next(static_cast<uint32_t>(content.size()) + 100)));
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(File, ReadAhead, testing::Bool(),
                         [](const auto& row) { return row.param ? "Counted" : "Inline"; });

// The threads that read ahead (fileReadAhead) change nothing the caller
// sees: a reading that goes on through a file of some ten megabytes, in reads
// of every size, bytes taken in place, steps back into the block before,
// seeks far back and far ahead, to its end, gives what unbuffered reads
// give, and under the seam the same count of reads as without them.
TEST_P(ReadAhead, ReadingAheadGivesWhatUnbufferedReadsGive) {
  const std::string content = pseudoRandomBytes((size_t{12} << 20) + 4321, 11);
  PacketFile file(content);
  long reads[2] = {0, 0};
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read in turn");
    fileResetFaults();
    fileCountCalls(GetParam());
    const int16_t handle = fileOpenRead(file.path().c_str());
    ASSERT_GE(handle, 0);
    if (ahead) fileReadAhead(handle);
    Comparer cmp{handle, PlainFile{content}};
    const size_t sizes[] = {1, 2, 7, 100, 4096, 32765, 65536, 70000, 131072};
    uint32_t seed = 777;
    auto next = [&seed](uint32_t bound) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % bound;
    };
    bool threads = false;
    while (cmp.plain.pos < static_cast<long>(content.size()) && !::testing::Test::HasFatalFailure()) {
      const uint32_t what = next(40);
      if (what < 24) {
        cmp.read(sizes[next(sizeof sizes / sizeof sizes[0])]);
      } else if (what < 32) {
        // In place, as the readers take chunks.
        long count = 0;
        const uint8_t* bytes = fileAhead(handle, &count);
        if (count > 0) {
          const long take = 1 + static_cast<long>(next(static_cast<uint32_t>(std::min(count, 50000L))));
          ASSERT_TRUE(fileInBlock(handle, bytes));
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(take)),
                    content.substr(static_cast<size_t>(cmp.plain.pos), static_cast<size_t>(take)));
          fileConsume(handle, take);
          cmp.plain.pos += take;
          cmp.check();
        } else {
          cmp.readInto(next(17));
        }
      } else if (what < 38) {
        cmp.seek(std::max(0L, cmp.plain.pos - static_cast<long>(next(40000))));  // into the block before
      } else if (what == 38) {
        cmp.seek(std::max(0L, cmp.plain.pos - static_cast<long>(next(3000000))));  // far back
      } else {
        cmp.seek(cmp.plain.pos + static_cast<long>(next(1000000)));  // far ahead
      }
      // The threads run once the reading has gone on for a while (the
      // task folder of the process counts them).
      if (ahead && !threads) {
        threads = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                std::filesystem::directory_iterator{}) > 1;
      }
    }
    cmp.read(10);
    reads[ahead ? 1 : 0] = fileOpCount(FILE_OP_READ);
    if (ahead) {
      EXPECT_TRUE(threads) << "the file was read ahead";
    }
    EXPECT_EQ(fileClose(handle), 0);
  }
  // Calls are counted only on the checked way (on the inline one, only
  // those that leave the block, whose size differs).
  if (GetParam()) {
    EXPECT_EQ(reads[1], reads[0]) << "the seam counts the same reads";
  }
}

// A bad spot of the file (reads of the system fail from it on, as on a
// disk) ends a reading that goes on through the file at the same place, the
// bytes before it read whole, whether the threads read ahead or not: in the
// first block, on a block of the ring and inside one, deep in the file.
TEST_F(FileTest, ABadSpotEndsTheReadingAheadWhereItEndsTheReadingInTurn) {
  const std::string content = pseudoRandomBytes(size_t{10} << 20, 9);
  PacketFile file(content);
  for (const long spot : {1000L, 65536L + 131072L * 7, 3000001L, 9999999L}) {
    SCOPED_TRACE(spot);
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(ahead ? "read ahead" : "read in turn");
      fileResetFaults();
      fileCountCalls(false);
      fileBadSpotAt(spot);
      const int16_t handle = fileOpenRead(file.path().c_str());
      ASSERT_GE(handle, 0);
      if (ahead) fileReadAhead(handle);
      std::vector<char> buffer(5000);
      long at = 0;
      long got = 0;
      while ((got = fileRead(handle, buffer.data(), buffer.size())) > 0) {
        ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(got)),
                  content.substr(static_cast<size_t>(at), static_cast<size_t>(got)));
        at += got;
      }
      const int error = errno;
      EXPECT_EQ(got, -1);
      EXPECT_EQ(error, EIO);
      EXPECT_EQ(at, spot) << "every byte before the spot, and none after";
      EXPECT_EQ(fileTell(handle), spot);
      EXPECT_EQ(fileClose(handle), 0);
    }
  }
  fileResetFaults();
}

// A read that the seam fails, or cuts short, while the threads read ahead
// fails where it fails without them, and the reading goes on after it.
TEST_F(FileTest, AForcedFailureWhileReadingAheadIsTheSame) {
  const std::string content = pseudoRandomBytes(size_t{10} << 20, 5);
  PacketFile file(content);
  for (const FileOp op : {FILE_OP_READ, FILE_OP_SHORT_READ}) {
    std::string seen[2];
    for (const bool ahead : {false, true}) {
      fileResetFaults();
      const int16_t handle = fileOpenRead(file.path().c_str());
      ASSERT_GE(handle, 0);
      if (ahead) fileReadAhead(handle);
      fileFailNth(op, 1000, FILE_TARGET_READER);
      std::vector<char> buffer(5000);
      std::string& s = seen[ahead ? 1 : 0];
      for (;;) {
        const long at = fileTell(handle);
        const long got = fileRead(handle, buffer.data(), buffer.size());
        if (got == 0) break;
        s += std::to_string(at) + ":" + std::to_string(got) + " ";
        if (got > 0) {
          ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(got)),
                    content.substr(static_cast<size_t>(at), static_cast<size_t>(got)));
        }
      }
      EXPECT_EQ(fileClose(handle), 0);
    }
    EXPECT_NE(seen[0].find(op == FILE_OP_READ ? ":-1 " : ":2500 "), std::string::npos);
    EXPECT_EQ(seen[1], seen[0]);
  }
}

TEST_F(FileTest, EmptyFileIsAtItsEnd) {
  PacketFile file("");
  char b[4];
  EXPECT_EQ(fileEof(file.handle()), 1);
  EXPECT_EQ(fileRead(file.handle(), b, sizeof b), 0);
  EXPECT_EQ(fileTell(file.handle()), 0);
}

// A pipe is read in order; a seek away from what the block holds cannot be
// made on it and is refused, keeping the position.
TEST_F(FileTest, PipeIsReadInOrderAndRefusesASeekOutsideTheBlock) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "0123456789", 10), 10);
  close(fds[1]);
  const int16_t h = fileOpenRead(("/dev/fd/" + std::to_string(fds[0])).c_str());
  close(fds[0]);
  ASSERT_GE(h, 0);
  char b[16];
  ASSERT_EQ(fileRead(h, b, 4), 4);
  EXPECT_EQ(std::string(b, 4), "0123");
  errno = 0;
  EXPECT_EQ(fileSeek(h, 100000), -1);
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_EQ(fileSeek(h, 11), -1) << "one past what was read";
  // The end of what was read is in the block, as is its start.
  EXPECT_EQ(fileSeek(h, 10), 10);
  EXPECT_EQ(fileTell(h), 10);
  EXPECT_EQ(fileSeek(h, 4), 4);
  ASSERT_EQ(fileRead(h, b, sizeof b), 6);
  EXPECT_EQ(std::string(b, 6), "456789");
  EXPECT_EQ(fileEof(h), 1);
  EXPECT_EQ(fileClose(h), 0);
}

// A step back over a chunk of the largest size works on a pipe also when a
// refill falls inside the chunk: the refill keeps the whole chunk, its
// length and type words too. From these starts the refill at 65,536 bytes
// falls at the chunk's end or in one of its last bytes.
TEST_F(FileTest, PipeStepsBackOverTheLargestChunkAcrossARefill) {
  constexpr size_t kChunk = 4 + 32765;
  for (size_t start = 32767; start <= 32770; ++start) {
    SCOPED_TRACE("chunk at " + std::to_string(start));
    const std::string bytes = pseudoRandomBytes(start + kChunk + 10, static_cast<uint32_t>(start));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Room for all of it, so that every read gets as much as it asks for.
    if (fcntl(fds[1], F_SETPIPE_SZ, 1 << 18) < 0) {
      close(fds[0]);
      close(fds[1]);
      GTEST_SKIP() << "the pipe cannot be made large enough";
    }
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    const int16_t h = fileOpenRead(("/dev/fd/" + std::to_string(fds[0])).c_str());
    close(fds[0]);
    ASSERT_GE(h, 0);
    std::string got(start, '\0');
    ASSERT_EQ(fileRead(h, got.data(), start), static_cast<long>(start));
    std::string chunk(kChunk, '\0');
    ASSERT_EQ(fileRead(h, chunk.data(), kChunk), static_cast<long>(kChunk));
    EXPECT_EQ(fileSeek(h, static_cast<long>(start)), static_cast<long>(start));
    std::string again(kChunk, '\0');
    EXPECT_EQ(fileRead(h, again.data(), kChunk), static_cast<long>(kChunk));
    EXPECT_EQ(again, bytes.substr(start, kChunk));
    EXPECT_EQ(fileClose(h), 0);
  }
}

// The extent is the furthest the input is known to reach: a file that grows
// after it was opened reaches as far as it was read, also once the position
// has gone back to its start.
TEST_F(FileTest, TheExtentOfAGrowingFileIsWhatWasRead) {
  TempDir dir;
  const std::string path = dir.file("growing");
  writeFile(path, "0123456789");
  const int16_t h = fileOpenRead(path.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(fileExtent(h), 10);
  const std::string more = pseudoRandomBytes(100000, 7);
  std::ofstream(path, std::ios::binary | std::ios::app) << more;
  std::string all(10 + more.size(), '\0');
  ASSERT_EQ(fileRead(h, all.data(), all.size()), static_cast<long>(all.size()));
  EXPECT_EQ(fileExtent(h), static_cast<long>(all.size()));
  ASSERT_EQ(fileSeek(h, 0), 0);
  EXPECT_EQ(fileExtent(h), static_cast<long>(all.size()));
  EXPECT_EQ(fileClose(h), 0);
}

TEST_F(FileTest, OpenForReadingFailsForMissingFileAndDirectory) {
  TempDir dir;
  errno = 0;
  EXPECT_EQ(fileOpenRead(dir.file("missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fileOpenRead(dir.path().c_str()), -1);
}

TEST_F(FileTest, OpenForWritingCreatesAndTruncates) {
  TempDir dir;
  const std::string path = dir.file("out.pkt");
  int16_t h = fileOpenWrite(path.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(readFile(path), "") << "created";
  EXPECT_EQ(fileWrite(h, "0123456789", 10), 10);
  EXPECT_EQ(fileClose(h), 0);
  EXPECT_EQ(readFile(path), "0123456789");

  h = fileOpenWrite(path.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(readFile(path), "") << "truncated";
  EXPECT_EQ(fileTell(h), 0);
  EXPECT_EQ(fileClose(h), 0);
}

TEST_F(FileTest, WritesAreSeenByLaterReads) {
  TempDir dir;
  const std::string path = dir.file("out.pkt");
  int16_t h = fileOpenWrite(path.c_str());
  ASSERT_GE(h, 0);
  const std::string first = pseudoRandomBytes(1000, 3);
  ASSERT_EQ(fileWrite(h, first.data(), first.size()), 1000);
  EXPECT_EQ(fileTell(h), 1000);
  EXPECT_EQ(fileEof(h), 1);
  char buf[1000];
  ASSERT_EQ(fileSeek(h, 0), 0);
  ASSERT_EQ(fileRead(h, buf, 1000), 1000);  // the block now holds the file
  EXPECT_EQ(std::string(buf, 1000), first);
  ASSERT_EQ(fileSeek(h, 500), 500);
  ASSERT_EQ(fileWrite(h, "XY", 2), 2);  // inside the block just read
  EXPECT_EQ(fileTell(h), 502);
  ASSERT_EQ(fileSeek(h, 499), 499);
  ASSERT_EQ(fileRead(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), first.substr(499, 1) + "XY" + first.substr(502, 1));
  ASSERT_EQ(fileSeek(h, 998), 998);
  ASSERT_EQ(fileWrite(h, "END", 3), 3);  // grows the file
  EXPECT_EQ(fileEof(h), 1);
  EXPECT_EQ(fileClose(h), 0);
  EXPECT_EQ(readFile(path), first.substr(0, 500) + "XY" + first.substr(502, 496) + "END");
}

TEST_F(FileTest, SecondWriterIsRefusedAndReadersAreNot) {
  TempDir dir;
  const std::string path = dir.file("out.pkt");
  int16_t h = fileOpenWrite(path.c_str());
  ASSERT_GE(h, 0);
  ASSERT_EQ(fileWrite(h, "keep", 4), 4);
  EXPECT_EQ(fileOpenWrite(path.c_str()), -1);
  EXPECT_EQ(readFile(path), "keep") << "the refused writer truncated the file";
  int16_t r = fileOpenRead(path.c_str());
  EXPECT_GE(r, 0);
  fileClose(r);
  EXPECT_EQ(fileClose(h), 0);
  h = fileOpenWrite(path.c_str());
  EXPECT_GE(h, 0) << "the lock outlived the handle";
  fileClose(h);
}

TEST_F(FileTest, RemoveOnlyRegularFilesAndLinks) {
  TempDir dir;
  const std::string regular = dir.file("regular"), target = dir.file("target"), link = dir.file("link");
  const std::string sub = dir.file("sub"), fifo = dir.file("fifo");
  writeFile(regular, "x");
  writeFile(target, "t");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto exists = [](const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  };

  EXPECT_EQ(fileRemove(regular.c_str()), 0);
  EXPECT_FALSE(exists(regular));
  EXPECT_EQ(fileRemove(link.c_str()), 0);
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(readFile(target), "t") << "the link's target is kept";
  EXPECT_EQ(fileRemove(sub.c_str()), -1);
  EXPECT_TRUE(exists(sub));
  EXPECT_EQ(fileRemove(fifo.c_str()), -1);
  EXPECT_TRUE(exists(fifo));
  errno = 0;
  EXPECT_EQ(fileRemove(dir.file("missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// ---------------------------------------------------------------------------
// Replacing a file: who may take a temporary file, and who may remove the
// file it replaced.

// The names in a directory, sorted.
std::vector<std::string> namesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int16_t replacementHolding(const std::string& name, const std::string& bytes, FileRefusal* refusal = nullptr) {
  const int16_t h = fileOpenReplacement(name.c_str(), refusal);
  if (h >= 0) {
    EXPECT_EQ(fileWrite(h, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }
  return h;
}

// Where locks work, a replacement being written, and one just put in place
// whose writer has not closed it, both keep a bad-header run's removal off.
TEST_F(FileTest, AReplacedFileIsRemovedOnlyWhenNoWriterHoldsIt) {
  TempDir dir;
  const std::string out = dir.file("out.pkt");
  writeFile(out, "old");
  const int16_t a = replacementHolding(out, "new");
  ASSERT_GE(a, 0);
  EXPECT_EQ(fileRemoveReplaced(out.c_str()), -1) << "removed while a run writes its replacement";
  EXPECT_EQ(readFile(out), "old");
  ASSERT_EQ(fileCommitReplacement(a), 0);
  EXPECT_EQ(fileRemoveReplaced(out.c_str()), -1) << "removed what a run has just put in place";
  EXPECT_EQ(readFile(out), "new");
  ASSERT_EQ(fileClose(a), 0);
  EXPECT_EQ(fileRemoveReplaced(out.c_str()), 0);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{});
  EXPECT_EQ(fileRemoveReplaced(out.c_str()), 0) << "nothing to remove is no failure";
}

// On a file system without locks (ENOLCK) a temporary file that exists may
// be another run's: it is never removed nor written, and the run that finds
// it is refused. The run that created it goes on and puts its own file in
// place; what it put there is not removed while it holds it.
TEST_F(FileTest, WithoutLocksATemporaryFileThatExistsIsLeftAlone) {
  TempDir dir;
  const std::string out = dir.file("out.pkt"), temporary = dir.file(".out.pkt.pakdown-tmp");
  writeFile(out, "old");
  fileLocksUnsupported(true);
  const int16_t a = replacementHolding(out, "from run A");
  ASSERT_GE(a, 0) << "the run that created the temporary file may use it unlocked";

  errno = 0;
  FileRefusal refusal;
  EXPECT_EQ(fileOpenReplacement(out.c_str(), &refusal), -1) << "a second run took the first run's temporary file";
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_NE(std::string(refusal.text).find("remove it if no other run is writing"), std::string::npos);
  EXPECT_EQ(fileRemoveReplaced(out.c_str()), -1);
  EXPECT_EQ(readFile(out), "old") << "a bad-header run removed the old output beside a writer";
  EXPECT_EQ(readFile(temporary), "from run A");

  ASSERT_EQ(fileCommitReplacement(a), 0);
  EXPECT_EQ(fileRemoveReplaced(out.c_str()), -1) << "the output cannot be locked, so it stays";
  EXPECT_EQ(readFile(out), "from run A");
  ASSERT_EQ(fileClose(a), 0);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.pkt"});

  // A leftover cannot be told from a live one here: it stays, and so does
  // the output.
  writeFile(temporary, "left over");
  EXPECT_EQ(fileOpenReplacement(out.c_str(), nullptr), -1);
  EXPECT_EQ(readFile(temporary), "left over");
  EXPECT_EQ(readFile(out), "from run A");
}

// An input that is the temporary file (under any name) is refused, not
// removed as a leftover; so is one read through standard input.
TEST_F(FileTest, AnInputThatIsTheTemporaryFileIsRefused) {
  TempDir dir;
  const std::string out = dir.file("out.pkt"), temporary = dir.file(".out.pkt.pakdown-tmp");
  writeFile(temporary, "a packet");
  ASSERT_EQ(link(temporary.c_str(), dir.file("in.3bt").c_str()), 0);
  const int16_t in = fileOpenRead(dir.file("in.3bt").c_str());
  ASSERT_GE(in, 0);
  errno = -1;
  FileRefusal refusal;
  EXPECT_EQ(fileOpenReplacement(out.c_str(), &refusal), -1);
  EXPECT_EQ(errno, 0);
  EXPECT_NE(std::string(refusal.text).find("is the input"), std::string::npos);
  EXPECT_EQ(readFile(temporary), "a packet");
  EXPECT_EQ(fileClose(in), 0);
  // Once it is no input, it is a leftover like any other.
  const int16_t h = replacementHolding(out, "new", &refusal);
  ASSERT_GE(h, 0);
  EXPECT_STREQ(refusal.text, "") << "an open that succeeded kept an old refusal";
  fileCommitReplacement(h);
  fileClose(h);
  EXPECT_EQ(readFile(out), "new");
  EXPECT_EQ(readFile(dir.file("in.3bt")), "a packet");
}

// Every length of name the directory takes can be replaced: past the limit
// less the 13 bytes the long temporary name adds, the short one is used.
TEST_F(FileTest, EveryNameLengthCanBeReplaced) {
  TempDir dir;
  for (size_t length : {size_t{242}, size_t{243}, size_t{254}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string base = std::string(length - 4, 'n') + ".pkt";
    const std::string out = dir.file(base);
    const int16_t h = replacementHolding(out, "packet");
    ASSERT_GE(h, 0) << strerror(errno);
    const std::vector<std::string> during = namesIn(dir);
    ASSERT_EQ(during.size(), 1u);
    const std::string& temporary = during[0];
    EXPECT_EQ(temporary[0], '.');
    EXPECT_EQ(temporary.find(".pkt"), length <= 242 ? 1 + base.size() - 4 : std::string::npos);
    if (length > 242) {
      EXPECT_EQ(temporary.size(), std::string(".pakdown-0123456789abcdef.tmp").size());
    }
    EXPECT_EQ(fileCommitReplacement(h), 0);
    EXPECT_EQ(fileClose(h), 0);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{base});
    EXPECT_EQ(readFile(out), "packet");
    std::filesystem::remove(out);
  }
}

// With standard input, output and error closed and no /dev/null to put on
// them, no file the layer opens takes their place.
// Each descriptor alone too: with only standard error closed, every open
// would get descriptor 2 first.
TEST_F(FileTest, FilesNeverTakeTheStandardDescriptors) {
  TempDir dir;
  writeFile(dir.file("in"), "x");
  const std::string result = dir.file("result");
  struct Case {
    std::vector<int> closed;
    const char* open;    ///< which of 0 to 2 is open afterwards
    bool standardInput;  ///< standard input can still be opened
  };
  const Case cases[] = {{{0, 1, 2}, "000", false}, {{0}, "011", false}, {{1}, "101", true}, {{2}, "110", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("closed: " + std::to_string(c.closed.size()) + " from " + std::to_string(c.closed[0]));
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      fileNullDeviceMissing(true);
      for (int fd : c.closed) close(fd);
      consoleOpenStandardDescriptors();
      const int16_t in = fileOpenRead(dir.file("in").c_str());
      const int16_t out = fileOpenReplacement(dir.file("out").c_str(), nullptr);
      const int16_t plain = fileOpenWrite(dir.file("plain").c_str());
      const int16_t standard = fileOpenStandardInput();
      std::string open;
      for (int fd = 0; fd <= 2; ++fd) open += fcntl(fd, F_GETFD) >= 0 ? '1' : '0';
      const bool opened = in >= 0 && out >= 0 && plain >= 0 && (standard >= 0) == c.standardInput;
      writeFile(result, open + (opened ? " opened" : " failed"));
      _exit(0);
    }
    ASSERT_EQ(WEXITSTATUS(waitForChild(pid)), 0);
    EXPECT_EQ(readFile(result), std::string(c.open) + " opened");
  }
}

TEST_F(FileTest, ForcedFailuresOfTheSeam) {
  TempDir dir;
  const std::string path = dir.file("f");
  writeFile(path, "abcdef");

  fileFailNth(FILE_OP_OPEN, 1);
  EXPECT_EQ(fileOpenRead(path.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  int16_t h = fileOpenRead(path.c_str());  // only the first one fails
  ASSERT_GE(h, 0);

  char b[8];
  fileFailNth(FILE_OP_READ, 2);
  EXPECT_EQ(fileRead(h, b, 1), 1);
  EXPECT_EQ(fileRead(h, b, 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(fileTell(h), 1) << "a failed read consumes nothing";
  fileFailNth(FILE_OP_SHORT_READ, 1);
  EXPECT_EQ(fileRead(h, b, 5), 2) << "half of what was asked";
  EXPECT_EQ(fileTell(h), 3);
  fileFailNth(FILE_OP_TELL, 1);
  EXPECT_EQ(fileTell(h), -1);
  EXPECT_EQ(errno, EIO);
  fileFailNth(FILE_OP_SEEK, 1);
  EXPECT_EQ(fileSeek(h, 0), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(fileTell(h), 3) << "a failed seek keeps the position";
  fileFailNth(FILE_OP_EOF, 1);
  EXPECT_EQ(fileEof(h), -1);
  EXPECT_EQ(errno, EIO);

  // A fault aimed at writers leaves readers alone, and the other way round.
  fileFailNth(FILE_OP_READ, 1, FILE_TARGET_WRITER);
  EXPECT_EQ(fileRead(h, b, 1), 1);
  int16_t w = fileOpenWrite(dir.file("out").c_str());
  ASSERT_GE(w, 0);
  fileFailNth(FILE_OP_WRITE, 1, FILE_TARGET_READER);
  EXPECT_EQ(fileWrite(w, "ab", 2), 2);
  fileFailNth(FILE_OP_WRITE, 1, FILE_TARGET_WRITER);
  EXPECT_EQ(fileWrite(w, "cd", 2), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(readFile(dir.file("out")), "ab");

  fileFailNth(FILE_OP_CLOSE, 1);
  EXPECT_EQ(fileClose(w), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(fileClose(w), -1) << "the handle is released even so";
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(fileClose(h), 0);

  fileResetFaults();
  // Every call counts, whether the block answers it or the file does: the
  // counts tell a test how many failure points a run has.
  h = fileOpenRead(path.c_str());
  fileRead(h, b, 1);
  fileRead(h, b, 1);
  fileTell(h);
  fileEof(h);
  fileSeek(h, 6);
  fileEof(h);
  fileClose(h);
  EXPECT_EQ(fileOpCount(FILE_OP_READ), 2);
  EXPECT_EQ(fileOpCount(FILE_OP_READ, FILE_TARGET_READER), 2);
  EXPECT_EQ(fileOpCount(FILE_OP_READ, FILE_TARGET_WRITER), 0);
  EXPECT_EQ(fileOpCount(FILE_OP_TELL), 1);
  EXPECT_EQ(fileOpCount(FILE_OP_EOF), 2);
  EXPECT_EQ(fileOpCount(FILE_OP_SEEK), 1);
  EXPECT_EQ(fileOpCount(FILE_OP_OPEN), 1);
  EXPECT_EQ(fileOpCount(FILE_OP_CLOSE), 1);
}

// The folder whose sync makes a rename to a name durable: that of the name,
// the current one for a bare name, and "/" for a name directly in it.
TEST_F(FileTest, TheFolderOfANameIsTheOneSynced) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directories(dir.file("a/b")));
  struct Case {
    std::string name;
    int rc;
  };
  const Case cases[] = {
      {"/pak-no-such-name", 0},     // in "/"
      {"x", 0},                     // in "."
      {dir.file("a/b/x"), 0},       // in ".../a/b/"
      {dir.file("a/b/"), 0},        // a trailing slash: the folder itself
      {dir.file("missing/x"), -1},  // no such folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fileResetFaults();
    errno = 0;
    EXPECT_EQ(fileSyncDirectoryOf(c.name.c_str()), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(fileOpCount(FILE_OP_SYNC_DIR), 1);
  }
}

// Another run's lock keeps an input from this run, of whichever kind it is:
// a shared one too, which an input lock taken as shared would not conflict
// with.
TEST_F(FileTest, AnInputThatAnotherRunHoldsIsRefused) {
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  writeFile(path, "x");
  for (const int kind : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(kind == LOCK_SH ? "shared" : "exclusive");
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, kind | LOCK_NB), 0);
    errno = 0;
    EXPECT_EQ(fileLockInput(path.c_str()), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(holder);
    const int lock = fileLockInput(path.c_str());
    EXPECT_GE(lock, 0) << "free again";
    // While this run holds it, another run is refused a shared lock.
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
    close(other);
    fileUnlockInput(lock);
  }
}

// A locked input knows the file it is, also through a symbolic link, and
// tells through its lock whether that file changed: an append, a
// truncation, a write of the same size (its change time moves).
TEST_F(FileTest, ALockedInputTellsWhetherItChanged) {
  TempDir dir;
  const std::string path = dir.file("in.3bt"), link = dir.file("link.3bt");
  ASSERT_EQ(symlink("in.3bt", link.c_str()), 0);
  struct stat target;
  struct Case {
    const char* what;
    std::function<void()> change;
    int changed;
  };
  const Case cases[] = {
      {"nothing", [] {}, 0},
      {"an append", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }, 1},
      {"a truncation", [&] { ASSERT_EQ(truncate(path.c_str(), 2), 0); }, 1},
      {"a write of the same size", [&] { writeFile(path, "abcdefgh"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path, "01234567");
    ASSERT_EQ(stat(path.c_str(), &target), 0);
    InputStamp stamp;
    const int lock = fileLockInput(link.c_str(), &stamp);
    ASSERT_GE(lock, 0) << "a link is locked as its file";
    EXPECT_EQ(stamp.inode, static_cast<uint64_t>(target.st_ino));
    EXPECT_EQ(stamp.size, 8);
    // The change time has a resolution of a clock tick: a change in the
    // same tick as the lock would not show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change();
    EXPECT_EQ(fileLockedInputChanged(lock, &stamp), c.changed);
    fileUnlockInput(lock);
  }
}

// A new file of a folder is made as a plain create makes one: read and write
// permission less the umask, for a tosser that runs as another user.
TEST_F(FileTest, ANewFileTakesReadAndWriteLessTheUmask) {
  TempDir dir;
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const mode_t before = umask(mask);
    const int16_t h = fileOpenNew(dir.path().c_str());
    umask(before);
    ASSERT_GE(h, 0);
    ASSERT_EQ(fileWrite(h, "x", 1), 1);
    const int parked = fileParkNew(h);
    ASSERT_GE(parked, 0);
    const std::string name = dir.file("new" + std::to_string(mask));
    ASSERT_EQ(fileNameParked(parked, name.c_str()), 0);
    fileDropParked(parked);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  }
}

// A file's data reaches the disk through a real fdatasync, one for each file:
// the replacement's before its rename, and each of a group of new files.
TEST_F(FileTest, EachSyncIsARealCall) {
  TempDir dir;
  const int16_t r = replacementHolding(dir.file("out.pkt"), "new");
  ASSERT_GE(r, 0);
  long before = realSyncCalls();
  EXPECT_EQ(fileSync(r), 0);
  EXPECT_EQ(realSyncCalls() - before, 1);
  EXPECT_EQ(fileClose(r), 0);

  int parked[3];
  for (int& p : parked) {
    const int16_t h = fileOpenNew(dir.path().c_str());
    ASSERT_GE(h, 0);
    ASSERT_EQ(fileWrite(h, "x", 1), 1);
    p = fileParkNew(h);
    ASSERT_GE(p, 0);
  }
  before = realSyncCalls();
  fileStartSyncParkedFiles(parked, 3, nullptr, nullptr);
  int errors[3] = {-1, -1, -1};
  EXPECT_EQ(fileFinishSyncParkedFiles(errors), 0);
  fileEndSyncThreads();
  EXPECT_EQ(realSyncCalls() - before, 3);
  for (int e : errors) EXPECT_EQ(e, 0);
  for (int p : parked) fileDropParked(p);
}

}  // namespace
