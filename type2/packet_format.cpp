// Reading a packet in either format: which one a file is, told by its
// first bytes.
#include <cerrno>

#include "platform/file.h"
#include "type2/packet_read.h"

int64_t walkPacketOfFormat(PacketFormat format, void* context, const char* fileName, WalkResult* result,
                           const WalkSteps* type3Steps, const Type2WalkSteps* type2Steps) {
  *result = WalkResult{};
  const int16_t handle = openPacketInput(fileName);
  if (handle < 0) {
    setFailure(result, RC_OPEN_ERROR, errno);
    return 0;
  }
  int64_t count = 0;
  if (format == PACKET_FORMAT_TYPE2) {
    count = walkType2Packet(context, handle, fileName, result, type2Steps);
  } else if (format == PACKET_FORMAT_TYPE3 || !type2Steps) {
    count = walkOpenPacket(context, handle, fileName, result, type3Steps);
    // A file that is no type 3 packet from its first byte on may be a type
    // 2 one: the converter says so. The type 3 reading read one byte.
    long got = 0;
    uint8_t start[kType2RecognitionSize];
    const long at = result->code == RC_NOT_TYPE3 && !type2Steps ? fileTell(handle) : -1;
    if (at > 0 && peekPacketStart(handle, at - 1, start, sizeof start, &got) == RC_OK &&
        looksLikeType2Packet(start, static_cast<size_t>(got)))
      result->type2Input = true;
  } else {
    // Which format: the file's first bytes tell, from where it begins.
    uint8_t start[kType2RecognitionSize];
    long got = 0;
    const long at = fileTell(handle);
    const ResultCode peeked =
        at < 0 ? ResultCode{RC_SEEK_ERROR} : peekPacketStart(handle, at, start, sizeof start, &got);
    if (peeked != RC_OK) {
      setFailure(result, peeked, errno);
      result->offset = 0;
    } else if (looksLikeType2Packet(start, static_cast<size_t>(got))) {
      count = walkType2Packet(context, handle, fileName, result, type2Steps);
    } else {
      count = walkOpenPacket(context, handle, fileName, result, type3Steps);
    }
  }
  fileClose(handle);
  return count;
}
