// The text of the packet as a terminal gets it: recoded into the character
// set of the locale, and only characters.
//
// Recoding (--recode; by default on a terminal only) decodes every name,
// subject, area and message text in its own character set (see charset.h)
// and writes it in the set of the locale (LC_CTYPE: UTF-8 under C.UTF-8 or
// en_US.UTF-8, ASCII under C). What must not reach a terminal is written as
// "[XX]" with the byte value from the packet, one escape per byte: the C0
// controls but TAB (and, in message text, the line ends CR and LF), DEL, the
// C1 controls U+0080 to U+009F (raw or UTF-8-encoded), the bidirectional
// controls and U+2028/U+2029 (the rule of cli/terminal_text.h), every byte that is no
// character of its set (an invalid UTF-8 sequence among them), and every
// character that the locale's set cannot show. So under LANG=C no byte from
// 0x80 up reaches the terminal from the packet.
//
// Without recoding but with escaping (--recode=never on a terminal, or
// --escape=always into a pipe), the bytes stay as they are, with the
// controls of escapeTextByte (terminal_escape.h) escaped, and every byte 0x80
// to 0x9F that begins no UTF-8 character (a raw C1 control); where the locale
// is not UTF-8 every byte 0x80 to 0x9F, since an 8-bit terminal takes them
// all as C1 controls. In a UTF-8 locale a steering character encoded as
// UTF-8 (a C1 control, a bidirectional control, U+2028 or U+2029; see
// cli/terminal_text.h) is escaped too, as its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pakpeek/charset.h"
#include "reader/packet.h"

enum RecodeMode : uint8_t {
  RECODE_AUTO = 0,  ///< recode when standard output is a terminal
  RECODE_ALWAYS,
  RECODE_NEVER,
};

/// One byte's output in a recoding table, the text and its size side by
/// side as in the other escaping forms. Sizes 1 to 4 are written as they
/// stand; a larger size sends the byte to the slow decoding path (a byte
/// from 0x80 up in UTF-8 text, or a 0xC2 that may open a C1 control).
struct RecodePiece {
  std::array<char, 4> text;
  uint32_t size;
};

/// The tables: one row for each character set, then one for the bytes as
/// they stand (no recoding) with the C1 rule of a terminal; in each row one
/// table for message text and one for fields.
inline constexpr int kRecodeRows = CHARSET_COUNT + 1;

/// The recoding of one run, which the viewer's context holds: what
/// setDumpRecodeMode chose, the sets in use, and the tables, each made at
/// its first use in the run (what a byte becomes depends on the locale).
struct DumpRecoding {
  bool recoding = false;
  bool rawC1 = false;       ///< escaping without recoding
  bool localeUtf8 = false;  ///< the locale's set is UTF-8
  bool localeWide = false;  ///< wcrtomb takes Unicode code points
  Charset named = CHARSET_NONE;
  Charset current = CHARSET_CP437;
  Charset header = CHARSET_CP437;
  bool tableMade[kRecodeRows][2] = {};
  RecodePiece tables[kRecodeRows][2][256];
};

/// Sets up a run: whether the dumps recode (auto asks whether standard
/// output is a terminal), and `named`, the set that --charset names
/// (CHARSET_NONE without it); `escaping` is whether the dumps escape packet
/// text as --escape chose (dumpEscapesFor). When the dumps recode or escape
/// for a terminal, the locale's LC_CTYPE is taken from the environment.
/// Returns whether the dumps escape: recoding turns the escaping on. The
/// viewer calls it once a run, as its dump begins.
bool setDumpRecodeMode(DumpRecoding* recoding, RecodeMode mode, Charset named, bool escaping);

/// setDumpRecodeMode for --list, which writes UTF-8 always: unless `mode`
/// is RECODE_NEVER (the bytes as they stand), every text is recoded into
/// UTF-8, whatever the locale, with what is no character escaped.
bool setListRecodeMode(DumpRecoding* recoding, RecodeMode mode, Charset named, bool escaping);

/// The set for a type 2 message's fields and text (see textMessageCharset):
/// the message step calls it before it prints them. Nothing happens without
/// recoding.
void useTextCharset(DumpRecoding* recoding, Charset set);

/// True when the dumps recode.
bool dumpRecoding(const DumpRecoding* recoding);

/// True when the locale's set, as setDumpRecodeMode found it, is UTF-8.
bool dumpLocaleIsUtf8(const DumpRecoding* recoding);

/// The set for the header's fields and kept chunks: the header step calls
/// it before it prints them. Nothing happens without recoding.
void useHeaderCharset(DumpRecoding* recoding, const PacketHeader* header);

/// The set for a message's fields and kept chunks: the message step calls it
/// before it prints them. Nothing happens without recoding.
void useMessageCharset(DumpRecoding* recoding, const MessageRecord* message);

/// The set of a name of the local system (the packet's file name): UTF-8
/// when it is valid UTF-8 with a byte above 0x7F, else CP437.
Charset localNameCharset(const char* name);

/// The set that the dumps recode in now; the previous one comes back, so
/// that a caller can print one field in another set (the header's area in a
/// message block) and switch back.
Charset swapDumpCharset(DumpRecoding* recoding, Charset set);

/// The set of the header's fields (CP437 before useHeaderCharset).
Charset headerDumpCharset(const DumpRecoding* recoding);

/// Message text for a terminal: up to its first NUL, CR with an added line
/// break, LF as it is; recoded in the current set when recoding, else the
/// bytes as they stand with the escapes of the rule above. `out` has room for 4 * length
/// bytes; returns the end of what was written.
char* writeTextForTerminal(DumpRecoding* recoding, char* out, const uint8_t* data, size_t length);

/// A field (no NUL in it) for a terminal, the same way; CR and LF are
/// escaped too, so that the field stays on its line. `out` has room for
/// 4 * length bytes.
char* writeFieldForTerminal(DumpRecoding* recoding, char* out, const uint8_t* data, size_t length);

/// The recoding forms on their own, in a given set, for tests and for the
/// forms above.
char* recodeText(DumpRecoding* recoding, char* out, const uint8_t* data, size_t length, Charset set);
char* recodeField(DumpRecoding* recoding, char* out, const uint8_t* data, size_t length, Charset set);
