// The test seam of the file handle layer (see file_faults.h): forced
// failures of the Nth call of an operation, and counts of the calls.
#include <signal.h>

#include <atomic>

#include "platform/file_faults.h"
#include "platform/file_posix.h"

namespace {

using namespace file_detail;

struct Fault {
  long remaining = 0;
  FileTarget target = FILE_TARGET_ANY;
};
Fault faults[FILE_OP_KINDS];
bool faultsArmed = false;    // a fault was set since the last reset
bool countingCalls = false;  // the seam counts calls (see file_faults.h)
// Calls counted by the checked way, by kind of handle (0 reader, 1 writer).
long counts[FILE_OP_KINDS][2];

// The call at which the process is to be killed (fileKillAtCall): the
// operation, and the calls of it still to come, 0 for none.
FileOp killOp = FILE_OP_OPEN;
long callsToKill = 0;

// The call before which a test's function is called (fileCallAtCall).
FileOp hookOp = FILE_OP_OPEN;
long callsToHook = 0;
void (*hook)(void*) = nullptr;
void* hookContext = nullptr;

// Set by fileBadSpotAt (-1: none); read by the read-ahead threads too.
std::atomic<long> badSpot{-1};

// Set by fileReadAsStream: reading handles then take the way of a pipe.
bool readingAsStreams = false;
// Set by fileLocksUnsupported and fileNullDeviceMissing.
bool noLocks = false;
bool noNullDevice = false;

void syncLimits() {
  for (Handle& h : handles)
    if (h.fd >= 0) syncLimit(h);
}

bool matches(FileTarget target, bool writer) {
  return target == FILE_TARGET_ANY || (target == FILE_TARGET_WRITER) == writer;
}

}  // namespace

namespace file_detail {

bool seamActive() { return faultsArmed || countingCalls; }

bool forcedFailure(FileOp op, bool writer) {
  if (op != FILE_OP_SHORT_READ) counts[op][writer ? 1 : 0]++;
  // The kind first: the batch form's sync thread names files while the
  // run's own thread opens and writes others, so only the calls of one
  // kind may touch the count.
  if (op == killOp && callsToKill > 0 && --callsToKill == 0) raise(SIGKILL);
  if (op == hookOp && callsToHook > 0 && --callsToHook == 0 && hook) hook(hookContext);
  if (!faultsArmed) return false;
  Fault& f = faults[op];
  if (f.remaining > 0 && matches(f.target, writer) && --f.remaining == 0) return true;
  return false;
}

bool forcedShortRead(bool writer) {
  Fault& f = faults[FILE_OP_SHORT_READ];
  return faultsArmed && f.remaining > 0 && matches(f.target, writer) && --f.remaining == 0;
}

bool readersAsStreams() { return readingAsStreams; }

int badSpotCut(long at, size_t* count) {
  const long spot = badSpot.load();
  if (spot < 0 || at + static_cast<long>(*count) <= spot) return 0;
  if (at >= spot) return -1;
  *count = static_cast<size_t>(spot - at);
  return 0;
}

bool locksUnsupported() { return noLocks; }

const char* nullDevice() { return noNullDevice ? "/nonexistent/null" : "/dev/null"; }

}  // namespace file_detail

void fileFailNth(FileOp op, long n, FileTarget target) {
  if (op < 0 || op >= FILE_OP_KINDS) return;
  faults[op].remaining = n > 0 ? n : 0;
  faults[op].target = target;
  // Every call now goes the checked way, where faults are checked.
  if (n > 0) faultsArmed = true;
  countingCalls = true;
  syncLimits();
}

void fileResetFaults() {
  for (auto& f : faults) f = Fault{};
  callsToHook = 0;
  for (auto& c : counts) c[0] = c[1] = 0;
  faultsArmed = false;
  badSpot.store(-1);
  noLocks = false;
  noNullDevice = false;
  countingCalls = true;
  syncLimits();
}

void fileCallAtCall(FileOp op, long n, void (*call)(void*), void* context) {
  hookOp = op;
  callsToHook = n > 0 ? n : 0;
  hook = call;
  hookContext = context;
  if (n > 0) {
    countingCalls = true;
    syncLimits();
  }
}

void fileKillAtCall(FileOp op, long n) {
  killOp = op;
  callsToKill = n > 0 ? n : 0;
  if (n > 0) {
    countingCalls = true;
    syncLimits();
  }
}

void fileReadAsStream(bool on) { readingAsStreams = on; }

void fileBadSpotAt(long offset) { badSpot.store(offset < 0 ? -1 : offset); }

void fileLocksUnsupported(bool on) { noLocks = on; }

void fileNullDeviceMissing(bool on) { noNullDevice = on; }

void fileCountCalls(bool on) {
  countingCalls = on;
  syncLimits();
}

long fileOpCount(FileOp op, FileTarget target) {
  if (op == FILE_OP_SHORT_READ) op = FILE_OP_READ;
  if (op < 0 || op >= FILE_OP_KINDS) return 0;
  switch (target) {
    case FILE_TARGET_READER:
      return counts[op][0];
    case FILE_TARGET_WRITER:
      return counts[op][1];
    default:
      return counts[op][0] + counts[op][1];
  }
}
