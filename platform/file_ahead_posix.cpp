// The read-ahead thread of the file handle layer (see file_posix.h): while
// the caller works on one block of a regular file, a thread of this layer
// reads the next ones into a small ring of blocks, so that reading and the
// caller's work go on side by side.
//
// One input at a time has the ring: the first reading handle that asked
// for it (fileReadAhead) and goes on through a file of more than a few
// blocks, from one whole block to the next. Two threads read the blocks in
// turn, each block whole (up to the end of the file), and each stops at the
// end of the file or at a failed read; a thread that finds the ring full
// waits until the caller has given blocks back. The caller takes each block
// where it lies (the handle's block then is a block of the ring) and keeps
// the one before it, so that a step back over a chunk that began in the
// block before stays in the ring as it stays in the block now.
//
// Whatever the ring does not hold as it stands is read as before, by the
// caller's own read into the handle's block, after the ring is stopped: a
// seek far back or ahead, and the end of the ring's reading, at the end of
// the file or at a failed read. So the end of the file is found, and a
// failure reported, by the same read at the same position as without the
// ring, and a file that grew while it was read is read on. Without threads
// (none can be made), everything is read that way. The test seam counts
// and fails the caller's calls, which are the same with the ring or not.
//
// The sides meet through counters: each place of the ring says which block
// it holds, set by its thread once the bytes and the length are written;
// the count of blocks given back is raised by the caller alone. A side that
// must wait spins a while (a block is usually some microseconds away) and
// then sleeps on a condition that the other side signals only to a sleeper.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/file_posix.h"

