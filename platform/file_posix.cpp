// POSIX implementation of the file handle layer (see file.h).
//
// Each handle owns one static read-ahead block. The logical position is
// kept here; for a seekable file every transfer uses pread/pwrite at that
// position, so a position query, a seek and the end-of-file test need no
// system call, and the kernel's own file offset is never used. A file that
// cannot seek (a pipe, a terminal) is read and written sequentially, and
// a seek on it works only inside the read-ahead block, whose refills keep
// the last kStepBackRoom bytes read for that.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/file.h"
#include "platform/posix_write.h"

namespace {

// A refill reads kBlockSize bytes. An unseekable file's block keeps up to
// kStepBackRoom bytes in front of them, and every block has kShortMove spare
// bytes after its end (see fileReadInto and fileAhead).
constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kBlockRoom = kStepBackRoom + kBlockSize + kShortMove;
unsigned char blocks[file_detail::kMaxHandles][kBlockRoom];

}  // namespace

namespace file_detail {

HandleState handles[kMaxHandles] = {{.block = blocks[0]}, {.block = blocks[1]}, {.block = blocks[2]},
                                    {.block = blocks[3]}, {.block = blocks[4]}, {.block = blocks[5]},
                                    {.block = blocks[6]}, {.block = blocks[7]}};
static_assert(kMaxHandles == 8, "one block per handle above");

const uint8_t kNoBytes[kShortMove] = {};

}  // namespace file_detail

