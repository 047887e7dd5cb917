// The calls of fdatasync that a test process really makes, counted at the
// call itself: the test executables that link `sync_calls` have every
// fdatasync of their code routed through a counting wrapper (the linker's
// --wrap), so that a sync the code under test leaves out shows as a count
// that is too low, whatever the file layer's own seam says.
#pragma once

/// The number of fdatasync calls made by this process so far, from any
/// thread.
long realSyncCalls();
