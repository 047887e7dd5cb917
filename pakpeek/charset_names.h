// How the character set code compares names (internal to it; see
// charset.h).
#pragma once

#include <cstddef>

/// The room for a name as it is compared; a longer one is no known name.
inline constexpr size_t kCharsetNameRoom = 24;

/// A name as it is compared, into `out` (kCharsetNameRoom bytes): upper
/// case, without '-', '_' and spaces, NUL-terminated. False when it is
/// empty or does not fit.
bool normalizeCharsetName(const char* name, size_t length, char* out);
