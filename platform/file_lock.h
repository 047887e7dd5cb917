// Inputs taken by one run at a time (file_lock_posix.cpp).
//
// A run that is to convert an input locks it first; a second run that asks
// for the same input is refused while the first holds it. The lock is
// advisory (flock): only runs that ask the same way are kept out.
#pragma once

#include <cstddef>
#include <cstdint>

/// Which file an input is, and how it stood when it was locked: its size
/// and the time of its last change (of its data or of its inode), which a
/// write, an append or a truncation moves.
struct InputStamp {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t changeSeconds;
  int64_t changeNanoseconds;
};

/// Whether two stamps are of one file (under any of its names).
inline bool fileSameInput(const InputStamp& a, const InputStamp& b) {
  return a.device == b.device && a.inode == b.inode;
}

/// Locks the regular file `name` for this run. A symbolic link is followed:
/// the lock is taken on the file it leads to, and the name must still lead
/// there once it is held. Returns a lock (0 or more), or -1: errno
/// EWOULDBLOCK when another holds it (another run, or a lock of this run
/// on the same file under another name), ENOENT when it is gone (also when
/// it went while the lock was taken), another errno when it cannot be
/// opened or locked (ENOLCK where the file system has no locks). `stamp`
/// (none is allowed) gets the file's stamp as locked; when the file was
/// opened but is held by another lock, its identity (all zero when it was
/// not opened).
int fileLockInput(const char* name, InputStamp* stamp = nullptr);

/// Whether the locked input has changed since its stamp was taken: 0 when
/// its size and change time are as they were, 1 when not, -1 when it
/// cannot be told (errno set). Asked through the locked descriptor, so it
/// is the file that was converted, whatever its name leads to now.
int fileLockedInputChanged(int lock, const InputStamp* stamp);

/// Removes the locked input `name` (a symbolic link itself, not the file it
/// leads to). Returns 0, or -1 (errno set).
int fileRemoveLocked(int lock, const char* name);

/// Renames the locked input `name` to `name` and `suffix`, or, when that is
/// taken, to `name`, `suffix`, a dot and the first number from 1 on that is
/// free; never replacing a file. The new name goes into `renamed` (room for
/// `room` bytes). Returns 0, or -1 (errno set).
int fileSetLockedAside(int lock, const char* name, const char* suffix, char* renamed, size_t room);

/// Releases a lock.
void fileUnlockInput(int lock);
