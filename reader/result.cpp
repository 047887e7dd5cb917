/*
 * Turns a result code into a fixed English text by array lookup.
 */
#include "reader/packet.h"

namespace {
// Indexed by code, so the order must match the enum.
const char* const kResultTexts[] = {
    "No error",
    "Out of memory",
    "Read error",
    "Write error",
    "Seek error",
    "Open error",
    "Not a type 3 binary packet",
    "Bad chunk",
    "Bad packet header",
};
}  // namespace

const char* resultText(ResultCode code) {
  if (code < 0 || code > RC_BAD_HEADER) return nullptr;
  return kResultTexts[code];
}
