#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/packet.h"
#include "reader/record_reader.h"
#include "reader/text.h"

PacketHeader* newPacketHeader() {
  PacketHeader* header = static_cast<PacketHeader*>(packetAlloc(sizeof(PacketHeader)));
  if (header) std::memset(header, 0, sizeof *header);
  return header;
}

PacketHeader* freePacketHeader(PacketHeader* header) {
  if (!header) return nullptr;
  freeText(header->product);
  freeText(header->password);
  freeText(header->area);
  freeChunkList(header->chunks);
  packetFree(header);
  return nullptr;
}

namespace {

// An address chunk of the header: parsed into `address` while that has no
// zone; the parse's own verdict is not looked at. False when memory is short.
bool takeAddress(const Chunk& chunk, NetAddress* address) {
  char* text;
  if (!copyText(chunk.data, static_cast<uint16_t>(chunk.length), &text)) return false;
  if (text) {
    parseNetAddress(text, address);
    freeText(text);
  }
  return true;
}

}  // namespace

PacketHeader* readPacketHeader(int16_t handle, ResultCode* result) {
  *result = RC_OK;
  uint8_t version;
  if (fileRead(handle, &version, 1) != 1 || version != 3) {
    *result = RC_NOT_TYPE3;
    return nullptr;
  }

  Chunk chunk = {0, 0, nullptr};
  PacketHeader* header = nullptr;
  ChunkNode* last = nullptr;
  for (;;) {
    NextChunk next = nextRecordChunk(handle, &chunk, result);
    if (next == NextChunk::EndOfFile || next == NextChunk::Boundary) return header;
    if (next == NextChunk::Failed) return freePacketHeader(header);

    if (!header && !(header = newPacketHeader())) {
      chunk_path::releaseChunkData(&chunk);
      *result = RC_NO_MEMORY;
      return nullptr;
    }

    bool list = false;
    bool ok = true;
    const uint16_t length = static_cast<uint16_t>(chunk.length);
    switch (chunk.type) {
      case CT_FROM:
        if (header->fromAddr.zone != 0)
          list = true;
        else
          ok = takeAddress(chunk, &header->fromAddr);
        break;
      case CT_TO:
        if (header->toAddr.zone != 0)
          list = true;
        else
          ok = takeAddress(chunk, &header->toAddr);
        break;
      case CT_ATTRIBUTES:
        if (header->attributes != 0)
          list = true;
        else if (length >= 2)
          header->attributes = static_cast<uint16_t>(chunk.data[0] | (chunk.data[1] << 8));
        else if (length == 1)
          header->attributes = chunk.data[0];
        break;
      case CT_PASSWORD:
        if (header->password)
          list = true;
        else
          ok = copyText(chunk.data, length, &header->password);
        break;
      case CT_PRODUCT:
        if (header->product)
          list = true;
        else
          ok = copyText(chunk.data, length, &header->product);
        break;
      case CT_AREA:
        if (header->area)
          list = true;
        else
          ok = copyText(chunk.data, length, &header->area);
        break;
      default:
        list = !isSkippedChunkType(chunk.type);
        break;
    }
    if (list) {
      ok = appendChunk(&header->chunks, &last, &chunk);
      if (ok) std::fputc(7, stdout);
    }
    if (!ok) {
      chunk_path::releaseChunkData(&chunk);
      *result = RC_NO_MEMORY;
      return freePacketHeader(header);
    }
  }
}
