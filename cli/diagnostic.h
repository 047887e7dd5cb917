// The one line on standard error that tells what went wrong, in the form of
// the coreutils:
//
//   <program>: <file>: <reason>
//   <program>: <reason>            (when no file is concerned)
//
// The program's name is the one it is known by ("pakdown"), never the path
// it was started by. A run writes at most one such line for each failure it
// reports, and none when it succeeds.
//
// A file name or argument comes from the command line, and may have come
// from a peer (a glob over an inbound folder): every byte that the terminal
// rule of terminal_text.h names, and every other control byte (a TAB, a line
// break), is written as "[XX]", so that the line stays one line and cannot
// steer a terminal. The reason text is the program's own.
#pragma once

#include <cstddef>

/// Writes "<program>: <file>: <reason>\n" (without "<file>: " when `file` is
/// none) to standard error in one write, after flushing standard output so
/// that the line follows what the run printed there. errno may change: a
/// caller takes what it needs of errno before, as a reason argument.
/// `reason` is a printf format; its %s arguments are written as they are,
/// so a name among them goes through quoteArgument first.
void printDiagnostic(const char* program, const char* file, const char* reason, ...)
    __attribute__((format(printf, 3, 4)));

/// Copies `text` into `out` (`size` bytes, at least 1) with every control
/// byte (TAB, CR and LF too), DEL and every other steering byte of
/// terminal_text.h written as "[XX]", cut between characters to fit and
/// NUL-terminated. Returns `out`.
const char* quoteArgument(const char* text, char* out, size_t size);

/// Room for an argument quoted by quoteArgument, enough for the longest
/// path with a few of its bytes escaped; a longer one is cut.
constexpr size_t kQuotedArgumentSize = 8192;
