// Whether pakpeek escapes the text of the packet for a terminal.
//
// A packet comes from a remote node, and its names, subjects and message
// text may hold bytes that a terminal takes as commands (to set its title,
// clear the screen, write the clipboard, move the cursor over a line
// printed before). With escaping, each such byte is shown as "[XX]", as
// byte mode shows it; see escapeTextByte in text_scan.h.
#pragma once

#include <cstdint>

enum EscapeMode : uint8_t {
  ESCAPE_AUTO = 0,  ///< escape when standard output is a terminal
  ESCAPE_ALWAYS,
  ESCAPE_NEVER,
};

/// Whether a dump under `mode` escapes packet text. ESCAPE_AUTO asks at this
/// call whether standard output is a terminal. A run asks once, as its dump
/// begins, with the mode that --escape names (ESCAPE_AUTO without the
/// option).
bool dumpEscapesFor(EscapeMode mode);
