#include "report/failure.h"

#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"

void printFailure(const char* program, const char* file, ResultCode code, int errnoValue) {
  const char* reason = nullptr;
  char text[256];
  switch (code) {
    case RC_NO_MEMORY:
      reason = "out of memory";
      break;
    case RC_READ_ERROR:
      reason = errnoValue != 0 ? std::strerror(errnoValue) : "cut short";
      break;
    case RC_SEEK_ERROR:
      std::snprintf(text, sizeof text, "seek error: %s", std::strerror(errnoValue));
      reason = text;
      break;
    case RC_WRITE_ERROR:
    case RC_OPEN_ERROR:
      reason = errnoValue != 0 ? std::strerror(errnoValue) : resultText(code);
      break;
    case RC_NOT_TYPE3:
      reason = "not a type 3 binary packet";
      break;
    case RC_BAD_CHUNK:
      reason = "bad chunk";
      break;
    case RC_BAD_HEADER:
      reason = "bad packet header";
      break;
    default:
      std::snprintf(text, sizeof text, "failed (result %d)", code);
      reason = text;
      break;
  }
  printDiagnostic(program, file, "%s", reason);
}

const char* inputFileLabel(const char* name) { return std::strcmp(name, "-") == 0 ? "standard input" : name; }
