// File handles for the packet tools.
//
// This is the only part of the project that talks to the operating system.
// Files are reached by small integer handles (16-bit signed, -1 for "none"),
// in the style of the by-handle file calls of a classic C library: open,
// read, write, tell, seek from the start, end-of-file test, close, and remove
// by name. errno is left as the failing system call set it.
//
// Reads are served from one read-ahead block per open handle, so that the
// many small reads of the chunk reader, the position query and the
// end-of-file test cost no system call in the common case, and a seek back
// inside the block costs none either. What the caller sees (positions, the
// end of file, byte counts, the position after a step back) is exactly what
// unbuffered reads on the file would give. Writes go straight to the file.
//
// A test seam can make the Nth call of an operation fail (see the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

/// Opens an existing file for reading, as raw bytes, with no sharing
/// restriction. Returns the handle, or -1 (errno set).
int16_t fileOpenRead(const char* name);

/// Opens a file for reading and writing, as raw bytes, created when missing
/// (read and write permission, less the umask) and truncated to zero length.
/// Others may read the file while it is open; a second writer that asks the
/// same way is refused (an advisory lock, so only cooperating programs are
/// kept out). Returns the handle, or -1 (errno set).
int16_t fileOpenWrite(const char* name);

/// Reads up to `count` bytes. Returns the number of bytes read: `count`,
/// fewer at the end of the file, or -1 when reading failed before any byte.
inline long fileRead(int16_t handle, void* buffer, size_t count);

/// fileRead into a buffer with `room` bytes (at least `count`): the bytes
/// after the first `count` may be overwritten with others. Short reads into
/// a roomy buffer are then cheaper.
inline long fileReadInto(int16_t handle, void* buffer, size_t count, size_t room);

/// Writes all `count` bytes (a short write is continued). Returns `count`,
/// or -1 when the write failed.
long fileWrite(int16_t handle, const void* buffer, size_t count);

/// Returns the current position, counted from the start of the file, or -1.
inline long fileTell(int16_t handle);

/// Sets the position to `offset` bytes from the start of the file. Returns
/// the new position, or -1 (the position is then unchanged).
long fileSeek(int16_t handle, long offset);

/// Returns 1 at the end of the file, 0 before it, -1 when the test failed.
inline int fileEof(int16_t handle);

/// Closes the handle. Returns 0, or -1 when the close reported an error.
int fileClose(int16_t handle);

/// Removes a file by name, but only a regular file or a symbolic link (the
/// link itself) that leads to a regular file or to nothing: a device, FIFO,
/// socket or directory, or a link to one, is never removed. Returns 0 when
/// the name was removed, -1 otherwise (errno set; 0 for a refusal).
int fileRemove(const char* name);

// ---------------------------------------------------------------------------
// Replacing a file as a whole.
//
// The new contents are written to a temporary file in the directory of the
// name to be replaced, and renamed over that name once they are complete:
// until then the name holds what it held before, and afterwards the whole
// new file. The temporary file is ".<name>.pakdown-tmp" beside the name (a
// leading dot and no packet ending, so that no tosser takes it for a
// packet). It is created exclusively, never through a link, with read and
// write permission less the umask, and stays locked while it is written: a
// second writer of the same name is refused, and a temporary file that
// nobody holds locked (left by a run that was killed) is replaced.

/// Whether `name` may be replaced: 0 when it does not exist or is a regular
/// file, a symbolic link to one or a link to nothing; -1 when it is a
/// directory (errno EISDIR), another kind of file or a link to one, or a
/// file that this process has open for reading, under whatever name (errno
/// 0 for both).
int fileCheckReplaceable(const char* name);

/// Creates the temporary file that is to replace `name` and opens it for
/// reading and writing. Returns the handle, or -1 (errno set; EWOULDBLOCK
/// when another writer holds the temporary file). The handle counts as a
/// writer for the test seam.
int16_t fileOpenReplacement(const char* name);

/// Cuts the file to `length` bytes. Returns 0, or -1 (errno set).
int fileTruncate(int16_t handle, long length);

/// Renames the replacement file over the name it replaces; the handle stays
/// open (and the file locked) until fileClose. Returns 0, or -1 (errno set;
/// the name is then unchanged). Closing a replacement that was not put in
/// place removes it.
int fileCommitReplacement(int16_t handle);

/// For a program (not for runs inside another process): SIGINT, SIGTERM
/// and SIGHUP, unless ignored when the program started, remove every
/// replacement file still being written and then end the program by the
/// same signal; SIGPIPE is ignored, so that a closed console shows as a
/// failed write.
void fileStopOnSignals();

// ---------------------------------------------------------------------------
// Test seam: forced failures.
//
// fileFailNth(op, n, target) makes the nth call of `op` (counted from this
// call, 1 = the next one) on handles of the given kind fail. Forced failures
// set errno to EIO (reads, tells, seeks, end-of-file tests), ENOSPC (writes)
// or ENOENT (opens). A forced short read returns half of what was asked
// (rounded down) and leaves the rest unread. fileOpCount(op) counts the calls
// of `op` made since the last fileResetFaults(), so that a test can learn how
// many failure points a run has.
//
// Calls are counted from the first fileResetFaults() or fileFailNth() on.
// While they are, every call takes the checked way (below), where it is
// counted; a program that never uses the seam counts nothing on the inline
// way, which is then one test and the copy.

