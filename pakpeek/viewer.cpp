#include "pakpeek/viewer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"
#include "cli/options.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/escape_mode.h"
#include "pakpeek/modes.h"
#include "pakpeek/recode.h"
#include "pakpeek/type2_dump.h"
#include "platform/console.h"
#include "report/failure.h"
#include "report/report.h"

namespace {

// The bell for a kept header chunk. A dump escaped for a terminal lets no
// control byte of the packet through, and the bell is one the packet sets
// off: it rings once a packet there, not once for each of what may be a
// million chunks. Into a pipe or a file, once for each chunk as ever.
void ringViewerBell(void* context) {
  auto* viewer = static_cast<ViewerContext*>(context);
  if (viewer->out.escaping && viewer->bellRung) return;
  viewer->bellRung = true;
  ringHeaderBell(context);
}

}  // namespace

const WalkSteps kViewerSteps = {dumpPacketHeader, dumpMessage, nullptr, false, ringViewerBell};

bool startViewer(ViewerContext* viewer, const ViewerOptions& options) {
  viewer->messageNumber = 0;
  viewer->bellRung = false;
  // --list writes UTF-8 always, so that the rows of packets in several
  // sets make one stream that can be searched.
  const bool escapes = dumpEscapesFor(options.escape);
  const bool escaping = options.mode == VIEW_LIST
                            ? setListRecodeMode(&viewer->recoding, options.recode, options.charset, escapes)
                            : setDumpRecodeMode(&viewer->recoding, options.recode, options.charset, escapes);
  if (!openDumpOutput(&viewer->out, escaping, &viewer->recoding)) return false;
  if (options.mode == VIEW_CHECK) keepDumpOutputSmall(&viewer->out);
  return true;
}

bool endViewer(ViewerContext* viewer) {
  flushDumpOutput(viewer->out);
  const bool written = !dumpOutputFailed(viewer->out);
  closeDumpOutput(&viewer->out);
  return written;
}

