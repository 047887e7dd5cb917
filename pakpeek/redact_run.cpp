// --redact=FILE: reads the packet whole, masks it (redact.h) and writes the
// copy as pakdown writes its output: to a temporary file beside FILE,
// renamed over FILE once complete, so that FILE holds its old contents or
// the whole copy. The input itself, under whatever name, and a name that is
// no regular file are refused before anything is read. The copy is not
// synced: the original stays where it is.
#include <cerrno>
#include <cstring>

#include "cli/diagnostic.h"
#include "pakpeek/modes.h"
#include "pakpeek/redact.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "reader/alloc.h"
#include "report/failure.h"

namespace {

// The whole input, in one block of the reader's allocator.
struct WholeInput {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  size_t room = 0;
};

// Reads the rest of the input. RC_OK, RC_READ_ERROR or RC_NO_MEMORY (errno
// set for both).
ResultCode readWhole(int16_t handle, WholeInput* in) {
  const long extent = fileExtent(handle);
  size_t room = extent > 0 ? static_cast<size_t>(extent) + 1 : size_t{1} << 16;
  for (;;) {
    if (in->length == in->room) {
      if (in->room > 0) room = in->room * 2;
      auto* grown = static_cast<uint8_t*>(packetAlloc(room));
      if (!grown) return RC_NO_MEMORY;
      if (in->length > 0) std::memcpy(grown, in->bytes, in->length);
      packetFree(in->bytes);
      in->bytes = grown;
      in->room = room;
    }
    const long got = fileRead(handle, in->bytes + in->length, in->room - in->length);
    if (got < 0) return RC_READ_ERROR;
    if (got == 0) return RC_OK;
    in->length += static_cast<size_t>(got);
  }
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

int fail(const char* file, ResultCode code, const char* reason) {
  printDiagnostic("pakpeek", file, "%s", reason);
  return code;
}

// Writes the copy over `output`. The status: RC_OK, RC_OPEN_ERROR or
// RC_WRITE_ERROR (the diagnostic printed).
int writeCopy(const char* output, const WholeInput& in) {
  FileRefusal refused;
  refused.text[0] = '\0';
  const int16_t handle = fileOpenReplacement(output, &refused);
  if (handle < 0) return fail(output, RC_OPEN_ERROR, refused.text[0] ? refused.text : std::strerror(errno));
  int status = RC_OK;
  if (fileWrite(handle, in.bytes, in.length) != static_cast<long>(in.length) || fileCommitReplacement(handle) != 0)
    status = fail(output, RC_WRITE_ERROR, std::strerror(errno));
  // Closing a replacement that was not put in place removes it.
  if (fileClose(handle) != 0 && status == RC_OK) status = fail(output, RC_WRITE_ERROR, std::strerror(errno));
  return status;
}

}  // namespace

int redactPacket(const char* inputName, const char* outputName) {
  const char* label = inputFileLabel(inputName);
  const bool standardInput = std::strcmp(inputName, "-") == 0;
  const int16_t input = standardInput ? fileOpenStandardInput() : fileOpenRead(inputName);
  if (input < 0) return fail(label, RC_OPEN_ERROR, std::strerror(errno));
  // With the input open, a name for it is known as the input.
  if (const char* why = refusal(outputName)) {
    fileClose(input);
    return fail(outputName, RC_OPEN_ERROR, why);
  }
  WholeInput in;
  const ResultCode read = readWhole(input, &in);
  const int readErrno = errno;
  fileClose(input);
  int status;
  if (read != RC_OK) {
    status = fail(label, read, std::strerror(readErrno));
  } else if (in.length == 0 || in.bytes[0] != 3) {
    status = fail(label, RC_NOT_TYPE3, "not a type 3 binary packet");
  } else {
    redactType3Packet(in.bytes, in.length, redactionKey(in.bytes, in.length));
    status = writeCopy(outputName, in);
  }
  packetFree(in.bytes);
  return status;
}
