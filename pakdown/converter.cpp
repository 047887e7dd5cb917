// The converter's command line and run, and the checked output operations
// that its steps share.
#include "pakdown/converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "platform/file.h"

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
    "Options, before the arguments:\n"
    "  -t, --type=TYPE  the type 2 packet header: 2.2 (the default) or 2+\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n"
    "  --               end of the options\n\n";

enum : int16_t { OPT_HELP, OPT_VERSION, OPT_TYPE };

const OptionSpec kOptions[] = {
    {OPT_HELP, 'h', "help", false},
    {OPT_VERSION, 'V', "version", false},
    {OPT_TYPE, 't', "type", true},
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

// Console output that could not be written is a failure too: a run that
// would end with 0 ends with RC_WRITE_ERROR instead.
int finishRun(int status) {
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == RC_OK) status = RC_WRITE_ERROR;
  return status;
}

}  // namespace

ResultCode noteWriteFailure(ConvertContext* context) {
  if (context->writeResult == RC_OK) {
    context->writeResult = RC_WRITE_ERROR;
    context->writeErrno = errno;
  }
  return RC_WRITE_ERROR;
}

bool writeOutput(ConvertContext* context, const void* bytes, size_t count) {
  if (fileWrite(context->outputHandle, bytes, count) != static_cast<long>(count)) {
    noteWriteFailure(context);
    return false;
  }
  return true;
}

bool stepBackOutput(ConvertContext* context, long back) {
  long position = fileTell(context->outputHandle);
  if (position < 0 || (position != 0 && fileSeek(context->outputHandle, position - back) < 0)) {
    noteWriteFailure(context);
    return false;
  }
  return true;
}

int pakdownMain(int argc, char** argv) {
  // Each run judges only its own console output.
  std::clearerr(stdout);

  Type2Layout layout = TYPE2_LAYOUT_22;
  OptionScan scan;
  startOptionScan(&scan, argc, argv, kOptions, sizeof kOptions / sizeof kOptions[0]);
  const char* value = nullptr;
  for (int16_t id = nextOption(&scan, &value); id != OPTION_END; id = nextOption(&scan, &value)) {
    if (id == OPT_HELP) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return finishRun(0);
    }
    if (id == OPT_VERSION) {
      printVersion("pakdown");
      return finishRun(0);
    }
    if (id != OPT_TYPE || !parseLayout(value, &layout)) {
      std::fputs(kUsage, stdout);
      return finishRun(-1);
    }
  }

  // The positional arguments; any after the third are ignored.
  if (argc - scan.index < 3) {
    std::fputs(kUsage, stdout);
    return finishRun(-1);
  }
  char* const inputName = argv[scan.index];
  char* const outputName = argv[scan.index + 1];
  char* const addressText = argv[scan.index + 2];

  ConvertContext context = {};
  context.outputHandle = -1;
  context.outputName = outputName;
  context.headerLayout = layout;
  if (parseCommandLineAddress(addressText, &context.toAddress) != 0) {
    std::fputs("\nError in <to_address>\n", stdout);
    return finishRun(-1);
  }

  std::printf("\npakdown packet converter\n%s -=> %s\n", inputName, outputName);

  static const WalkSteps kSteps = {writeType2Header, writePackedMessage, appendSeenBy};
  ResultCode result = RC_OK;
  int32_t count = walkPacket(&context, inputName, &result, &kSteps);
  int walkErrno = errno;

  // A failed output operation is the first failure of the run, even when the
  // walk went on to meet another one (a SEEN-BY line fails after its message
  // was counted, and the walk stops only at the next message).
  if (context.writeResult != RC_OK) {
    result = context.writeResult;
    walkErrno = context.writeErrno;
  }
  // The close is the last write of the packet; it is made before the report
  // so that its failure can be reported.
  if (context.outputHandle != -1) {
    if (fileClose(context.outputHandle) != 0 && result == RC_OK) {
      result = RC_WRITE_ERROR;
      walkErrno = errno;
    }
    context.outputHandle = -1;
  }

  std::printf("\n\n ** Converted %ld msgs\n", static_cast<long>(count));
  if (result != RC_OK) {
    errno = walkErrno;
    reportResult(result);
  }
  return finishRun(result);
}
