// The batch form: many packets in one run, each into a new packet of its
// own in one folder.
//
// The inputs are taken in the order given, in groups. Each input is locked
// for this run (another run that holds it, or an input that is gone, is
// skipped) and converted into a new file of the folder that has no name yet.
// A packet that fails for a reason of its own (not a type 3 binary packet,
// a bad chunk, cut short, a header unfit for a type 2 packet) leaves no
// output at all. At the end of a group the complete new files are synced,
// then named (eight hexadecimal digits and ".pkt", never replacing a file),
// and the folder synced once for all the new names, all in the sync
// threads while the next group is converted; only once that is done, at
// the end of the next group, is each converted input removed
// (--remove-input), and each refused one renamed to its name and ".bad".
// An input that failed for a reason of the system (open, memory, disk,
// sync) is left as it is, for the next run.
//
// Killed at any moment, a run leaves each message in an input that is still
// there (or its ".bad") or in a complete, named output: an output has a name
// only once it is complete and, unless --no-sync, on the disk, and an input
// goes only after its output and the folder's names are on the disk. A
// message is in both only when the kill came between the naming of its
// output and the removal of its input; the next run converts it again.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"
#include "pakdown/conversion.h"
#include "pakdown/forms.h"
#include "platform/file.h"
#include "platform/file_batch.h"
#include "platform/file_lock.h"

namespace {

// A group holds half as many inputs as files may be parked (fewer where the
// process may open fewer files), so that one group is synced while the next
// is converted; it is committed early once its new files hold this many
// bytes.
constexpr int kGroupInputs = kMaxParkedFiles / 2;
constexpr int64_t kGroupBytes = 16 * 1024 * 1024;

// The longest folder name taken, with the room for "/" and a new name.
constexpr size_t kPathRoom = 4096;
constexpr size_t kNewNameRoom = sizeof "01234567.pkt";

enum Fate : uint8_t { FATE_PENDING, FATE_CONVERTED, FATE_FAILED, FATE_HELD, FATE_GONE };

struct Entry {
  const char* input;
  int lock;    // -1: not locked (standard input, or no lock taken)
  int parked;  // the new file, -1 when there is none
  int64_t count;
  Fate fate;
  ResultCode result;  // of a failed input
  int error;          // errno of the failure, 0 when no call failed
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
  // Names as the lines show them: an input's name may come from a peer, and
  // its control bytes are written as "[XX]" so that they cannot steer a
  // terminal.
  char shownInput[kQuotedArgumentSize];
  char shownOther[kQuotedArgumentSize];
};

// Whether a failure lies in the packet itself rather than in the system.
bool ownFault(ResultCode result, int error) {
  switch (result) {
    case RC_NOT_TYPE3:
    case RC_BAD_CHUNK:
    case RC_BAD_HEADER:
      return true;
    case RC_READ_ERROR:
      return error == 0;  // cut short, not a read that failed
    default:
      return false;
  }
}

void fail(Entry& e, ResultCode result, int error) {
  e.fate = FATE_FAILED;
  e.result = result;
  e.error = error;
}

// The path of a new name in the folder, into `path` (kPathRoom bytes).
void newPath(const BatchRun& run, char* path, const char* name) {
  std::memcpy(path, run.request->directory, run.directoryLength);
  path[run.directoryLength] = '/';
  std::memcpy(path + run.directoryLength + 1, name, std::strlen(name) + 1);
}

void convert(BatchRun& run, Entry& e) {
  if (std::strcmp(e.input, "-") != 0) {
    e.lock = fileLockInput(e.input);
    if (e.lock < 0) {
      if (errno == EWOULDBLOCK) {
        e.fate = FATE_HELD;
      } else if (errno == ENOENT) {
        e.fate = FATE_GONE;
      } else {
        fail(e, RC_OPEN_ERROR, errno);
      }
      return;
    }
  }

  const ConversionRequest conversion = {e.input, run.request->toAddress, run.request->layout, true, false};
  OutputTarget target = newOutputIn(run.request->directory);
  ConversionOutcome outcome;
  convertPacket(&conversion, &target, &outcome);
  if (outcome.result.code != RC_OK) {
    fail(e, outcome.result.code, outcome.result.sysErrno);
    return;
  }
  e.parked = target.parked;
  e.count = outcome.count;
  e.fate = FATE_CONVERTED;
  run.groups[run.current].bytes += outcome.bytes;
}

// Gives the new file of a converted input its name, trying the next name
// of the series while one is taken, and a series of its own after a few.
void name(BatchRun& run, Entry& e) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::snprintf(e.output, sizeof e.output, "%08x.pkt", static_cast<unsigned>(run.nextName));
    newPath(run, run.commitPath, e.output);
    const int rc = fileNameParked(e.parked, run.commitPath);
    if (rc == 0) {
      ++run.nextName;
      return;
    }
    if (errno != EEXIST) break;
    run.nextName = attempt < 8 ? run.nextName + 1 : fileRandomWord();
  }
  fail(e, RC_WRITE_ERROR, errno);
}

