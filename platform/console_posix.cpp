// POSIX implementation of standard output as a byte stream (see console.h).
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/file_posix.h"
#include "platform/posix_write.h"

namespace {

bool outputWasClosed = false;

}  // namespace

void consoleOpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputWasClosed = true;
    // The lowest free descriptor is taken, and every one below this is open.
    int opened;
    do {
      opened = open(file_detail::nullDevice(), O_RDWR);
    } while (opened < 0 && errno == EINTR);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool consoleOutputWasClosed() { return outputWasClosed; }

void consoleWidenPipe(size_t bytes) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  const int saved = errno;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (size >= 0 && static_cast<size_t>(size) < bytes) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(bytes));
  }
  errno = saved;
#else
  (void)bytes;
#endif
}

bool consoleIsTerminal() {
  const int saved = errno;
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  errno = saved;
  return terminal;
}

long consoleWrite(const void* buffer, size_t count) {
  return writeFully(STDOUT_FILENO, buffer, count, -1) == count ? static_cast<long>(count) : -1;
}

namespace {

// The writer thread and what it shares with the caller: the blocks handed
// on and not yet written, in order, the first of them the one being
// written. The two meet only when a block is handed on or written.
constexpr int kQueued = 2;
struct Behind {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a block waits, or the thread is to end
  pthread_cond_t room = PTHREAD_COND_INITIALIZER;  // a block handed on is written
  pthread_t thread;
  bool running = false;  // seen by the caller alone
  const void* blocks[kQueued] = {};
  size_t sizes[kQueued] = {};
  int first = 0;  // where the oldest block waits
  int count = 0;  // how many wait, the one being written included
  bool stop = false;
  bool failed = false;  // a write failed; nothing more is written
  int failedErrno = 0;
};
Behind behind;

void* writeBehind(void*) {
  pthread_mutex_lock(&behind.mutex);
  for (;;) {
    while (behind.count == 0 && !behind.stop) pthread_cond_wait(&behind.work, &behind.mutex);
    if (behind.count == 0) break;
    const void* block = behind.blocks[behind.first];
    const size_t size = behind.sizes[behind.first];
    const bool skip = behind.failed;
    pthread_mutex_unlock(&behind.mutex);
    const bool written = skip || consoleWrite(block, size) >= 0;
    const int error = errno;
    pthread_mutex_lock(&behind.mutex);
    if (!written) {
      behind.failed = true;
      behind.failedErrno = error;
    }
    behind.first = (behind.first + 1) % kQueued;
    --behind.count;
    pthread_cond_signal(&behind.room);
  }
  pthread_mutex_unlock(&behind.mutex);
  return nullptr;
}

// Waits until fewer than `most` blocks wait, with the lock held.
void awaitRoom(int most) {
  while (behind.count >= most) pthread_cond_wait(&behind.room, &behind.mutex);
}

// Starts the writer thread on any CPU the caller may use except the one it
// runs on now. A scheduler that packs threads onto few CPUs would otherwise
// often wake the writer on the caller's own CPU, where the two take turns
// instead of working side by side, mostly in the first milliseconds of a
// run. With one CPU to run on, or when the CPUs cannot be told, the
// scheduler places the thread alone.
bool startWriter() {
  cpu_set_t cpus;
  const int here = sched_getcpu();
  pthread_attr_t attr;
  bool placed = false;
  if (here >= 0 && here < CPU_SETSIZE && sched_getaffinity(0, sizeof cpus, &cpus) == 0 &&
      pthread_attr_init(&attr) == 0) {
    CPU_CLR(static_cast<size_t>(here), &cpus);
    placed = CPU_COUNT(&cpus) > 0 && pthread_attr_setaffinity_np(&attr, sizeof cpus, &cpus) == 0 &&
             pthread_create(&behind.thread, &attr, writeBehind, nullptr) == 0;
    pthread_attr_destroy(&attr);
  }
  return placed || pthread_create(&behind.thread, nullptr, writeBehind, nullptr) == 0;
}

}  // namespace

int consoleWriteBehind(const void* block, size_t count) {
  if (!behind.running) {
    behind.stop = false;
    behind.failed = false;
    if (!startWriter()) return 1;
    behind.running = true;
  }
  pthread_mutex_lock(&behind.mutex);
  awaitRoom(kQueued);
  if (behind.failed) {
    const int error = behind.failedErrno;
    pthread_mutex_unlock(&behind.mutex);
    errno = error;
    return -1;
  }
  const int last = (behind.first + behind.count) % kQueued;
  behind.blocks[last] = block;
  behind.sizes[last] = count;
  ++behind.count;
  pthread_cond_signal(&behind.work);
  pthread_mutex_unlock(&behind.mutex);
  return 0;
}

int consoleEndBehind() {
  if (!behind.running) return 0;
  pthread_mutex_lock(&behind.mutex);
  awaitRoom(1);
  behind.stop = true;
  pthread_cond_signal(&behind.work);
  const bool failed = behind.failed;
  const int error = behind.failedErrno;
  pthread_mutex_unlock(&behind.mutex);
  pthread_join(behind.thread, nullptr);
  behind.running = false;
  if (failed) {
    errno = error;
    return -1;
  }
  return 0;
}
