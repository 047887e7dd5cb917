/*
 * Turns a failure into one line on standard error: the reason is formatted into a stack buffer,
 * standard output is flushed, and a file name, if given, is escaped before both are printed.
 */
#include "cli/diagnostic.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/terminal_text.h"

const char* quoteArgument(const char* text, char* out, size_t size) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const size_t length = std::strlen(text);
  size_t n = 0;
  for (size_t at = 0; at < length;) {
    const uint8_t byte = bytes[at];
    // A control below 0x80 is one byte; from 0x80 up the rule judges a
    // whole character (or the one byte that begins none).
    size_t judged = 1;
    const size_t escaped =
        byte < 0x80 ? (byte < 0x20 || byte == 0x7F ? 1 : 0) : steeringBytesAt(bytes + at, length - at, &judged);
    if (escaped > 0) {
      // Each escaped byte grows to four characters: ESC (0x1B) becomes "[1B]" and needs five free
      // bytes with the NUL. Stopping here keeps n below size and leaves no half-written escape.
      if (size - n < 4 * escaped + 1) break;
      for (size_t i = 0; i < escaped; ++i, n += 4) std::snprintf(out + n, 5, "[%02X]", bytes[at + i]);
    } else {
      if (size - n < judged + 1) break;
      std::memcpy(out + n, bytes + at, judged);
      n += judged;
    }
    at += judged;
  }
  out[n] = '\0';
  return out;
}

void printDiagnostic(const char* program, const char* file, const char* reason, ...) {
  // Twice the quoting size, so one quoted argument of full length (8191 characters) still leaves
  // room for the wording around it.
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
