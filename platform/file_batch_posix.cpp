// New files named when complete, made durable in groups, and inputs locked
// for one run (see file.h), on Linux.
//
// A new file is an unnamed temporary file of the kernel (O_TMPFILE) in the
// folder it is to appear in. It is given its name with linkat through
// /proc/self/fd, which never replaces a file, and only once it is complete:
// until then no name leads to it, and when the process ends it is gone.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/file_posix.h"

namespace {

// The descriptors of the parked files; -1 for a free place.
int parkedFiles[kMaxParkedFiles] = {};
bool parkedReady = false;

void readyParking() {
  if (parkedReady) return;
  for (int& fd : parkedFiles) fd = -1;
  parkedReady = true;
}

int parkedDescriptor(int parked) {
  readyParking();
  if (parked < 0 || parked >= kMaxParkedFiles || parkedFiles[parked] < 0) {
    errno = EBADF;
    return -1;
  }
  return parkedFiles[parked];
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` still leads to the file open as `fd`: 0 when it does, -1
// otherwise (errno ENOENT when the name leads nowhere or elsewhere).
int stillNamed(int fd, const char* name) {
  struct stat held, named;
  if (fstat(fd, &held) != 0) return -1;
  if (lstat(name, &named) != 0) return -1;
  if (!sameFile(held, named)) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

}  // namespace

int16_t fileOpenNew(const char* directory) {
  if (file_detail::forcedFailure(FILE_OP_OPEN, true)) {
    errno = ENOENT;
    return -1;
  }
  // The file is named through /proc: without it, no file is made. Asked
  // for each file rather than kept in a guarded static, which would tie the
  // programs to the C++ runtime library (a megabyte and a half at every start).
  if (access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd;
  do {
    fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Kernels and file systems without unnamed files say so in several ways.
    if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
    return -1;
  }
  return file_detail::install(fd, true);
}

int fileParkingRoom() {
  // Each parked file and each locked input holds a descriptor; the handles,
  // the standard streams and a folder's sync need a few more.
  constexpr rlim_t kOthers = 32;
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxParkedFiles;
  if (limit.rlim_cur <= kOthers + 2) return 1;
  const rlim_t room = (limit.rlim_cur - kOthers) / 2;
  return room < static_cast<rlim_t>(kMaxParkedFiles) ? static_cast<int>(room) : kMaxParkedFiles;
}

int fileParkNew(int16_t handle) {
  readyParking();
  file_detail::Handle* h = file_detail::lookup(handle);
  if (!h) return -1;
  const int fd = h->fd;
  int slot = 0;
  while (slot < kMaxParkedFiles && parkedFiles[slot] >= 0) ++slot;
  if (slot == kMaxParkedFiles) {
    errno = EMFILE;
    return -1;
  }
  file_detail::clear(*h);
  parkedFiles[slot] = fd;
  return slot;
}

namespace {

// The files that one thread of a group's sync takes: every `stride`th of
// the group from `first` on.
struct SyncShare {
  const int* fds;
  int* errors;
  int count;
  int first;
  int stride;
};

void syncShare(const SyncShare& share) {
  for (int i = share.first; i < share.count; i += share.stride) {
    if (share.fds[i] < 0) continue;
    int rc;
    do {
      rc = fdatasync(share.fds[i]);
    } while (rc != 0 && errno == EINTR);
    share.errors[i] = rc == 0 ? 0 : errno;
  }
}

extern "C" void* syncShareThread(void* share) {
  syncShare(*static_cast<SyncShare*>(share));
  return nullptr;
}

// The threads of a group's sync. The syncs of one file system that wait at
// the same time share the disk's flushes and journal commits, which one
// sync after another would each wait for; and they do the work of writing
// while the caller goes on.
constexpr int kSyncThreads = 16;

}  // namespace

namespace {

// The group being synced: its descriptors (-1 for one that is not to be
// synced), the errno of each, and its threads.
struct GroupSync {
  int fds[kMaxParkedFiles];
  int errors[kMaxParkedFiles];
  int count;
  int threads;
  SyncShare shares[kSyncThreads];
  pthread_t ids[kSyncThreads];
  bool started[kSyncThreads];
};
GroupSync group;

}  // namespace

void fileStartSyncParkedFiles(const int* parked, int count) {
  if (count > kMaxParkedFiles) count = kMaxParkedFiles;
  group.count = count;
  for (int i = 0; i < count; ++i) {
    group.errors[i] = 0;
    group.fds[i] = parkedDescriptor(parked[i]);
    if (group.fds[i] < 0) {
      group.errors[i] = errno;
    } else if (file_detail::forcedFailure(FILE_OP_SYNC, true)) {
      group.errors[i] = EIO;
      group.fds[i] = -1;
    }
  }
  group.threads = count < kSyncThreads ? count : kSyncThreads;
  for (int t = 0; t < group.threads; ++t) {
    group.shares[t] = SyncShare{group.fds, group.errors, count, t, group.threads};
    group.started[t] = pthread_create(&group.ids[t], nullptr, syncShareThread, &group.shares[t]) == 0;
  }
}

int fileFinishSyncParkedFiles(int* errors) {
  // A share that no thread could be started for is synced now.
  for (int t = 0; t < group.threads; ++t) {
    if (group.started[t]) {
      pthread_join(group.ids[t], nullptr);
    } else {
      syncShare(group.shares[t]);
    }
    group.started[t] = false;
  }
  group.threads = 0;
  int failed = 0;
  for (int i = 0; i < group.count; ++i) {
    errors[i] = group.errors[i];
    failed += errors[i] != 0;
  }
  group.count = 0;
  return failed;
}

int fileNameParked(int parked, const char* path) {
  const int fd = parkedDescriptor(parked);
  if (fd < 0) return -1;
  if (file_detail::forcedFailure(FILE_OP_NAME, true)) {
    errno = ENOSPC;
    return -1;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  int rc;
  do {
    rc = linkat(AT_FDCWD, link, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

void fileDropParked(int parked) {
  const int fd = parkedDescriptor(parked);
  if (fd < 0) return;
  close(fd);
  parkedFiles[parked] = -1;
}

int fileSyncDirectory(const char* directory) {
  if (file_detail::forcedFailure(FILE_OP_SYNC_DIR, true)) {
    errno = EIO;
    return -1;
  }
  int fd;
  do {
    fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Some file systems cannot sync a folder (EINVAL): their names are then
  // as durable as they make them.
  if (rc != 0 && errno == EINVAL) rc = 0;
  const int error = errno;
  close(fd);
  errno = error;
  return rc == 0 ? 0 : -1;
}

int fileCheckDirectory(const char* name) {
  int fd;
  do {
    fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

#if PAK_FILE_SEAM
namespace {
bool wordGiven = false;
uint32_t givenWord = 0;
}  // namespace

void fileNextRandomWord(uint32_t word) {
  wordGiven = true;
  givenWord = word;
}
#endif

uint32_t fileRandomWord() {
#if PAK_FILE_SEAM
  if (wordGiven) {
    wordGiven = false;
    return givenWord;
  }
#endif
  uint32_t word = 0;
  if (getrandom(&word, sizeof word, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof word)) return word;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(now.tv_sec) << 12) ^
         (static_cast<uint32_t>(getpid()) * 2654435761u);
}

int fileLockInput(const char* name) {
  if (file_detail::forcedFailure(FILE_OP_OPEN, false)) {
    errno = ENOENT;
    return -1;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd;
    do {
      fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      close(fd);
      errno = error;
      return -1;
    }
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int error = errno == EOPNOTSUPP ? ENOLCK : errno;
      close(fd);
      errno = error;
      return -1;
    }
    // The run that held it may have removed or renamed it meanwhile, and a
    // new file may have come under the name since.
    if (stillNamed(fd, name) == 0) return fd;
    const int error = errno;
    close(fd);
    if (error != ENOENT) {
      errno = error;
      return -1;
    }
    struct stat now;
    if (lstat(name, &now) != 0) {
      errno = ENOENT;
      return -1;
    }
  }
  errno = EWOULDBLOCK;
  return -1;
}

int fileRemoveLocked(int lock, const char* name) {
  if (file_detail::forcedFailure(FILE_OP_NAME, false)) {
    errno = EIO;
    return -1;
  }
  if (stillNamed(lock, name) != 0) return -1;
  return unlink(name);
}

int fileSetLockedAside(int lock, const char* name, const char* suffix, char* renamed, size_t room) {
  if (file_detail::forcedFailure(FILE_OP_NAME, false)) {
    errno = EIO;
    return -1;
  }
  if (stillNamed(lock, name) != 0) return -1;
  for (unsigned number = 0; number < 10000; ++number) {
    const int length = number == 0 ? std::snprintf(renamed, room, "%s%s", name, suffix)
                                   : std::snprintf(renamed, room, "%s%s.%u", name, suffix, number);
    if (length < 0 || static_cast<size_t>(length) >= room) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int rc = renameat2(AT_FDCWD, name, AT_FDCWD, renamed, RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      // No such rename on this file system: a second name, then the first
      // one goes; both are never the name of another file.
      rc = link(name, renamed);
      if (rc == 0 && unlink(name) != 0) {
        const int error = errno;
        unlink(renamed);
        errno = error;
        return -1;
      }
    }
    if (rc == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void fileUnlockInput(int lock) {
  if (lock >= 0) close(lock);
}
