// Inputs locked for one run (see file_lock.h), on Linux.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_faults.h"
#include "platform/file_lock.h"
#include "platform/file_posix.h"

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int file_detail::stillNamed(int fd, const char* name) {
  struct stat held, named;
  if (fstat(fd, &held) != 0) return -1;
  if (lstat(name, &named) != 0) return -1;
  // A symbolic link leads to the file it names.
  if (S_ISLNK(named.st_mode) && stat(name, &named) != 0) return -1;
  if (!sameFile(held, named)) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

namespace {

void stampOf(const struct stat& st, InputStamp* stamp) {
  if (!stamp) return;
  stamp->device = static_cast<uint64_t>(st.st_dev);
  stamp->inode = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<int64_t>(st.st_size);
  stamp->changeSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  stamp->changeNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
}

}  // namespace

int fileLockInput(const char* name, InputStamp* stamp) {
  if (stamp) *stamp = InputStamp{};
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
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      close(fd);
      errno = error;
      return -1;
    }
    // Taken before the lock, so that a file held by another lock is still
    // known by its identity; again once locked, for its state.
    stampOf(st, stamp);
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
    if (file_detail::stillNamed(fd, name) == 0) {
      if (fstat(fd, &st) == 0) stampOf(st, stamp);
      return fd;
    }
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

int fileLockedInputChanged(int lock, const InputStamp* stamp) {
  struct stat st;
  if (fstat(lock, &st) != 0) return -1;
  InputStamp now;
  stampOf(st, &now);
  return now.size != stamp->size || now.changeSeconds != stamp->changeSeconds ||
                 now.changeNanoseconds != stamp->changeNanoseconds
             ? 1
             : 0;
}

int fileRemoveLocked(int lock, const char* name) {
  if (file_detail::forcedFailure(FILE_OP_NAME, false)) {
    errno = EIO;
    return -1;
  }
  if (file_detail::stillNamed(lock, name) != 0) return -1;
  return unlink(name);
}

int fileSetLockedAside(int lock, const char* name, const char* suffix, char* renamed, size_t room) {
  if (file_detail::forcedFailure(FILE_OP_NAME, false)) {
    errno = EIO;
    return -1;
  }
  if (file_detail::stillNamed(lock, name) != 0) return -1;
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
