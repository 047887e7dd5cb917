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
// (--remove-input) or moved into the archive folder (--archive), and each
// refused one renamed to its name and ".bad". An input that failed for a
// reason of the system (open, memory, disk, sync) is left as it is, for the
// next run. With --log, the lines of a group are appended to the log once
// its inputs are settled.
//
// Killed at any moment, a run leaves each message in an input that is still
// there (or its ".bad") or in a complete, named output: an output has a name
// only once it is complete and, unless --no-sync, on the disk, and an input
// goes only after its output and the folder's names are on the disk. A
// message is in both only when the kill came between the naming of its
// output and the removal of its input; the next run converts it again.
#include "pakdown/batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pakdown/conversion.h"
#include "platform/file_archive.h"
#include "platform/file_lock.h"
#include "platform/file_log.h"
#include "reader/alloc.h"

using namespace batch_run;

namespace {

void fail(Entry& e, ResultCode result, int error) {
  e.fate = FATE_FAILED;
  setFailure(&e.failure, result, error);
}

// A failure of the new packet: the output, not the input, is at fault.
void failOutput(Entry& e, ResultCode result, int error) {
  fail(e, result, error);
  e.failure.offset = -1;
  e.outputFailed = true;
}

// Whether an operand is a shell pattern: one that matched no file is passed
// on as it stands.
bool isPattern(const char* name) { return std::strpbrk(name, "*?[") != nullptr; }

// The input is gone: from a folder that exists, it vanished, or it is a
// pattern that matched nothing; from a folder that does not, it failed.
void missing(Entry& e) {
  if (fileFolderOfExists(e.input) == 0) {
    fail(e, RC_OPEN_ERROR, ENOENT);
    e.fate = FATE_NO_FOLDER;
  } else {
    e.fate = isPattern(e.input) ? FATE_NO_MATCH : FATE_GONE;
  }
}

// A file's fingerprint in the table of the files taken: never 0, which
// marks a free slot. Two files of one fingerprint would make the second
// look taken: it is skipped and kept, for the next run.
uint64_t fingerprintOf(const InputStamp& stamp) {
  uint64_t h = (stamp.device * 0x9E3779B97F4A7C15u) ^ (stamp.inode + 0x632BE59BD9B4E019u);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 29;
  return h != 0 ? h : 1;
}

// Whether this run has taken the file; with `take`, it takes it if not.
bool alreadyTaken(BatchRun& run, const InputStamp& stamp, bool take) {
  const uint64_t print = fingerprintOf(stamp);
  for (size_t i = print & run.takenMask;; i = (i + 1) & run.takenMask) {
    if (run.taken[i] == print) return true;
    if (run.taken[i] == 0) {
      if (take) run.taken[i] = print;
      return false;
    }
  }
}

void convert(BatchRun& run, Entry& e) {
  if (std::strcmp(e.input, "-") != 0) {
    e.lock = fileLockInput(e.input, &e.stamp);
    if (e.lock < 0) {
      if (errno == EWOULDBLOCK) {
        // Held by another run, or by this one under another name.
        e.fate = e.stamp.inode != 0 && alreadyTaken(run, e.stamp, false) ? FATE_TWICE : FATE_HELD;
      } else if (errno == ENOENT) {
        missing(e);
      } else {
        fail(e, RC_OPEN_ERROR, errno);
      }
      return;
    }
    // A packet that a mailer may still be writing waits for a later run.
    int64_t age = 0;
    if (run.request->minAge >= 0 && fileLockedAge(e.lock, &age) == 0 && age < run.request->minAge) {
      e.fate = FATE_TOO_NEW;
      return;
    }
    if (alreadyTaken(run, e.stamp, true)) {
      fileUnlockInput(e.lock);
      e.lock = -1;
      e.fate = FATE_TWICE;
      return;
    }
  }

  const ConversionRequest conversion = {e.input, run.request->toAddress, run.request->layout, true,
                                        false,   run.request->addChrs};
  OutputTarget target = newOutputIn(run.request->directory);
  ConversionOutcome outcome;
  convertPacket(&conversion, &target, &outcome);
  if (outcome.result.code != RC_OK) {
    e.failure = outcome.result;
    e.headerFault = outcome.headerFault;
    if (outcome.outputFailed || target.fault == OUTPUT_NOT_OPENED) {
      failOutput(e, outcome.result.code, outcome.result.sysErrno);
    } else {
      e.fate = FATE_FAILED;
    }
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
  failOutput(e, RC_WRITE_ERROR, errno);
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
      failOutput(e, RC_WRITE_ERROR, errors[k]);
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
      failOutput(e, RC_WRITE_ERROR, error);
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
  stampLog(run);
  for (int i = 0; i < g.used; ++i) settle(run, g.entries[i]);
  flushLog(run);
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

// The folders and the log of a run, checked before any input is touched.
// Returns 0, or the status of the run after the line that says why.
int openRun(BatchRun& run) {
  const BatchRequest* request = run.request;
  run.log = -1;
  run.directoryLength = std::strlen(request->directory);
  while (run.directoryLength > 1 && request->directory[run.directoryLength - 1] == '/') --run.directoryLength;
  if (run.directoryLength + kNewNameRoom + 1 > kPathRoom) {
    complain(request->directory, resultText(RC_OPEN_ERROR), ENAMETOOLONG);
    return RC_OPEN_ERROR;
  }
  for (const char* folder : {request->directory, request->archive}) {
    if (folder && fileCheckDirectory(folder) != 0) {
      complain(folder, resultText(RC_OPEN_ERROR), errno);
      return RC_OPEN_ERROR;
    }
  }
  if (request->log) {
    run.log = fileOpenLog(request->log);
    if (run.log < 0) {
      if (run.log == -2) {
        printDiagnostic("pakdown", request->log, "not a regular file");
      } else {
        complain(request->log, resultText(RC_OPEN_ERROR), errno);
      }
      run.log = -1;
      return RC_OPEN_ERROR;
    }
  }
  return 0;
}

}  // namespace

int pakdownBatch(const BatchRequest* request, int count, char* const* inputs) {
  BatchRun run = {};
  run.request = request;
  size_t slots = 16;
  while (slots < static_cast<size_t>(count) + static_cast<size_t>(count) / 2) slots *= 2;
  run.taken = static_cast<uint64_t*>(packetAlloc(slots * sizeof *run.taken));
  if (!run.taken) {
    printDiagnostic("pakdown", nullptr, "%s", std::strerror(ENOMEM));
    return RC_NO_MEMORY;
  }
  std::memset(run.taken, 0, slots * sizeof *run.taken);
  run.takenMask = slots - 1;
  const int refused = openRun(run);
  if (refused != 0) {
    packetFree(run.taken);
    return refused;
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
  packetFree(run.taken);
  if (run.log >= 0 && fileCloseLog(run.log) != 0 && !run.logFailed) {
    complain(request->log, resultText(RC_WRITE_ERROR), errno);
    noteStatus(run, RC_WRITE_ERROR);
  }

  if (!request->quiet) {
    std::printf(" ** Converted %lld msgs from %ld packets; %ld failed, %ld skipped\n",
                static_cast<long long>(run.messages), run.converted, run.failed, run.skipped);
  }
  return run.status;
}
