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
// A packet without messages is the header and three zero bytes (61 bytes),
// which this step writes at once; the first message starts right behind the
// header, over those zero bytes.
//
// The type 2.2 packet header (FSC-0045); words are unsigned, low byte first,
// and every byte not named is 0:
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
// The destination is the header's toAddr for a netmail packet (no area), and
// the command line's <to_address> for an echomail packet (with an area).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pakdown/converter.h"
#include "platform/file.h"

namespace {

constexpr size_t kHeaderSize = 58;
constexpr size_t kEndMarkSize = 3;

void putWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Copies at most `size` characters of the text; the rest stays zero.
void putField(uint8_t* at, const char* text, size_t size) {
  if (text) std::memcpy(at, text, boundedLength(text, size));
}

// Prints a line without disturbing errno, which the final report shows.
void printKeepingErrno(const char* format, const char* argument) {
  int saved = errno;
  std::printf(format, argument);
  errno = saved;
}

}  // namespace

int16_t writeType2Header(void* contextPointer, const char* /*inputName*/, const PacketHeader* header,
                         ResultCode* result) {
  auto* context = static_cast<ConvertContext*>(contextPointer);
  *result = RC_OK;

  // Nothing is touched under a name that must not be: the input itself
  // (under any name), a device, FIFO or directory, or a link to one.
  if (fileCheckReplaceable(context->outputName) != 0) {
    *result = RC_OPEN_ERROR;
    printKeepingErrno("\nOpen of %s failed.\n", context->outputName);
    return *result;
  }

  const NetAddress& from = header->fromAddr;
  if (from.zone == 0 || (header->toAddr.zone == 0 && !header->area)) {
    // An old file of that name goes, as a new one would have replaced it;
    // a failure (no such file) is no error.
    fileRemove(context->outputName);
    printKeepingErrno("%s", "\nGrunged type 3b packet header\n");
    *result = RC_BAD_HEADER;
    return *result;
  }

  // The packet is written under a temporary name and takes the output name
  // at the end of the run (finishOutput).
  context->outputHandle = fileOpenReplacement(context->outputName);
  if (context->outputHandle < 0) {
    context->outputHandle = -1;
    *result = RC_OPEN_ERROR;
    printKeepingErrno("\nOpen of %s failed.\n", context->outputName);
    return *result;
  }

  const NetAddress& to = header->area ? context->toAddress : header->toAddr;
  uint8_t bytes[kHeaderSize + kEndMarkSize] = {};
  putWord(bytes + 0, from.node);
  putWord(bytes + 2, to.node);
  putWord(bytes + 4, from.point);
  putWord(bytes + 6, to.point);
  putWord(bytes + 16, 2);
  putWord(bytes + 18, 2);
  putWord(bytes + 20, from.net);
  putWord(bytes + 22, to.net);
  putField(bytes + 26, header->password, 8);
  putWord(bytes + 34, from.zone);
  putWord(bytes + 36, to.zone);
  putField(bytes + 38, from.domain, 8);
  putField(bytes + 46, to.domain, 8);

  if (!startOutput(context, bytes, sizeof bytes, kHeaderSize)) *result = RC_WRITE_ERROR;
  return *result;
}
