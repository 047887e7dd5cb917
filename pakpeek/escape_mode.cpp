#include "pakpeek/escape_mode.h"

#include "pakpeek/dump_output.h"
#include "platform/console.h"

void setDumpEscapeMode(EscapeMode mode) {
  setDumpEscaping(mode == ESCAPE_ALWAYS || (mode == ESCAPE_AUTO && consoleIsTerminal()));
}
