/*
 * Settles an escape mode into yes or no.
 */
#include "pakpeek/escape_mode.h"

#include "platform/console.h"

// Only ESCAPE_AUTO reaches the console query; ESCAPE_NEVER falls through to false.
bool dumpEscapesFor(EscapeMode mode) { return mode == ESCAPE_ALWAYS || (mode == ESCAPE_AUTO && consoleIsTerminal()); }
