// The header step: refuses an output name that must not be replaced, checks
// that the packet header is fit for a type 2 packet, creates the output and
// writes its header (type2/header.cpp) and the end mark at once.
#include <cerrno>
#include <cstdio>

#include "pakdown/converter.h"
#include "platform/file.h"
#include "platform/file_batch.h"
#include "platform/file_replace.h"
#include "type2/header.h"

namespace {

// Prints a line of the header step on the console; with -q nothing.
void printLine(const ConvertContext* context, const char* format, const char* argument) {
  if (!context->quiet) std::printf(format, argument);
}

// Whether an existing file is a type 3 packet rather than an old output: it
// begins with the version byte 3 and lacks the packet-type word 2 at offsets
// 18 and 19 that every type 2 packet holds. (A type 2 packet from node 3
// begins with the byte 3 too.) A file that cannot be read is not taken for
// a packet.
bool isType3Packet(const char* name) {
  uint8_t bytes[20] = {};
  const long got = fileReadStart(name, bytes, sizeof bytes);
  if (got < 1 || bytes[0] != 3) return false;
  return got < 20 || bytes[18] != 2 || bytes[19] != 0;
}

// Refuses the output name with RC_OPEN_ERROR and `sysErrno`, noting why.
int16_t refuseOutput(ConvertContext* context, StepFault fault, int sysErrno, WalkResult* result) {
  context->stepFault = fault;
  setFailure(result, RC_OPEN_ERROR, sysErrno);
  printLine(context, "\nOpen of %s failed.\n", context->outputName);
  return result->code;
}

}  // namespace

int16_t writeType2Header(void* contextPointer, const char* /*inputName*/, const PacketHeader* header,
                         WalkResult* result) {
  auto* context = static_cast<ConvertContext*>(contextPointer);

  // Nothing is touched under a name that must not be: the input itself
  // (under any name), a device, FIFO or directory, a symbolic link (the new
  // file would take the link's place, /dev/stdout's say), or a type 3
  // packet (a glob that matched two packets names an input as the
  // output). A new file of the batch form has no name yet, and replaces
  // none.
  if (!context->newOutputIn) {
    const int replaceable = fileCheckReplaceable(context->outputName);
    if (replaceable == -2) return refuseOutput(context, OUTPUT_IS_INPUT, errno, result);
    if (replaceable == -3) return refuseOutput(context, OUTPUT_TEMPORARY_IS_INPUT, errno, result);
    if (replaceable == -4) return refuseOutput(context, OUTPUT_IS_LINK, errno, result);
    if (replaceable != 0) return refuseOutput(context, OUTPUT_NOT_REGULAR, errno, result);
    if (isType3Packet(context->outputName)) return refuseOutput(context, OUTPUT_IS_PACKET, 0, result);
  }

  const Type2HeaderFault fault = type2HeaderFault(header);
  if (fault != TYPE2_HEADER_FIT) {
    // An old file of that name goes, as a new one would have replaced it,
    // but under the locks of a replacement: a file that another run is
    // writing or has just put in place is left. A failure (no such file)
    // is no error.
    if (!context->newOutputIn) fileRemoveReplaced(context->outputName);
    context->stepFault = fault == TYPE2_HEADER_NO_ORIGIN ? HEADER_NO_ORIGIN : HEADER_NO_DESTINATION;
    printLine(context, "%s", "\nGrunged type 3b packet header\n");
    // A header unfit for a type 2 packet is no failure of a call.
    setFailure(result, RC_BAD_HEADER, 0);
    return result->code;
  }

  // The packet is written under a temporary name and takes the output name
  // at the end of the run (finishOutput).
  context->outputHandle =
      context->newOutputIn ? fileOpenNew(context->newOutputIn) : fileOpenReplacement(context->outputName);
  if (context->outputHandle < 0) {
    const int sysErrno = errno;
    context->outputHandle = -1;
    if (!context->newOutputIn) context->refusal = fileReplacementRefusal();
    return refuseOutput(context, OUTPUT_NOT_OPENED, sysErrno, result);
  }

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
