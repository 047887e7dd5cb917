// File handles for the packet tools.
//
// Files are reached by small integer handles (16-bit signed, -1 for "none"),
// in the style of the by-handle file calls of a classic C library: open,
// read, write, tell, seek from the start, end-of-file test, close, and remove
// by name. errno is left as the failing system call set it. Together with
// the console layer (console.h), this is the part of the project that talks
// to the operating system.
//
// Reads are served from one read-ahead block per open handle, so that the
// many small reads of the chunk reader, the position query and the
// end-of-file test cost no system call in the common case, and a seek back
// inside the block costs none either. What the caller sees (positions, the
// end of file, byte counts, the position after a step back) is exactly what
// unbuffered reads on the file would give. Writes go straight to the file.
//
// An input that cannot seek (a pipe, a FIFO, a terminal) is read the same
// way: a seek that stays inside the read-ahead block works on it too, and a
// refill keeps the last kStepBackRoom bytes read, so that a step back over
// the chunk just read always stays inside the block. A seek that would
// leave the block fails on such an input (ESPIPE). The rules that callers
// of the inline reads rely on (the kShortMove margin, how long bytes read
// in place stay valid) are in platform/memory_rules.h.
//
// A test seam, in test builds only, can make the Nth call of an operation
// fail (see the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/memory_rules.h"

/// Opens an existing file for reading, as raw bytes, with no sharing
/// restriction. Returns the handle, or -1 (errno set).
int16_t fileOpenRead(const char* name);

/// A reading handle on standard input (its own duplicate of it, so that the
/// close leaves standard input open). Returns the handle, or -1 (errno set).
int16_t fileOpenStandardInput();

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

/// The bytes that the read-ahead block holds from the position on, for a
/// caller that reads them in place. Sets `*count` to how many of them may be
/// taken with fileConsume, or to a negative number when none may (a closed
/// handle, or the test seam is on: every read then goes through fileRead).
/// The pointer may always be read for kShortMove bytes, whatever `*count`;
/// the bytes past `*count` are then of no meaning. The bytes stay where they
/// are until the next call on the handle that is not inline (below).
inline const uint8_t* fileAhead(int16_t handle, long* count);

/// Takes `count` bytes that fileAhead offered, as fileRead would.
inline void fileConsume(int16_t handle, long count);

/// Whether `bytes` lies in the handle's read-ahead block, so that a refill
/// may overwrite it.
bool fileInBlock(int16_t handle, const void* bytes);

/// The size of the input as far as it is known: a regular file's size when
/// it was opened, or the end of what was read so far, whichever is larger.
long fileExtent(int16_t handle);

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
// packet); where that would pass the file system's limit on the length of a
// name, it is ".pakdown-<16 hex digits>.tmp", the digits a hash of the name.
// It is created exclusively, never through a link, and stays locked while it
// is written: a second writer of the same name is refused, and a temporary
// file that nobody holds locked (left by a run that was killed) is replaced.
// Where the file system has no locks, a temporary file that exists cannot
// be told from one being written, so it is left alone and the replacement
// refused; one this run created is its own and is used unlocked. An input
// that is the temporary file is refused too, never taken for a leftover.
//
// A replaced file's permission bits go to the new one (and its group, where
// this process may set it); a new file gets read and write permission less
// the umask.
//
// Durability is the caller's: fileSync before fileCommitReplacement, and
// fileSyncDirectoryOf after it, make the new file survive a crash once both
// returned 0. They are separate calls so that a caller that replaces many
// files in one directory may sync the directory once.

/// Whether `name` may be replaced: 0 when it does not exist or is a regular
/// file, a symbolic link to one or a link to nothing; -1 when it is a
/// directory (errno EISDIR), another kind of file or a link to one (errno
/// 0); -2 when it is a file that this process has open for reading, under
/// whatever name; -3 when its temporary file is such a file (errno 0 for
/// both).
int fileCheckReplaceable(const char* name);

/// Reads up to `count` bytes from the start of the regular file `name`, as
/// the first look at a file that is to be replaced: no handle is taken and
/// the test seam does not count it. Returns the number of bytes read, or -1
/// when it is no regular file or cannot be read. errno is left as it was.
long fileReadStart(const char* name, void* bytes, size_t count);

/// Creates the temporary file that is to replace `name` and opens it for
/// reading and writing. Returns the handle, or -1 (errno set: EWOULDBLOCK
/// when another writer holds the temporary file; the lock's errno, such as
/// ENOLCK, when it exists on a file system without locks; 0 when it is a
/// file this process reads). fileReplacementRefusal then says why in words.
/// The handle counts as a writer for the test seam.
int16_t fileOpenReplacement(const char* name);

