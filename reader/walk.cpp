#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/chunk_path.h"
#include "reader/packet.h"
#include "reader/record_reader.h"

int16_t openPacketInput(const char* fileName) {
  return std::strcmp(fileName, "-") == 0 ? fileOpenStandardInput() : fileOpenRead(fileName);
}

ResultCode peekPacketStart(int16_t handle, long start, uint8_t* bytes, size_t count, long* got) {
  *got = 0;
  errno = 0;
  if (fileTell(handle) != start && fileSeek(handle, start) != start) return RC_SEEK_ERROR;
  // A short read is no end of the input: what is missing is read again.
  while (static_cast<size_t>(*got) < count) {
    const long n = fileRead(handle, bytes + *got, count - static_cast<size_t>(*got));
    if (n < 0) return RC_READ_ERROR;
    if (n == 0) break;
    *got += n;
  }
  if (fileSeek(handle, start) != start) return RC_SEEK_ERROR;
  return RC_OK;
}

int64_t walkPacket(void* context, const char* fileName, WalkResult* result, const WalkSteps* steps) {
  *result = WalkResult{};
  const int16_t handle = openPacketInput(fileName);
  if (handle < 0) {
    setFailure(result, RC_OPEN_ERROR, errno);
    return 0;
  }
  const int64_t count = walkOpenPacket(context, handle, fileName, result, steps);
  fileClose(handle);
  return count;
}

int64_t walkOpenPacket(void* context, int16_t handle, const char* fileName, WalkResult* result,
                       const WalkSteps* steps) {
  int64_t count = 0;
  *result = WalkResult{};
  PacketHeader* header = nullptr;
  MessageRecord* message = nullptr;
  MessageRecord* spare = nullptr;  // a record done with, for the next message

  // What the packet makes the walk hold is bounded by the packet's size.
  MemoryBudget budget;
  chunk_path::beginInputBudget(&budget, handle);
  if (steps->readAhead) fileReadAhead(handle);

  // Each reader stops at the chunk that ends its record, a message start or
  // the end chunk, which it has read whole and checked, or at the end of
  // the file: the walk passes over a message start and reads the message
  // behind it.
  RecordEnd end;
  header = readHeaderRecord(handle, result, KeptChunkHook{steps->keptHeaderChunk, context}, &end);
  // A header section without a chunk is a header with every field absent:
  // the steps judge it as they judge any header, and the messages behind it
  // are walked as usual.
  if (result->code == RC_OK && !header && !(header = newPacketHeader()))
    record_reader::failHere(handle, result, RC_NO_MEMORY, errno);
  if (result->code == RC_OK && steps->headerStep(context, fileName, header, result) == 0) {
    while (end.atChunk && end.type == CT_MESSAGE) {
      // From the message start on, a failure falls in its message.
      result->message = count + 1;
      // Where the message starts, for the steps; a failed query only
      // leaves it unknown.
      const long messageAt = fileTell(handle);
      errno = 0;
      if (chunk_path::dropData(handle, 4) != RC_OK ||
          (end.length > 0 && chunk_path::dropData(handle, static_cast<size_t>(end.length)) != RC_OK)) {
        record_reader::failHere(handle, result, RC_READ_ERROR, errno);
        break;
      }
      chunk_path::noteInputRead(handle);
      message = readMessageInPlace(handle, result, steps->textChunksOnly || steps->textsPresentOnly,
                                   steps->textsPresentOnly, &spare, &end);
      if (result->code != RC_OK) break;  // RC_END_OF_INPUT, or a failure
      if (message) {
        message->offset = messageAt;
        if (steps->messageStep(context, header, message, result) != 0) break;
        ++count;
        if (steps->afterMessageStep) steps->afterMessageStep(context, header, message);
        // Its data may lie in the read-ahead block, which the next read
        // may refill: the record is emptied, and serves the next message.
        spare = recycleMessageRecord(message);
        message = nullptr;
      }
    }
  }

  if (result->code == RC_END_OF_INPUT) result->code = RC_OK;
  if (result->code == RC_NO_MEMORY) result->overBudget = budget.refused;
  if (result->code == RC_OK) *result = WalkResult{};
  freeMessageRecord(message);
  freeMessageRecord(spare);
  freePacketHeader(header);
  allocEndBudget(&budget);
  return count;
}
