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
//
// A type 2 packet is read whole, and its lines are those of
// type2_findings.h:
//
//   warning: header: <header finding>
//   warning: message <n> (offset <o>): <message finding>
//   warning: <n> bytes after the end of the packet at offset <m>
//   error: header: Bad packet header (no origin address)
//   error: offset <o> (message <n>): Bad packed message (type <t>)
#include "pakpeek/conversion.h"
#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/modes.h"
#include "pakpeek/recode.h"
#include "pakpeek/type2_findings.h"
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
    // The packet's name is no text of the packet: it is read as the local
    // system's names are.
    const Charset set = swapDumpCharset(out.recoding, localNameCharset(run.prefix));
    putDumpField(out, run.prefix);
    swapDumpCharset(out.recoding, set);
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
// The check does little with each byte: the input is read ahead meanwhile.
const WalkSteps kCheckSteps = {checkHeader, checkMessage, nullptr, true, nullptr, true, true};

// A type 2 packet: its findings as warnings, and a header unfit to read
// (no origin or no destination at all) as the error of status 8.
void startType2Line(DumpOutput& out, const CheckRun& run, const Type2Message* message) {
  startLine(out, run, "warning: ");
  if (!message) {
    putDumpText(out, "header: ");
    return;
  }
  putDumpText(out, "message ");
  putDumpNumber(out, static_cast<long>(run.messages));
  if (message->offset >= 0) {
    putDumpText(out, " (offset ");
    putDumpNumber(out, static_cast<long>(message->offset));
    putDumpText(out, ")");
  }
  putDumpText(out, ": ");
}

int16_t checkType2Header(void* context, const char*, const Type2Header* header, WalkResult* result) {
  auto& run = *static_cast<CheckRun*>(context);
  DumpOutput& out = *run.out;
  const uint8_t findings = run.quiet ? 0 : type2HeaderFindings(header);
  for (const Type2FindingName& f : kType2HeaderFindings) {
    if (!(findings & f.bit)) continue;
    startType2Line(out, run, nullptr);
    putType2HeaderFinding(out, static_cast<uint8_t>(f.bit), header);
    putDumpText(out, "\n");
  }
  const char* unfit = type2HeaderUnfit(header);
  if (!unfit) return 0;
  if (!run.quiet) {
    startLine(out, run, "error: header: ");
    putDumpText(out, resultText(RC_BAD_HEADER));
    putDumpText(out, " (");
    putDumpText(out, unfit);
    putDumpText(out, ")\n");
  }
  setFailure(result, RC_BAD_HEADER, 0);
  return RC_BAD_HEADER;
}

int16_t checkType2Message(void* context, const Type2Header* header, const Type2Message* message, WalkResult*) {
  auto& run = *static_cast<CheckRun*>(context);
  DumpOutput& out = *run.out;
  ++run.messages;
  if (run.quiet) return 0;
  Type2IntlZones intl;
  const uint16_t findings = type2MessageFindings(header, message, &intl);
  if (findings == 0) return 0;
  for (const Type2FindingName& f : kType2MessageFindings) {
    if (!(findings & f.bit)) continue;
    startType2Line(out, run, message);
    putType2MessageFinding(out, f.bit, header, message, intl);
    putDumpText(out, "\n");
  }
  return 0;
}

void checkType2End(void* context, const Type2Header*, const Type2End* end) {
  auto& run = *static_cast<CheckRun*>(context);
  if (run.quiet || end->trailingBytes == 0) return;
  startLine(*run.out, run, "warning: ");
  putType2Trailing(*run.out, end);
  putDumpText(*run.out, "\n");
}

// The findings look at a text's kludge lines at its start only: past its
// first 8 KB (its last whole line there), a text is read without a copy.
const Type2WalkSteps kCheckType2Steps = {checkType2Header, checkType2Message, checkType2End, 8192, true};

}  // namespace

WalkResult checkPacket(DumpOutput& out, const char* fileName, const char* prefix, bool quiet, PacketFormat format) {
  CheckRun run = {&out, prefix, quiet, 0};
  WalkResult result;
  walkPacketOfFormat(format, &run, fileName, &result, &kCheckSteps, &kCheckType2Steps);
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
    putDumpText(out, walkResultText(result));
    if (result.format == 2 && result.code == RC_BAD_CHUNK) {
      putDumpText(out, " (type ");
      putDumpNumber(out, result.chunkType);
      putDumpText(out, ")");
    }
    if (result.sysErrno != 0) {
      putDumpText(out, " (errno = ");
      putDumpNumber(out, result.sysErrno);
      putDumpText(out, ")");
    }
    putDumpText(out, "\n");
  }
  return result;
}
