// The state of a run of the batch form, shared by its conversion and
// commit (batch.cpp) and by what becomes of each input once its group is
// committed (batch_settle.cpp). Internal to pakdown/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/diagnostic.h"
#include "pakdown/forms.h"
#include "platform/file_batch.h"
#include "platform/file_lock.h"
#include "type2/header.h"

namespace batch_run {

// A group holds half as many inputs as files may be parked (fewer where the
// process may open fewer files), so that one group is synced while the next
// is converted; it is committed early once its new files hold this many
// bytes.
constexpr int kGroupInputs = kMaxParkedFiles / 2;
constexpr int64_t kGroupBytes = 16 * 1024 * 1024;

// The longest folder name taken, with the room for "/" and a new name.
constexpr size_t kPathRoom = 4096;
constexpr size_t kNewNameRoom = sizeof "01234567.pkt";

// The log's lines are gathered and appended at the end of each group.
constexpr size_t kLogRoom = 64 * 1024;

enum Fate : uint8_t {
  FATE_PENDING,
  FATE_CONVERTED,
  FATE_FAILED,
  FATE_HELD,       ///< another run holds it: skipped
  FATE_GONE,       ///< gone since the command line was made: skipped
  FATE_TOO_NEW,    ///< changed less than --min-age ago: skipped
  FATE_TWICE,      ///< a file this run takes already, under another name: skipped
  FATE_NO_FOLDER,  ///< its folder does not exist: failed
  FATE_NO_MATCH,   ///< a pattern that matched no file: no input at all
};

struct Entry {
  const char* input;
  int lock;          // -1: not locked (standard input, or no lock taken)
  InputStamp stamp;  // the locked input as it was when locked
  int parked;        // the new file, -1 when there is none
  int64_t count;
  Fate fate;
  WalkResult failure;            // of a failed input: code, errno and where in the packet
  Type2HeaderFault headerFault;  // what the header step found wrong
  bool outputFailed;             // its new packet could not be made, written or named
  char output[kNewNameRoom];
};

struct BatchRun;

// The inputs of one group, in order.
struct Group {
  BatchRun* run;
  Entry entries[kGroupInputs];
  int used;
  int64_t bytes;            // in its new files
  bool syncing;             // its new files are being synced
  int which[kGroupInputs];  // the entries whose files are synced, in order
  int synced;
};

struct BatchRun {
  const BatchRequest* request;
  size_t directoryLength;  // without the slashes at its end
  int groupInputs;
  uint32_t nextName;  // the next new name to try
  Group groups[2];    // one converted while the other is synced
  int current;
  // Totals.
  int64_t messages;
  long converted, failed, skipped;
  int status;  // the result code of the first input that failed
  char path[kPathRoom];
  char commitPath[kPathRoom];  // the commit's own, made in a sync thread
  char renamed[kPathRoom + 16];
  char archived[2 * kPathRoom + 16];
  // Names as the lines show them: an input's name may come from a peer, and
  // its control bytes are written as "[XX]" so that they cannot steer a
  // terminal.
  char shownInput[kQuotedArgumentSize];
  char shownOther[kQuotedArgumentSize];
  // The files this run has taken, so that a file under two names (a hard
  // link, a name given twice) is converted once however far apart they are:
  // an open-addressing table of fingerprints of their identities, 0 for a
  // free slot, room for all the inputs at a load of two thirds at most.
  uint64_t* taken;
  size_t takenMask;
  // The log (--log): -1 for none; its lines of the group in hand.
  int log;
  bool logFailed;  // an append failed, and was reported
  size_t logUsed;
  char logTime[40];  // the time of the group's lines
  char logLines[kLogRoom];
};

/// The path of a new name in the folder, into `path` (kPathRoom bytes).
void newPath(const BatchRun& run, char* path, const char* name);

/// The stderr line of an input, or of a folder or file of the run.
void complain(const char* file, const char* what, int error);

/// Notes the result code of a failed input: the first one is the status.
void noteStatus(BatchRun& run, ResultCode result);

/// What becomes of the input of a settled entry, its lines (standard
/// output, standard error, the log) and its totals.
void settle(BatchRun& run, Entry& e);

/// Takes the time of the group's log lines, as ISO 8601 with the zone.
void stampLog(BatchRun& run);

/// Appends the group's log lines to the log.
void flushLog(BatchRun& run);

}  // namespace batch_run
