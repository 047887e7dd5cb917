// New files named when complete and made durable in groups (see
// file_batch.h), on Linux.
//
// A new file is an unnamed temporary file of the kernel (O_TMPFILE) in the
// folder it is to appear in. It is given its name with linkat through
// /proc/self/fd, which never replaces a file, and only once it is complete:
// until then no name leads to it, and when the process ends it is gone.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_batch.h"
#include "platform/file_faults.h"
#include "platform/file_posix.h"

namespace {

// The descriptors of the parked files, each plus one; 0 for a free place.
// A group's files are named and dropped in a sync thread while the caller
// parks the next group's.
std::atomic<int> parkedFiles[kMaxParkedFiles];

int parkedDescriptor(int parked) {
  const int fd = parked < 0 || parked >= kMaxParkedFiles ? -1 : parkedFiles[parked].load() - 1;
  if (fd < 0) errno = EBADF;
  return fd;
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
  file_detail::Handle* h = file_detail::lookup(handle);
  if (!h) return -1;
  const int fd = h->fd;
  int slot = 0;
  while (slot < kMaxParkedFiles && parkedFiles[slot].load() != 0) ++slot;
  if (slot == kMaxParkedFiles) {
    errno = EMFILE;
    return -1;
  }
  file_detail::clear(*h);
  parkedFiles[slot].store(fd + 1);
  return slot;
}

namespace {

// The sync threads, started at a run's first group and kept until
// fileEndSyncThreads. The syncs of one file system that wait at the same
// time share the disk's flushes, which one sync after another would each
// wait for; and they do the work of writing while the caller goes on.
constexpr int kSyncThreads = 16;

// The group being synced (one at a time), and the threads. Each thread
// takes the next file of the group: first every file's writing is begun,
// so that the disk has them all at once, then each is synced; the thread
// that syncs the group's last file then calls its `then`.
struct GroupSync {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;      // a group is given, or the threads are to end
  pthread_cond_t finished = PTHREAD_COND_INITIALIZER;  // the group's syncs and its `then` are done
  pthread_t ids[kSyncThreads];
  int threads;  // started
  bool ending;
  // The group: its descriptors (-1 for one that is not to be synced) and the
  // errno of each.
  int fds[kMaxParkedFiles];
  int errors[kMaxParkedFiles];
  int count;
  bool given;  // a group is given and not yet finished
  bool done;   // its syncs and its `then` are done
  int nextToBegin, begun, nextToSync, synced;
  ParkedSyncedFn then;
  void* context;
};
GroupSync group;

// Asks the kernel to begin writing a file, without waiting for it: the
// sync after it then finds the writing under way. A failure here is the
// sync's to find.
void beginWriting(int fd) {
  if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Syncs the group's ith file, unless it is not to be synced.
void syncAt(int i) {
  const int fd = group.fds[i];
  if (fd < 0) return;
  int rc;
  do {
    rc = fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  group.errors[i] = rc == 0 ? 0 : errno;
}

extern "C" void* syncThread(void*) {
  pthread_mutex_lock(&group.lock);
  while (!group.ending) {
    if (group.given && group.nextToBegin < group.count) {
      const int i = group.nextToBegin++;
      pthread_mutex_unlock(&group.lock);
      beginWriting(group.fds[i]);
      pthread_mutex_lock(&group.lock);
      if (++group.begun == group.count) pthread_cond_broadcast(&group.work);
    } else if (group.given && group.begun == group.count && group.nextToSync < group.count) {
      const int i = group.nextToSync++;
      pthread_mutex_unlock(&group.lock);
      syncAt(i);
      pthread_mutex_lock(&group.lock);
      if (++group.synced == group.count) {
        pthread_mutex_unlock(&group.lock);
        if (group.then) group.then(group.context, group.errors);
        pthread_mutex_lock(&group.lock);
        group.done = true;
        pthread_cond_broadcast(&group.finished);
      }
    } else {
      pthread_cond_wait(&group.work, &group.lock);
    }
  }
  pthread_mutex_unlock(&group.lock);
  return nullptr;
}

void startSyncThreads() {
  while (group.threads < kSyncThreads && pthread_create(&group.ids[group.threads], nullptr, syncThread, nullptr) == 0) {
    ++group.threads;
  }
}

}  // namespace

void fileStartSyncParkedFiles(const int* parked, int count, ParkedSyncedFn then, void* context) {
  if (count > kMaxParkedFiles) count = kMaxParkedFiles;
  if (count < 0) count = 0;
  if (group.threads == 0) startSyncThreads();
  pthread_mutex_lock(&group.lock);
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
  group.then = then;
  group.context = context;
  group.nextToBegin = group.begun = group.nextToSync = group.synced = 0;
  group.done = false;
  // Without threads (none could be started), or without files, the caller
  // does it all in fileFinishSyncParkedFiles.
  group.given = group.threads > 0 && count > 0;
  if (group.given) pthread_cond_broadcast(&group.work);
  pthread_mutex_unlock(&group.lock);
}

int fileFinishSyncParkedFiles(int* errors) {
  pthread_mutex_lock(&group.lock);
  if (group.given) {
    while (!group.done) pthread_cond_wait(&group.finished, &group.lock);
  } else {
    pthread_mutex_unlock(&group.lock);
    for (int i = 0; i < group.count; ++i) beginWriting(group.fds[i]);
    for (int i = 0; i < group.count; ++i) syncAt(i);
    if (group.then) group.then(group.context, group.errors);
    pthread_mutex_lock(&group.lock);
  }
  group.given = false;
  int failed = 0;
  for (int i = 0; i < group.count; ++i) {
    errors[i] = group.errors[i];
    failed += errors[i] != 0;
  }
  group.count = 0;
  pthread_mutex_unlock(&group.lock);
  return failed;
}

void fileEndSyncThreads() {
  pthread_mutex_lock(&group.lock);
  group.ending = true;
  pthread_cond_broadcast(&group.work);
  pthread_mutex_unlock(&group.lock);
  for (int t = 0; t < group.threads; ++t) pthread_join(group.ids[t], nullptr);
  group.threads = 0;
  group.ending = false;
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
  parkedFiles[parked].store(0);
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
