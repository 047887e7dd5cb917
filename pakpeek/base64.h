// Base64 of a chunk's data, for the JSON output (internal to pakpeek).
//
// RFC 4648's alphabet with '=' padding and no line breaks. Two ways to the
// same output: a portable walk that makes 8 digits from 6 bytes with a table
// of digit pairs, and on x86 an AVX2 walk over 24 bytes at a time; the
// vector walk is chosen once at run time when the CPU has it. Neither writes
// past out + base64Size(length).
#pragma once

#include <cstddef>
#include <cstdint>

/// The room base64 needs for `length` bytes.
constexpr size_t base64Size(size_t length) { return (length + 2) / 3 * 4; }

/// Writes `length` bytes in base64 at `out`, which has room for
/// base64Size(length) bytes; returns the end. Takes the best walk this CPU
/// runs.
char* writeBase64(char* out, const uint8_t* data, size_t length);

/// writeBase64 with the walk of `level` (escapeVectorLevel, byte_escape.h):
/// the AVX2 walk at 2, the portable one below; for tests.
char* writeBase64At(int level, char* out, const uint8_t* data, size_t length);
