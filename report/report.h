// How both programs end a run on the console (shared by pakpeek and
// pakdown; the reader library prints nothing).
//
// - The error line after a failed run: "\nERROR: <text> (errno = <n>)\n",
//   from the run's result record, with the errno of the call that failed.
// - The bell: one BEL on standard output for each header chunk kept
//   verbatim, as the header reader keeps it (the walk's keptHeaderChunk).
// - The run's status: console output that could not be written turns a
//   success into RC_WRITE_ERROR, told in one line on standard error.
#pragma once

#include "reader/packet.h"

/// Prints "\nERROR: <text> (errno = <sysErrno>)\n" for codes 0 to 8, and
/// "\nERROR: Unknown (#<code>)\n" for any other code, on standard output.
void reportResult(const WalkResult& result);

/// The walk's keptHeaderChunk for both programs: one BEL on standard
/// output. The context is not used.
void ringHeaderBell(void* context);

/// The exit status of a run that would end with `status`: standard output
/// is flushed, and when it could not be written (now or earlier in the run)
/// a status of RC_OK becomes RC_WRITE_ERROR.
int finishRun(int status);

/// How a program ends a run: finishRun of `status`, which becomes
/// RC_WRITE_ERROR also when `written` is false (output that the program
/// gathered did not reach standard output, or standard output was closed at
/// the start). When the output's failure changed the status, the line
/// "<program>: write error on standard output" goes to standard error.
int finishProgramRun(const char* program, int status, bool written = true);