enum FileOp {
  FILE_OP_OPEN,
  FILE_OP_READ,
  FILE_OP_SHORT_READ,
  FILE_OP_WRITE,
  FILE_OP_TELL,
  FILE_OP_SEEK,
  FILE_OP_EOF,
  FILE_OP_CLOSE,
  FILE_OP_KINDS
};

enum FileTarget {
  FILE_TARGET_ANY,     ///< every handle
  FILE_TARGET_READER,  ///< handles opened by fileOpenRead
  FILE_TARGET_WRITER,  ///< handles opened by fileOpenWrite or fileOpenReplacement
};

/// Makes the nth following call of `op` on `target` handles fail; n <= 0
/// clears the fault for `op`.
void fileFailNth(FileOp op, long n, FileTarget target = FILE_TARGET_ANY);

/// Clears every forced failure and every call count, and counts calls from
/// now on.
void fileResetFaults();

/// Turns the counting of calls on or off (a test of the inline way turns it
/// off; counts are then not kept).
void fileCountCalls(bool on);

/// The number of calls of `op` (on `target` handles) since the last reset.
long fileOpCount(FileOp op, FileTarget target = FILE_TARGET_ANY);

// ---------------------------------------------------------------------------
// The common cases, inline: a read that the read-ahead block holds, the
// position query and the end-of-file test inside the block, while no fault
// is set and calls are not counted. The chunk reader makes three reads, a test and a query for every
// chunk, and a call for each would cost more than the work itself. Every
// other case goes to the out-of-line calls below. The state is shared with
// the implementation and is not for other use.

namespace file_detail {

constexpr int kMaxHandles = 8;
// Reads of up to this many bytes into a buffer with at least this much room
// are made as one move of this size; each block has as many spare bytes
// after its end, so that the move never leaves it.
constexpr size_t kShortRead = 16;

// One handle. The logical position is always `base + at`, with `at` between
// 0 and `length`: the block holds the `length` bytes of the file from `base`
// on. Reads up to `limit` are served inline; `limit` is `length` while the
// handle is open, no fault is set and calls are not counted, and -1
// otherwise, so that a closed handle, the test seam and an exhausted block
// all fail the same one test and go to the calls below.
struct HandleState {
  long at = 0;
  long limit = -1;
  unsigned char* block = nullptr;  // this handle's read-ahead block
  long base = 0;
  long length = 0;
  long seqPos = 0;  // for unseekable files: bytes consumed from the fd
  int fd = -1;
  bool writer = false;
  bool seekable = false;
};

extern HandleState handles[kMaxHandles];

long readSlowly(int16_t handle, void* buffer, size_t count);
long tellSlowly(int16_t handle);
int eofSlowly(int16_t handle);

// The handle, when its block holds the next `count` bytes and they may be
// read inline; none otherwise.
inline HandleState* inlineReadable(int16_t handle, size_t count) {
  if (static_cast<uint16_t>(handle) >= kMaxHandles) return nullptr;
  HandleState& h = handles[handle];
  const long left = h.limit - h.at;
  return left >= 0 && count <= static_cast<unsigned long>(left) ? &h : nullptr;
}

}  // namespace file_detail

inline long fileRead(int16_t handle, void* buffer, size_t count) {
  if (file_detail::HandleState* h = file_detail::inlineReadable(handle, count)) {
    std::memcpy(buffer, h->block + h->at, count);
    h->at += static_cast<long>(count);
    return static_cast<long>(count);
  }
  return file_detail::readSlowly(handle, buffer, count);
}

inline long fileReadInto(int16_t handle, void* buffer, size_t count, size_t room) {
  using file_detail::kShortRead;
  if (count <= kShortRead && room >= kShortRead) {
    if (file_detail::HandleState* h = file_detail::inlineReadable(handle, count)) {
      // One fixed-size move, whatever the count: no branch on the count.
      std::memcpy(buffer, h->block + h->at, kShortRead);
      h->at += static_cast<long>(count);
      return static_cast<long>(count);
    }
  }
  return fileRead(handle, buffer, count);
}

inline long fileTell(int16_t handle) {
  using namespace file_detail;
  if (static_cast<uint16_t>(handle) < kMaxHandles) {
    HandleState& h = handles[handle];
    if (h.limit >= 0) {
      return h.base + h.at;
    }
  }
  return tellSlowly(handle);
}

inline int fileEof(int16_t handle) {
  using namespace file_detail;
  if (static_cast<uint16_t>(handle) < kMaxHandles) {
    HandleState& h = handles[handle];
    if (h.at < h.limit) {
      return 0;
    }
  }
  return eofSlowly(handle);
}
