// The signals that end a program (file_signals_posix.cpp): what a program
// that writes replacements (file_replace.h) sets up first.
#pragma once

/// For a program (not for runs inside another process): SIGINT, SIGTERM
/// and SIGHUP, unless ignored when the program started, remove every
/// replacement file still being written and then end the program by the
/// same signal; SIGPIPE is ignored, so that a closed console shows as a
/// failed write.
void fileStopOnSignals();
