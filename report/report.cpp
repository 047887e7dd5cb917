/*
 * Prints a run's outcome through buffered stdout; finishRun goes last, since it checks only output
 * already printed.
 */
#include "report/report.h"

#include <cstdio>

void reportResult(const WalkResult& result) {
  if (const char* text = resultText(result.code)) {
    std::printf("\nERROR: %s (errno = %d)\n", text, result.sysErrno);
  } else {
    std::printf("\nERROR: Unknown (#%d)\n", result.code);
  }
}

void ringHeaderBell(void*) { std::fputc(7, stdout); }

int finishRun(int status) {
  // Testing status last lets a failed run flush too, keeping its own code.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == RC_OK) status = RC_WRITE_ERROR;
  return status;
}