namespace {

const char kUsage[] =
    "\n\npakpeek packet viewer\nDumps a type 3 binary packet or a type 2 packet\n\n"
    "Usage:  pakpeek [options] [<packet>...]\n\n"
    "<packet> is SAMPLE.3BT when none is given\n\n"
    "Options:\n"
    "  -c, --check      print no dump, only what is wrong with the packet, and\n"
    "                   end with the status pakdown would end with\n"
    "  -q, --quiet      with --check, print nothing\n"
    "  --json           print the packet as JSON Lines\n"
    "  --list           print one tab-separated line per message\n"
    "  -H, --with-filename\n"
    "                   begin each line of --check and --list with the\n"
    "                   packet's name (the default with several packets)\n"
    "  --no-filename    begin no line of --check and --list with a name\n"
    "  --format=FORMAT  read the packets as auto (a type 2 packet where the\n"
    "                   file is one, the default), 3 or 2\n"
    "  --redact=FILE    write a copy of the packet to FILE with the mail and\n"
    "                   the password masked and the structure kept\n"
    "  --escape=WHEN    show control bytes in texts as [XX]: auto (when the\n"
    "                   output is a terminal, the default), always or never\n"
    "  --recode=WHEN    write the text in the character set of the locale,\n"
    "                   every control and unknown character as [XX]: auto\n"
    "                   (when the output is a terminal, the default), always\n"
    "                   or never\n"
    "  --charset=NAME   the character set of text that declares none (CP437,\n"
    "                   CP866, LATIN-1, KOI8-R, UTF-8, ...)\n"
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
    "error, 6 not a packet, 7 bad chunk or packed message, 8 bad packet header\n"
    "(--check only), 255 usage error.\n\n";

enum : int16_t {
  OPT_ESCAPE,
  OPT_RECODE,
  OPT_CHARSET,
  OPT_CHECK,
  OPT_QUIET,
  OPT_JSON,
  OPT_LIST,
  OPT_REDACT,
  OPT_FORMAT,
  OPT_WITH_FILENAME,
  OPT_NO_FILENAME
};

// "auto", "always" or "never" as 0, 1 or 2 (the order of both modes); -1
// for anything else.
int parseWhen(const char* text) {
  if (std::strcmp(text, "auto") == 0) return 0;
  if (std::strcmp(text, "always") == 0) return 1;
  if (std::strcmp(text, "never") == 0) return 2;
  return -1;
}

// One option into the ViewerOptions that `context` points to. The modes
// exclude each other: a second one is noted, for the run to refuse once the
// options are read; a mode named twice is that mode.
bool takeOption(void* context, int16_t id, const char* value) {
  ViewerOptions* options = static_cast<ViewerOptions*>(context);
  if (id == OPT_QUIET) {
    options->quiet = true;
    return true;
  }
  if (id == OPT_CHECK || id == OPT_JSON || id == OPT_LIST || id == OPT_REDACT) {
    const ViewMode mode = id == OPT_CHECK  ? VIEW_CHECK
                          : id == OPT_JSON ? VIEW_JSON
                          : id == OPT_LIST ? VIEW_LIST
                                           : VIEW_REDACT;
    // The copy needs a name; the last one given counts.
    if (id == OPT_REDACT) {
      if (value[0] == '\0') return false;
      options->redactTo = value;
    }
    if (options->mode == VIEW_DUMP || options->mode == mode)
      options->mode = mode;
    else if (options->clash == VIEW_DUMP)
      options->clash = mode;
    return true;
  }
  if (id == OPT_WITH_FILENAME || id == OPT_NO_FILENAME) {
    options->withFileName = id == OPT_WITH_FILENAME ? 1 : 0;
    return true;
  }
  if (id == OPT_FORMAT) {
    if (std::strcmp(value, "auto") == 0)
      options->format = PACKET_FORMAT_AUTO;
    else if (std::strcmp(value, "3") == 0)
      options->format = PACKET_FORMAT_TYPE3;
    else if (std::strcmp(value, "2") == 0)
      options->format = PACKET_FORMAT_TYPE2;
    else
      return false;
    return true;
  }
  if (id == OPT_CHARSET) {
    options->charset = charsetByName(value);
    return options->charset != CHARSET_NONE;
  }
  const int when = parseWhen(value);
  if (when < 0) return false;
  if (id == OPT_ESCAPE) options->escape = static_cast<EscapeMode>(when);
  if (id == OPT_RECODE) options->recode = static_cast<RecodeMode>(when);
  return id == OPT_ESCAPE || id == OPT_RECODE;
}

const ProgramOptions kOptions = {"pakpeek",
                                 kUsage,
                                 kHelp,
                                 {{OPT_ESCAPE, 0, "escape", true, "escape mode", "auto, always or never"},
                                  {OPT_RECODE, 0, "recode", true, "recode mode", "auto, always or never"},
                                  {OPT_CHARSET, 0, "charset", true, "character set", "CP437, CP866, LATIN-1, ..."},
                                  {OPT_CHECK, 'c', "check", false},
                                  {OPT_QUIET, 'q', "quiet", false},
                                  {OPT_JSON, 0, "json", false},
                                  {OPT_LIST, 0, "list", false},
                                  {OPT_REDACT, 0, "redact", true, "copy", "a file name"},
                                  {OPT_FORMAT, 0, "format", true, "packet format", "auto, 3 or 2"},
                                  {OPT_WITH_FILENAME, 'H', "with-filename", false},
                                  {OPT_NO_FILENAME, 0, "no-filename", false}},
                                 takeOption};

// The dump of one packet, as a run on it alone prints it: the dumps, the
// count line and, after a failure, the error line and the diagnostic line.
// Returns the packet's status: the walk's result code, or RC_WRITE_ERROR
// when its dump did not reach standard output.
int viewPacket(const ViewerOptions& options, const char* fileName) {
  WalkResult result;
  int64_t count = 0;
  bool dumpWritten = true;
  ViewerContext viewer;
  if (startViewer(&viewer, options)) {
    count = walkPacketOfFormat(options.format, &viewer, fileName, &result, &kViewerSteps, &kViewerType2Steps);
    // The dumps gather their output; it goes out before the count line.
    dumpWritten = endViewer(&viewer);
  } else {
    // The output's blocks could not be had (the allocator's errno).
    setFailure(&result, RC_NO_MEMORY, ENOMEM);
  }

  std::printf("\n\n\n ** \"Processed\" %lld msgs\n", static_cast<long long>(count));
  if (result.code != RC_OK) {
    reportResult(result);
    printFailure(kOptions.program, inputFileLabel(fileName), result);
  }

  // A dump that did not reach its destination (a full disk, a closed pipe,
  // a standard output closed from the start) must not end as a success.
  return finishProgramRun(kOptions.program, result.code, dumpWritten && !consoleOutputWasClosed());
}

// --check, --json or --list over every packet named (SAMPLE.3BT when none
// is), into one output. With more than one, each line of --check and
// --list begins with the packet's name. A packet that fails is told on
// standard error, as a dump's is; the status is that of the first one that
// failed.
int runMode(const ViewerOptions& options, int packets, char** names) {
  ViewerContext viewer;
  if (!startViewer(&viewer, options)) {
    // The output's blocks could not be had, and no packet is read. The
    // JSON Lines still end each packet with its end object, so that a
    // script that reads them learns of the failure there too.
    if (options.mode == VIEW_JSON) {
      WalkResult failed;
      setFailure(&failed, RC_NO_MEMORY, ENOMEM);  // the allocator's errno
      for (int i = 0; i < (packets > 0 ? packets : 1); ++i)
        printJsonEndUnread(packets > 0 ? names[i] : "SAMPLE.3BT", failed);
    }
    printDiagnostic(kOptions.program, nullptr, "%s", std::strerror(ENOMEM));
    return finishRun(RC_NO_MEMORY);
  }
  DumpOutput& out = viewer.out;
  const bool several = options.withFileName < 0 ? packets > 1 : options.withFileName == 1;
  int status = RC_OK;
  for (int i = 0; i < (packets > 0 ? packets : 1); ++i) {
    const char* name = packets > 0 ? names[i] : "SAMPLE.3BT";
    const char* prefix = several ? name : nullptr;
    const PacketFormat format = options.format;
    const WalkResult result = options.mode == VIEW_CHECK  ? checkPacket(out, name, prefix, options.quiet, format)
                              : options.mode == VIEW_JSON ? jsonPacket(out, name, options.charset, format)
                                                          : listPacket(out, name, i == 0, prefix, format);
    if (result.code != RC_OK) printFailure(kOptions.program, inputFileLabel(name), result);
    if (status == RC_OK) status = result.code;
  }
  const bool written = endViewer(&viewer);
  // --check -q prints nothing, so it needs no standard output: a gate run
  // with it closed still judges the packet.
  const bool silent = options.mode == VIEW_CHECK && options.quiet;
  return finishProgramRun(kOptions.program, status, silent || (written && !consoleOutputWasClosed()));
}

}  // namespace

