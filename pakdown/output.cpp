// The output file of a conversion: the header written at once, the messages
// gathered and written in large blocks, and the end of the run.
//
// The file takes its place only at the end, whole (output_target.h). Until
// then the table below keeps where each message ends that is not yet known
// to be whole in the file, so that after a write that failed or stopped
// short a replacement can be cut back to the last message that is, and
// that message be followed by the end mark. Those two
// bytes are then the file's already (a message ends no closer to the end of
// what was written), so ending the packet needs no room that a full disk
// would refuse.
#include <cerrno>

#include "pakdown/convert_context.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "reader/alloc.h"

namespace {

const uint8_t kEndMark[kEndMarkSize] = {};

// Takes the pending messages whose bytes and end mark room are in the file
// as whole.
void settle(PacketOutput& out) {
  size_t whole = 0;
  while (whole < out.pendingEnds && out.ends[whole] + static_cast<int64_t>(kEndMarkSize) <= out.fileLength) {
    ++whole;
  }
  if (whole == 0) return;
  out.safeEnd = out.ends[whole - 1];
  out.safeCount += static_cast<int64_t>(whole);
  out.pendingEnds -= whole;
  std::memmove(out.ends, out.ends + whole, out.pendingEnds * sizeof out.ends[0]);
}

// Writes `count` bytes at `offset`. Returns true when all of them are in the
// file; otherwise records the failure and leaves in `reached` where the
// bytes that were written end (as far as that can be told).
bool writeAt(ConvertContext* context, int64_t offset, const void* bytes, size_t count, int64_t* reached) {
  const int16_t handle = context->target->handle;
  *reached = offset;
  if (fileSeek(handle, static_cast<long>(offset)) < 0) {
    noteWriteFailure(context);
    return false;
  }
  if (fileWrite(handle, bytes, count) == static_cast<long>(count)) {
    *reached = offset + static_cast<int64_t>(count);
    return true;
  }
  noteWriteFailure(context);
  // A failed write leaves the position behind the bytes it did write.
  const long at = fileTell(handle);
  if (at > offset) *reached = at;
  return false;
}

}  // namespace

ResultCode noteWriteFailure(ConvertContext* context) {
  if (context->writeFailure.code == RC_OK) setFailure(&context->writeFailure, RC_WRITE_ERROR, errno);
  return RC_WRITE_ERROR;
}

bool openPacketOutput(PacketOutput* out) {
  *out = PacketOutput{};
  out->buffer = static_cast<uint8_t*>(packetAlloc(kOutputBufferSize));
  out->ends = static_cast<int64_t*>(packetAlloc(kMaxPendingEnds * sizeof out->ends[0]));
  if (out->buffer && out->ends) return true;
  closePacketOutput(out);
  return false;
}

void closePacketOutput(PacketOutput* out) {
  packetFree(out->buffer);
  packetFree(out->ends);
  out->buffer = nullptr;
  out->ends = nullptr;
}

bool startOutput(ConvertContext* context, const uint8_t* bytes, size_t count, size_t headerSize) {
  PacketOutput& out = context->output;
  int64_t reached = 0;
  if (!writeAt(context, 0, bytes, count, &reached)) return false;
  out.started = true;
  out.bufferStart = static_cast<int64_t>(headerSize);
  out.fileLength = static_cast<int64_t>(count);
  out.safeEnd = static_cast<int64_t>(headerSize);
  return true;
}

bool flushOutput(ConvertContext* context) {
  PacketOutput& out = context->output;
  if (context->writeFailure.code != RC_OK) {
    out.used = 0;
    return false;
  }
  if (out.used == 0) return true;
  int64_t reached = 0;
  const bool written = writeAt(context, out.bufferStart, out.buffer, out.used, &reached);
  if (reached > out.fileLength) out.fileLength = reached;
  out.bufferStart += static_cast<int64_t>(out.used);
  out.used = 0;
  settle(out);
  return written;
}

void putOutputSlowly(ConvertContext* context, const void* bytes, size_t count) {
  PacketOutput& out = context->output;
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (out.used == kOutputBufferSize && !flushOutput(context)) return;
    const size_t take = count < kOutputBufferSize - out.used ? count : kOutputBufferSize - out.used;
    std::memcpy(out.buffer + out.used, from, take);
    out.used += take;
    from += take;
    count -= take;
  }
}

void endOutputMessage(ConvertContext* context) {
  PacketOutput& out = context->output;
  if (out.pendingEnds == kMaxPendingEnds) flushOutput(context);
  if (context->writeFailure.code != RC_OK) return;
  out.ends[out.pendingEnds++] = out.bufferStart + static_cast<int64_t>(out.used);
}

namespace {

// Gathers the end mark behind the last message; a packet without messages
// keeps the header's.
void putEndMark(ConvertContext* context) {
  PacketOutput& out = context->output;
  if (context->writeFailure.code == RC_OK && out.pendingEnds + static_cast<size_t>(out.safeCount) > 0) {
    putOutput(context, kEndMark, sizeof kEndMark);
  }
}

}  // namespace

int64_t finishOutput(ConvertContext* context) {
  PacketOutput& out = context->output;
  if (!out.started) return -1;  // the header never reached the file
  putEndMark(context);
  if (!flushOutput(context)) {
    if (!outputKeepsPart(context->target)) return -1;
    // Cut back to the last whole message (or the header) and end the packet
    // behind it anew, as a run over those messages alone would have left it.
    const int64_t end = out.safeEnd + static_cast<int64_t>(kEndMarkSize);
    int64_t reached = 0;
    if (!writeAt(context, out.safeEnd, kEndMark, kEndMarkSize, &reached) ||
        fileTruncate(context->target->handle, static_cast<long>(end)) != 0) {
      noteWriteFailure(context);
      return -1;
    }
    out.pendingEnds = 0;
  }
  const int64_t count = out.safeCount + static_cast<int64_t>(out.pendingEnds);
  const int committed = commitOutput(context->target);
  if (committed != 0) noteWriteFailure(context);
  return committed < 0 ? -1 : count;
}
