// The converter's command line and run, and the checked output operations
// that its steps share.
#include "pakdown/converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"

namespace {

const char kUsage[] =
    "\n\npakdown packet converter\nConverts type 3 binary packets to type 2\n\n"
    "Usage:  pakdown <type3bpacket> <type2packet> <to_address>\n\n"
    "<to_address> format:  Domain#Zone:Net/Node.Point\n\n";

// Console output that could not be written is a failure too: a run that
// would end with 0 ends with RC_WRITE_ERROR instead.
int finishRun(int status) {
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == RC_OK) status = RC_WRITE_ERROR;
  return status;
}

// The options before the three arguments: -t/--type with 2.2 or 2+, and "--"
// to end them. Returns the index of the first argument, or 0 for an option
// that is not known.
int readOptions(int argc, char** argv, Type2Layout* layout) {
  int i = 1;
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    const char* arg = argv[i++];
    if (std::strcmp(arg, "--") == 0) break;
    const char* type = nullptr;
    if (std::strcmp(arg, "-t") == 0 || std::strcmp(arg, "--type") == 0) {
      if (i == argc) return 0;
      type = argv[i++];
    } else if (std::strncmp(arg, "--type=", 7) == 0) {
      type = arg + 7;
    } else {
      return 0;
    }
    if (std::strcmp(type, "2.2") == 0) {
      *layout = TYPE2_LAYOUT_22;
    } else if (std::strcmp(type, "2+") == 0) {
      *layout = TYPE2_LAYOUT_2PLUS;
    } else {
      return 0;
    }
  }
  return i;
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
  int first = readOptions(argc, argv, &layout);
  if (first == 0 || argc - first < 3) {
    std::fputs(kUsage, stdout);
    return finishRun(-1);
  }
  argv += first - 1;

  ConvertContext context = {};
  context.headerLayout = layout;
  context.outputHandle = -1;
  context.outputName = argv[2];
  if (parseNetAddress(argv[3], &context.toAddress) != 0) {
    std::fputs("\nError in <to_address>\n", stdout);
    return finishRun(-1);
  }

  std::printf("\npakdown packet converter\n%s -=> %s\n", argv[1], argv[2]);

  static const WalkSteps kSteps = {writeType2Header, writePackedMessage, appendSeenBy};
  ResultCode result = RC_OK;
  int32_t count = walkPacket(&context, argv[1], &result, &kSteps);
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
