#include "pakpeek/viewer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"
#include "cli/options.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/escape_mode.h"
#include "platform/console.h"
#include "report/failure.h"
#include "report/report.h"

namespace {

const WalkSteps kViewerSteps = {dumpPacketHeader, dumpMessage, nullptr, false, ringHeaderBell};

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

// What --help adds after the usage text.
const char kHelp[] =
    "Options may come before, between or after the packet names. Several\n"
    "packets are dumped one after another, each as if it were named alone;\n"
    "the exit status is that of the first one that failed. A packet that\n"
    "fails is told in one line on standard error. Exit status: 0 done,\n"
    "1 out of memory, 2 read error, 3 write error, 4 seek error, 5 open\n"
    "error, 6 not a type 3 binary packet, 7 bad chunk, 255 usage error.\n\n";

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

const ProgramOptions kOptions = {
    "pakpeek", kUsage, kHelp, {{OPT_ESCAPE, 0, "escape", true, "escape mode", "auto, always or never"}}, takeOption};

// The dump of one packet, as a run on it alone prints it: the dumps, the
// count line and, after a failure, the error line and the diagnostic line.
// Returns the walk's result.
ResultCode viewPacket(const char* fileName) {
  resetViewerState();
  WalkResult result;
  const int64_t count = walkPacket(nullptr, fileName, &result, &kViewerSteps);
  // The dumps gather their output; it goes out before the count line.
  flushDumpOutput();

  std::printf("\n\n\n ** \"Processed\" %lld msgs\n", static_cast<long long>(count));
  if (result.code != RC_OK) {
    reportResult(result);
    printFailure(kOptions.program, inputFileLabel(fileName), result);
  }
  return result.code;
}

// Whether console output failed: a dump or a line that did not reach its
// destination (a full disk, a closed pipe, a standard output closed from the
// start).
bool consoleFailed() {
  return dumpOutputFailed() || consoleOutputWasClosed() || std::fflush(stdout) != 0 || std::ferror(stdout);
}

}  // namespace

int pakpeekMain(int argc, char** argv) {
  // Each call is a run of its own: a write failure of an earlier run is not
  // charged to this one, and the packet's text is escaped when standard
  // output is a terminal, unless the command line says otherwise.
  resetDumpOutput();
  std::clearerr(stdout);

  EscapeMode escapeMode = ESCAPE_AUTO;
  const ProgramStart start = scanProgramOptions(argc, argv, &kOptions, &escapeMode);
  if (!start.run) {
    // The help or version text that could not be written is a failure too.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && start.status == 0) {
      printDiagnostic(kOptions.program, nullptr, "write error on standard output");
      return RC_WRITE_ERROR;
    }
    return start.status;
  }
  setDumpEscapeMode(escapeMode);

  // Each packet named is dumped in turn, numbered from 1 as if alone;
  // SAMPLE.3BT when none is named. The status is that of the first packet
  // that failed. Once the console cannot be written, nothing more is.
  const int packets = start.positional < argc ? argc - start.positional : 1;
  ResultCode status = RC_OK;
  for (int i = 0; i < packets; ++i) {
    ResultCode result = viewPacket(start.positional < argc ? argv[start.positional + i] : "SAMPLE.3BT");
    const bool failed = consoleFailed();
    if (failed && result == RC_OK) {
      result = RC_WRITE_ERROR;
      printDiagnostic(kOptions.program, nullptr, "write error on standard output");
    }
    if (status == RC_OK) status = result;
    if (failed) break;
  }
  return status;
}
