// The converter's command line and run.
#include "pakdown/converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "platform/file.h"
#include "report/report.h"

namespace {

// The usage text, as printed for a command line that names too few
// arguments or an unknown option.
const char kUsage[] =
    "\n\npakdown packet converter\nConverts type 3 binary packets to type 2\n\n"
    "Usage:  pakdown <type3bpacket> <type2packet> <to_address>\n\n"
    "<to_address> format:  Domain#Zone:Net/Node.Point\n\n";

// What --help adds after the usage text.
const char kHelp[] =
    "<to_address> may also be written  Zone:Net/Node.Point@Domain\n\n"
    "Many packets at once, each into a new packet in DIR:\n"
    "        pakdown [options] -d DIR -a <to_address> <type3bpacket>...\n\n"
    "Options, before the arguments:\n"
    "  -t, --type=TYPE       the type 2 packet header: 2.2 (the default) or 2+\n"
    "  -d, --output-dir=DIR  convert every packet named into a new packet in DIR\n"
    "  -a, --to=ADDRESS      with -d: the <to_address>\n"
    "  --remove-input        with -d: remove each packet once its new packet is\n"
    "                        on the disk, and rename one that is refused to its\n"
    "                        name and .bad\n"
    "  --no-sync             do not wait for the new packets to reach the disk\n"
    "  -q, --quiet           with -d: print nothing on standard output\n"
    "  -h, --help            show this text\n"
    "  -V, --version         show the version\n"
    "  --                    end of the options\n\n";

enum : int16_t { OPT_TYPE, OPT_OUTPUT_DIR, OPT_TO, OPT_REMOVE_INPUT, OPT_NO_SYNC, OPT_QUIET };

// What the options of a command line ask for.
struct CommandLine {
  Type2Layout layout;
  BatchRequest batch;  ///< the batch form's options; its folder is none without -d
};

bool parseLayout(const char* text, Type2Layout* layout) {
  if (std::strcmp(text, "2.2") == 0) {
    *layout = TYPE2_LAYOUT_22;
  } else if (std::strcmp(text, "2+") == 0) {
    *layout = TYPE2_LAYOUT_2PLUS;
  } else {
    return false;
  }
  return true;
}

// One option, into the CommandLine that `line` points to.
bool takeOption(void* line, int16_t id, const char* value) {
  auto* options = static_cast<CommandLine*>(line);
  switch (id) {
    case OPT_TYPE:
      return parseLayout(value, &options->layout);
    case OPT_OUTPUT_DIR:
      options->batch.directory = value;
      return *value != '\0';
    case OPT_TO:
      options->batch.addressText = value;
      return true;
    case OPT_REMOVE_INPUT:
      options->batch.removeInput = true;
      return true;
    case OPT_NO_SYNC:
      options->batch.noSync = true;
      return true;
    case OPT_QUIET:
      options->batch.quiet = true;
      return true;
    default:
      return false;
  }
}

const ProgramOptions kOptions = {"pakdown",
                                 kUsage,
                                 kHelp,
                                 {{OPT_TYPE, 't', "type", true},
                                  {OPT_OUTPUT_DIR, 'd', "output-dir", true},
                                  {OPT_TO, 'a', "to", true},
                                  {OPT_REMOVE_INPUT, 0, "remove-input", false},
                                  {OPT_NO_SYNC, 0, "no-sync", false},
                                  {OPT_QUIET, 'q', "quiet", false}},
                                 takeOption};

}  // namespace

int pakdownMain(int argc, char** argv) {
  // Each run judges only its own console output.
  std::clearerr(stdout);

  CommandLine line = {};
  line.layout = TYPE2_LAYOUT_22;
  const ProgramStart start = scanProgramOptions(argc, argv, &kOptions, &line);
  if (!start.run) return finishRun(start.status);
  const Type2Layout layout = line.layout;

  // The batch form: every positional argument is an input.
  if (line.batch.directory || line.batch.addressText || line.batch.removeInput) {
    if (!line.batch.directory || !line.batch.addressText || argc - start.positional < 1) {
      std::fputs(kUsage, stdout);
      return finishRun(-1);
    }
    line.batch.layout = layout;
    return finishRun(pakdownBatch(&line.batch, argc - start.positional, argv + start.positional));
  }

  // The positional arguments; any after the third are ignored.
  if (argc - start.positional < 3) {
    std::fputs(kUsage, stdout);
    return finishRun(-1);
  }
  char* const inputName = argv[start.positional];
  char* const outputName = argv[start.positional + 1];
  char* const addressText = argv[start.positional + 2];

  ConvertContext context = {};
  context.outputHandle = -1;
  context.outputName = outputName;
  context.headerLayout = layout;
  context.sync = !line.batch.noSync;
  if (parseCommandLineAddress(addressText, &context.toAddress) != 0) {
    std::fputs("\nError in <to_address>\n", stdout);
    return finishRun(-1);
  }

  std::printf("\npakdown packet converter\n%s -=> %s\n", inputName, outputName);

  // The converter writes no listed chunk but text.
  static const WalkSteps kSteps = {writeType2Header, writePackedMessage, appendSeenBy, true, ringHeaderBell};
  WalkResult result;
  int64_t count = 0;
  if (openPacketOutput(&context.output))
    count = walkPacket(&context, inputName, &result, &kSteps);
  else
    setFailure(&result, RC_NO_MEMORY, ENOMEM);  // the allocator's errno

  if (context.outputHandle != -1) {
    // After a failed write the output holds fewer messages than were
    // counted: those are the ones the count line reports. When no packet
    // could be completed, the output name keeps its old file.
    const int64_t inOutput = finishOutput(&context);
    if (context.writeFailure.code != RC_OK) count = inOutput > 0 ? inOutput : 0;
  }
  // A failed output operation is the first failure of the run, even when the
  // walk went on to meet another one (the gathered messages are written only
  // when the buffer is full, or at the end). It lies in no place of the
  // input; its message is the one the walk was at when a step met it (0
  // when the walk had ended).
  if (context.writeFailure.code != RC_OK) {
    setFailure(&result, context.writeFailure.code, context.writeFailure.sysErrno);
    result.offset = -1;
  }
  // The close is the last operation on the packet; it is made before the
  // report so that its failure can be reported.
  if (context.outputHandle != -1) {
    if (fileClose(context.outputHandle) != 0 && result.code == RC_OK) {
      setFailure(&result, RC_WRITE_ERROR, errno);
    }
    context.outputHandle = -1;
  }
  closePacketOutput(&context.output);

  std::printf("\n\n ** Converted %lld msgs\n", static_cast<long long>(count));
  if (result.code != RC_OK) reportResult(result);
  return finishRun(result.code);
}
