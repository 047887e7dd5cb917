#include <cstdio>

#include "pakpeek/viewer.h"

namespace {

void printAddress(const char* format, const NetAddress& a) {
  std::printf(format, a.domain, static_cast<unsigned>(a.zone), static_cast<unsigned>(a.net),
              static_cast<unsigned>(a.node), static_cast<unsigned>(a.point));
}

}  // namespace

int16_t dumpPacketHeader(void*, const char* fileName, const PacketHeader* header, ResultCode* result) {
  *result = RC_OK;
  if (header->fromAddr.zone != 0) {
    std::printf("\n\n ** Packet \"%s\":\n", fileName);
    printAddress("From: %s#%u:%u/%u.%u\n", header->fromAddr);
  } else {
    std::printf(" ** Packet \"%s\":\nNo From; damaged packet\n", fileName);
  }

  if (header->area) std::printf("Area: %s\n", header->area);

  if (header->toAddr.zone != 0)
    printAddress("To:  %s#%u:%u/%u.%u\n", header->toAddr);
  else if (header->area)
    std::fputs("To:   (Broadcast mail)\n", stdout);
  else
    std::fputs("No To, no Area; damaged packet\n", stdout);

  if (header->product)
    std::printf("Product: %s\n", header->product);
  else
    std::fputs("No Product; damaged packet\n", stdout);

  // The password is never printed in the clear: the line only says there is one.
  if (header->password) std::printf("Password: %s\n", kMaskedPassword);

  dumpChunkList(header->chunks, "  (Msg Text -- error in header?)");
  return 0;
}
