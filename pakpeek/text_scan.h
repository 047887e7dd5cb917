// Message text as the dump writes it: the bytes up to the first NUL (or the
// end), each CR followed by an added line break.
//
// Two ways to the same output, both finding the CRs and the NUL by runs of
// bytes: a portable walk over 8 bytes at a time, and on x86 an SSE2 walk
// over 32; writeText picks one. None writes anything past out + 2 * length.
//
// For a terminal there are also the escaping forms (see escapeTextByte):
// every control byte that could steer the terminal is written as "[XX]", as
// byte mode writes it.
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

/// True for a byte that a terminal would take as a command: every C0
/// control but TAB, and DEL. CR and LF are among them: where the dump itself
/// does not end a line there, they would let the bytes that follow overwrite
/// or forge a line. Bytes from 0x80 up are letters in the code pages of the
/// mail, and stay.
constexpr bool escapeTextByte(uint8_t byte) { return (byte < 0x20 && byte != 0x09) || byte == 0x7F; }

/// writeText for a terminal: the same text, CR and its line break and LF as
/// they are, every other byte of escapeTextByte as "[XX]". `out` has room
/// for 4 * length bytes.
char* writeTextEscaped(char* out, const uint8_t* data, size_t length);

/// A field of `length` bytes (a name, a subject, an area, ...: no NUL in it)
/// for a terminal: every byte of escapeTextByte, CR and LF included, as
/// "[XX]", so that the field stays on its line. `out` has room for
/// 4 * length bytes.
char* writeFieldEscaped(char* out, const uint8_t* data, size_t length);
