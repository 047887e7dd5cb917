// --redact=FILE: a type 3 packet passes block by block through one buffer,
// is masked there (redact.h; a type 2 packet is held whole) and written as pakdown writes its output: to a
// temporary file beside FILE, renamed over FILE once complete, so that FILE
// holds its old contents or the whole copy. The input itself, under
// whatever name, and a name that is no regular file are refused before
// anything is read. The copy is not synced: the original stays where it is.
#include <cerrno>
#include <cstring>

#include "cli/diagnostic.h"
#include "pakpeek/modes.h"
#include "pakpeek/redact.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "reader/alloc.h"
#include "report/failure.h"
#include "type2/packet_read.h"

namespace {

constexpr size_t kBlockSize = kRedactBlockSize;

// Fills the buffer from `filled` on as far as the input goes. Returns the
// bytes in it, or -1 when a read failed (errno set); *atEnd when the input
// has no more.
long fill(int16_t handle, uint8_t* buffer, size_t filled, bool* atEnd) {
  while (filled < kBlockSize) {
    const long got = fileRead(handle, buffer + filled, kBlockSize - filled);
    if (got < 0) return -1;
    if (got == 0) {
      *atEnd = true;
      break;
    }
    filled += static_cast<size_t>(got);
  }
  return static_cast<long>(filled);
}

// Why `output` must not be replaced, or none.
const char* refusal(const char* output) {
  switch (fileCheckReplaceable(output)) {
    case 0:
      return nullptr;
    case -2:
      return "the output is the input";
    case -3:
      return "the output's temporary file is the input";
    default:
      return "not a regular file";
  }
}

int fail(const char* file, int code, const char* reason) {
  printDiagnostic("pakpeek", file, "%s", reason);
  return code;
}

// The copy of the input, whose first block is in the buffer, over `output`.
int copyMasked(int16_t input, const char* label, const char* output, uint8_t* buffer, size_t filled, bool atEnd) {
  FileRefusal refused;
  refused.text[0] = '\0';
  const int16_t handle = fileOpenReplacement(output, &refused);
  if (handle < 0) return fail(output, RC_OPEN_ERROR, refused.text[0] ? refused.text : std::strerror(errno));
  Type3Redaction r;
  const long extent = fileExtent(input);
  startType3Redaction(&r, redactionKey(buffer, filled, extent > 0 ? static_cast<uint64_t>(extent) : 0));
  int status = RC_OK;
  for (;;) {
    const size_t done = redactType3Step(&r, buffer, filled, atEnd);
    if (fileWrite(handle, buffer, done) != static_cast<long>(done)) {
      status = fail(output, RC_WRITE_ERROR, std::strerror(errno));
      break;
    }
    if (atEnd && done == filled) break;
    std::memmove(buffer, buffer + done, filled - done);
    dropType3Redacted(&r, done);
    const long got = fill(input, buffer, filled - done, &atEnd);
    if (got < 0) {
      status = fail(label, RC_READ_ERROR, std::strerror(errno));
      break;
    }
    filled = static_cast<size_t>(got);
  }
  if (status == RC_OK && fileCommitReplacement(handle) != 0)
    status = fail(output, RC_WRITE_ERROR, std::strerror(errno));
  // Closing a replacement that was not put in place removes it.
  if (fileClose(handle) != 0 && status == RC_OK) status = fail(output, RC_WRITE_ERROR, std::strerror(errno));
  return status;
}

// A type 2 packet, held whole: the buffer grows to take the rest of the
// input (a packed message has no bound on its length), then the copy is
// masked and written at once.
int copyType2(int16_t input, const char* label, const char* output, uint8_t** buffer, size_t filled, bool atEnd) {
  size_t room = kBlockSize;
  while (!atEnd) {
    if (filled == room) {
      auto* grown = static_cast<uint8_t*>(packetAlloc(room * 2));
      if (!grown) return fail(label, RC_NO_MEMORY, std::strerror(errno));
      std::memcpy(grown, *buffer, filled);
      packetFree(*buffer);
      *buffer = grown;
      room *= 2;
    }
    const long got = fileRead(input, *buffer + filled, room - filled);
    if (got < 0) return fail(label, RC_READ_ERROR, std::strerror(errno));
    if (got == 0) atEnd = true;
    filled += static_cast<size_t>(got);
  }
  redactType2Packet(*buffer, filled, redactionKey(*buffer, filled < kBlockSize ? filled : kBlockSize, filled));
  FileRefusal refused;
  refused.text[0] = '\0';
  const int16_t handle = fileOpenReplacement(output, &refused);
  if (handle < 0) return fail(output, RC_OPEN_ERROR, refused.text[0] ? refused.text : std::strerror(errno));
  int status = RC_OK;
  if (fileWrite(handle, *buffer, filled) != static_cast<long>(filled) || fileCommitReplacement(handle) != 0)
    status = fail(output, RC_WRITE_ERROR, std::strerror(errno));
  if (fileClose(handle) != 0 && status == RC_OK) status = fail(output, RC_WRITE_ERROR, std::strerror(errno));
  return status;
}

}  // namespace

int redactPacket(const char* inputName, const char* outputName, PacketFormat format) {
  const char* label = inputFileLabel(inputName);
  const bool standardInput = std::strcmp(inputName, "-") == 0;
  const int16_t input = standardInput ? fileOpenStandardInput() : fileOpenRead(inputName);
  if (input < 0) return fail(label, RC_OPEN_ERROR, std::strerror(errno));
  // With the input open, a name for it is known as the input.
  int status;
  auto* buffer = static_cast<uint8_t*>(packetAlloc(kBlockSize));
  bool atEnd = false;
  if (const char* why = refusal(outputName)) {
    status = fail(outputName, RC_OPEN_ERROR, why);
  } else if (!buffer) {
    status = fail(label, RC_NO_MEMORY, std::strerror(errno));
  } else if (const long got = fill(input, buffer, 0, &atEnd); got < 0) {
    status = fail(label, RC_READ_ERROR, std::strerror(errno));
  } else if (format == PACKET_FORMAT_TYPE2 ||
             (format == PACKET_FORMAT_AUTO && looksLikeType2Packet(buffer, static_cast<size_t>(got)))) {
    if (!looksLikeType2Packet(buffer, static_cast<size_t>(got)))
      status = fail(label, RC_NOT_TYPE3, "not a type 2 packet");
    else
      status = copyType2(input, label, outputName, &buffer, static_cast<size_t>(got), atEnd);
  } else if (got == 0 || buffer[0] != 3) {
    status = fail(label, RC_NOT_TYPE3, "not a type 3 binary packet");
  } else {
    status = copyMasked(input, label, outputName, buffer, static_cast<size_t>(got), atEnd);
  }
  packetFree(buffer);
  fileClose(input);
  return status;
}
