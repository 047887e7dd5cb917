// The character sets of FidoNet message text, and decoding them.
//
// Message text is 8-bit: CP437 in most of the world, CP866 in Russia and
// Ukraine, Latin-1 and CP850 in parts of Europe, more and more UTF-8. A
// message may declare its set by a kludge line among the lines at the start
// of its text: "\x01CHRS: NAME LEVEL" (the common form), "\x01CHARSET: NAME"
// or "\x01CODEPAGE: NNN" (older writers). The set of a message is the one it
// declares; else the one the user names (pakpeek --charset); else UTF-8 when
// its text is valid UTF-8 with a byte above 0x7F (undeclared UTF-8 is common
// from newer writers, and CP437 text is almost never valid UTF-8); else
// CP437. The names and subject of a message are in its message's set; the
// packet's own fields (product, area) in the set the user names or the
// same guess.
//
// Everything here is pure: no locale, no terminal, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/packet.h"

enum Charset : uint8_t {
  CHARSET_NONE = 0,  ///< no set: not declared, not named, or a name not known
  CHARSET_ASCII,     ///< 7 bits; the ISO 646 national variants are read as ASCII
  CHARSET_CP437,     ///< the single-byte sets with a table, CP437 to KOI8-U
  CHARSET_CP850,
  CHARSET_CP852,
  CHARSET_CP848,
  CHARSET_CP866,
  CHARSET_CP1125,
  CHARSET_CP1250,
  CHARSET_CP1251,
  CHARSET_CP1252,
  CHARSET_CP10000,  ///< Mac Roman
  CHARSET_ISO8859_1,
  CHARSET_ISO8859_2,
  CHARSET_ISO8859_3,
  CHARSET_ISO8859_4,
  CHARSET_ISO8859_5,
  CHARSET_ISO8859_6,
  CHARSET_ISO8859_7,
  CHARSET_ISO8859_8,
  CHARSET_ISO8859_9,
  CHARSET_ISO8859_10,
  CHARSET_ISO8859_11,
  CHARSET_ISO8859_13,
  CHARSET_ISO8859_14,
  CHARSET_ISO8859_15,
  CHARSET_ISO8859_16,
  CHARSET_KOI8_R,
  CHARSET_KOI8_U,
  CHARSET_UTF8,
  CHARSET_COUNT
};

/// The set of a name, compared without regard to case, '-', '_' and spaces
/// ("CP866", "cp-866", "IBM866" and "ALT" are one set): the FidoNet names
/// and their common aliases, as in a CHRS or CHARSET line or --charset.
/// CHARSET_NONE for a name not known. `name` need not end in NUL.
Charset charsetByName(const char* name, size_t length);
/// The same for a NUL-terminated name.
Charset charsetByName(const char* name);

/// The name of a set for output ("CP437", "CP866", "ISO-8859-1", "KOI8-R",
/// "UTF-8", ...); "" for CHARSET_NONE.
const char* charsetName(Charset set);

/// The set that a message's text declares: the first CHRS, CHARSET or
/// CODEPAGE line among the kludge lines (lines that start with 0x01) before
/// the first other line of its text chunks, with a name that is known. An
/// IBMPC declaration is CP437 unless a CODEPAGE line names the code page.
/// CHARSET_NONE when the text declares no known set. A NUL byte ends the
/// text, as the dump shows it (KLUDGE_NUL_ENDS_TEXT).
Charset declaredCharset(const ChunkNode* chunks);

/// declaredCharset of one text of `length` bytes (a type 2 message's).
Charset declaredTextCharset(const uint8_t* text, size_t length);

/// The set of a type 2 message, as messageCharset chooses it: what its text
/// declares (in the kludge lines at its start, after an AREA line); else `named`; else UTF-8 when the text and the
/// NUL-terminated fields (its names and subject) are valid UTF-8 with a byte above 0x7F; else CP437.
Charset textMessageCharset(const uint8_t* text, size_t length, const char* const* fields, size_t fieldCount,
                           Charset named);

/// True when the bytes are valid UTF-8 and hold a byte above 0x7F.
bool looksLikeUtf8(const uint8_t* data, size_t length);

/// The set of a message: declaredCharset of its text; else `named` (the set
/// the user named, or CHARSET_NONE); else UTF-8 when its text and fields
/// (names, subject, area, reply text) are valid UTF-8 with a byte above 0x7F
/// somewhere; else CP437.
Charset messageCharset(const MessageRecord* message, Charset named);

/// The set of the packet's own fields (product, area, the header's kept
/// text): `named`; else UTF-8 when they are valid UTF-8 with a byte above
/// 0x7F somewhere; else CP437.
Charset headerCharset(const PacketHeader* header, Charset named);

/// The character at data[*at] in `set`, with *at moved past it: a code point,
/// or -1 for a byte that is no character of the set (a byte above 0x7F in
/// ASCII, an undefined byte of a single-byte set, or a byte of an invalid
/// sequence in UTF-8: overlong forms, surrogates, code points above U+10FFFF,
/// a lead byte without its continuation bytes), which moves *at by exactly
/// one byte. Bytes 0x00 to 0x1F and 0x7F are the C0 controls and DEL in
/// every set. `*at` must be below `length`; CHARSET_NONE reads as CP437.
int32_t decodeCharacter(Charset set, const uint8_t* data, size_t length, size_t* at);

/// Decodes `length` bytes in `set` into UTF-8 at `out`, which has room for
/// 3 * length bytes, whatever the locale; returns the end of what it wrote.
/// Every byte that is no character (see decodeCharacter) becomes U+FFFD, so
/// the result is always valid UTF-8. NUL and the other controls are decoded
/// as they are; a caller that must not show them handles them itself.
char* decodeToUtf8(char* out, const uint8_t* data, size_t length, Charset set);

/// Writes a code point (at most U+10FFFF, no surrogate) as UTF-8 at `out`,
/// which has room for 4 bytes; returns the end.
char* putUtf8(char* out, uint32_t codePoint);
