#include "pakpeek/dump_output.h"
#include "pakpeek/recode.h"
#include "pakpeek/viewer.h"

namespace {

// The file name comes from the command line, not from the packet: when the
// dump recodes, it is read as UTF-8 where it is valid UTF-8, whatever the
// packet's set.
void putFileName(const char* fileName) {
  const Charset packetSet = swapDumpCharset(localNameCharset(fileName));
  putDumpField(fileName);
  swapDumpCharset(packetSet);
}

}  // namespace

int16_t dumpPacketHeader(void*, const char* fileName, const PacketHeader* header, WalkResult*) {
  useHeaderCharset(header);
  if (header->fromAddr.zone != 0) {
    putDumpText("\n\n ** Packet \"");
    putFileName(fileName);
    putDumpText("\":\nFrom: ");
    putDumpAddress(header->fromAddr);
    putDumpText("\n");
  } else {
    putDumpText(" ** Packet \"");
    putFileName(fileName);
    putDumpText("\":\nNo From; damaged packet\n");
  }

  if (header->area) {
    putDumpText("Area: ");
    putDumpField(header->area);
    putDumpText("\n");
  }

  if (header->toAddr.zone != 0) {
    putDumpText("To:  ");
    putDumpAddress(header->toAddr);
    putDumpText("\n");
  } else if (header->area) {
    putDumpText("To:   (Broadcast mail)\n");
  } else {
    putDumpText("No To, no Area; damaged packet\n");
  }

  if (header->product) {
    putDumpText("Product: ");
    putDumpField(header->product);
    putDumpText("\n");
  } else {
    putDumpText("No Product; damaged packet\n");
  }

  // The password is never printed in the clear: the line only says there is one.
  if (header->password) {
    putDumpText("Password: ");
    putDumpText(kMaskedPassword);
    putDumpText("\n");
  }

  dumpChunkList(header->chunks, "  (Msg Text -- error in header?)");
  return 0;
}
