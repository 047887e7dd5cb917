// The state that the parts of the POSIX file handle layer share (internal
// to platform/; the calls are in file.h and the headers beside it):
//
//   file_read_posix.cpp     the handle table, opening inputs, read-ahead,
//                           positions, the end-of-file test, close;
//   file_ahead_posix.cpp    the threads that read a large input ahead;
//   file_write_posix.cpp    opening an output, writes, removal;
//   file_replace_posix.cpp  replacing a file as a whole (the temporary
//                           file and its rename) and the syncs;
//   file_signals_posix.cpp  the stop signals, which remove unfinished
//                           replacements;
//   file_faults_posix.cpp   the test seam of forced failures and counts;
//   file_batch_posix.cpp    new files named when complete, synced in
//                           groups;
//   file_lock_posix.cpp     inputs locked for one run, and checked before
//                           they go;
//   file_archive_posix.cpp  converted inputs moved into an archive folder;
//   file_log_posix.cpp      lines appended to a log.
#pragma once

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/file_faults.h"

namespace file_detail {

using Handle = HandleState;

// A refill reads kBlockSize bytes. An unseekable file's block keeps up to
// kStepBackRoom bytes in front of them, and every block has kShortMove spare
// bytes after its end (see fileReadInto and fileAhead).
constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kBlockRoom = kStepBackRoom + kBlockSize + kShortMove;
static_assert(kBlockRoom - kStepBackRoom - kBlockSize >= kShortMove,
              "every block may be read for kShortMove bytes past its end (memory_rules.h, rule 1)");
static_assert(kBlockSize > kStepBackRoom, "a refill brings more than it keeps");

inline long position(const Handle& h) { return h.base + h.at; }

// The handle, or null with errno EBADF.
Handle* lookup(int16_t handle);

// Installs an open descriptor in a free handle. Returns the handle, or -1
// (errno EMFILE; the descriptor is then closed).
int16_t install(int fd, bool writer);

// Back to the closed state; the handle keeps its block.
void clear(Handle& h);

// Sets the inline limit for the handle's block (see file_inline.h).
void syncLimit(Handle& h);

// The read-ahead thread (file_ahead_posix.cpp). refillAhead serves the
// refill of a reading handle at `at` from the ring of blocks that the thread
// reads, starting the thread where the reading goes on through a large
// file: it returns the bytes now in the handle's block there, or kNotAhead
// when the caller is to read the block itself (the ring then stopped, and
// the handle's own block back in place, empty). stopAhead ends the thread
// of a handle that has one (for a close); inAhead tells whether `bytes`
// lie in the handle's ring. beginAhead starts the thread behind a handle's
// block when it is worth it, for fileReadAhead.
constexpr long kNotAhead = -2;
long refillAhead(Handle& h, long at);
void beginAhead(Handle& h);
void stopAhead(Handle& h);
bool inAhead(const Handle& h, const void* bytes);

// Moves a descriptor that took the place of standard input, output or error
// (0 to 2, closed when the program started and left so) above them, so that
// what the program prints never lands in a file it opened. Returns the
// descriptor to use, or -1 (errno set; the descriptor given is then closed).
int aboveStandardDescriptors(int fd);

// An exclusive advisory lock on the open file, without waiting. Returns 0,
// or -1 with errno EWOULDBLOCK when another holds it and any other errno
// (ENOLCK, EOPNOTSUPP, ...) when the file system offers no lock.
int lockExclusive(int fd);

// Whether `name` still leads to the file open as `fd` (itself, or as the
// symbolic link it is): 0 when it does, -1 otherwise (errno ENOENT when the
// name leads nowhere or elsewhere).
int stillNamed(int fd, const char* name);

// The replacement written through each handle: the temporary file's name
// and the name it replaces. `replacing` is set while the temporary file
// exists under its name and is this process's, so that a signal handler may
// remove it.
struct Replacement {
  char temporary[PATH_MAX];
  char target[PATH_MAX];
};
extern Replacement replacements[kMaxHandles];
extern volatile sig_atomic_t replacing[kMaxHandles];

// The signals that stop a run, held back while a replacement is created or
// put in place, so that a handler never meets one half made.
sigset_t stopSignals();

// The test seam (file_faults_posix.cpp), compiled only into the test build
// of this layer (platform_testing, with PAK_FILE_SEAM): the programs' own
// build has none, and every check below is a constant there.
#if PAK_FILE_SEAM
// Whether every call is to take the checked way (a fault is set, or calls
// are counted).
bool seamActive();
// Counts one call of `op` and says whether it is to be failed. A short read
// shares the count of reads.
bool forcedFailure(FileOp op, bool writer);
// Whether a read on a handle of this kind is to be cut short.
bool forcedShortRead(bool writer);
// Whether inputs are read as streams (fileReadAsStream).
bool readersAsStreams();
// The bad spot of fileBadSpotAt for a read of `*count` bytes at `at`: -1
// when the read is to fail, else 0 (`*count` cut to end at the spot).
int badSpotCut(long at, size_t* count);
// Whether every lock is to fail as on a file system without locks
// (fileLocksUnsupported).
bool locksUnsupported();
// The file opened on closed standard descriptors (fileNullDeviceMissing).
const char* nullDevice();
#else
constexpr bool seamActive() { return false; }
constexpr bool forcedFailure(FileOp, bool) { return false; }
constexpr bool forcedShortRead(bool) { return false; }
constexpr bool readersAsStreams() { return false; }
constexpr int badSpotCut(long, size_t*) { return 0; }
constexpr bool locksUnsupported() { return false; }
constexpr const char* nullDevice() { return "/dev/null"; }
#endif

// One system read at `at` (pread on a seekable file, read on another),
// on an input where the test seam's bad spot lets it.
inline ssize_t systemRead(int fd, bool seekable, bool writer, void* buffer, size_t count, long at) {
  if (!writer && badSpotCut(at, &count) < 0) {
    errno = EIO;
    return -1;
  }
  return seekable ? pread(fd, buffer, count, at) : read(fd, buffer, count);
}

}  // namespace file_detail
