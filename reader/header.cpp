#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/bytes.h"
#include "reader/packet.h"
#include "reader/record_reader.h"
#include "reader/text.h"

// The header's chunk list and texts live in its store (chunk_store.h).
PacketHeader* newPacketHeader() { return newStoredRecord<PacketHeader>(); }

PacketHeader* freePacketHeader(PacketHeader* header) {
  if (!header) return nullptr;
  // Its texts are in its store.
  freeStoredRecord(header);
  return nullptr;
}

namespace {

// An address chunk of the header: parsed into `address` while that has no
// zone; the parse's own verdict is not looked at. It takes no memory, so it
// is always true.
bool takeAddress(const Chunk& chunk, NetAddress* address) {
  const char* text = reinterpret_cast<const char*>(chunk.data);
  if (text && text[0] != '\0') parseNetAddressSpan(text, textEnd(text, static_cast<uint16_t>(chunk.length)), address);
  return true;
}

}  // namespace

PacketHeader* readPacketHeader(int16_t handle, WalkResult* result, KeptChunkHook kept) {
  return readHeaderRecord(handle, result, kept, nullptr);
}

PacketHeader* readHeaderRecord(int16_t handle, WalkResult* result, KeptChunkHook kept, RecordEnd* end) {
  *result = WalkResult{};
  // A packet cut short or of another kind is no failure of a call; a read
  // that fails is, and keeps its errno: a good packet met by a passing I/O
  // error must not be taken for something else.
  errno = 0;
  uint8_t version;
  const long versionRead = fileRead(handle, &version, 1);
  if (versionRead < 0) {
    record_reader::failAt(result, RC_READ_ERROR, errno, 0);
    return nullptr;
  }
  if (versionRead != 1 || version != 3) {
    record_reader::failAt(result, RC_NOT_TYPE3, errno, 0);
    return nullptr;
  }

  RecordChunk next;
  const Chunk& chunk = next.chunk;
  PacketHeader* header = nullptr;
  ChunkStore* store = nullptr;
  auto make = [&header]() -> ChunkStore* {
    header = newPacketHeader();
    return header ? storeOf(header) : nullptr;
  };
  for (;;) {
    const NextChunk got = nextRecordChunk(handle, store, &next, result, make);
    if (got == NextChunk::EndOfFile || got == NextChunk::Boundary) {
      noteRecordEnd(end, got, next);
      // The header outlives the read-ahead block: its data leaves it now.
      if (header && !storeSecure(store, handle)) {
        record_reader::failHere(handle, result, RC_NO_MEMORY, errno);
        return freePacketHeader(header);
      }
      return header;
    }
    if (got == NextChunk::Failed) return freePacketHeader(header);

    bool list = false;
    bool ok = true;
    switch (chunk.type) {
      case CT_FROM:
        ok = fillOrList(header->fromAddr.zone != 0, &list, [&] { return takeAddress(chunk, &header->fromAddr); });
        break;
      case CT_TO:
        ok = fillOrList(header->toAddr.zone != 0, &list, [&] { return takeAddress(chunk, &header->toAddr); });
        break;
      case CT_ATTRIBUTES:
        ok = fillAttributesOrList(&header->attributes, chunk, &list);
        break;
      case CT_PASSWORD:
        ok = fillTextOrList(store, &header->password, chunk, &list);
        break;
      case CT_PRODUCT:
        ok = fillTextOrList(store, &header->product, chunk, &list);
        break;
      case CT_AREA:
        ok = fillTextOrList(store, &header->area, chunk, &list);
        break;
      default:
        list = !isSkippedChunkType(chunk.type);
        break;
    }
    if (list) {
      ok = storeAppend(store, &header->chunks, chunk, next.inBlock, next.start);
      if (ok && kept.call) kept.call(kept.context);
    } else {
      dropRecordChunk(store, next);
    }
    if (!ok) {
      failOnChunk(handle, result, chunk);
      return freePacketHeader(header);
    }
  }
}
