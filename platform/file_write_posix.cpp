// POSIX implementation of the file handle layer (see file.h): opening an
// output, writes, removal, and replacing a file as a whole through a
// temporary file that is renamed over the name once complete.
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
#include "platform/file_posix.h"
#include "platform/posix_write.h"

namespace file_detail {

Replacement replacements[kMaxHandles];
volatile sig_atomic_t replacing[kMaxHandles];

}  // namespace file_detail

using namespace file_detail;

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

long fileReadStart(const char* name, void* bytes, size_t count) {
  const int saved = errno;
  // Not blocking: a name that has become a FIFO since it was looked at must
  // not hold the run.
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  long got = -1;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ssize_t n;
    do {
      n = pread(fd, bytes, count, 0);
    } while (n < 0 && errno == EINTR);
    got = static_cast<long>(n);
  }
  if (fd >= 0) close(fd);
  errno = saved;
  return got;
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
