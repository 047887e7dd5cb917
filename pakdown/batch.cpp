// The batch form: many packets in one run, each into a new packet of its
// own in one folder.
//
// The inputs are taken in the order given, in groups. Each input is locked
// for this run (another run that holds it, or an input that is gone, is
// skipped) and converted into a new file of the folder that has no name yet.
// A packet that fails for a reason of its own (not a type 3 binary packet,
// a bad chunk, cut short, a header unfit for a type 2 packet) leaves no
// output at all. At the end of a group the complete new files are synced,
// named (eight hexadecimal digits and ".pkt", never replacing a file), and
// the folder synced once for all the new names; only then is each converted
// input removed (--remove-input), and each refused one renamed to its name
// and ".bad". An input that failed for a reason of the system (open, memory,
// disk, sync) is left as it is, for the next run.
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
#include "pakdown/converter.h"
#include "platform/file.h"

namespace {

// A group holds as many inputs as files may be parked, and is committed
// early once its new files hold this many bytes.
constexpr int kGroupInputs = kMaxParkedFiles;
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

struct BatchRun {
  const BatchRequest* request;
  NetAddress toAddress;
  size_t directoryLength;
  uint32_t nextName;  // the next new name to try
  Entry entries[kGroupInputs];
  int used;
  int64_t groupBytes;
  // Totals.
  int64_t messages;
  long converted, failed, skipped;
  int status;  // the result code of the first input that failed
  char path[kPathRoom];
  char renamed[kPathRoom + 16];
};

const WalkSteps kSteps = {writeType2Header, writePackedMessage, appendSeenBy, true};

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

// The path of a new name in the folder, in run.path.
void newPath(BatchRun& run, const char* name) {
  std::memcpy(run.path, run.request->directory, run.directoryLength);
  run.path[run.directoryLength] = '/';
  std::memcpy(run.path + run.directoryLength + 1, name, std::strlen(name) + 1);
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

  ConvertContext context = {};
  context.outputHandle = -1;
  context.outputName = run.request->directory;
  context.toAddress = run.toAddress;
  context.headerLayout = run.request->layout;
  context.newOutputIn = run.request->directory;
  context.quiet = true;
  if (!openPacketOutput(&context.output)) {
    fail(e, RC_NO_MEMORY, ENOMEM);  // the allocator's errno
    return;
  }
  WalkResult walk;
  walkPacket(&context, e.input, &walk, &kSteps);
  ResultCode result = walk.code;
  int error = walk.sysErrno;

  if (result == RC_OK && context.outputHandle == -1) {
    // No output was begun: there is nothing to name.
    result = RC_BAD_HEADER;
    error = 0;
  }
  if (result == RC_OK) {
    e.count = completeOutput(&context);
    if (e.count >= 0) {
      e.parked = fileParkNew(context.outputHandle, !run.request->noSync);
      if (e.parked >= 0) {
        context.outputHandle = -1;
        e.fate = FATE_CONVERTED;
        run.groupBytes += context.output.fileLength;
      } else {
        noteWriteFailure(&context);
      }
    }
  }
  if (context.writeFailure.code != RC_OK) {
    result = context.writeFailure.code;
    error = context.writeFailure.sysErrno;
  }
  // A new file that is not parked was never named: closing it is its end.
  if (context.outputHandle != -1) fileClose(context.outputHandle);
  closePacketOutput(&context.output);
  if (e.fate != FATE_CONVERTED) fail(e, result, error);
}

// Gives the new file of a converted input its name, trying the next name
// of the series while one is taken, and a series of its own after a few.
void name(BatchRun& run, Entry& e) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::snprintf(e.output, sizeof e.output, "%08x.pkt", static_cast<unsigned>(run.nextName));
    newPath(run, e.output);
    const int rc = fileNameParked(e.parked, run.path);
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
  switch (e.fate) {
    case FATE_CONVERTED: {
      ++run.converted;
      run.messages += e.count;
      int removeError = -1;
      if (run.request->removeInput && e.lock >= 0) removeError = fileRemoveLocked(e.lock, e.input) == 0 ? 0 : errno;
      if (!quiet) {
        std::printf("%s -=> %s/%s  %lld msgs", e.input, run.request->directory, e.output,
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
        std::printf("%s: ", e.input);
        printReason(e.result, e.error);
        std::fputs(", no output, ", stdout);
        if (asideError == 0) {
          std::printf("renamed to %s\n", run.renamed);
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
        std::printf("%s: %s, skipped\n", e.input, e.fate == FATE_HELD ? "held by another run" : "vanished");
      }
      break;
  }
  fileUnlockInput(e.lock);
  e.lock = -1;
}

// Makes the group's new packets durable and named, then settles every
// input of the group in order.
void commit(BatchRun& run) {
  const bool sync = !run.request->noSync;
  // All the syncs first, at once: a name made between them would make each
  // one wait for the folder's change as well.
  if (sync) {
    int parked[kGroupInputs] = {}, errors[kGroupInputs] = {}, which[kGroupInputs] = {};
    int count = 0;
    for (int i = 0; i < run.used; ++i) {
      if (run.entries[i].fate != FATE_CONVERTED) continue;
      which[count] = i;
      parked[count++] = run.entries[i].parked;
    }
    if (fileSyncParkedFiles(parked, count, errors) != 0) {
      for (int k = 0; k < count; ++k) {
        if (errors[k] == 0) continue;
        Entry& e = run.entries[which[k]];
        fail(e, RC_WRITE_ERROR, errors[k]);
        fileDropParked(e.parked);
        e.parked = -1;
      }
    }
  }
  for (int i = 0; i < run.used; ++i) {
    Entry& e = run.entries[i];
    if (e.fate != FATE_CONVERTED) continue;
    name(run, e);
    fileDropParked(e.parked);
    e.parked = -1;
  }
  if (sync) {
    bool named = false;
    for (int i = 0; i < run.used; ++i) named = named || run.entries[i].fate == FATE_CONVERTED;
    if (named && fileSyncDirectory(run.request->directory) != 0) {
      // The new names may not last: they go, and their inputs stay for the
      // next run.
      const int error = errno;
      for (int i = 0; i < run.used; ++i) {
        Entry& e = run.entries[i];
        if (e.fate != FATE_CONVERTED) continue;
        newPath(run, e.output);
        fileRemove(run.path);
        fail(e, RC_WRITE_ERROR, error);
      }
    }
  }
  for (int i = 0; i < run.used; ++i) settle(run, run.entries[i]);
  run.used = 0;
  run.groupBytes = 0;
}

}  // namespace

int pakdownBatch(const BatchRequest* request, int count, char* const* inputs) {
  BatchRun run = {};
  run.request = request;
  if (parseCommandLineAddress(request->addressText, &run.toAddress) != 0) {
    std::fputs("\nError in <to_address>\n", stdout);
    return -1;
  }
  run.directoryLength = std::strlen(request->directory);
  if (run.directoryLength + kNewNameRoom + 1 > kPathRoom) {
    complain(request->directory, resultText(RC_OPEN_ERROR), ENAMETOOLONG);
    return RC_OPEN_ERROR;
  }
  if (fileCheckDirectory(request->directory) != 0) {
    complain(request->directory, resultText(RC_OPEN_ERROR), errno);
    return RC_OPEN_ERROR;
  }
  run.nextName = fileRandomWord();

  for (int i = 0; i < count; ++i) {
    Entry& e = run.entries[run.used++];
    e = Entry{};
    e.input = inputs[i];
    e.lock = -1;
    e.parked = -1;
    convert(run, e);
    if (run.used == kGroupInputs || run.groupBytes >= kGroupBytes) commit(run);
  }
  commit(run);

  if (!request->quiet) {
    std::printf(" ** Converted %lld msgs from %ld packets; %ld failed, %ld skipped\n",
                static_cast<long long>(run.messages), run.converted, run.failed, run.skipped);
  }
  return run.status;
}
