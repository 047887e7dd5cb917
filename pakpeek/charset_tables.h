// The code point tables of the single-byte character sets (internal to the
// character set code; see charset.h).
#pragma once

#include <cstdint>

/// The single-byte sets with a table: CHARSET_CP437 to CHARSET_KOI8_U.
inline constexpr int kCharsetTableCount = 27;

/// Row (set - CHARSET_CP437), column (byte - 0x80): the code point, or 0
/// where the set has no character.
extern const uint16_t kCharsetHighHalves[kCharsetTableCount][128];
