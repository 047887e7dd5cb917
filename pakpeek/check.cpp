// --check: what the converter would make of a packet, without a dump.
//
// The packet is read as the converter reads it (only the text of a message
// is listed, so the memory it may take is the converter's), and judged by
// the converter's own header rule (type2HeaderFault). The lines:
//
//   warning: header: damaged field <name>
//   warning: message <n> (offset <o>): damaged field <name>
//   error: header: Bad packet header (<reason>)
//   error: offset <o> (message <n>): <text>[ (errno = <e>)]
//   error: offset <o> (header): <text>[ (errno = <e>)]
//   error: <text>[ (errno = <e>)]       (a failure at no place of the input)
//
// The offset of a failure is where it lies in the input (see WalkResult);
// the message it fell in is numbered from 1 as the dump numbers them.
//
// A whole packet gives no line at all.
#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/modes.h"

namespace {

struct CheckRun {
  const char* prefix;  ///< before every line; none for none
  bool quiet;
  int64_t messages;  ///< messages read so far
};

void startLine(const CheckRun& run, const char* kind) {
  if (run.prefix) {
    putDumpField(run.prefix);
    putDumpText(": ");
  }
  putDumpText(kind);
}

void reportDamage(const CheckRun& run, uint8_t bits, const MessageRecord* message) {
  if (run.quiet) return;
  for (const DamageName& d : kDamageNames) {
    if (!(bits & d.bit)) continue;
    startLine(run, "warning: ");
    if (message) {
      putDumpText("message ");
      putDumpNumber(static_cast<long>(run.messages));
      if (message->offset >= 0) {
        putDumpText(" (offset ");
        putDumpNumber(static_cast<long>(message->offset));
        putDumpText(")");
      }
    } else {
      putDumpText("header");
    }
    putDumpText(": damaged field ");
    putDumpText(d.name);
    putDumpText("\n");
  }
}

int16_t checkHeader(void* context, const char*, const PacketHeader* header, WalkResult* result) {
  auto& run = *static_cast<CheckRun*>(context);
  reportDamage(run, headerDamage(header), nullptr);
  const Type2HeaderFault fault = type2HeaderFault(header);
  if (fault == TYPE2_HEADER_FIT) return 0;
  if (!run.quiet) {
    startLine(run, "error: header: ");
    putDumpText(resultText(RC_BAD_HEADER));
    putDumpText(fault == TYPE2_HEADER_NO_ORIGIN ? " (no origin address)\n" : " (no destination address and no area)\n");
  }
  // A header unfit for a type 2 packet is no failure of a call.
  setFailure(result, RC_BAD_HEADER, 0);
  return RC_BAD_HEADER;
}

int16_t checkMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult*) {
  auto& run = *static_cast<CheckRun*>(context);
  ++run.messages;
  reportDamage(run, messageDamage(header, message), message);
  return 0;
}

// The converter lists no chunk but text: neither does the check.
const WalkSteps kCheckSteps = {checkHeader, checkMessage, nullptr, true};

}  // namespace

ResultCode checkPacket(const char* fileName, const char* prefix, bool quiet) {
  CheckRun run = {prefix, quiet, 0};
  WalkResult result;
  walkPacket(&run, fileName, &result, &kCheckSteps);
  if (result.code != RC_OK && result.code != RC_BAD_HEADER && !quiet) {
    startLine(run, "error: ");
    if (result.offset >= 0) {
      putDumpText("offset ");
      putDumpNumber(static_cast<long>(result.offset));
      if (result.message > 0) {
        putDumpText(" (message ");
        putDumpNumber(static_cast<long>(result.message));
        putDumpText("): ");
      } else {
        putDumpText(" (header): ");
      }
    }
    putDumpText(resultText(result.code));
    if (result.sysErrno != 0) {
      putDumpText(" (errno = ");
      putDumpNumber(result.sysErrno);
      putDumpText(")");
    }
    putDumpText("\n");
  }
  return result.code;
}
