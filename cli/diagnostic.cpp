#include "cli/diagnostic.h"

#include <cstdarg>
#include <cstdio>

const char* quoteArgument(const char* text, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte == 0x7F) {
      if (size - n < 5) break;
      std::snprintf(out + n, 5, "[%02X]", byte);
      n += 4;
    } else {
      if (size - n < 2) break;
      out[n++] = *p;
    }
  }
  out[n] = '\0';
  return out;
}

void printDiagnostic(const char* program, const char* file, const char* reason, ...) {
  char text[2 * kQuotedArgumentSize];
  va_list args;
  va_start(args, reason);
  std::vsnprintf(text, sizeof text, reason, args);
  va_end(args);
  std::fflush(stdout);
  if (file) {
    char name[kQuotedArgumentSize];
    std::fprintf(stderr, "%s: %s: %s\n", program, quoteArgument(file, name, sizeof name), text);
  } else {
    std::fprintf(stderr, "%s: %s\n", program, text);
  }
}
