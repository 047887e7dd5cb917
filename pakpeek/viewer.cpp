#include "pakpeek/viewer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/escape_mode.h"
#include "platform/console.h"
#include "report/report.h"

const WalkSteps kViewerSteps = {dumpPacketHeader, dumpMessage, nullptr, false, ringHeaderBell};

bool startViewer(ViewerContext* viewer, EscapeMode mode) {
  viewer->messageNumber = 0;
  return openDumpOutput(&viewer->out, dumpEscapesFor(mode));
}

bool endViewer(ViewerContext* viewer) {
  flushDumpOutput(viewer->out);
  const bool written = !dumpOutputFailed(viewer->out);
  closeDumpOutput(&viewer->out);
  return written;
}

namespace {

const char kUsage[] =
    "\n\npakpeek packet viewer\nDumps a type 3 binary packet\n\n"
    "Usage:  pakpeek [options] [<type3bpacket>]\n\n"
    "<type3bpacket> is SAMPLE.3BT when none is given\n\n"
    "Options:\n"
    "  --escape=WHEN    show control bytes in texts as [XX]: auto (when the\n"
    "                   output is a terminal, the default), always or never\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n"
    "  --               end of the options\n\n";

enum : int16_t { OPT_ESCAPE };

bool parseEscapeMode(const char* text, EscapeMode* mode) {
  if (std::strcmp(text, "auto") == 0) {
    *mode = ESCAPE_AUTO;
  } else if (std::strcmp(text, "always") == 0) {
    *mode = ESCAPE_ALWAYS;
  } else if (std::strcmp(text, "never") == 0) {
    *mode = ESCAPE_NEVER;
  } else {
    return false;
  }
  return true;
}

// --escape, into the EscapeMode that `mode` points to.
bool takeOption(void* mode, int16_t id, const char* value) {
  return id == OPT_ESCAPE && parseEscapeMode(value, static_cast<EscapeMode*>(mode));
}

const ProgramOptions kOptions = {"pakpeek", kUsage, nullptr, {{OPT_ESCAPE, 0, "escape", true}}, takeOption};

}  // namespace

int pakpeekMain(int argc, char** argv) {
  // Each call is a run of its own, with its own context (numbering from 1,
  // its own output and its failures); a console error of an earlier run is
  // not charged to this one.
  std::clearerr(stdout);

  EscapeMode escapeMode = ESCAPE_AUTO;
  const ProgramStart start = scanProgramOptions(argc, argv, &kOptions, &escapeMode);
  if (!start.run) return finishRun(start.status);

  // The first positional argument names the packet; any others are ignored.
  const char* fileName = start.positional < argc ? argv[start.positional] : "SAMPLE.3BT";
  WalkResult result;
  int64_t count = 0;
  bool dumpWritten = true;
  ViewerContext viewer;
  if (startViewer(&viewer, escapeMode)) {
    count = walkPacket(&viewer, fileName, &result, &kViewerSteps);
    // The dumps gather their output; it goes out before the count line.
    dumpWritten = endViewer(&viewer);
  } else {
    // The output's blocks could not be had (the allocator's errno).
    setFailure(&result, RC_NO_MEMORY, ENOMEM);
  }

  std::printf("\n\n\n ** \"Processed\" %lld msgs\n", static_cast<long long>(count));
  if (result.code != RC_OK) reportResult(result);

  // A dump that did not reach its destination (a full disk, a closed pipe,
  // a standard output closed from the start) must not end as a success.
  if ((!dumpWritten || consoleOutputWasClosed()) && result.code == RC_OK) result.code = RC_WRITE_ERROR;
  return finishRun(result.code);
}
