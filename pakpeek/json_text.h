// The pieces of pakpeek's JSON output that carry bytes of the packet
// (internal to pakpeek): strings and base64.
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

/// The portable walk on its own, for tests.
char* writeJsonCharsScalar(char* out, const uint8_t* data, size_t length, Charset set);

/// The room base64 needs for `length` bytes.
constexpr size_t base64Size(size_t length) { return (length + 2) / 3 * 4; }

/// Writes `length` bytes in base64 (RFC 4648, with '=' padding) at `out`,
/// which has room for base64Size(length) bytes; returns the end.
char* writeBase64(char* out, const uint8_t* data, size_t length);
