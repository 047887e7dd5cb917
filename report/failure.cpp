#include "report/failure.h"

#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"

namespace {

// " at offset 118, in message 3" or " at offset 30, in the header"; nothing
// when the failure lies in no place of the input.
void describePlace(const WalkResult& result, char* out, size_t size) {
  if (result.offset < 0) return;
  const long long offset = result.offset;
  if (result.message == 0) {
    std::snprintf(out, size, " at offset %lld, in the header", offset);
  } else {
    std::snprintf(out, size, " at offset %lld, in message %lld", offset, static_cast<long long>(result.message));
  }
}

}  // namespace

void printFailure(const char* program, const char* file, const WalkResult& result) {
  char place[96] = "";
  const int sysErrno = result.sysErrno;
  const char* cause = sysErrno != 0 ? std::strerror(sysErrno) : nullptr;
  switch (result.code) {
    case RC_NO_MEMORY:
      describePlace(result, place, sizeof place);
      printDiagnostic(program, file, "out of memory%s", place);
      break;
    case RC_READ_ERROR:
      describePlace(result, place, sizeof place);
      if (cause) {
        printDiagnostic(program, file, "read error%s: %s", place, cause);
      } else {
        printDiagnostic(program, file, "cut short%s", place);
      }
      break;
    case RC_SEEK_ERROR:
      describePlace(result, place, sizeof place);
      printDiagnostic(program, file, "seek error%s: %s", place, cause ? cause : "failed");
      break;
    case RC_BAD_CHUNK:
      describePlace(result, place, sizeof place);
      if (result.format == 2) {
        printDiagnostic(program, file, "packed message of type %u%s", result.chunkType, place);
      } else {
        printDiagnostic(program, file, "bad chunk (length word %d)%s", result.lengthWord, place);
      }
      break;
    case RC_NOT_TYPE3:
      if (result.type2Input)
        printDiagnostic(program, file, "a type 2 packet already, not a type 3 binary packet");
      else
        printDiagnostic(program, file, result.format == 2 ? "not a type 2 packet" : "not a type 3 binary packet");
      break;
    case RC_BAD_HEADER:
      printDiagnostic(program, file, "bad packet header");
      break;
    case RC_OPEN_ERROR:
      printDiagnostic(program, file, "%s", cause ? cause : "cannot be opened");
      break;
    case RC_WRITE_ERROR:
      printDiagnostic(program, file, "%s", cause ? cause : "write error");
      break;
    default:
      printDiagnostic(program, file, "failed (result %d)", result.code);
      break;
  }
}

const char* inputFileLabel(const char* name) { return std::strcmp(name, "-") == 0 ? "standard input" : name; }
