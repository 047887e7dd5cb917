// Converted inputs moved into an archive folder, the age of an input and
// the folder of an input's name (see file_archive.h), on Linux.
//
// A move within one file system is a rename that never replaces a file
// (renameat2 with RENAME_NOREPLACE, or a second name and then the removal
// of the first where the file system has no such rename). Across file
// systems the input is copied into an unnamed file of the archive folder
// (O_TMPFILE), which is named only once it is complete and on the disk, as
// the batch's new packets are; where the folder's file system has no
// unnamed files, the copy is made under its final name, created
// exclusively, and removed again if it cannot be finished.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_archive.h"
#include "platform/file_batch.h"
#include "platform/file_faults.h"
#include "platform/file_posix.h"

namespace {

// The path of the archived name: `directory`, '/', `base` and, from
// `number` 1 on, "." and the number. False when it does not fit.
bool archivedPath(char* path, size_t room, const char* directory, const char* base, unsigned number) {
  const int length = number == 0 ? std::snprintf(path, room, "%s/%s", directory, base)
                                 : std::snprintf(path, room, "%s/%s.%u", directory, base, number);
  if (length < 0 || static_cast<size_t>(length) >= room) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// The most names tried before the archive counts as full.
constexpr unsigned kMostNumbers = 10000;

int renameWithoutReplacing(const char* from, const char* to) {
  int rc = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
    rc = link(from, to);
    if (rc == 0 && unlink(from) != 0) {
      const int error = errno;
      unlink(to);
      errno = error;
      return -1;
    }
  }
  return rc;
}

int writeAll(int fd, const char* bytes, size_t count) {
  if (file_detail::forcedFailure(FILE_OP_WRITE, true)) {
    errno = ENOSPC;
    return -1;
  }
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return -1;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

// Copies the whole of the file open as `from` into `to`, with its
// permission bits and modification time.
int copyFile(int from, int to) {
  char block[64 * 1024];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(from, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    if (writeAll(to, block, static_cast<size_t>(n)) != 0) return -1;
    at += n;
  }
  struct stat st;
  if (fstat(from, &st) != 0 || fchmod(to, st.st_mode & 0777) != 0) return -1;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return futimens(to, times);
}

int syncData(int fd) {
  if (file_detail::forcedFailure(FILE_OP_SYNC, true)) {
    errno = EIO;
    return -1;
  }
  int rc;
  do {
    rc = fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Copies the locked input into the folder under the first free name of the
// series; the name into `moved`. Returns 0, or -1 with nothing left behind.
int copyInto(int lock, const char* directory, const char* base, bool sync, char* moved, size_t room) {
  int fd;
  do {
    fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  const bool unnamed = fd >= 0;
  if (!unnamed && errno != EISDIR && errno != EINVAL && errno != EOPNOTSUPP) return -1;
  unsigned number = 0;
  if (!unnamed) {
    // No unnamed files here: the copy is made under its name.
    for (; number < kMostNumbers; ++number) {
      if (!archivedPath(moved, room, directory, base, number)) return -1;
      do {
        fd = open(moved, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
      if (number == kMostNumbers) errno = EEXIST;
      return -1;
    }
  }
  int rc = copyFile(lock, fd);
  if (rc == 0 && sync) rc = syncData(fd);
  if (rc == 0 && unnamed) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    rc = -1;
    errno = EEXIST;
    for (; number < kMostNumbers && errno == EEXIST; ++number) {
      if (!archivedPath(moved, room, directory, base, number)) break;
      if (file_detail::forcedFailure(FILE_OP_NAME, true)) {
        errno = ENOSPC;
        break;
      }
      rc = linkat(AT_FDCWD, link, AT_FDCWD, moved, AT_SYMLINK_FOLLOW);
      if (rc == 0) break;
    }
  }
  int error = errno;
  close(fd);
  const bool named = !unnamed || rc == 0;
  if (rc == 0 && sync && fileSyncDirectory(directory) != 0) {
    rc = -1;
    error = errno;
  }
  if (rc != 0) {
    if (named) unlink(moved);
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace

int fileArchiveLocked(int lock, const char* name, const char* directory, bool sync, char* moved, size_t room) {
  if (file_detail::forcedFailure(FILE_OP_NAME, false)) {
    errno = EIO;
    return -1;
  }
  if (file_detail::stillNamed(lock, name) != 0) return -1;
  const char* slash = std::strrchr(name, '/');
  const char* base = slash ? slash + 1 : name;
  for (unsigned number = 0; number < kMostNumbers; ++number) {
    if (!archivedPath(moved, room, directory, base, number)) return -1;
    if (renameWithoutReplacing(name, moved) == 0) return 0;
    if (errno == EXDEV) break;
    if (errno != EEXIST) return -1;
  }
  if (errno != EXDEV) return -1;
  if (copyInto(lock, directory, base, sync, moved, room) != 0) return -1;
  if (file_detail::stillNamed(lock, name) != 0 || unlink(name) != 0) {
    // The input stays; so that the next run does not archive it twice,
    // its copy goes.
    const int error = errno;
    unlink(moved);
    errno = error;
    return -1;
  }
  return 0;
}

int fileLockedAge(int lock, int64_t* seconds) {
  struct stat st;
  if (fstat(lock, &st) != 0) return -1;
  struct timespec now = {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  *seconds = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(st.st_mtim.tv_sec);
  return 0;
}

int fileFolderOfExists(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (!slash || slash == name) return 1;  // the current folder, or the root
  char folder[PATH_MAX];
  const size_t length = static_cast<size_t>(slash - name);
  if (length >= sizeof folder) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(folder, name, length);
  folder[length] = '\0';
  struct stat st;
  if (stat(folder, &st) == 0) return 1;
  if (errno == ENOENT || errno == ENOTDIR) return 0;
  return -1;
}
