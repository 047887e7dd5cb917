// What the batch does with its inputs besides reading them
// (file_archive_posix.cpp): a converted input moved into an archive folder,
// the age of an input, and whether the folder an input is named in exists.
#pragma once

#include <cstddef>
#include <cstdint>

/// Moves the locked input `name` (see file_lock.h) into the folder
/// `directory`, under the last part of its name or, when that is taken,
/// that name with ".1", ".2" and on behind it; never replacing a file. In
/// one file system this is a rename. Across file systems the input is
/// copied into a new file of the folder that gets its name only once it is
/// complete and (with `sync`) it and the folder are on the disk; only then
/// is the input removed. The new path goes into `moved` (room for `room`
/// bytes). Returns 0, or -1 (errno set; the input is then where it was).
int fileArchiveLocked(int lock, const char* name, const char* directory, bool sync, char* moved, size_t room);

/// The seconds since the locked input was last modified (negative for a
/// modification time in the future). Returns 0, or -1 (errno set).
int fileLockedAge(int lock, int64_t* seconds);

/// Whether the folder that `name` lies in (all of it before its last '/',
/// or the current folder) exists: 1 when it does, 0 when it does not
/// (it, or a folder on its way, is missing), -1 when that cannot be told
/// (errno set).
int fileFolderOfExists(const char* name);
