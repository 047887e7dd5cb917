// --check: what the converter would make of a packet, without a dump.
//
// The packet is read as the converter reads it (only the text of a message
// is listed, so the memory it may take is the converter's), and judged by
// the converter's own header rule (type2HeaderFault). The lines:
//
//   warning: header: damaged field <name>
//   warning: message <n> (offset <o>): damaged field <name>
//   note: header: <what the converter drops or changes>
//   note: message <n> (offset <o>): <the same> (conversion.h)
//   error: header: Bad packet header (<reason>)
//   error: offset <o> (message <n>): <text>[ (errno = <e>)]
//   error: offset <o> (header): <text>[ (errno = <e>)]
//   error: <text>[ (errno = <e>)]       (a failure at no place of the input)
//
// The offset of a failure is where it lies in the input (see WalkResult);
// the message it fell in is numbered from 1 as the dump numbers them.
//
// A whole packet that converts unchanged gives no line at all; notes leave
// the status as it is.
#include "pakpeek/conversion.h"
#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/modes.h"
#include "type2/header.h"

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

// Where a finding lies: "message <n> (offset <o>)" or "header".
void putPlace(DumpOutput& out, const CheckRun& run, const MessageRecord* message) {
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
}

void reportDamage(DumpOutput& out, const CheckRun& run, uint8_t bits, const MessageRecord* message) {
  if (run.quiet) return;
  for (const DamageName& d : kDamageNames) {
    if (!(bits & d.bit)) continue;
    startLine(out, run, "warning: ");
    putPlace(out, run, message);
    putDumpText(out, ": damaged field ");
    putDumpText(out, d.name);
    putDumpText(out, "\n");
  }
}

void reportNotes(DumpOutput& out, const CheckRun& run, const ConversionNotes& notes, const MessageRecord* message) {
  if (run.quiet) return;
  for (size_t i = 0; i < notes.count; ++i) {
    startLine(out, run, "note: ");
    putPlace(out, run, message);
    putDumpText(out, ": ");
    putDumpText(out, notes.text[i]);
    putDumpText(out, "\n");
  }
}

int16_t checkHeader(void* context, const char*, const PacketHeader* header, WalkResult* result) {
  auto& run = *static_cast<CheckRun*>(context);
  DumpOutput& out = *run.out;
  reportDamage(out, run, headerDamage(header), nullptr);
  if (!run.quiet) {
    ConversionNotes notes;
    headerConversionNotes(header, &notes);
    reportNotes(out, run, notes, nullptr);
  }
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
  if (!run.quiet) {
    ConversionNotes notes;
    messageConversionNotes(header, message, &notes);
    reportNotes(out, run, notes, message);
  }
  return 0;
}

// The converter lists no chunk but text: neither does the check, which
// counts the others for its notes, and reads the fast way.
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
