// The header step: creates the type 2 packet and writes its header.
//
// The type 2 packet file:
//
//   the packet header, 58 bytes (below)
//   one packed message per converted message (packed_message.cpp), each
//     ending with the NUL of its text; echomail carries its SEEN-BY line
//     just before that NUL (seen_by.cpp)
//   the end mark: one 16-bit word 0
//
// A packet without messages is the header and the end mark (60 bytes),
// which this step writes at once; the first message starts right behind the
// header, over the end mark.
//
// Two header layouts; words are unsigned, low byte first, and every byte not
// named is 0. The type 2.2 header (FSC-0045), the default:
//
//   offset  size  field                 value
//   0       2     origin node           fromAddr.node
//   2       2     destination node      destination .node
//   4       2     origin point          fromAddr.point
//   6       2     destination point     destination .point
//   8       8     reserved              0
//   16      2     sub-version           2
//   18      2     packet version        2
//   20      2     origin net            fromAddr.net
//   22      2     destination net       destination .net
//   24      1     product code          0
//   25      1     product revision      0
//   26      8     password              first 8 characters, zero-filled
//                                       (no terminator at 8 or more)
//   34      2     origin zone           fromAddr.zone
//   36      2     destination zone      destination .zone
//   38      8     origin domain         fromAddr.domain, zero-filled
//   46      8     destination domain    destination .domain, zero-filled
//   54      4     product data          0
//
// The type 2+ header (FSC-0039), which readers of FSC-0048 and of type 2
// only also read; the date is when the packet is made:
//
//   offset  size  field                 value
//   0       2     origin node           fromAddr.node
//   2       2     destination node      destination .node
//   4       2     year                  four digits
//   6       2     month                 0 to 11
//   8       2     day                   1 to 31
//   10      6     hour, minute, second
//   16      2     baud                  0
//   18      2     packet version        2
//   20      2     origin net            fromAddr.net
//   22      2     destination net       destination .net
//   24      2     product code, rev.    0
//   26      8     password              as in 2.2
//   34      2     origin zone           fromAddr.zone (FSC-0039 readers)
//   36      2     destination zone      destination .zone
//   38      2     auxiliary net         fromAddr.net for a point, else 0
//                                       (where FSC-0048 readers take a
//                                       point's net)
//   40      2     capability copy       0x0100, byte-swapped
//   42      2     product code, rev.    0
//   44      2     capability word       0x0001: type 2+
//   46      2     origin zone           fromAddr.zone
//   48      2     destination zone      destination .zone
//   50      2     origin point          fromAddr.point
//   52      2     destination point     destination .point
//   54      4     product data          0
//
// The destination is the header's toAddr for a netmail packet (no area), and
// the command line's <to_address> for an echomail packet (with an area).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pakdown/converter.h"
#include "platform/file_batch.h"
#include "platform/file_replace.h"

namespace {

// The header is a fixed block: words and fields are stored at their places.
void storeWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Copies at most `size` characters of the text; the rest stays zero.
void storeField(uint8_t* at, const char* text, size_t size) {
  if (text) std::memcpy(at, text, boundedLength(text, size));
}

// SOURCE_DATE_EPOCH as seconds since 1970, when it is a plain decimal number
// of a moment no later than the year 9999.
bool sourceDateEpoch(long long* seconds) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || *text == '\0') return false;
  constexpr long long kLast = 253402300799LL;  // 9999-12-31 23:59:59 UTC
  long long value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
    if (value > kLast) return false;
  }
  *seconds = value;
  return true;
}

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

void formatType22Header(const PacketHeader* header, const NetAddress* to, uint8_t* bytes) {
  const NetAddress& from = header->fromAddr;
  std::memset(bytes, 0, kType2HeaderSize);
  storeWord(bytes + 0, from.node);
  storeWord(bytes + 2, to->node);
  storeWord(bytes + 4, from.point);
  storeWord(bytes + 6, to->point);
  storeWord(bytes + 16, 2);
  storeWord(bytes + 18, 2);
  storeWord(bytes + 20, from.net);
  storeWord(bytes + 22, to->net);
  storeField(bytes + 26, header->password, 8);
  storeWord(bytes + 34, from.zone);
  storeWord(bytes + 36, to->zone);
  storeField(bytes + 38, from.domain, 8);
  storeField(bytes + 46, to->domain, 8);
}

void formatType2PlusHeader(const PacketHeader* header, const NetAddress* to, const PacketDate* created,
                           uint8_t* bytes) {
  const NetAddress& from = header->fromAddr;
  std::memset(bytes, 0, kType2HeaderSize);
  storeWord(bytes + 0, from.node);
  storeWord(bytes + 2, to->node);
  storeWord(bytes + 4, created->year);
  storeWord(bytes + 6, static_cast<uint16_t>(created->month - 1));
  storeWord(bytes + 8, created->day);
  storeWord(bytes + 10, created->hour);
  storeWord(bytes + 12, created->minute);
  storeWord(bytes + 14, created->second);
  storeWord(bytes + 18, 2);
  storeWord(bytes + 20, from.net);
  storeWord(bytes + 22, to->net);
  storeField(bytes + 26, header->password, 8);
  storeWord(bytes + 34, from.zone);
  storeWord(bytes + 36, to->zone);
  storeWord(bytes + 38, from.point != 0 ? from.net : 0);
  storeWord(bytes + 40, 0x0100);
  storeWord(bytes + 44, 0x0001);
  storeWord(bytes + 46, from.zone);
  storeWord(bytes + 48, to->zone);
  storeWord(bytes + 50, from.point);
  storeWord(bytes + 52, to->point);
}

void packetCreationDate(PacketDate* date) {
  *date = {};
  date->timeZone = kNoTimeZone;
  long long seconds = 0;
  const std::tm* parts = nullptr;
  std::time_t instant;
  if (sourceDateEpoch(&seconds)) {
    instant = static_cast<std::time_t>(seconds);
    parts = std::gmtime(&instant);
  } else {
    instant = std::time(nullptr);
    parts = std::localtime(&instant);
  }
  if (!parts) return;
  date->year = static_cast<uint16_t>(parts->tm_year + 1900);
  date->month = static_cast<uint8_t>(parts->tm_mon + 1);
  date->day = static_cast<uint8_t>(parts->tm_mday);
  date->hour = static_cast<uint8_t>(parts->tm_hour);
  date->minute = static_cast<uint8_t>(parts->tm_min);
  // A leap second shows as the last second of its minute.
  date->second = static_cast<uint8_t>(parts->tm_sec > 59 ? 59 : parts->tm_sec);
}

int16_t writeType2Header(void* contextPointer, const char* /*inputName*/, const PacketHeader* header,
                         WalkResult* result) {
  auto* context = static_cast<ConvertContext*>(contextPointer);

  // Nothing is touched under a name that must not be: the input itself
  // (under any name), a device, FIFO or directory, or a link to one, or a
  // type 3 packet (a glob that matched two packets names an input as the
  // output). A new file of the batch form has no name yet, and replaces
  // none.
  if (!context->newOutputIn) {
    const int replaceable = fileCheckReplaceable(context->outputName);
    if (replaceable == -2) return refuseOutput(context, OUTPUT_IS_INPUT, errno, result);
    if (replaceable == -3) return refuseOutput(context, OUTPUT_TEMPORARY_IS_INPUT, errno, result);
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
