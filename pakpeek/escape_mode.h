// How the dumps show the control bytes of the texts they print: escaped as
// "[XX]", or written unchanged. AUTO escapes when standard output is a
// terminal.
#pragma once

#include <cstdint>

enum EscapeMode : uint8_t { ESCAPE_AUTO = 0, ESCAPE_ALWAYS, ESCAPE_NEVER };

/// Sets the mode for the dumps that follow; each run sets it anew.
void setDumpEscapeMode(EscapeMode mode);