/// Why the last fileOpenReplacement that failed refused the name, for a
/// diagnostic: a sentence naming the temporary file, or none when it failed
/// otherwise (errno tells then).
const char* fileReplacementRefusal();

/// Removes the file that a replacement of `name` would replace, under the
/// locks a replacement takes: the temporary file is created and locked as
/// fileOpenReplacement does, and the file under `name` is locked as well,
/// since a run that has just put it in place holds it until it closes it.
/// What cannot be locked is left alone. Returns 0 when nothing is under the
/// name any more, -1 when the file was left (errno set) or the name is one
/// that fileRemove leaves.
int fileRemoveReplaced(const char* name);

/// Writes the file's data to the storage device (fdatasync). Returns 0, or
/// -1 (errno set).
int fileSync(int16_t handle);

/// fileSyncDirectory of the directory that holds `name`, so that a rename
/// to that name survives a crash. Returns 0, or -1 (errno set).
int fileSyncDirectoryOf(const char* name);

/// Cuts the file to `length` bytes. Returns 0, or -1 (errno set).
int fileTruncate(int16_t handle, long length);

/// Renames the replacement file over the name it replaces; the handle stays
/// open (and the file locked) until fileClose. Returns 0, or -1 (errno set;
/// the name is then unchanged). Closing a replacement that was not put in
/// place removes it.
int fileCommitReplacement(int16_t handle);

// ---------------------------------------------------------------------------
// New files in a folder, named when complete, made durable in groups.
//
// fileOpenNew creates a file in a folder without giving it a name (an
// unnamed temporary file of the kernel), so that nothing under the folder's
// names ever shows it half written, and a run that is killed leaves nothing
// behind. Once the file is complete, fileParkNew takes it out of the handle
// table (its descriptor stays open), so that many complete files can be held
// at once: a group of them is made durable together
// (fileStartSyncParkedFiles: the syncs of a group wait at once, and share
// the disk's flushes, while the caller writes the next group), named with
// fileNameParked, and their names made durable with one fileSyncDirectory.

/// Creates an unnamed file in `directory` for reading and writing (read and
/// write permission less the umask once it is named). Returns the handle,
/// or -1 (errno set; EOPNOTSUPP when the folder's file system has no unnamed
/// files). The handle counts as a writer for the test seam.
int16_t fileOpenNew(const char* directory);

/// The most files that may be parked at once.
constexpr int kMaxParkedFiles = 256;

/// How many files may be parked, and as many inputs locked, at once: at
/// most kMaxParkedFiles, fewer where the process may open fewer files (at
/// least 1).
int fileParkingRoom();

/// Takes the complete file of a handle from fileOpenNew out of the handle
/// table. Returns a parking number (0 or more), or -1 (errno set; the handle
/// is then as it was).
int fileParkNew(int16_t handle);

/// What is done once the files of a group are on the disk, in the thread
/// that synced the last of them, before fileFinishSyncParkedFiles returns:
/// `errors` as fileFinishSyncParkedFiles gives them. It may name and drop
/// the group's files and sync their folder, and must touch nothing that
/// the caller uses meanwhile.
using ParkedSyncedFn = void (*)(void* context, const int* errors);

/// Starts writing the bytes and the size of `count` parked files (at most
/// kMaxParkedFiles) to the disk, several at a time, in threads of their own,
/// and returns at once: the caller may go on with other files meanwhile,
/// but must not drop these. Once all are synced, `then` (if not null) is
/// called with `context`. One group is synced at a time. The threads are
/// started at the first group and stay until fileEndSyncThreads.
void fileStartSyncParkedFiles(const int* parked, int count, ParkedSyncedFn then, void* context);

/// Waits until the files of the last fileStartSyncParkedFiles are on the
/// disk and its `then` has returned. `errors[i]` gets 0 or the errno of its
/// ith file. Returns the number that failed.
int fileFinishSyncParkedFiles(int* errors);

/// Ends the sync threads (after the last fileFinishSyncParkedFiles).
void fileEndSyncThreads();

/// Gives a parked file the name `path`, never replacing a file: -1 with
/// errno EEXIST when the name is taken (the file stays parked for another
/// name), -1 with another errno when it cannot be named. Returns 0.
int fileNameParked(int parked, const char* path);

/// Closes a parked file; one that was never named is gone.
void fileDropParked(int parked);

/// Makes the names made and removed in a folder durable. Returns 0, or -1
/// (errno set).
int fileSyncDirectory(const char* directory);

/// 0 when `name` is a folder that can be searched, -1 otherwise (errno set;
/// ENOTDIR for a file of another kind).
int fileCheckDirectory(const char* name);

