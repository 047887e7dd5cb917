#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/chunk_path.h"
#include "reader/packet.h"
#include "reader/record_reader.h"

int64_t walkPacket(void* context, const char* fileName, ResultCode* result, const WalkSteps* steps) {
  int64_t count = 0;
  *result = RC_OK;
  PacketHeader* header = nullptr;
  MessageRecord* message = nullptr;

  const int16_t handle = std::strcmp(fileName, "-") == 0 ? fileOpenStandardInput() : fileOpenRead(fileName);
  if (handle < 0) {
    *result = RC_OPEN_ERROR;
    return 0;
  }
  // What the packet makes the walk hold is bounded by the packet's size.
  const size_t outerLimit = allocLimit();
  budgetMemoryBy(handle);

  // The errno of the failure that ended the walk, for the report: that of
  // the failing call, or 0 when none failed.
  int failure = 0;
  header = readPacketHeader(handle, result);
  // A header section without a chunk is a header with every field absent:
  // the steps judge it as they judge any header, and the messages behind it
  // are walked as usual.
  if (*result == RC_OK && !header && !(header = newPacketHeader())) *result = RC_NO_MEMORY;
  if (*result != RC_OK) {
    failure = errno;
  } else {
    errno = 0;
    if (steps->headerStep(context, fileName, header, result) != 0) {
      failure = errno;
    } else {
      for (;;) {
        const int atEnd = fileEof(handle);
        if (atEnd < 0) *result = RC_READ_ERROR;  // a failed test is no end of the packet
        if (atEnd != 0) {
          failure = errno;
          break;
        }
        uint16_t type;
        *result = chunk_path::skipChunk(handle, &type);
        if (*result != RC_OK) {
          failure = errno;
          break;
        }
        if (type == CT_END) break;
        if (type != CT_MESSAGE) {
          *result = RC_BAD_CHUNK;
          failure = 0;
          break;
        }
        message = readMessageInPlace(handle, result, steps->textChunksOnly);
        if (*result != RC_OK) {  // RC_END_OF_INPUT, or a failure
          failure = errno;
          break;
        }
        if (message) {
          errno = 0;
          if (steps->messageStep(context, header, message, result) != 0) {
            failure = errno;
            break;
          }
          ++count;
          if (steps->afterMessageStep) steps->afterMessageStep(context, header, message);
          // Its data may lie in the read-ahead block, which the next read
          // may refill.
          message = freeMessageRecord(message);
        }
      }
    }
  }

  if (*result == RC_END_OF_INPUT) *result = RC_OK;
  freeMessageRecord(message);
  freePacketHeader(header);
  fileClose(handle);
  budgetMemoryBy(-1);
  allocSetLimit(outerLimit);
  if (*result != RC_OK) errno = failure;
  return count;
}
