// Whether pakpeek escapes the text of the packet for a terminal; what it
// escapes, and how, is in terminal_escape.h.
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
