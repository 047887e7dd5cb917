// What the dump never sends a terminal from the packet, and how it shows it
// instead: the one rule, and the one table of hexadecimal digits that every
// "[XX]" escape of the dump is written with (byte mode, message text,
// fields, the recoding forms and the program's own hexadecimal numbers).
//
// A packet comes from a remote node, and its names, subjects and message
// text may hold bytes that a terminal takes as commands (to set its title,
// clear the screen, write the clipboard, move the cursor over a line
// printed before). With escaping (escape_mode.h: on a terminal, or with
// --escape=always), each such byte is shown as "[XX]", its value in two
// uppercase hexadecimal digits, as byte mode shows every byte outside 0x20
// to 0x7E.
#pragma once

#include <array>
#include <cstdint>

/// True for a byte below 0x80 that a terminal would take as a command: every
/// C0 control but TAB, and DEL. CR and LF are among them: where the dump
/// itself does not end a line there, they would let the bytes that follow
/// overwrite or forge a line. Bytes from 0x80 up are judged by the character
/// they are, by the rule of cli/terminal_text.h (recode.h).
constexpr bool escapeTextByte(uint8_t byte) { return (byte < 0x20 && byte != 0x09) || byte == 0x7F; }

/// The digits of every hexadecimal number the dump writes, uppercase; 16
/// bytes and a NUL, so that a vector walk may load them as one register.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

/// The escape of a byte: "[XX]".
constexpr std::array<char, 4> byteEscape(uint8_t byte) {
  return {'[', kHexDigits[byte >> 4], kHexDigits[byte & 0xF], ']'};
}
