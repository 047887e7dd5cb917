// Making record texts (internal to the reader).
#pragma once

#include <cstdint>

/// Like copyCountedString, but tells an absent text (true, *text none) from
/// a lack of memory (false, *text none).
bool copyText(const void* source, uint16_t count, char** text);