void printReason(ResultCode result, int error) {
  std::fputs(resultText(result), stdout);
  if (error != 0) std::printf(" (errno = %d)", error);
}

// The stderr line of a failed input.
void complain(const char* input, const char* what, int error) {
  if (error != 0) {
    printDiagnostic("pakdown", input, "%s: %s", what, std::strerror(error));
  } else {
    printDiagnostic("pakdown", input, "%s", what);
  }
}

void noteStatus(BatchRun& run, ResultCode result) {
  if (run.status == RC_OK) run.status = result;
}

// What becomes of the input of a settled entry, its line and its totals.
void settle(BatchRun& run, Entry& e) {
  const bool quiet = run.request->quiet;
  const char* input = quoteArgument(e.input, run.shownInput, sizeof run.shownInput);
  switch (e.fate) {
    case FATE_CONVERTED: {
      ++run.converted;
      run.messages += e.count;
      int removeError = -1;
      if (run.request->removeInput && e.lock >= 0) removeError = fileRemoveLocked(e.lock, e.input) == 0 ? 0 : errno;
      if (!quiet) {
        newPath(run, run.path, e.output);
        std::printf("%s -=> %s  %lld msgs", input, quoteArgument(run.path, run.shownOther, sizeof run.shownOther),
                    static_cast<long long>(e.count));
        if (removeError == 0) std::fputs(", input removed", stdout);
        if (removeError > 0) std::printf(", input not removed (errno = %d)", removeError);
        std::fputc('\n', stdout);
      }
      if (removeError > 0) {
        // Its messages are in the new packet, and would be again after the
        // next run.
        complain(e.input, "converted, but the input could not be removed", removeError);
        noteStatus(run, RC_WRITE_ERROR);
      }
      break;
    }
    case FATE_FAILED: {
      ++run.failed;
      noteStatus(run, e.result);
      const bool own = ownFault(e.result, e.error);
      int asideError = -1;
      if (own && run.request->removeInput && e.lock >= 0) {
        asideError = fileSetLockedAside(e.lock, e.input, ".bad", run.renamed, sizeof run.renamed) == 0 ? 0 : errno;
      }
      if (!quiet) {
        std::printf("%s: ", input);
        printReason(e.result, e.error);
        std::fputs(", no output, ", stdout);
        if (asideError == 0) {
          std::printf("renamed to %s\n", quoteArgument(run.renamed, run.shownOther, sizeof run.shownOther));
        } else if (asideError > 0) {
          std::printf("input kept (not renamed, errno = %d)\n", asideError);
        } else {
          std::fputs("input kept\n", stdout);
        }
      }
      complain(e.input, resultText(e.result), e.error);
      break;
    }
    case FATE_PENDING:  // every input is settled as one of the others
    case FATE_HELD:
    case FATE_GONE:
      ++run.skipped;
      if (!quiet) {
        std::printf("%s: %s, skipped\n", input, e.fate == FATE_HELD ? "held by another run" : "vanished");
      }
      break;
  }
  fileUnlockInput(e.lock);
  e.lock = -1;
}

