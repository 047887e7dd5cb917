// File handles for the packet tools: open, read, write, close.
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
// The other calls on files have headers of their own: replacing a file as a
// whole (file_replace.h), new files named when complete and synced in groups
// (file_batch.h), inputs locked for one run (file_lock.h) and the signals
// that end a program (file_signals.h). A test seam, in test builds only, can
// make the Nth call of an operation fail (file_faults.h).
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

/// Asks that a reading handle's file be read ahead from now on: where the
/// reading goes on through a large regular file, threads of this layer read
/// the next blocks while the caller works on the one it has (the bytes that
/// fileAhead offers then lie in a ring of a few blocks). For a caller that
/// reads a file once from start to end, as the check of a packet and the
/// JSON output do; positions, seeks, the end of the file and
/// failures are as without it. Nothing changes for a pipe, a small file or
/// a writer (a file is large when more than 8 MB of it is left), or when
/// no thread can be had.
void fileReadAhead(int16_t handle);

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

#include "platform/file_inline.h"
