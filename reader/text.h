// Making record texts (internal to the reader).
#pragma once

#include <cstdint>
#include <cstring>

/// Like copyCountedString, but tells an absent text (true, *text none) from
/// a lack of memory (false, *text none).
bool copyText(const void* source, uint16_t count, char** text);

/// The end of the text in `count` bytes at `source`: its first NUL, or the
/// end of the bytes.
inline const char* textEnd(const char* source, uint16_t count) {
  const void* nul = std::memchr(source, '\0', count);
  return nul ? static_cast<const char*>(nul) : source + count;
}
