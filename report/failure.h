// The diagnostic line of a run that failed: which file, and what went wrong
// with it in words, on standard error (cli/diagnostic.h gives the form of
// the line).
#pragma once

#include "reader/packet.h"

/// Writes "<program>: <file>: <reason>" for a failure with result code
/// `code` and the errno `errnoValue` of the call that failed (0 when none
/// did). `file` is the file the failure concerns; none for none.
void printFailure(const char* program, const char* file, ResultCode code, int errnoValue);

/// How an input is named in a diagnostic: "standard input" for "-".
const char* inputFileLabel(const char* name);
