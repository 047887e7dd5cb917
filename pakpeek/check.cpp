// --check: what the converter would make of a packet, without a dump.
//
// The packet is read as the converter reads it (only the text of a message
// is listed, so the memory it may take is the converter's), and judged by
// the converter's own header rule (type2HeaderFault). The lines:
//
//   warning: header: damaged field <name>
//   warning: message <n> (offset <o>): damaged field <name>
//   warning: header: field area cut at its first CR, LF or SOH
//   warning: message <n> (offset <o>): field <name> cut at its first CR, LF or SOH
//   error: header: Bad packet header (<reason>)
//   error: offset <o> (message <n>): <text>[ (errno = <e>)]
//   error: offset <o> (header): <text>[ (errno = <e>)]
//   error: <text>[ (errno = <e>)]       (a failure at no place of the input)
//
// A cut field is one that the converter cuts where a line would end or a
// kludge line begin (kludgeTextLength), so that its line stays one line:
// the area (the header's, or else the message's), the reply text and the
// domain of the sender's address (named "from domain"), which goes into
// the MSGID line.
//
// The offset of a failure is where it lies in the input (see WalkResult);
// the message it fell in is numbered from 1 as the dump numbers them.
//
// A whole packet gives no line at all.
#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/modes.h"
#include "type2/header.h"
#include "type2/packed_message.h"

namespace {

struct CheckRun {
  DumpOutput* out;
  const char* prefix;  ///< before every line; none for none
  bool quiet;
  int64_t messages;  ///< messages read so far
};

void startLine(DumpOutput& out, const CheckRun& run, const char* kind) {
  if (run.prefix) {
    putDumpField(out, run.prefix);
    putDumpText(out, ": ");
  }
  putDumpText(out, kind);
}

// "warning: message <n> (offset <o>): " or "warning: header: ".
void startWarning(DumpOutput& out, const CheckRun& run, const MessageRecord* message) {
  startLine(out, run, "warning: ");
  if (message) {
    putDumpText(out, "message ");
    putDumpNumber(out, static_cast<long>(run.messages));
    if (message->offset >= 0) {
      putDumpText(out, " (offset ");
      putDumpNumber(out, static_cast<long>(message->offset));
      putDumpText(out, ")");
    }
  } else {
    putDumpText(out, "header");
  }
  putDumpText(out, ": ");
}

void reportDamage(DumpOutput& out, const CheckRun& run, uint8_t bits, const MessageRecord* message) {
  if (run.quiet) return;
  for (const DamageName& d : kDamageNames) {
    if (!(bits & d.bit)) continue;
    startWarning(out, run, message);
    putDumpText(out, "damaged field ");
    putDumpText(out, d.name);
    putDumpText(out, "\n");
  }
}

void reportCut(DumpOutput& out, const CheckRun& run, bool cut, const char* name, const MessageRecord* message) {
  if (!cut || run.quiet) return;
  startWarning(out, run, message);
  putDumpText(out, "field ");
  putDumpText(out, name);
  putDumpText(out, " cut at its first CR, LF or SOH\n");
}

int16_t checkHeader(void* context, const char*, const PacketHeader* header, WalkResult* result) {
  auto& run = *static_cast<CheckRun*>(context);
  DumpOutput& out = *run.out;
  reportDamage(out, run, headerDamage(header), nullptr);
  reportCut(out, run, kludgeTextCut(header->area), "area", nullptr);
  const Type2HeaderFault fault = type2HeaderFault(header);
  if (fault == TYPE2_HEADER_FIT) return 0;
  if (!run.quiet) {
    startLine(out, run, "error: header: ");
    putDumpText(out, resultText(RC_BAD_HEADER));
    putDumpText(out,
                fault == TYPE2_HEADER_NO_ORIGIN ? " (no origin address)\n" : " (no destination address and no area)\n");
  }
  // A header unfit for a type 2 packet is no failure of a call.
  setFailure(result, RC_BAD_HEADER, 0);
  return RC_BAD_HEADER;
}

int16_t checkMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult*) {
  auto& run = *static_cast<CheckRun*>(context);
  DumpOutput& out = *run.out;
  ++run.messages;
  reportDamage(out, run, messageDamage(header, message), message);
  // The header's area is the one written, and was noted with the header.
  if (!header->area) reportCut(out, run, kludgeTextCut(message->area), "area", message);
  reportCut(out, run, kludgeTextCut(message->replyText), "reply", message);
  const NetAddress& from = message->fromAddr;
  reportCut(out, run, kludgeTextCut(from.domain, sizeof from.domain - 1), "from domain", message);
  return 0;
}

// The converter lists no chunk but text: neither does the check, which
// also asks only whether a message has its texts, not what they hold, but
// for those the converter writes into the message's lines.
const WalkSteps kCheckSteps = {checkHeader, checkMessage, nullptr, true, nullptr, true};

}  // namespace

WalkResult checkPacket(DumpOutput& out, const char* fileName, const char* prefix, bool quiet) {
  CheckRun run = {&out, prefix, quiet, 0};
  WalkResult result;
  walkPacket(&run, fileName, &result, &kCheckSteps);
  if (result.code != RC_OK && result.code != RC_BAD_HEADER && !quiet) {
    startLine(out, run, "error: ");
    if (result.offset >= 0) {
      putDumpText(out, "offset ");
      putDumpNumber(out, static_cast<long>(result.offset));
      if (result.message > 0) {
        putDumpText(out, " (message ");
        putDumpNumber(out, static_cast<long>(result.message));
        putDumpText(out, "): ");
      } else {
        putDumpText(out, " (header): ");
      }
    }
    putDumpText(out, resultText(result.code));
    if (result.sysErrno != 0) {
      putDumpText(out, " (errno = ");
      putDumpNumber(out, result.sysErrno);
      putDumpText(out, ")");
    }
    putDumpText(out, "\n");
  }
  return result;
}
