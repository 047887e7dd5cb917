// The viewer's gathered console output (internal to pakpeek).
//
// The message and chunk dumps are many small pieces of text; they are
// gathered in a block and handed to standard output in large writes. A full
// block goes to a writer thread, which writes it while the next block is
// gathered; the rest goes out when pakpeekMain calls flushDumpOutput after
// the walk, which also waits for the writer and ends it. Nothing else may
// print to standard output while gathered output waits: the header dump
// prints its own lines before anything is gathered, and the count line and
// the error report come after the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

/// `count` bytes of text.
void putDumpBytes(const char* text, size_t count);

/// A NUL-terminated text, as "%s" prints it. Inline, so that the length of
/// a literal is known when compiling.
inline void putDumpText(const char* text) { putDumpBytes(text, std::strlen(text)); }

/// A signed decimal number, as "%d" and "%ld" print it ("%u" and "%lu" for
/// values that are not negative).
void putDumpNumber(long value);

/// An unsigned decimal number in at least `width` places, filled on the left
/// with `fill`: "%4u" is width 4 and a space, "%02hu" width 2 and '0'.
void putDumpPadded(unsigned long value, int width, char fill);

/// A 32-bit number as eight uppercase hexadecimal digits, as "%08lX".
void putDumpHex8(uint32_t value);

/// Hands the gathered output to standard output, after every block that the
/// writer thread still has; the thread is ended. After a failed write
/// nothing more is written, and errno is that write's.
void flushDumpOutput();

/// True when a write of the gathered output failed since resetDumpOutput.
/// Only the writes of full blocks count here: the last one goes through
/// stdout, whose own error flag reports it.
bool dumpOutputFailed();

/// Forgets a failed write, for a new run.
void resetDumpOutput();