/// A word that differs from run to run and from process to process, to
/// start a series of new names from.
uint32_t fileRandomWord();

// ---------------------------------------------------------------------------
// Inputs taken by one run at a time.
//
// A run that is to convert an input locks it first; a second run that asks
// for the same input is refused while the first holds it. The lock is
// advisory (flock): only runs that ask the same way are kept out.

/// Locks the regular file `name` for this run. Returns a lock (0 or more),
/// or -1: errno EWOULDBLOCK when another run holds it, ENOENT when it is
/// gone (also when it went while the lock was taken), another errno when it
/// cannot be opened or locked (ENOLCK where the file system has no locks).
int fileLockInput(const char* name);

/// Removes the locked input `name`. Returns 0, or -1 (errno set).
int fileRemoveLocked(int lock, const char* name);

/// Renames the locked input `name` to `name` and `suffix`, or, when that is
/// taken, to `name`, `suffix`, a dot and the first number from 1 on that is
/// free; never replacing a file. The new name goes into `renamed` (room for
/// `room` bytes). Returns 0, or -1 (errno set).
int fileSetLockedAside(int lock, const char* name, const char* suffix, char* renamed, size_t room);

/// Releases a lock.
void fileUnlockInput(int lock);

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
// set errno to EIO (reads, tells, seeks, end-of-file tests, syncs), ENOSPC
// (writes, names) or ENOENT (opens). A forced short read returns half of what was asked
// (rounded down) and leaves the rest unread. fileOpCount(op) counts the calls
// of `op` made since the last fileResetFaults(), so that a test can learn how
// many failure points a run has.
//
// Calls are counted from the first fileResetFaults() or fileFailNth() on.
// While they are, every call takes the checked way, where it is counted, and
// fileAhead offers nothing; a program that never uses the seam counts
// nothing on the inline way, which is then one test and the copy.

enum FileOp {
  FILE_OP_OPEN,
  FILE_OP_READ,
  FILE_OP_SHORT_READ,
  FILE_OP_WRITE,
  FILE_OP_TELL,
  FILE_OP_SEEK,
  FILE_OP_EOF,
  FILE_OP_CLOSE,
  FILE_OP_SYNC,      ///< fileSync, and each file's sync in fileStartSyncParkedFiles
  FILE_OP_SYNC_DIR,  ///< fileSyncDirectory and fileSyncDirectoryOf
  FILE_OP_NAME,      ///< fileNameParked
  FILE_OP_KINDS
};

enum FileTarget {
  FILE_TARGET_ANY,     ///< every handle
  FILE_TARGET_READER,  ///< handles opened by fileOpenRead or fileOpenStandardInput
  FILE_TARGET_WRITER,  ///< handles opened by fileOpenWrite or fileOpenReplacement
};

// Only the test build of this layer has these calls (PAK_FILE_SEAM, set for
// the targets that link it; see platform/CMakeLists.txt): the programs do
// not carry the seam.
#if PAK_FILE_SEAM

/// Makes the nth following call of `op` on `target` handles fail; n <= 0
/// clears the fault for `op`.
void fileFailNth(FileOp op, long n, FileTarget target = FILE_TARGET_ANY);

/// Clears every forced failure (those of fileLocksUnsupported and
/// fileNullDeviceMissing too) and every call count, and counts calls from
/// now on.
void fileResetFaults();

/// Turns the counting of calls on or off (a test of the inline way turns it
/// off; counts are then not kept).
void fileCountCalls(bool on);

/// Makes every file opened for reading from now on behave as a pipe: read
/// in order, its size unknown until its end, no seek outside the read-ahead
/// block. Tests and fuzzers take the way of unseekable input with it.
void fileReadAsStream(bool on);

/// Ends the process with SIGKILL at the nth call of `op` (on any handle)
/// from now on, before the call is made; n <= 0 turns it off. A test kills
/// a run at chosen points this way.
void fileKillAtCall(FileOp op, long n);

/// Makes the next fileRandomWord() return `word` (after it, words are drawn
/// as usual), so that two runs may be made to start from the same new name.
void fileNextRandomWord(uint32_t word);

/// The number of calls of `op` (on `target` handles) since the last reset.
long fileOpCount(FileOp op, FileTarget target = FILE_TARGET_ANY);

/// Makes every lock the layer takes from now on fail as on a file system
/// without locks (ENOLCK, as NFS without its lock service).
void fileLocksUnsupported(bool on);

/// Makes /dev/null one that cannot be opened, for
/// consoleOpenStandardDescriptors (a minimal chroot or container).
void fileNullDeviceMissing(bool on);

#endif  // PAK_FILE_SEAM

#include "platform/file_inline.h"
