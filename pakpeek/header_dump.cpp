#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/recode.h"
#include "pakpeek/viewer.h"

namespace {

// The file name comes from the command line, not from the packet: when the
// dump recodes, it is read as UTF-8 where it is valid UTF-8, whatever the
// packet's set.
void putFileName(DumpOutput& out, const char* fileName) {
  const Charset packetSet = swapDumpCharset(out.recoding, localNameCharset(fileName));
  putDumpField(out, fileName);
  swapDumpCharset(out.recoding, packetSet);
}

}  // namespace

int16_t dumpPacketHeader(void* context, const char* fileName, const PacketHeader* header, WalkResult*) {
  auto* viewer = static_cast<ViewerContext*>(context);
  DumpOutput& out = viewer->out;
  useHeaderCharset(&viewer->recoding, header);
  // What is missing, as --check and --json tell it too.
  const uint8_t damage = headerDamage(header);
  if (!(damage & DAMAGED_FROM)) {
    putDumpText(out, "\n\n ** Packet \"");
    putFileName(out, fileName);
    putDumpText(out, "\":\nFrom: ");
    putDumpAddress(out, header->fromAddr);
    putDumpText(out, "\n");
  } else {
    putDumpText(out, " ** Packet \"");
    putFileName(out, fileName);
    putDumpText(out, "\":\nNo From; damaged packet\n");
  }

  if (header->area) {
    putDumpText(out, "Area: ");
    putDumpField(out, header->area);
    putDumpText(out, "\n");
  }

  if (header->toAddr.zone != 0) {
    putDumpText(out, "To:  ");
    putDumpAddress(out, header->toAddr);
    putDumpText(out, "\n");
  } else if (!(damage & DAMAGED_TO)) {
    putDumpText(out, "To:   (Broadcast mail)\n");
  } else {
    putDumpText(out, "No To, no Area; damaged packet\n");
  }

  if (!(damage & DAMAGED_PRODUCT)) {
    putDumpText(out, "Product: ");
    putDumpField(out, header->product);
    putDumpText(out, "\n");
  } else {
    putDumpText(out, "No Product; damaged packet\n");
  }

  // The password is never printed in the clear: the line only says there is one.
  if (header->password) {
    putDumpText(out, "Password: ");
    putDumpText(out, kMaskedPassword);
    putDumpText(out, "\n");
  }

  dumpChunkList(out, header->chunks, "  (Msg Text -- error in header?)");
  return 0;
}
