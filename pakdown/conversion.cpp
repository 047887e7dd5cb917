// One conversion (conversion.h).
#include "pakdown/conversion.h"

#include <cerrno>

#include "pakdown/convert_context.h"
#include "report/report.h"
#include "type2/packet_read.h"

namespace {

// The bell for a kept header chunk: once for each into a pipe or a file, as
// ever, but once a packet on a terminal, where a packet of many such chunks
// would otherwise ring it as often.
void ringConverterBell(void* context) {
  auto* converter = static_cast<ConvertContext*>(context);
  if (converter->onTerminal && converter->bellRung) return;
  converter->bellRung = true;
  ringHeaderBell(context);
}

// The converter writes no listed chunk but text. Quiet, the header's bell
// does not ring either.
const WalkSteps kSteps = {writeType2Header, writePackedMessage, appendSeenBy, true, ringConverterBell};
const WalkSteps kQuietSteps = {writeType2Header, writePackedMessage, appendSeenBy, true, nullptr};

}  // namespace

void convertPacket(const ConversionRequest* request, OutputTarget* target, ConversionOutcome* outcome) {
  ConvertContext context = {};
  context.target = target;
  context.toAddress = request->toAddress;
  context.headerLayout = request->layout;
  context.quiet = request->quiet;
  context.onTerminal = request->onTerminal;
  context.addChrs = request->addChrs;

  WalkResult result;
  int64_t count = 0;
  if (openPacketOutput(&context.output))
    count = walkPacketOfFormat(PACKET_FORMAT_AUTO, &context, request->input, &result,
                               request->quiet ? &kQuietSteps : &kSteps, nullptr);
  else
    setFailure(&result, RC_NO_MEMORY, ENOMEM);  // the allocator's errno

  if (result.code == RC_OK && target->handle == -1) {
    // No output was begun: there is nothing to put in place.
    setFailure(&result, RC_BAD_HEADER, 0);
  }
  if (target->handle != -1 && (result.code == RC_OK || outputKeepsPart(target))) {
    // After a failed write the output holds fewer messages than were
    // counted: those are the ones the count line reports. When no packet
    // could be completed, the output keeps what it held.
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
  // The close is the last operation on the packet; a file that was not put
  // in place goes with it. It is made before the report so that its
  // failure can be reported.
  if (closeOutput(target) != 0 && result.code == RC_OK) setFailure(&result, RC_WRITE_ERROR, errno);
  closePacketOutput(&context.output);

  *outcome = ConversionOutcome{};
  outcome->result = result;
  outcome->count = count;
  outcome->bytes = context.output.fileLength;
  outcome->outputFailed = context.writeFailure.code != RC_OK;
  outcome->headerFault = context.headerFault;
}
