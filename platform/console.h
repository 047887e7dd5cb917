// Standard output as a plain byte stream, for a program that writes large
// blocks of its own and wants them to reach the reader with few system calls.
//
// Nothing here buffers: a caller that also prints through <cstdio> flushes
// stdout before it writes here, so that the bytes keep their order.
#pragma once

#include <cstddef>

/// When standard output is a pipe, asks for a pipe buffer of at least
/// `bytes`, so that the writer and the reader of the pipe wait on each other
/// less. A pipe that already holds that much is left alone; a refusal (a
/// limit of the system, a pipe of another kind) is not an error, and nothing
/// happens on a file, a terminal or a system without such a request.
void consoleWidenPipe(size_t bytes);

/// Writes all `count` bytes to standard output (a short write is continued,
/// an interrupted one retried). Returns `count`, or -1 when the write failed
/// (errno set).
long consoleWrite(const void* buffer, size_t count);
