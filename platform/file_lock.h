// Inputs taken by one run at a time (file_batch_posix.cpp).
//
// A run that is to convert an input locks it first; a second run that asks
// for the same input is refused while the first holds it. The lock is
// advisory (flock): only runs that ask the same way are kept out.
#pragma once

#include <cstddef>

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