namespace file_detail {
namespace {

// The ring: kAheadBlocks blocks of kAheadBlockSize bytes, each with the
// margin that every block has (memory_rules.h, rule 1). Block number b is
// read by thread b % kReaders: two copies out of the page cache go on at
// once, as one alone is slower than the caller's judging of the bytes.
constexpr uint32_t kAheadBlocks = 8;
constexpr size_t kAheadBlockSize = 128 * 1024;
constexpr uint32_t kReaders = 2;
constexpr long kBlock = static_cast<long>(kAheadBlockSize);
// A thread that found the ring full sleeps until this many blocks are back.
constexpr uint32_t kWakeRoom = kAheadBlocks / 2;
// A file is read ahead only when this much of it is left: starting the
// threads, and their first reads into the ring, cost about as much as
// reading a few megabytes in turn.
constexpr long kAheadWorthIt = long{8} << 20;
// How long a side spins before it sleeps, in pauses (some 100 microseconds).
constexpr int kSpins = 4000;

alignas(64) unsigned char ring[kAheadBlocks][kAheadBlockSize + kShortMove];

struct Ahead {
  Handle* owner = nullptr;  // the handle that has the ring; none when it is free
  unsigned char* ownBlock;  // the owner's own block, given back when the ring stops
  pthread_t threads[kReaders];
  int fd = -1;
  long start = 0;        // where block number 0 lies in the file
  uint32_t current = 0;  // the block number that the owner's block is
  // Set by the reading threads: 1 + the number of the block that a ring
  // place holds, once it is read. A block shorter than kAheadBlockSize is
  // the last its thread reads (the end of the file, or a failed read).
  std::atomic<uint32_t> holds[kAheadBlocks];
  long length[kAheadBlocks] = {};
  std::atomic<bool> done[kReaders];  // the thread has read its last block
  // Raised by the caller: blocks [0, returned) may be read over again.
  std::atomic<uint32_t> returned{0};
  std::atomic<bool> stop{false};
  // The count of blocks given back that wakes a sleeping thread; ~0 while
  // it is awake.
  std::atomic<uint32_t> wakeAt[kReaders];
  std::atomic<bool> callerSleeps{false};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t room = PTHREAD_COND_INITIALIZER;     // a thread may read on, or is to stop
  pthread_cond_t arrived = PTHREAD_COND_INITIALIZER;  // a block was read
};
Ahead ahead;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Whether block `number` may be read into the ring.
bool roomFor(uint32_t number) { return number - ahead.returned.load() < kAheadBlocks; }

// Reads a whole block at `at` (less only at the end of the file); -1 when a
// read failed before any byte.
long readBlock(unsigned char* into, long at) {
  long done = 0;
  while (done < kBlock) {
    const ssize_t n = systemRead(ahead.fd, true, false, into + done, static_cast<size_t>(kBlock - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : (n == 0 ? 0 : -1);
    done += n;
  }
  return done;
}

void* readAhead(void* which) {
  const auto first = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(which));
  int spins = kSpins;
  for (uint32_t number = first;; number += kReaders) {
    // A ring that is full is given back a block at a time by a caller that
    // keeps up with the reading, and then the thread spins; one that was
    // long full means a caller that takes its time, and the thread sleeps
    // (at once, the next time) until kWakeRoom blocks are back, so that the
    // two meet seldom.
    for (int i = 0; i < spins && !roomFor(number) && !ahead.stop.load(); ++i) pause();
    if (!roomFor(number)) {
      spins = kSpins / 16;
      pthread_mutex_lock(&ahead.mutex);
      ahead.wakeAt[first].store(number + kWakeRoom - kAheadBlocks);
      while (!ahead.stop.load() && !roomFor(number + kWakeRoom - 1)) pthread_cond_wait(&ahead.room, &ahead.mutex);
      ahead.wakeAt[first].store(~0u);
      pthread_mutex_unlock(&ahead.mutex);
    } else {
      spins = kSpins;
    }
    if (ahead.stop.load()) break;
    const uint32_t place = number % kAheadBlocks;
    const long n = readBlock(ring[place], ahead.start + static_cast<long>(number) * kBlock);
    // A failed read is left for the caller to make again: the block is
    // the last, and empty.
    ahead.length[place] = n < 0 ? 0 : n;
    if (n < kBlock) ahead.done[first].store(true);
    ahead.holds[place].store(number + 1);
    if (ahead.callerSleeps.load()) {
      pthread_mutex_lock(&ahead.mutex);
      pthread_cond_signal(&ahead.arrived);
      pthread_mutex_unlock(&ahead.mutex);
    }
    if (n < kBlock) break;
  }
  return nullptr;
}

void stopThreads(uint32_t count) {
  pthread_mutex_lock(&ahead.mutex);
  ahead.stop.store(true);
  pthread_cond_broadcast(&ahead.room);
  pthread_mutex_unlock(&ahead.mutex);
  for (uint32_t t = 0; t < count; ++t) pthread_join(ahead.threads[t], nullptr);
}

// Starts the threads on `h`, reading from `at` on, with every signal held
// off them (the program's handlers run in its own thread). False when they
// could not be had.
bool startAhead(Handle& h, long at) {
  ahead.fd = h.fd;
  ahead.start = at;
  ahead.current = 0;
  for (auto& place : ahead.holds) place.store(0);
  for (auto& d : ahead.done) d.store(false);
  for (auto& w : ahead.wakeAt) w.store(~0u);
  ahead.returned.store(0);
  ahead.stop.store(false);
  sigset_t all, old;
  sigfillset(&all);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  uint32_t started = 0;
  while (started < kReaders && pthread_create(&ahead.threads[started], &attr, readAhead,
                                              reinterpret_cast<void*>(static_cast<uintptr_t>(started))) == 0)
    ++started;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (started < kReaders) {
    stopThreads(started);
    return false;
  }
  ahead.owner = &h;
  ahead.ownBlock = h.block;
  return true;
}

// Waits until block `number` is read, or its thread has read its last
// block before it. Returns whether it is read.
bool awaitBlock(uint32_t number) {
  std::atomic<uint32_t>& place = ahead.holds[number % kAheadBlocks];
  std::atomic<bool>& done = ahead.done[number % kReaders];
  const auto ready = [&] { return place.load() == number + 1; };
  for (int i = 0; i < kSpins; ++i) {
    if (ready()) return true;
    if (done.load()) return ready();
    pause();
  }
  pthread_mutex_lock(&ahead.mutex);
  ahead.callerSleeps.store(true);
  while (!ready() && !done.load()) pthread_cond_wait(&ahead.arrived, &ahead.mutex);
  ahead.callerSleeps.store(false);
  pthread_mutex_unlock(&ahead.mutex);
  return ready();
}

}  // namespace

void stopAhead(Handle& h) {
  if (ahead.owner != &h) return;
  stopThreads(kReaders);
  ahead.owner = nullptr;
  ahead.fd = -1;
  // The bytes of the ring mean nothing now: the handle's block is empty.
  if (h.block != ahead.ownBlock) {
    h.block = ahead.ownBlock;
    h.base += h.at;
    h.at = 0;
    h.length = 0;
    syncLimit(h);
  }
}

bool inAhead(const Handle& h, const void* bytes) {
  if (ahead.owner != &h) return false;
  const auto at = reinterpret_cast<uintptr_t>(bytes);
  const auto first = reinterpret_cast<uintptr_t>(&ring[0][0]);
  return at >= first && at - first < sizeof ring;
}

namespace {

// Whether the reading of `h` goes on at `at` from a whole block to the next,
// with more of the file left than the ring holds at once.
bool worthReadingAhead(const Handle& h, long at) {
  return h.readAhead && h.seekable && h.base + h.length == at && h.length == static_cast<long>(kBlockSize) &&
         h.extent - at >= kAheadWorthIt;
}

}  // namespace

void beginAhead(Handle& h) {
  // The threads start at once behind a whole block, so that they read on
  // while the caller works on it.
  if (ahead.owner == nullptr && worthReadingAhead(h, h.base + h.length)) startAhead(h, h.base + h.length);
}

long refillAhead(Handle& h, long at) {
  if (ahead.owner == nullptr) {
    if (!worthReadingAhead(h, at) || !startAhead(h, at)) return kNotAhead;
  } else if (ahead.owner != &h) {
    return kNotAhead;
  }
  const long from = at - ahead.start;
  const uint32_t back = ahead.returned.load();
  // The ring serves the block it is at, the one before and the next.
  if (from < 0 || from / kBlock < static_cast<long>(back) || from / kBlock > static_cast<long>(ahead.current) + 1) {
    stopAhead(h);
    return kNotAhead;
  }
  const auto number = static_cast<uint32_t>(from / kBlock);
  const bool read = awaitBlock(number);
  const long length = read ? ahead.length[number % kAheadBlocks] : 0;
  if (!read || from - static_cast<long>(number) * kBlock >= length) {
    // Past what the ring read: the end of the file, or a read that failed,
    // which the caller now makes again itself.
    stopAhead(h);
    return kNotAhead;
  }
  h.block = ring[number % kAheadBlocks];
  h.base = ahead.start + static_cast<long>(number) * kBlock;
  h.length = length;
  h.at = at - h.base;
  if (h.base + length > h.extent) h.extent = h.base + length;
  syncLimit(h);
  if (number > ahead.current) {
    ahead.current = number;
    // The block before stays, for a step back; the ones before it go back.
    if (number >= 1 && number - 1 > back) {
      ahead.returned.store(number - 1);
      bool wake = false;
      for (const auto& w : ahead.wakeAt) wake = wake || number - 1 >= w.load();
      if (wake) {
        pthread_mutex_lock(&ahead.mutex);
        pthread_cond_broadcast(&ahead.room);
        pthread_mutex_unlock(&ahead.mutex);
      }
    }
  }
  return h.length - h.at;
}

}  // namespace file_detail
