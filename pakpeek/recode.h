// The text of the packet as a terminal gets it: recoded into the character
// set of the locale, and only characters.
//
// Recoding (--recode; by default on a terminal only) decodes every name,
// subject, area and message text in its own character set (see charset.h)
// and writes it in the set of the locale (LC_CTYPE: UTF-8 under C.UTF-8 or
// en_US.UTF-8, ASCII under C). What must not reach a terminal is written as
// "[XX]" with the byte value from the packet, one escape per byte: the C0
// controls but TAB (and, in message text, the line ends CR and LF), DEL, the
// C1 controls U+0080 to U+009F (raw or UTF-8-encoded), every byte that is no
// character of its set (an invalid UTF-8 sequence among them), and every
// character that the locale's set cannot show. So under LANG=C no byte from
// 0x80 up reaches the terminal from the packet.
//
// Without recoding but with escaping for a terminal (--recode=never on a
// terminal), the bytes stay as they are, with the controls of escapeTextByte
// (terminal_escape.h) escaped; and where the locale is not UTF-8 the bytes 0x80 to
// 0x9F as well, since an 8-bit terminal takes them as C1 controls. In a
// UTF-8 locale a C1 control encoded as UTF-8 (0xC2 then 0x80 to 0x9F) is
// escaped there, as its two bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pakpeek/charset.h"
#include "reader/packet.h"

enum RecodeMode : uint8_t {
  RECODE_AUTO = 0,  ///< recode when standard output is a terminal
  RECODE_ALWAYS,
  RECODE_NEVER,
};

/// Sets up a run: whether the dumps recode (auto asks whether standard
/// output is a terminal), and `named`, the set that --charset names
/// (CHARSET_NONE without it); `escaping` is whether the dumps escape packet
/// text as --escape chose (dumpEscapesFor). When the dumps recode or escape
/// for a terminal, the locale's LC_CTYPE is taken from the environment.
/// Returns whether the dumps escape: recoding turns the escaping on. The
/// viewer calls it once a run, as its dump begins.
bool setDumpRecodeMode(RecodeMode mode, Charset named, bool escaping);

/// True when the dumps recode.
bool dumpRecoding();

/// True when the locale's set, as setDumpRecodeMode found it, is UTF-8.
bool dumpLocaleIsUtf8();

/// The set for the header's fields and kept chunks: the header step calls
/// it before it prints them. Nothing happens without recoding.
void useHeaderCharset(const PacketHeader* header);

/// The set for a message's fields and kept chunks: the message step calls it
/// before it prints them. Nothing happens without recoding.
void useMessageCharset(const MessageRecord* message);

/// The set of a name of the local system (the packet's file name): UTF-8
/// when it is valid UTF-8 with a byte above 0x7F, else CP437.
Charset localNameCharset(const char* name);

/// The set that the dumps recode in now; the previous one comes back, so
/// that a caller can print one field in another set (the header's area in a
/// message block) and switch back.
Charset swapDumpCharset(Charset set);

/// The set of the header's fields (CP437 before useHeaderCharset).
Charset headerDumpCharset();

/// Message text for a terminal: up to its first NUL, CR with an added line
/// break, LF as it is; recoded in the current set when recoding, else as
/// writeTextEscaped with the C1 rule above. `out` has room for 4 * length
/// bytes; returns the end of what was written.
char* writeTextForTerminal(char* out, const uint8_t* data, size_t length);

/// A field (no NUL in it) for a terminal, the same way; CR and LF are
/// escaped too, so that the field stays on its line. `out` has room for
/// 4 * length bytes.
char* writeFieldForTerminal(char* out, const uint8_t* data, size_t length);

/// The recoding forms on their own, in a given set, for tests and for the
/// forms above.
char* recodeText(char* out, const uint8_t* data, size_t length, Charset set);
char* recodeField(char* out, const uint8_t* data, size_t length, Charset set);
