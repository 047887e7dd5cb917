// The converter's command line and run, and the checked output operations
// that its steps share.
#include "pakdown/converter.h"

#include <cerrno>
#include <cstdio>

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

  if (argc < 4) {
    std::fputs(kUsage, stdout);
    return finishRun(-1);
  }

  ConvertContext context = {};
  context.outputHandle = -1;
  context.outputName = argv[2];
  if (parseNetAddress(argv[3], &context.toAddress) != 0) {
    std::fputs("\nError in <to_address>\n", stdout);
    return finishRun(-1);
  }

  std::printf("\npakdown packet converter\n%s -=> %s\n", argv[1], argv[2]);

  // The converter writes no listed chunk but text.
  static const WalkSteps kSteps = {writeType2Header, writePackedMessage, appendSeenBy, true};
  ResultCode result = RC_OK;
  int32_t count = walkPacket(&context, argv[1], &result, &kSteps);
  // A header unfit for a type 2 packet is no failure of a call.
  int walkErrno = result == RC_BAD_HEADER ? 0 : errno;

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
