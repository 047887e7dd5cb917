// A log that runs append lines to (file_log_posix.cpp).
//
// Each append is one write at the end of the file, so that the lines of two
// runs that share a log never run into each other.
#pragma once

#include <cstddef>

/// Opens the log `name` for appending, creating it when it is missing (read
/// and write permission less the umask). Only a regular file is taken.
/// Returns a log (0 or more), -2 for a file of another kind (a device, a
/// FIFO, a folder), or -1 (errno set).
int fileOpenLog(const char* name);

/// Appends `count` bytes to the log in one write. Returns 0, or -1 (errno
/// set).
int fileAppendLog(int log, const void* bytes, size_t count);

/// Closes a log. Returns 0, or -1 (errno set).
int fileCloseLog(int log);
