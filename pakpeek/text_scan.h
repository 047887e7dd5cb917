// Message text as the dump writes it: the bytes up to the first NUL (or the
// end), each CR followed by an added line break.
//
// Two ways to the same output, both finding the CRs and the NUL by runs of
// bytes: a portable walk over 8 bytes at a time, and on x86 an SSE2 walk
// over 32; writeText picks one. None writes anything past out + 2 * length.
//
// For a terminal the text takes the forms of recode.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pakpeek/vector_paths.h"

/// Writes the text at `out`, which has room for 2 * length bytes; returns
/// the end of what it wrote.
char* writeText(char* out, const uint8_t* data, size_t length);

/// The portable walk on its own, for tests.
char* writeTextScalar(char* out, const uint8_t* data, size_t length);

#if PAK_VECTOR_X86
/// The SSE2 walk on its own, for tests; false from textVectorUsable when the
/// CPU lacks SSE2.
char* writeTextSse2(char* out, const uint8_t* data, size_t length);
bool textVectorUsable();
#endif
