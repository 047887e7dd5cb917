#include "pakpeek/escape_mode.h"

namespace {

EscapeMode dumpEscapeMode = ESCAPE_AUTO;

}  // namespace

void setDumpEscapeMode(EscapeMode mode) { dumpEscapeMode = mode; }
