// Message text as the dump writes it: the bytes up to the first NUL (or the
// end), each CR followed by an added line break.
//
// Two ways to the same output, both finding the CRs and the NUL by runs of
// bytes: a portable walk over 8 bytes at a time, and on x86 an SSE2 walk
// over 32; writeText picks one. None writes anything past out + 2 * length.
//
// For a terminal there are also the escaping forms (the rule is
// escapeTextByte, terminal_escape.h): every control byte that could steer
// the terminal is written as "[XX]", as byte mode writes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pakpeek/terminal_escape.h"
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

/// writeText for a terminal: the same text, CR and its line break and LF as
/// they are, every other byte of escapeTextByte as "[XX]". `out` has room
/// for 4 * length bytes.
char* writeTextEscaped(char* out, const uint8_t* data, size_t length);

/// A field of `length` bytes (a name, a subject, an area, ...: no NUL in it)
/// for a terminal: every byte of escapeTextByte, CR and LF included, as
/// "[XX]", so that the field stays on its line. `out` has room for
/// 4 * length bytes.
char* writeFieldEscaped(char* out, const uint8_t* data, size_t length);
