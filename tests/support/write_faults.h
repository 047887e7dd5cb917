// A failed write on standard output, made at the call itself: the test
// executables that link `write_faults` have every write() of their code
// routed through a wrapper (the linker's --wrap), which fails the one it is
// told to and passes every other on.
#pragma once

/// Makes the nth following write() on descriptor 1, from any thread, fail
/// with `error` (once; the writes after it are made as usual); n <= 0
/// clears it.
void failStandardOutputWrite(long nth, int error);