int pakpeekMain(int argc, char** argv) {
  // Each call is a run of its own, with its own context (numbering from 1,
  // its own output and its failures); a console error of an earlier run is
  // not charged to this one.
  std::clearerr(stdout);

  ViewerOptions options;
  const ProgramStart start = scanProgramOptions(argc, argv, &kOptions, &options);
  if (!start.run) {
    // The help or version text that could not be written is a failure too.
    return finishProgramRun(kOptions.program, start.status);
  }

  // The modes exclude each other: the first two named are named.
  if (options.clash != VIEW_DUMP) {
    static const char* const kModeNames[] = {"", "--check", "--json", "--list", "--redact"};
    printDiagnostic(kOptions.program, nullptr, "%s and %s cannot be combined; try '%s --help'",
                    kModeNames[options.mode], kModeNames[options.clash], kOptions.program);
    std::fputs(kUsage, stdout);
    return finishRun(-1);
  }
  // -q silences the findings of --check, and means nothing elsewhere.
  if (options.quiet && options.mode != VIEW_CHECK) {
    printDiagnostic(kOptions.program, nullptr, "-q goes with --check only; try '%s --help'", kOptions.program);
    std::fputs(kUsage, stdout);
    return finishRun(-1);
  }
  if (options.mode == VIEW_REDACT) {
    // One packet, SAMPLE.3BT when none is named, as for the dump.
    if (argc - start.positional > 1) {
      printDiagnostic(kOptions.program, nullptr, "--redact takes one packet; try '%s --help'", kOptions.program);
      std::fputs(kUsage, stdout);
      return finishRun(-1);
    }
    return redactPacket(start.positional < argc ? argv[start.positional] : "SAMPLE.3BT", options.redactTo,
                        options.format);
  }
  if (options.mode != VIEW_DUMP)
    return runMode(options, start.positional < argc ? argc - start.positional : 0, argv + start.positional);

  // Each packet named is dumped in turn, as if it were named alone;
  // SAMPLE.3BT when none is named. The status is that of the first packet
  // that failed. Once standard output cannot be written, nothing more is.
  const int packets = start.positional < argc ? argc - start.positional : 1;
  int status = RC_OK;
  for (int i = 0; i < packets; ++i) {
    const int packetStatus = viewPacket(options, start.positional < argc ? argv[start.positional + i] : "SAMPLE.3BT");
    if (status == RC_OK) status = packetStatus;
    if (packetStatus == RC_WRITE_ERROR) break;
  }
  return status;
}
