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
// A packet without messages is the header and three zero bytes (61 bytes).
// Every step writes its bytes and three zero bytes, then steps back: this
// one by 3, so the first message starts right behind the header.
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

// The header is a fixed block: words and fields are stored at their places.
void storeWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Copies at most `size` characters of the text; the rest stays zero.
void storeField(uint8_t* at, const char* text, size_t size) {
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

  // An old file of that name goes even when the header then proves unfit;
  // a failure (no such file) is no error. Only a regular file or a link is
  // removed: a device, FIFO or directory of that name is left alone.
  fileRemove(context->outputName);

  const NetAddress& from = header->fromAddr;
  if (from.zone == 0 || (header->toAddr.zone == 0 && !header->area)) {
    printKeepingErrno("%s", "\nGrunged type 3b packet header\n");
    *result = RC_BAD_HEADER;
    return *result;
  }

  context->outputHandle = fileOpenWrite(context->outputName);
  if (context->outputHandle < 0) {
    context->outputHandle = -1;
    *result = RC_OPEN_ERROR;
    printKeepingErrno("\nOpen of %s failed.\n", context->outputName);
    return *result;
  }

  const NetAddress& to = header->area ? context->toAddress : header->toAddr;
  uint8_t bytes[kHeaderSize + kEndMarkSize] = {};
  storeWord(bytes + 0, from.node);
  storeWord(bytes + 2, to.node);
  storeWord(bytes + 4, from.point);
  storeWord(bytes + 6, to.point);
  storeWord(bytes + 16, 2);
  storeWord(bytes + 18, 2);
  storeWord(bytes + 20, from.net);
  storeWord(bytes + 22, to.net);
  storeField(bytes + 26, header->password, 8);
  storeWord(bytes + 34, from.zone);
  storeWord(bytes + 36, to.zone);
  storeField(bytes + 38, from.domain, 8);
  storeField(bytes + 46, to.domain, 8);

  if (!writeOutput(context, bytes, sizeof bytes) || !stepBackOutput(context, kEndMarkSize)) {
    *result = RC_WRITE_ERROR;
  }
  return *result;
}
