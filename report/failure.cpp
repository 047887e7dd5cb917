/*
 * Turns the result of a failed walk into one phrase and prints it as a diagnostic line.
 * printFailure lends formatFailure a stack buffer, and formatFailure picks the wording by result
 * code. For memory, read, seek and chunk failures, describePlace first builds a suffix that says
 * where in the input the failure lies.
 */
#include "report/failure.h"

#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"

namespace {

// " at offset 118, in message 3" or " at offset 30, in the header"; nothing
// when the failure lies in no place of the input.
void describePlace(const WalkResult& result, char* out, size_t size) {
  // Leaves `out` untouched, so the caller must pass it in already holding an empty string.
  if (result.offset < 0) return;
  const long long offset = result.offset;
  // The walk numbers messages from 1, so 0 means that no message had started.
  if (result.message == 0) {
    std::snprintf(out, size, " at offset %lld, in the header", offset);
  } else {
    std::snprintf(out, size, " at offset %lld, in message %lld", offset, static_cast<long long>(result.message));
  }
}

}  // namespace

const char* formatFailure(const WalkResult& result, char* out, size_t size) {
  // The longest place takes 63 characters with 64-bit numbers: 11 + 19 digits + 13 + 20.
  char place[96] = "";
  const int sysErrno = result.sysErrno;
  // An errno of 0 yields no cause, as strerror(0) would describe a success.
  const char* cause = sysErrno != 0 ? std::strerror(sysErrno) : nullptr;
  switch (result.code) {
    case RC_NO_MEMORY:
      describePlace(result, place, sizeof place);
      std::snprintf(out, size, "out of memory%s", place);
      break;
    case RC_READ_ERROR:
      describePlace(result, place, sizeof place);
      if (cause) {
        std::snprintf(out, size, "read error%s: %s", place, cause);
      } else {
        // With no errno the read itself did not fail: the input ended too early.
        std::snprintf(out, size, "cut short%s", place);
      }
      break;
    case RC_SEEK_ERROR:
      describePlace(result, place, sizeof place);
      std::snprintf(out, size, "seek error%s: %s", place, cause ? cause : "failed");
      break;
    case RC_BAD_CHUNK:
      describePlace(result, place, sizeof place);
      if (result.format == 2) {
        std::snprintf(out, size, "packed message of type %u%s", result.chunkType, place);
      } else {
        std::snprintf(out, size, "bad chunk (length word %d)%s", result.lengthWord, place);
      }
      break;
    case RC_NOT_TYPE3:
      if (result.type2Input)
        std::snprintf(out, size, "a type 2 packet already, not a type 3 binary packet");
      else
        std::snprintf(out, size, "%s", result.format == 2 ? "not a type 2 packet" : "not a type 3 binary packet");
      break;
    case RC_BAD_HEADER:
      std::snprintf(out, size, "bad packet header");
      break;
    case RC_OPEN_ERROR:
      std::snprintf(out, size, "%s", cause ? cause : "cannot be opened");
      break;
    case RC_WRITE_ERROR:
      std::snprintf(out, size, "%s", cause ? cause : "write error");
      break;
    default:
      std::snprintf(out, size, "failed (result %d)", result.code);
      break;
  }
  return out;
}

void printFailure(const char* program, const char* file, const WalkResult& result) {
  char reason[kFailureTextSize];
  printDiagnostic(program, file, "%s", formatFailure(result, reason, sizeof reason));
}

// Matches the test in openPacketInput; any other name is returned as the same pointer, not a copy.
const char* inputFileLabel(const char* name) { return std::strcmp(name, "-") == 0 ? "standard input" : name; }
