// The converter's command line and run.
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

  static const WalkSteps kSteps = {writeType2Header, writePackedMessage, appendSeenBy};
  ResultCode result = RC_OK;
  int64_t count = walkPacket(&context, argv[1], &result, &kSteps);
  int walkErrno = errno;

  if (context.outputHandle != -1) {
    // After a failed write the output holds fewer messages than were
    // counted: those are the ones the count line reports. When no packet
    // could be completed, the output name keeps its old file.
    const int64_t inOutput = finishOutput(&context);
    if (context.writeResult != RC_OK) count = inOutput > 0 ? inOutput : 0;
  }
  // A failed output operation is the first failure of the run, even when the
  // walk went on to meet another one (the gathered messages are written only
  // when the buffer is full, or at the end).
  if (context.writeResult != RC_OK) {
    result = context.writeResult;
    walkErrno = context.writeErrno;
  }
  // The close is the last operation on the packet; it is made before the
  // report so that its failure can be reported.
  if (context.outputHandle != -1) {
    if (fileClose(context.outputHandle) != 0 && result == RC_OK) {
      result = RC_WRITE_ERROR;
      walkErrno = errno;
    }
    context.outputHandle = -1;
  }

  std::printf("\n\n ** Converted %lld msgs\n", static_cast<long long>(count));
  if (result != RC_OK) {
    errno = walkErrno;
    reportResult(result);
  }
  return finishRun(result);
}
