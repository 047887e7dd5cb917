// The diagnostic line of a run that failed: which file, and what went wrong
// with it in words, on standard error (cli/diagnostic.h gives the form of
// the line), for example
//
//   pakdown: IN.3BT: bad chunk (length word 1) at offset 118, in message 3
//   pakdown: IN.3BT: cut short at offset 4096, in message 12
//   pakpeek: SAMPLE.3BT: No such file or directory
#pragma once

#include <cstddef>

#include "reader/packet.h"

/// Writes "<program>: <file>: <reason>" for the failure in `result`: its
/// code in words, the errno of the call that failed, and where in the input
/// it lies (the offset and the message, or the header). `file` is the file
/// the failure concerns; none for none.
void printFailure(const char* program, const char* file, const WalkResult& result);

/// Room for the reason of formatFailure.
constexpr size_t kFailureTextSize = 256;

/// The reason that printFailure gives, into `out` (`size` bytes, at least
/// 1). Returns `out`.
const char* formatFailure(const WalkResult& result, char* out, size_t size);

/// How an input is named in a diagnostic: "standard input" for "-".
const char* inputFileLabel(const char* name);
