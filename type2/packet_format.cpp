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
  bool type2 = format == PACKET_FORMAT_TYPE2;
  if (format == PACKET_FORMAT_AUTO) {
    // Which format: the file's first bytes tell, from where it begins.
    uint8_t start[kType2RecognitionSize];
    long got = 0;
    const long at = fileTell(handle);
    const ResultCode peeked =
        at < 0 ? ResultCode{RC_SEEK_ERROR} : peekPacketStart(handle, at, start, sizeof start, &got);
    if (peeked != RC_OK) {
      setFailure(result, peeked, errno);
      result->offset = 0;
      fileClose(handle);
      return 0;
    }
    type2 = looksLikeType2Packet(start, static_cast<size_t>(got));
  }
  int64_t count = 0;
  if (type2 && !type2Steps) {
    setFailure(result, RC_NOT_TYPE3, 0);
    result->offset = 0;
    result->type2Input = true;
  } else if (type2) {
    count = walkType2Packet(context, handle, fileName, result, type2Steps);
  } else {
    count = walkOpenPacket(context, handle, fileName, result, type3Steps);
  }
  fileClose(handle);
  return count;
}
