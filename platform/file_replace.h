// Replacing a file as a whole (file_replace_posix.cpp), through a handle of
// the file layer (file.h).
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
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

/// Room for a refusal: the temporary file's path (PATH_MAX) and a sentence.
constexpr size_t kFileRefusalRoom = 4096 + 128;

/// Why a replacement was refused, in words, for a diagnostic. The caller
/// keeps it with what it replaces, as it keeps the handle: the file layer
/// holds no reason of its own between calls.
struct FileRefusal {
  char text[kFileRefusalRoom];  ///< a sentence naming the temporary file; empty when errno alone tells why
};

/// Whether `name` may be replaced: 0 when it does not exist or is a regular
/// file; -1 when it is a directory (errno EISDIR), another kind of file or a
/// symbolic link to one (errno 0); -4 when it is a symbolic link to a
/// regular file or to nothing (errno 0): the new file would take the link's
/// place, wherever the link lies; -2 when it is a file that this process
/// has open for reading, under whatever name; -3 when its temporary file is
/// such a file (errno 0 for both).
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
/// file this process reads). For those refusals `refusal` (none allowed)
/// then says why in words. The handle counts as a writer for the test seam.
int16_t fileOpenReplacement(const char* name, FileRefusal* refusal);

/// Removes the file that a replacement of `name` would replace, under the
/// locks a replacement takes: the temporary file is created and locked as
/// fileOpenReplacement does, and the file under `name` is locked as well,
/// since a run that has just put it in place holds it until it closes it.
/// What cannot be locked is left alone, and so is a name that is no regular
/// file (a link too). Returns 0 when nothing is under the name any more, -1
/// when the file was left (errno set; 0 for a name that is no regular
/// file).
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