// Names the new packets of a group once they are synced, and makes the
// names durable: in a sync thread while the next group is converted (it
// touches only the group, the name series and run.commitPath), or in the
// run's own thread with --no-sync (`errors` null). A packet whose sync
// failed is failed here; if the folder's sync fails, the group's new names
// go, and their inputs stay for the next run.
void commit(BatchRun& run, Group& g, const int* errors) {
  if (errors) {
    for (int k = 0; k < g.synced; ++k) {
      if (errors[k] == 0) continue;
      Entry& e = g.entries[g.which[k]];
      fail(e, RC_WRITE_ERROR, errors[k]);
      fileDropParked(e.parked);
      e.parked = -1;
    }
  }
  // Every name after every sync: a name made between them would make each
  // sync wait for the folder's change as well.
  bool named = false;
  for (int i = 0; i < g.used; ++i) {
    Entry& e = g.entries[i];
    if (e.fate != FATE_CONVERTED) continue;
    name(run, e);
    fileDropParked(e.parked);
    e.parked = -1;
    named = named || e.fate == FATE_CONVERTED;
  }
  if (g.syncing && named && fileSyncDirectory(run.request->directory) != 0) {
    const int error = errno;
    for (int i = 0; i < g.used; ++i) {
      Entry& e = g.entries[i];
      if (e.fate != FATE_CONVERTED) continue;
      newPath(run, run.commitPath, e.output);
      fileRemove(run.commitPath);
      fail(e, RC_WRITE_ERROR, error);
    }
  }
}

void commitSynced(void* group, const int* errors) {
  Group& g = *static_cast<Group*>(group);
  commit(*g.run, g, errors);
}

// Starts the commit of a group: its new packets are synced, named and
// their names made durable in the sync threads, while the next group is
// converted.
void startCommit(BatchRun& run, Group& g) {
  g.synced = 0;
  g.syncing = !run.request->noSync;
  if (!g.syncing) return;
  int parked[kGroupInputs] = {};
  for (int i = 0; i < g.used; ++i) {
    if (g.entries[i].fate != FATE_CONVERTED) continue;
    g.which[g.synced] = i;
    parked[g.synced++] = g.entries[i].parked;
  }
  g.run = &run;
  fileStartSyncParkedFiles(parked, g.synced, commitSynced, &g);
}

// Waits for a group's commit (with --no-sync: does it), then settles every
// input of the group in order: only now may an input go.
void finishCommit(BatchRun& run, Group& g) {
  if (g.syncing) {
    int errors[kGroupInputs] = {};
    fileFinishSyncParkedFiles(errors);
  } else {
    commit(run, g, nullptr);
  }
  for (int i = 0; i < g.used; ++i) settle(run, g.entries[i]);
  g.used = 0;
  g.bytes = 0;
  g.syncing = false;
}

// Ends the current group: the one before it is finished first, and this
// one's syncs begin.
void endGroup(BatchRun& run) {
  Group& ended = run.groups[run.current];
  Group& before = run.groups[1 - run.current];
  if (before.used > 0) finishCommit(run, before);
  if (ended.used == 0) return;
  startCommit(run, ended);
  run.current = 1 - run.current;
}

}  // namespace

int pakdownBatch(const BatchRequest* request, int count, char* const* inputs) {
  BatchRun run = {};
  run.request = request;
  run.directoryLength = std::strlen(request->directory);
  while (run.directoryLength > 1 && request->directory[run.directoryLength - 1] == '/') --run.directoryLength;
  if (run.directoryLength + kNewNameRoom + 1 > kPathRoom) {
    complain(request->directory, resultText(RC_OPEN_ERROR), ENAMETOOLONG);
    return RC_OPEN_ERROR;
  }
  if (fileCheckDirectory(request->directory) != 0) {
    complain(request->directory, resultText(RC_OPEN_ERROR), errno);
    return RC_OPEN_ERROR;
  }
  run.nextName = fileRandomWord();
  run.groupInputs = fileParkingRoom() / 2;
  if (run.groupInputs < 1) run.groupInputs = 1;

  for (int i = 0; i < count; ++i) {
    Group& g = run.groups[run.current];
    Entry& e = g.entries[g.used++];
    e = Entry{};
    e.input = inputs[i];
    e.lock = -1;
    e.parked = -1;
    convert(run, e);
    if (g.used == run.groupInputs || g.bytes >= kGroupBytes) endGroup(run);
  }
  endGroup(run);  // the last group's syncs begin
  endGroup(run);  // and end
  fileEndSyncThreads();

  if (!request->quiet) {
    std::printf(" ** Converted %lld msgs from %ld packets; %ld failed, %ld skipped\n",
                static_cast<long long>(run.messages), run.converted, run.failed, run.skipped);
  }
  return run.status;
}
