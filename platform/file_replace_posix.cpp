// POSIX implementation of the file handle layer: replacing a file as a
// whole through a temporary file that is renamed over the name once
// complete, and the syncs that make it durable (see file_replace.h).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/file.h"
#include "platform/file_batch.h"
#include "platform/file_faults.h"
#include "platform/file_posix.h"
#include "platform/file_replace.h"

namespace file_detail {

Replacement replacements[kMaxHandles];
volatile sig_atomic_t replacing[kMaxHandles];

}  // namespace file_detail

using namespace file_detail;

namespace {

constexpr char kTemporarySuffix[] = ".pakdown-tmp";

// The short name, for an output name too long to take the suffix:
// ".pakdown-" and 16 hex digits of an FNV-1a hash of the last component,
// then ".tmp". Every run for the same name finds the same temporary file,
// so the lock works as for the long form. Two long names with one hash
// share it: the later run is then refused while the other writes.
constexpr char kShortPrefix[] = ".pakdown-";
constexpr char kShortSuffix[] = ".tmp";
constexpr size_t kShortLength = sizeof kShortPrefix - 1 + 16 + sizeof kShortSuffix - 1;

// The longest name that the directory `directory` (of `length` bytes, with
// its closing slash; 0 for the current one) takes.
long nameLimit(const char* directory, size_t length) {
  char path[PATH_MAX];
  if (length == 0) {
    path[0] = '.';
    path[1] = '\0';
  } else {
    std::memcpy(path, directory, length);
    path[length] = '\0';
  }
  const int saved = errno;
  const long limit = pathconf(path, _PC_NAME_MAX);
  errno = saved;
  return limit > 0 ? limit : NAME_MAX;
}

void writeShortName(const char* base, size_t length, char* out) {
  uint64_t hash = 14695981039346656037ULL;
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(base[i]);
    hash *= 1099511628211ULL;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::memcpy(out, kShortPrefix, sizeof kShortPrefix - 1);
  char* digits = out + sizeof kShortPrefix - 1;
  for (int i = 15; i >= 0; --i, hash >>= 4) digits[i] = kDigits[hash & 0xF];
  std::memcpy(digits + 16, kShortSuffix, sizeof kShortSuffix);
}

// The temporary name in the directory of `name`: ".<base>.pakdown-tmp", or
// the short form when that is longer than the directory takes. False (errno
// set) when the name has no last component or the result is too long.
bool temporaryNameFor(const char* name, char* out) {
  const char* slash = std::strrchr(name, '/');
  const size_t directory = slash ? static_cast<size_t>(slash - name) + 1 : 0;
  const char* base = name + directory;
  const size_t baseLength = std::strlen(base);
  if (baseLength == 0) {
    errno = EISDIR;
    return false;
  }
  const size_t longLength = 1 + baseLength + sizeof kTemporarySuffix - 1;
  const bool fits = longLength <= static_cast<size_t>(nameLimit(name, directory));
  if (directory + (fits ? longLength : kShortLength) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, name, directory);
  if (fits) {
    out[directory] = '.';
    std::memcpy(out + directory + 1, base, baseLength);
    std::memcpy(out + directory + 1 + baseLength, kTemporarySuffix, sizeof kTemporarySuffix);
  } else {
    writeShortName(base, baseLength, out + directory);
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the open file is one that this process reads.
bool isAnInput(const struct stat& st) {
  for (const Handle& h : handles) {
    struct stat open;
    if (h.fd >= 0 && !h.writer && fstat(h.fd, &open) == 0 && sameFile(open, st)) return true;
  }
  return false;
}

static_assert(PATH_MAX <= kFileRefusalRoom - 128, "a refusal holds a path and its sentence");

// Says in `refusal` (none allowed) why the replacement was refused.
void refuse(FileRefusal* refusal, const char* temporary, const char* why) {
  if (refusal) std::snprintf(refusal->text, sizeof refusal->text, "%s %s", temporary, why);
}

// What a replaced file passes on to its replacement.
struct OldFile {
  bool exists;
  mode_t mode;  // the permission bits
  gid_t group;
};

OldFile oldFileOf(const char* name) {
  const int saved = errno;
  struct stat st;
  OldFile old = {};
  if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) old = {true, static_cast<mode_t>(st.st_mode & 0777), st.st_gid};
  errno = saved;
  return old;
}

// The new file takes the old one's group (where this process may set it),
// then its permission bits; a failure leaves what the creation gave, which
// is never wider than the old bits (see createTemporary).
void passOn(int fd, const OldFile& old) {
  if (!old.exists) return;
  const int saved = errno;
  if (fchown(fd, static_cast<uid_t>(-1), old.group) != 0) {
    // Not a group of this process: the file keeps the directory's.
  }
  if (fchmod(fd, old.mode) != 0) {
    // The mode of the creation stays.
  }
  errno = saved;
}

// Creates the temporary file exclusively and locks it. One that exists
// already belongs to a running writer when its lock is held (refused), and
// is left over from a killed one when it is not (removed, and created anew).
// Where no lock can be had at all, one that exists may be a running
// writer's: it is left and the run refused. Returns the descriptor, or -1
// (errno set; for a refusal, `refusal` says why).
int createTemporary(const char* temporary, const OldFile& old, FileRefusal* refusal) {
  // Never wider than the old file's bits while it is made: the umask may
  // narrow them further, and passOn sets them exactly.
  const mode_t mode = old.exists ? old.mode : 0666;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
    fd = aboveStandardDescriptors(fd);
    if (fd < 0) {
      const int error = errno;
      if (created) unlink(temporary);
      errno = error;
      return -1;
    }
    struct stat held;
    if (!created && fstat(fd, &held) == 0 && isAnInput(held)) {
      close(fd);
      refuse(refusal, temporary, "is the input of this run; it is left as it is");
      errno = 0;
      return -1;
    }
    // Without locks on this file system, a file that this run created is
    // its own and is used unlocked; one that was there may be another
    // run's, and is left.
    if (lockExclusive(fd) != 0 && (errno == EWOULDBLOCK || !created)) {
      const int error = errno;
      close(fd);
      if (error != EWOULDBLOCK)
        refuse(refusal, temporary, "exists and cannot be locked here: remove it if no other run is writing");
      errno = error;
      return -1;
    }
    // Locked (or made by this run); but the name may have been removed or
    // taken by another writer between the open and the lock.
    struct stat named;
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
    if (created) {
      passOn(fd, old);
      return fd;
    }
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
  // A name whose temporary file is an input would have the input taken for
  // a leftover.
  char temporary[PATH_MAX];
  if (temporaryNameFor(name, temporary) && lstat(temporary, &st) == 0 && isAnInput(st)) {
    errno = 0;
    return -3;
  }
  if (lstat(name, &st) != 0) {
    // Missing: a new file takes the name.
    errno = saved;
    return 0;
  }
  // A link is refused whatever it leads to: the rename would put the new
  // file in the link's place, wherever that is (/dev/stdout, say), and a
  // link to a file of another kind is refused as that file is.
  const bool link = S_ISLNK(st.st_mode);
  if (link && stat(name, &st) != 0) st.st_mode = S_IFLNK;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = 0;
    return -1;
  }
  if (link) {
    errno = 0;
    return -4;
  }
  if (isAnInput(st)) {
    errno = 0;
    return -2;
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

int16_t fileOpenReplacement(const char* name, FileRefusal* refusal) {
  if (refusal) refusal->text[0] = '\0';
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
  const OldFile old = oldFileOf(name);

  const sigset_t stops = stopSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  const int fd = createTemporary(r.temporary, old, refusal);
  const int error = errno;
  if (fd >= 0) {
    replacing[slot] = 1;
    install(fd, true);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd >= 0 ? static_cast<int16_t>(slot) : -1;
}

int fileRemoveReplaced(const char* name) {
  const int16_t held = fileOpenReplacement(name, nullptr);
  if (held < 0) return -1;
  int rc = -1;
  struct stat st;
  if (lstat(name, &st) != 0) {
    rc = errno == ENOENT ? 0 : -1;
  } else if (!S_ISREG(st.st_mode)) {
    // A link or a file of another kind is no old output: it stays.
    errno = 0;
  } else {
    int fd;
    do {
      fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    fd = aboveStandardDescriptors(fd);
    if (fd >= 0) {
      struct stat locked, named;
      // Locked, and still the file under the name: no run holds it.
      if (lockExclusive(fd) == 0 && fstat(fd, &locked) == 0 && lstat(name, &named) == 0 && sameFile(locked, named)) {
        rc = unlink(name);
      }
      const int error = errno;
      close(fd);
      errno = error;
    }
  }
  const int error = errno;
  fileClose(held);
  errno = error;
  return rc;
}

int fileSync(int16_t handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (forcedFailure(FILE_OP_SYNC, true)) {
    errno = EIO;
    return -1;
  }
  int rc;
  do {
    rc = fdatasync(h->fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int fileSyncDirectoryOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (!slash) return fileSyncDirectory(".");
  // "/x" lies in "/", "a/b/x" in "a/b/": the slash is kept, so the name of
  // the directory is never empty.
  char directory[PATH_MAX];
  const size_t length = static_cast<size_t>(slash - name) + 1;
  if (length >= sizeof directory) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(directory, name, length);
  directory[length] = '\0';
  return fileSyncDirectory(directory);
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