namespace {

using namespace file_detail;
using Handle = HandleState;

struct Fault {
  long remaining = 0;
  FileTarget target = FILE_TARGET_ANY;
};
Fault faults[FILE_OP_KINDS];
bool faultsArmed = false;    // a fault was set since the last reset
bool countingCalls = false;  // the seam counts calls (see file.h)
// Calls counted by the checked way, by kind of handle (0 reader, 1 writer).
long counts[FILE_OP_KINDS][2];

// The replacement written through each handle: the temporary file's name
// and the name it replaces. `replacing` is set while the temporary file
// exists under its name and is this process's, so that a signal handler may
// remove it.
struct Replacement {
  char temporary[PATH_MAX];
  char target[PATH_MAX];
};
Replacement replacements[kMaxHandles];
volatile sig_atomic_t replacing[kMaxHandles];

long position(const Handle& h) { return h.base + h.at; }

// The inline limit for the handle's block (see file.h).
void syncLimit(Handle& h) { h.limit = faultsArmed || countingCalls ? -1 : h.length; }

void syncLimits() {
  for (Handle& h : handles)
    if (h.fd >= 0) syncLimit(h);
}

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

bool matches(FileTarget target, bool writer) {
  return target == FILE_TARGET_ANY || (target == FILE_TARGET_WRITER) == writer;
}

// Counts one call of `op` and says whether it is to be failed. A short read
// shares the count of reads.
bool forcedFailure(FileOp op, bool writer) {
  if (op != FILE_OP_SHORT_READ) counts[op][writer ? 1 : 0]++;
  if (!faultsArmed) return false;
  Fault& f = faults[op];
  if (f.remaining > 0 && matches(f.target, writer) && --f.remaining == 0) return true;
  return false;
}

Handle* lookup(int16_t handle) {
  if (static_cast<uint16_t>(handle) >= kMaxHandles || handles[handle].fd < 0) {
    errno = EBADF;
    return nullptr;
  }
  return &handles[handle];
}

// Back to the closed state; the handle keeps its block.
void clear(Handle& h) {
  unsigned char* block = h.block;
  h = Handle{};
  h.block = block;
}

// Set by fileReadAsStream: reading handles then take the way of a pipe.
bool readersAsStreams = false;

int16_t install(int fd, bool writer) {
  for (int i = 0; i < kMaxHandles; ++i) {
    if (handles[i].fd < 0) {
      Handle& h = handles[i];
      clear(h);
      h.fd = fd;
      h.writer = writer;
      // Positions count from where the file stands when it is opened (the
      // start, but for an inherited standard input).
      const off_t start = writer || !readersAsStreams ? lseek(fd, 0, SEEK_CUR) : -1;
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

bool isDirectory(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// A handle for reading an open descriptor (-1: the open failed, errno set).
// A directory opens on some systems, but is never a packet.
int16_t installReader(int fd) {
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
    n = h.seekable ? pread(h.fd, buf, count, at) : read(h.fd, buf, count);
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
  return installReader(fcntl(0, F_DUPFD_CLOEXEC, 0));
}

bool fileInBlock(int16_t handle, const void* bytes) {
  if (static_cast<uint16_t>(handle) >= kMaxHandles) return false;
  const auto at = reinterpret_cast<uintptr_t>(bytes);
  const auto start = reinterpret_cast<uintptr_t>(handles[handle].block);
  return at >= start && at - start < kBlockRoom;
}

long fileExtent(int16_t handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  const long end = h->base + h->length;
  return end > h->extent ? end : h->extent;
}

int16_t fileOpenWrite(const char* name) {
  if (forcedFailure(FILE_OP_OPEN, true)) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Deny writing to others: an exclusive advisory lock, taken before the
  // file is truncated so that a cooperating writer's file is left whole.
  // File systems without locks are used unlocked.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    errno = EBUSY;
    return -1;
  }
  // Only a file that holds bytes is truncated: truncating an empty one
  // changes nothing, but makes some file systems (ext4) flush the whole new
  // file to disk when it is closed.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return install(fd, true);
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
    if (count - done >= kBlockSize && (h->seekable || position(*h) == h->seqPos)) {
      // A large read goes straight into the caller's buffer.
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
  if (faultsArmed && faults[FILE_OP_SHORT_READ].remaining > 0 &&
      matches(faults[FILE_OP_SHORT_READ].target, h->writer) && --faults[FILE_OP_SHORT_READ].remaining == 0) {
    count /= 2;
  }
  return readThrough(h, static_cast<unsigned char*>(buffer), count);
}

long fileWrite(int16_t handle, const void* buffer, size_t count) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (forcedFailure(FILE_OP_WRITE, h->writer)) {
    errno = ENOSPC;
    return -1;
  }
  if (!h->seekable && position(*h) != h->seqPos) {
    errno = ESPIPE;
    return -1;
  }
  // What is written may overlap the read-ahead block: forget the block.
  long at = position(*h);
  h->base = at;
  h->at = 0;
  h->length = 0;
  syncLimit(*h);
  const size_t done = writeFully(h->fd, buffer, count, h->seekable ? at : -1);
  h->base = at + static_cast<long>(done);
  if (!h->seekable) h->seqPos += static_cast<long>(done);
  return done == count ? static_cast<long>(count) : -1;
}

size_t writeFully(int fd, const void* buffer, size_t count, long offset) {
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = offset >= 0 ? pwrite(fd, in + done, count - done, offset + static_cast<long>(done))
                                  : write(fd, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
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
  int rc = close(h->fd);
  clear(*h);
  if (forced) {
    errno = EIO;
    return -1;
  }
  return rc == 0 || errno == EINTR ? 0 : -1;
}

int fileRemove(const char* name) {
  struct stat st;
  if (lstat(name, &st) != 0) return -1;
  struct stat target;
  if (S_ISLNK(st.st_mode) && stat(name, &target) == 0) st = target;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = 0;
    return -1;
  }
  return unlink(name);
}

namespace {

constexpr char kTemporarySuffix[] = ".pakdown-tmp";

// ".<base>.pakdown-tmp" in the directory of `name`. False (errno set) when
// the name has no last component or the result is too long.
bool temporaryNameFor(const char* name, char* out) {
  const char* slash = std::strrchr(name, '/');
  const size_t directory = slash ? static_cast<size_t>(slash - name) + 1 : 0;
  const char* base = name + directory;
  const size_t baseLength = std::strlen(base);
  if (baseLength == 0) {
    errno = EISDIR;
    return false;
  }
  if (directory + 1 + baseLength + sizeof kTemporarySuffix > PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, name, directory);
  out[directory] = '.';
  std::memcpy(out + directory + 1, base, baseLength);
  std::memcpy(out + directory + 1 + baseLength, kTemporarySuffix, sizeof kTemporarySuffix);
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The signals that stop a run, held back while a replacement is created or
// put in place, so that a handler never meets one half made.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Creates the temporary file exclusively and locks it. One that exists
// already belongs to a running writer when its lock is held (refused), and
// is left over from a killed one when it is not (removed, and created anew).
// Returns the descriptor, or -1 (errno set).
int createTemporary(const char* temporary) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool created = fd >= 0;
    if (!created) {
      if (errno == EINTR) continue;
      if (errno != EEXIST) return -1;
      fd = open(temporary, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT || errno == EINTR) continue;  // gone meanwhile
        return -1;
      }
    }
    bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK && errno != EINTR) {
      // A file system without locks: the file is used unlocked, and one
      // that exists is taken for left over.
      locked = true;
    }
    if (!locked) {
      const int error = errno == EINTR ? EWOULDBLOCK : errno;
      close(fd);
      errno = error;
      return -1;
    }
    // Locked; but the name may have been removed or taken by another writer
    // between the open and the lock.
    struct stat held, named;
    if (fstat(fd, &held) != 0 || lstat(temporary, &named) != 0 || !sameFile(held, named)) {
      close(fd);
      if (created) {
        errno = EWOULDBLOCK;  // another writer took it over
        return -1;
      }
      continue;
    }
    if (!S_ISREG(held.st_mode)) {
      close(fd);
      errno = EEXIST;
      return -1;
    }
    if (created) return fd;
    // Left over: nobody holds it. It goes while this lock keeps others off.
    unlink(temporary);
    close(fd);
  }
  errno = EWOULDBLOCK;
  return -1;
}

extern "C" void removeReplacementsAndStop(int signalNumber) {
  const int saved = errno;
  for (int i = 0; i < kMaxHandles; ++i) {
    if (replacing[i]) unlink(replacements[i].temporary);
  }
  // The handler was reset to the default: the signal, held back until this
  // handler returns, then ends the program.
  raise(signalNumber);
  errno = saved;
}

}  // namespace

int fileCheckReplaceable(const char* name) {
  const int saved = errno;
  struct stat st;
  if (stat(name, &st) != 0) {
    // Missing, or a link to nothing: a new file takes the name.
    errno = saved;
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = 0;
    return -1;
  }
  for (const Handle& h : handles) {
    struct stat open;
    if (h.fd >= 0 && !h.writer && fstat(h.fd, &open) == 0 && sameFile(open, st)) {
      errno = 0;
      return -2;
    }
  }
  errno = saved;
  return 0;
}

int16_t fileOpenReplacement(const char* name) {
  if (forcedFailure(FILE_OP_OPEN, true)) {
    errno = ENOENT;
    return -1;
  }
  int slot = 0;
  while (slot < kMaxHandles && handles[slot].fd >= 0) ++slot;
  if (slot == kMaxHandles) {
    errno = EMFILE;
    return -1;
  }
  Replacement& r = replacements[slot];
  if (std::strlen(name) >= sizeof r.target) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (!temporaryNameFor(name, r.temporary)) return -1;
  std::strcpy(r.target, name);

  const sigset_t stops = stopSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  const int fd = createTemporary(r.temporary);
  const int error = errno;
  if (fd >= 0) {
    replacing[slot] = 1;
    install(fd, true);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd >= 0 ? static_cast<int16_t>(slot) : -1;
}

int fileTruncate(int16_t handle, long length) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  int rc;
  do {
    rc = ftruncate(h->fd, length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return -1;
  // The read-ahead block may hold bytes that are gone now: forget it.
  h->base = position(*h);
  h->at = 0;
  h->length = 0;
  syncLimit(*h);
  return 0;
}

int fileCommitReplacement(int16_t handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (!replacing[handle]) {
    errno = EINVAL;
    return -1;
  }
  const sigset_t stops = stopSignals();
  sigset_t before, pending;
  sigprocmask(SIG_BLOCK, &stops, &before);
  // A stop asked for before this point wins: the run is not put in place.
  if (sigpending(&pending) == 0) {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&pending, s) && !sigismember(&before, s)) {
        sigprocmask(SIG_SETMASK, &before, nullptr);  // the handler runs now
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        break;
      }
    }
  }
  const int rc = std::rename(replacements[handle].temporary, replacements[handle].target);
  const int error = errno;
  if (rc == 0) replacing[handle] = 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return rc == 0 ? 0 : -1;
}

void fileStopOnSignals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = removeReplacementsAndStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(s, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
}

void fileFailNth(FileOp op, long n, FileTarget target) {
  if (op < 0 || op >= FILE_OP_KINDS) return;
  faults[op].remaining = n > 0 ? n : 0;
  faults[op].target = target;
  // Every call now goes the checked way, where faults are checked.
  if (n > 0) faultsArmed = true;
  countingCalls = true;
  syncLimits();
}

void fileResetFaults() {
  for (auto& f : faults) f = Fault{};
  for (auto& c : counts) c[0] = c[1] = 0;
  faultsArmed = false;
  countingCalls = true;
  syncLimits();
}

void fileReadAsStream(bool on) { readersAsStreams = on; }

void fileCountCalls(bool on) {
  countingCalls = on;
  syncLimits();
}

long fileOpCount(FileOp op, FileTarget target) {
  if (op == FILE_OP_SHORT_READ) op = FILE_OP_READ;
  if (op < 0 || op >= FILE_OP_KINDS) return 0;
  switch (target) {
    case FILE_TARGET_READER:
      return counts[op][0];
    case FILE_TARGET_WRITER:
      return counts[op][1];
    default:
      return counts[op][0] + counts[op][1];
  }
}
