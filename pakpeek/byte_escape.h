// Byte mode's escaping: every printable byte (0x20..0x7E) is written as
// itself, every other byte as "[XX]" with two uppercase hexadecimal digits.
//
// Three ways to the same output: a table walk, byte by byte, that runs on any
// CPU, and on x86 vector walks over 16 bytes at a time (with SSSE3) or 32
// (with AVX2), the best the CPU runs chosen once at run time. None writes
// anything past out + 4 * length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pakpeek/vector_paths.h"

/// Writes the escaped bytes at `out`, which has room for 4 * length bytes;
/// returns the end of what it wrote. Takes the best walk this CPU runs.
char* escapeBytes(char* out, const uint8_t* data, size_t length);

/// The best vector walk this CPU runs: 2 for AVX2, 1 for SSSE3, 0 for none
/// (always 0 where the vector walks are not built). Asked once a run, by the
/// dump output.
int escapeVectorLevel();

/// escapeBytes with the walk of `level` (from escapeVectorLevel) for runs
/// long enough for a vector step.
char* escapeBytesAt(int level, char* out, const uint8_t* data, size_t length);

/// The table walk on its own (any CPU), for tests.
char* escapeBytesScalar(char* out, const uint8_t* data, size_t length);

#if PAK_VECTOR_X86
/// The vector walks on their own, for tests: 16 bytes at a time (needs
/// SSSE3) and 32 bytes at a time (needs AVX2).
char* escapeBytesSsse3(char* out, const uint8_t* data, size_t length);
char* escapeBytesAvx2(char* out, const uint8_t* data, size_t length);
#endif
