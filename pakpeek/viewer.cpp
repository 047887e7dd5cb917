#include "pakpeek/viewer.h"

#include <cerrno>
#include <cstdio>

#include "pakpeek/dump_output.h"
#include "pakpeek/escape_mode.h"

namespace {

const WalkSteps kViewerSteps = {dumpPacketHeader, dumpMessage, nullptr};

}  // namespace

int pakpeekMain(int argc, char** argv) {
  // Each call is a run of its own: numbering starts again at 1, a write
  // failure of an earlier run is not charged to this one, and the packet's
  // text is escaped when standard output is a terminal, unless the command
  // line says otherwise.
  resetViewerState();
  resetDumpOutput();
  setDumpEscapeMode(ESCAPE_AUTO);
  std::clearerr(stdout);

  const char* fileName = argc > 1 ? argv[1] : "SAMPLE.3BT";
  ResultCode result = RC_OK;
  const int32_t count = walkPacket(nullptr, fileName, &result, &kViewerSteps);
  // The error line shows the errno of the failure, not that of a later write.
  const int walkErrno = errno;
  // The dumps gather their output; it goes out before the count line.
  flushDumpOutput();

  std::printf("\n\n\n ** \"Processed\" %ld msgs\n", static_cast<long>(count));
  if (result != RC_OK) {
    errno = walkErrno;
    reportResult(result);
  }

  // A dump that did not reach its destination (a full disk, a closed pipe)
  // must not end as a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || dumpOutputFailed()) {
    if (result == RC_OK) result = RC_WRITE_ERROR;
  }
  return result;
}
