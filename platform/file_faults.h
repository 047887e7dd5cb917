// The test seam of the file layer: forced failures (file_faults_posix.cpp).
//
// For the tests and the fuzz targets, and for the layer's own sources, which
// name the operations they count: no program includes it.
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

#pragma once

#include <cstdint>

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

/// Makes the input files bad from `offset` bytes on, as a disk with a bad
/// sector there: every system read of a reading handle (the read-ahead
/// threads' too) that would reach past the offset brings the bytes up to
/// it, and one from the offset on fails with EIO; a negative offset turns
/// it off, as fileResetFaults does. Unlike the faults above it acts on the
/// reads of the system, not on the calls of this layer, and counts nothing.
void fileBadSpotAt(long offset);

/// Ends the process with SIGKILL at the nth call of `op` (on any handle)
/// from now on, before the call is made; n <= 0 turns it off. A test kills
/// a run at chosen points this way.
void fileKillAtCall(FileOp op, long n);

/// Calls `call(context)` at the nth call of `op` (on any handle) from now
/// on, before the call is made, in the thread that makes it; n <= 0 turns
/// it off, as fileResetFaults does. A test changes a file at a chosen point
/// of a run this way.
void fileCallAtCall(FileOp op, long n, void (*call)(void*), void* context);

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
