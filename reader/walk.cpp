#include "platform/file.h"
#include "reader/packet.h"

int64_t walkPacket(void* context, const char* fileName, ResultCode* result, const WalkSteps* steps) {
  int64_t count = 0;
  *result = RC_OK;
  PacketHeader* header = nullptr;
  MessageRecord* message = nullptr;
  Chunk chunk = {0, 0, nullptr};

  int16_t handle = fileOpenRead(fileName);
  if (handle < 0) {
    *result = RC_OPEN_ERROR;
    return 0;
  }

  header = readPacketHeader(handle, result);
  if (*result == RC_OK && header && steps->headerStep(context, fileName, header, result) == 0) {
    for (;;) {
      int atEnd = fileEof(handle);
      if (atEnd < 0) *result = RC_READ_ERROR;  // a failed test is no end of the packet
      if (atEnd != 0) break;
      releaseChunkData(&chunk);
      *result = readChunk(handle, &chunk);
      if (*result != RC_OK || chunk.type == CT_END) break;
      if (chunk.type != CT_MESSAGE) {
        *result = RC_BAD_CHUNK;
        break;
      }
      message = freeMessageRecord(message);
      message = readMessage(handle, result);
      if (*result != RC_OK) break;  // RC_END_OF_INPUT, or a failure
      if (message) {
        if (steps->messageStep(context, header, message, result) != 0) break;
        ++count;
        if (steps->afterMessageStep) steps->afterMessageStep(context, header, message);
      }
    }
  }

  if (*result == RC_END_OF_INPUT) *result = RC_OK;
  freeMessageRecord(message);
  freePacketHeader(header);
  releaseChunkData(&chunk);
  fileClose(handle);
  return count;
}
