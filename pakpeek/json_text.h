// The strings of pakpeek's JSON output, which carry bytes of the packet
// (internal to pakpeek); a chunk's data goes out in base64 (base64.h).
//
// Every string of the JSON output (names, subjects, areas, the message
// text, the file name) is written by writeJsonChars: the packet's bytes are
// decoded from the message's character set into UTF-8, and '"', '\\' and
// every control byte are escaped, so that each line is valid JSON in UTF-8
// whatever the packet holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pakpeek/charset.h"
#include "pakpeek/vector_paths.h"

/// The most that writeJsonChars writes for one byte: "\u00XX" (a byte
/// that is no character becomes U+FFFD, 3 bytes; a character of several
/// bytes written as "\uXXXX" takes at most 6 for its 2 or 3).
inline constexpr size_t kJsonCharsGrowth = 6;

/// Writes `length` bytes as the inside of a JSON string (no quotes) at
/// `out`, which has room for kJsonCharsGrowth * length bytes; returns the
/// end. Bytes from 0x80 up are decoded from `set` (charset.h), a byte that
/// is no character of it as U+FFFD; '"' and '\\' are escaped
/// with a backslash; TAB, LF and CR as \t, \n and \r; every other control
/// byte, DEL and every other steering character of cli/terminal_text.h (C1,
/// the bidirectional controls, U+2028 and U+2029) as \uXXXX.
char* writeJsonChars(char* out, const uint8_t* data, size_t length, Charset set);

/// writeJsonChars with the walk of `level` (escapeVectorLevel, byte_escape.h)
/// for runs of plain bytes: 32 bytes at a time at 2 (AVX2), 16 at 1 (SSE2),
/// one at a time at 0; for tests.
char* writeJsonCharsAt(int level, char* out, const uint8_t* data, size_t length, Charset set);
