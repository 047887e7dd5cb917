// POSIX implementation of the file handle layer (see file.h): the handle
// table, opening inputs, read-ahead, positions and close. Writing is in
// file_write_posix.cpp, the replacement in file_replace_posix.cpp, the stop
// signals in file_signals_posix.cpp, the test seam in file_faults_posix.cpp.
//
// Each handle owns one static read-ahead block. The logical position is
// kept here; for a seekable file every transfer uses pread/pwrite at that
// position, so a position query, a seek and the end-of-file test need no
// system call, and the kernel's own file offset is never used. A file that
// cannot seek (a pipe, a terminal) is read and written sequentially, and
// a seek on it works only inside the read-ahead block, whose refills keep
// the last kStepBackRoom bytes read for that.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_posix.h"

namespace {

unsigned char blocks[file_detail::kMaxHandles][file_detail::kBlockRoom];

}  // namespace

namespace file_detail {

HandleState handles[kMaxHandles] = {{.block = blocks[0]}, {.block = blocks[1]}, {.block = blocks[2]},
                                    {.block = blocks[3]}, {.block = blocks[4]}, {.block = blocks[5]},
                                    {.block = blocks[6]}, {.block = blocks[7]}};
static_assert(kMaxHandles == 8, "one block per handle above");

const uint8_t kNoBytes[kShortMove] = {};

void syncLimit(Handle& h) { h.limit = seamActive() ? -1 : h.length; }

Handle* lookup(int16_t handle) {
  if (static_cast<uint16_t>(handle) >= kMaxHandles || handles[handle].fd < 0) {
    errno = EBADF;
    return nullptr;
  }
  return &handles[handle];
}

void clear(Handle& h) {
  unsigned char* block = h.block;
  h = Handle{};
  h.block = block;
}

int aboveStandardDescriptors(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

int lockExclusive(int fd) {
  if (locksUnsupported()) {
    errno = ENOLCK;
    return -1;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int16_t install(int fd, bool writer) {
  for (int i = 0; i < kMaxHandles; ++i) {
    if (handles[i].fd < 0) {
      Handle& h = handles[i];
      clear(h);
      h.fd = fd;
      h.writer = writer;
      // Positions count from where the file stands when it is opened (the
      // start, but for an inherited standard input).
      const off_t start = writer || !readersAsStreams() ? lseek(fd, 0, SEEK_CUR) : -1;
      h.seekable = start >= 0;
      h.base = h.seekable ? static_cast<long>(start) : 0;
      struct stat st;
      if (h.seekable && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) h.extent = static_cast<long>(st.st_size);
      syncLimit(h);
      return static_cast<int16_t>(i);
    }
  }
  close(fd);
  errno = EMFILE;
  return -1;
}

}  // namespace file_detail

namespace {

using namespace file_detail;

// Moves the logical position; a position outside the block empties it.
void setPosition(Handle& h, long offset) {
  if (offset >= h.base && offset <= h.base + h.length) {
    h.at = offset - h.base;
    return;
  }
  h.base = offset;
  h.at = 0;
  h.length = 0;
  syncLimit(h);
}

bool isDirectory(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// A handle for reading an open descriptor (-1: the open failed, errno set).
// A directory opens on some systems, but is never a packet.
int16_t installReader(int fd) {
  fd = aboveStandardDescriptors(fd);
  if (fd < 0) return -1;
  if (isDirectory(fd)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return install(fd, false);
}

// One transfer from the file at the logical position, retried on EINTR.
// An interrupted and retried transfer leaves errno as it was, so that errno
// names only a call that failed.
ssize_t rawRead(Handle& h, void* buf, size_t count, long at) {
  const int saved = errno;
  ssize_t n;
  do {
    n = systemRead(h.fd, h.seekable, h.writer, buf, count, at);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  errno = saved;
  if (n > 0 && !h.seekable) h.seqPos += n;
  if (at + n > h.extent) h.extent = at + n;
  return n;
}

// Fills the block from the logical position, which is at the end of the
// block. Returns the bytes now available there, 0 at the end of the file,
// -1 on failure. An unseekable file keeps the last kStepBackRoom bytes of
// the block in front of the new ones, for a step back.
long refill(Handle& h) {
  const long at = position(h);
  if (h.seekable) {
    const long ahead = refillAhead(h, at);
    if (ahead != kNotAhead) return ahead;
  }
  if (!h.seekable && at != h.seqPos) {
    errno = ESPIPE;
    return -1;
  }
  long keep = 0;
  if (!h.seekable && h.at == h.length) {
    keep = h.length < static_cast<long>(kStepBackRoom) ? h.length : static_cast<long>(kStepBackRoom);
    std::memmove(h.block, h.block + h.length - keep, static_cast<size_t>(keep));
  }
  h.base = at - keep;
  h.at = keep;
  h.length = keep;
  syncLimit(h);
  ssize_t n = rawRead(h, h.block + keep, kBlockSize, at);
  if (n < 0) return -1;
  h.length = keep + n;
  syncLimit(h);
  return n;
}

long available(const Handle& h) { return h.length - h.at; }

}  // namespace

int16_t fileOpenRead(const char* name) {
  if (forcedFailure(FILE_OP_OPEN, false)) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return installReader(fd);
}

int16_t fileOpenStandardInput() {
  if (forcedFailure(FILE_OP_OPEN, false)) {
    errno = ENOENT;
    return -1;
  }
  return installReader(fcntl(0, F_DUPFD_CLOEXEC, 3));
}

bool fileInBlock(int16_t handle, const void* bytes) {
  if (static_cast<uint16_t>(handle) >= kMaxHandles) return false;
  const auto at = reinterpret_cast<uintptr_t>(bytes);
  const auto start = reinterpret_cast<uintptr_t>(blocks[handle]);
  return (at >= start && at - start < kBlockRoom) || inAhead(handles[handle], bytes);
}

void fileReadAhead(int16_t handle) {
  Handle* h = lookup(handle);
  if (!h || h->writer) return;
  h->readAhead = true;
  beginAhead(*h);
}

long fileExtent(int16_t handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  const long end = h->base + h->length;
  return end > h->extent ? end : h->extent;
}

namespace {

// The rest of a read that the block does not hold: what the block has, then
// refills, or one large read straight into the caller's buffer.
[[gnu::noinline]] long readThrough(Handle* h, unsigned char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    long avail = available(*h);
    if (avail > 0) {
      size_t take = count - done < static_cast<size_t>(avail) ? count - done : static_cast<size_t>(avail);
      std::memcpy(out + done, h->block + h->at, take);
      done += take;
      h->at += static_cast<long>(take);
      continue;
    }
    if (count - done >= kBlockSize && (h->seekable || position(*h) == h->seqPos) && !inAhead(*h, h->block)) {
      // A large read goes straight into the caller's buffer (but for one
      // that the read-ahead ring serves).
      ssize_t n = rawRead(*h, out + done, count - done, position(*h));
      if (n < 0) return done > 0 ? static_cast<long>(done) : -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
      setPosition(*h, position(*h) + n);
      continue;
    }
    long n = refill(*h);
    if (n < 0) return done > 0 ? static_cast<long>(done) : -1;
    if (n == 0) break;
  }
  return static_cast<long>(done);
}

}  // namespace

// Every read that the inline path does not serve: checks, forced failures,
// refills.
long file_detail::readSlowly(int16_t handle, void* buffer, size_t count) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (forcedFailure(FILE_OP_READ, h->writer)) {
    errno = EIO;
    return -1;
  }
  if (forcedShortRead(h->writer)) count /= 2;
  return readThrough(h, static_cast<unsigned char*>(buffer), count);
}

long file_detail::tellSlowly(int16_t handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (forcedFailure(FILE_OP_TELL, h->writer)) {
    errno = EIO;
    return -1;
  }
  return position(*h);
}

long fileSeek(int16_t handle, long offset) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (forcedFailure(FILE_OP_SEEK, h->writer)) {
    errno = EIO;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // A seek inside the block costs nothing on any file. On a seekable file a
  // seek to a non-negative offset cannot fail, so it only moves the logical
  // position; the next transfer happens there. An unseekable file has no
  // bytes but those of the block to go back to.
  if (!h->seekable && (offset < h->base || offset > h->base + h->length)) {
    errno = ESPIPE;
    return -1;
  }
  setPosition(*h, offset);
  return offset;
}

// Every other end-of-file test: checks, forced failures, a refill.
int file_detail::eofSlowly(int16_t handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (forcedFailure(FILE_OP_EOF, h->writer)) {
    errno = EIO;
    return -1;
  }
  if (available(*h) > 0) return 0;
  long n = refill(*h);
  if (n < 0) return -1;
  return n == 0 ? 1 : 0;
}

int fileClose(int16_t handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  bool forced = forcedFailure(FILE_OP_CLOSE, h->writer);
  if (replacing[handle]) {
    // Never put in place: it goes, while its lock still keeps others off.
    // The signal handler is told first to leave it alone: once the name is
    // free it may be another writer's.
    replacing[handle] = 0;
    unlink(replacements[handle].temporary);
  }
  stopAhead(*h);
  int rc = close(h->fd);
  clear(*h);
  if (forced) {
    errno = EIO;
    return -1;
  }
  return rc == 0 || errno == EINTR ? 0 : -1;
}
