// POSIX implementation of the file handle layer (see file_signals.h): the signals
// that stop a run. They remove every replacement file still being written,
// then end the program by the same signal.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/file_posix.h"
#include "platform/file_signals.h"

sigset_t file_detail::stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

namespace {

using namespace file_detail;

extern "C" void removeReplacementsAndStop(int signalNumber) {
  const int saved = errno;
  for (int i = 0; i < kMaxHandles; ++i) {
    if (replacing[i]) unlink(replacements[i].temporary);
  }
  // The handler was reset to the default: the signal, held back until this
  // handler returns, then ends the program.
  raise(signalNumber);
  errno = saved;
}

}  // namespace

void fileStopOnSignals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = removeReplacementsAndStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(s, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
}
