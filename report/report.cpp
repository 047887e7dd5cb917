/*
 * Prints a run's error line and bell, and settles its exit status; finishProgramRun compares the
 * status before and after finishRun to decide whether to report lost output.
 */
#include "report/report.h"

#include <cstdio>

#include "cli/diagnostic.h"

void reportResult(const WalkResult& result) {
  if (const char* text = resultText(result.code)) {
    std::printf("\nERROR: %s (errno = %d)\n", text, result.sysErrno);
  } else {
    std::printf("\nERROR: Unknown (#%d)\n", result.code);
  }
}

void ringHeaderBell(void*) { std::fputc(7, stdout); }

int finishRun(int status) {
  // ferror also catches an earlier failed write, which a later successful flush would hide.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == RC_OK) status = RC_WRITE_ERROR;
  return status;
}

int finishProgramRun(const char* program, int status, bool written) {
  const int ended = finishRun(!written && status == RC_OK ? RC_WRITE_ERROR : status);
  if (ended != status) printDiagnostic(program, nullptr, "write error on standard output");
  return ended;
}
