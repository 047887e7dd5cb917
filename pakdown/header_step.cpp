// The header step: refuses an output that must not be written, checks that
// the packet header is fit for a type 2 packet, creates the output and
// writes its header (type2/header.cpp) and the end mark at once.
#include <cstdio>

#include "cli/diagnostic.h"
#include "pakdown/convert_context.h"

namespace {

// Ends the run on an output that was refused, with RC_OPEN_ERROR and
// `sysErrno`.
int16_t outputRefused(const ConvertContext* context, int sysErrno, WalkResult* result) {
  setFailure(result, RC_OPEN_ERROR, sysErrno);
  if (!context->quiet) {
    char shown[kQuotedArgumentSize];
    const char* name = context->target->name;
    std::printf("\nOpen of %s failed.\n", context->onTerminal ? quoteArgument(name, shown, sizeof shown) : name);
  }
  return result->code;
}

}  // namespace

int16_t writeType2Header(void* contextPointer, const char* /*inputName*/, const PacketHeader* header,
                         WalkResult* result) {
  auto* context = static_cast<ConvertContext*>(contextPointer);
  OutputTarget* target = context->target;

  // Nothing is touched under a name that must not be.
  int sysErrno = 0;
  if (refuseOutput(target, &sysErrno) != OUTPUT_FIT) return outputRefused(context, sysErrno, result);

  const Type2HeaderFault fault = type2HeaderFault(header);
  if (fault != TYPE2_HEADER_FIT) {
    discardOutput(target);
    context->headerFault = fault;
    if (!context->quiet) std::fputs("\nGrunged type 3b packet header\n", stdout);
    // A header unfit for a type 2 packet is no failure of a call.
    setFailure(result, RC_BAD_HEADER, 0);
    return result->code;
  }

  if (!openOutput(target, &sysErrno)) return outputRefused(context, sysErrno, result);

  const NetAddress& to = header->area ? context->toAddress : header->toAddr;
  uint8_t bytes[kType2HeaderSize + kEndMarkSize] = {};
  if (context->headerLayout == TYPE2_LAYOUT_2PLUS) {
    PacketDate created;
    packetCreationDate(&created);
    formatType2PlusHeader(header, &to, &created, bytes);
  } else {
    formatType22Header(header, &to, bytes);
  }

  if (!startOutput(context, bytes, sizeof bytes, kType2HeaderSize)) *result = context->writeFailure;
  return result->code;
}
