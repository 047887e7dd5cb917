// POSIX implementation of the file handle layer: opening an output, writes
// and removal (see file.h). Replacing a file as a whole is in
// file_replace_posix.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_posix.h"
#include "platform/posix_write.h"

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
  fd = aboveStandardDescriptors(fd);
  if (fd < 0) return -1;
  // Deny writing to others: an exclusive advisory lock, taken before the
  // file is truncated so that a cooperating writer's file is left whole.
  // File systems without locks are used unlocked.
  if (lockExclusive(fd) != 0 && errno == EWOULDBLOCK) {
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
