// Standard output as a plain byte stream, for a program that writes large
// blocks of its own and wants them to reach the reader with few system calls.
//
// Nothing here buffers: a caller that also prints through <cstdio> flushes
// stdout before it writes here, so that the bytes keep their order.
#pragma once

#include <cstddef>

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
/// that no file the program opens later takes the place of standard input,
/// output or error. For the start of a program.
void consoleOpenStandardDescriptors();

/// Whether standard output was closed when consoleOpenStandardDescriptors
/// ran: what the program prints then reaches nobody.
bool consoleOutputWasClosed();

/// When standard output is a pipe, asks for a pipe buffer of at least
/// `bytes`, so that the writer and the reader of the pipe wait on each other
/// less. A pipe that already holds that much is left alone; a refusal (a
/// limit of the system, a pipe of another kind) is not an error, and nothing
/// happens on a file, a terminal or a system without such a request.
void consoleWidenPipe(size_t bytes);

/// True when standard output is a terminal. errno is left as it was.
bool consoleIsTerminal();

/// Writes all `count` bytes to standard output (a short write is continued,
/// an interrupted one retried). Returns `count`, or -1 when the write failed
/// (errno set).
long consoleWrite(const void* buffer, size_t count);

// ---------------------------------------------------------------------------
// Writing behind: a writer thread of this layer writes the blocks handed on
// to standard output, in order, while the caller fills the next. One block
// may wait behind the one being written, so that the thread goes on to it
// without waiting for the caller. The caller keeps (at least) three blocks
// and must not touch a block it handed on until two more hand-overs (or
// consoleEndBehind) have returned. The thread is started by the first
// hand-over and ended by consoleEndBehind, so a program that never hands a
// block on never has one. The thread keeps off the CPU that the first
// hand-over came from, when there is another to run on.

/// Waits until at most one block handed on before is still to be written
/// (the last one), then hands on this one and returns. Returns 0 when the block was handed on; 1 when no thread
/// could be had, and nothing was handed on (the caller writes the block
/// itself); -1 when an earlier block failed: the block is not written,
/// errno is that write's, and so is every later call's answer until
/// consoleEndBehind.
int consoleWriteBehind(const void* block, size_t count);

/// Waits until every block handed on is written and ends the writer thread.
/// Returns 0, or -1 when a block failed (errno that write's). The next
/// hand-over starts afresh.
int consoleEndBehind();
