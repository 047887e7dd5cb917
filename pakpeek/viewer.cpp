#include "pakpeek/viewer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/escape_mode.h"

namespace {

const WalkSteps kViewerSteps = {dumpPacketHeader, dumpMessage, nullptr};

const char kUsage[] =
    "\n\npakpeek packet viewer\nDumps a type 3 binary packet\n\n"
    "Usage:  pakpeek [options] [<type3bpacket>]\n\n"
    "<type3bpacket> is SAMPLE.3BT when none is given\n\n"
    "Options:\n"
    "  --escape=WHEN    show control bytes in texts as [XX]: auto (when the\n"
    "                   output is a terminal, the default), always or never\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n\n";

enum : int16_t { OPT_HELP, OPT_VERSION, OPT_ESCAPE };

const OptionSpec kOptions[] = {
    {OPT_HELP, 'h', "help", false},
    {OPT_VERSION, 'V', "version", false},
    {OPT_ESCAPE, 0, "escape", true},
};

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

// Console output that could not be written turns a success into
// RC_WRITE_ERROR.
int finishRun(int status) {
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == RC_OK) status = RC_WRITE_ERROR;
  return status;
}

}  // namespace

int pakpeekMain(int argc, char** argv) {
  // Each call is a run of its own: numbering starts again at 1, and a write
  // failure of an earlier run is not charged to this one.
  resetViewerState();
  resetDumpOutput();
  std::clearerr(stdout);

  EscapeMode escapeMode = ESCAPE_AUTO;
  OptionScan scan;
  startOptionScan(&scan, argc, argv, kOptions, sizeof kOptions / sizeof kOptions[0]);
  const char* value = nullptr;
  for (int16_t id = nextOption(&scan, &value); id != OPTION_END; id = nextOption(&scan, &value)) {
    if (id == OPT_HELP) {
      std::fputs(kUsage, stdout);
      return finishRun(0);
    }
    if (id == OPT_VERSION) {
      printVersion("pakpeek");
      return finishRun(0);
    }
    if (id != OPT_ESCAPE || !parseEscapeMode(value, &escapeMode)) {
      std::fputs(kUsage, stdout);
      return finishRun(-1);
    }
  }
  setDumpEscapeMode(escapeMode);

  // The first positional argument names the packet; any others are ignored.
  const char* fileName = scan.index < argc ? argv[scan.index] : "SAMPLE.3BT";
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
