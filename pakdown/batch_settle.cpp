// What becomes of each input of the batch form once its group is
// committed: the input removed, moved into the archive folder or set aside
// as ".bad", and the lines that say so: one on standard output (unless
// -q), one on standard error for every input that failed or was set aside
// (also with -q), and one in the log (--log).
//
// A log line holds four fields, separated by tabs: the time (ISO 8601 with
// the zone), the input, the outcome (converted, set aside, skipped,
// failed) and the new packet or the reason, for example
//
//   2027-01-03T15:40:00+01:00  in/a.3bt  converted  toss/6b1f09c2.pkt, 3 msgs, input removed
//   2027-01-03T15:40:00+01:00  in/b.3bt  set aside  cut short at offset 392, in message 1; renamed to in/b.3bt.bad
//
// Names are written as quoteArgument shows them, so that a tab or a line
// break in a name cannot make a field or a line of its own.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pakdown/batch.h"
#include "platform/file_archive.h"
#include "platform/file_lock.h"
#include "platform/file_log.h"
#include "report/failure.h"

namespace batch_run {

namespace {

// Whether a failure lies in the packet itself rather than in the system:
// such a packet fails the same way at every run.
bool ownFault(const Entry& e) {
  if (e.outputFailed || e.fate != FATE_FAILED) return false;
  switch (e.failure.code) {
    case RC_NOT_TYPE3:
    case RC_BAD_CHUNK:
    case RC_BAD_HEADER:
      return true;
    case RC_READ_ERROR:
      return e.failure.sysErrno == 0;  // cut short, not a read that failed
    case RC_NO_MEMORY:
      return e.failure.overBudget;  // more than the bound of its size allows
    default:
      return false;
  }
}

void printReason(const WalkResult& failure) {
  std::fputs(resultText(failure.code), stdout);
  if (failure.sysErrno != 0) std::printf(" (errno = %d)", failure.sysErrno);
}

// Why an input failed, in the words of the three-operand form's line.
const char* reasonOf(const BatchRun& run, const Entry& e, char* out, size_t size) {
  if (e.fate == FATE_NO_FOLDER) return "its folder does not exist";
  if (e.headerFault == TYPE2_HEADER_NO_ORIGIN) return "the packet header has no origin address";
  if (e.headerFault == TYPE2_HEADER_NO_DESTINATION) return "the header of a netmail packet has no destination address";
  if (e.outputFailed) {
    char text[kFailureTextSize];
    char folder[kQuotedArgumentSize];
    std::snprintf(out, size, "no new packet in %s: %s", quoteArgument(run.request->directory, folder, sizeof folder),
                  formatFailure(e.failure, text, sizeof text));
    return out;
  }
  return formatFailure(e.failure, out, size);
}

// Appends one line to the group's log lines: the time, the input, the
// outcome and the detail (a printf format).
void logLine(BatchRun& run, const char* input, const char* outcome, const char* detail, ...)
    __attribute__((format(printf, 4, 5)));

void logLine(BatchRun& run, const char* input, const char* outcome, const char* detail, ...) {
  if (run.log < 0) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    char* at = run.logLines + run.logUsed;
    const size_t room = kLogRoom - run.logUsed;
    int n = std::snprintf(at, room, "%s\t%s\t%s\t", run.logTime, input, outcome);
    if (n >= 0 && static_cast<size_t>(n) < room) {
      va_list args;
      va_start(args, detail);
      const int more = std::vsnprintf(at + n, room - static_cast<size_t>(n), detail, args);
      va_end(args);
      n = more < 0 ? -1 : n + more;
    }
    if (n >= 0 && static_cast<size_t>(n) + 1 < room) {
      at[n] = '\n';
      run.logUsed += static_cast<size_t>(n) + 1;
      return;
    }
    if (run.logUsed == 0) {
      // Longer than the whole buffer: cut, but still a line.
      run.logLines[kLogRoom - 1] = '\n';
      run.logUsed = kLogRoom;
      return;
    }
    flushLog(run);
  }
}

// Whether a locked input is to go or be set aside and has changed since it
// was locked: 0 when it is as it was (or stays anyway), 1 when it changed,
// -1 when that cannot be told (errno set).
int inputChanged(const BatchRun& run, const Entry& e) {
  if (e.lock < 0 || (!run.request->removeInput && !run.request->archive)) return 0;
  return fileLockedInputChanged(e.lock, &e.stamp);
}

void settleConverted(BatchRun& run, Entry& e, const char* input) {
  const BatchRequest* request = run.request;
  ++run.converted;
  run.messages += e.count;
  // -1: the input stays, as asked; 0: it went; else the errno of the failure.
  int goneError = -1;
  // The one gate before the input goes: it must be the file that was
  // converted, as it was (messages appended meanwhile would go with it).
  const int changed = inputChanged(run, e);
  if (changed != 0) {
    // Its messages so far are in the new packet, and would be again after
    // the next run; what came after is only in the input.
    const int error = changed < 0 ? errno : 0;
    const char* what = "changed while it was converted; kept";
    newPath(run, run.path, e.output);
    const char* output = quoteArgument(run.path, run.shownOther, sizeof run.shownOther);
    const long long count = static_cast<long long>(e.count);
    if (!request->quiet) std::printf("%s -=> %s  %lld msgs, input kept (it changed)\n", input, output, count);
    logLine(run, input, "converted", "%s, %lld msgs, input kept: it changed while it was converted", output, count);
    complain(e.input, what, error);
    noteStatus(run, RC_WRITE_ERROR);
    return;
  }
  if (e.lock >= 0 && request->archive) {
    const int rc =
        fileArchiveLocked(e.lock, e.input, request->archive, !request->noSync, run.archived, sizeof run.archived);
    goneError = rc == 0 ? 0 : errno;
  } else if (e.lock >= 0 && request->removeInput) {
    goneError = fileRemoveLocked(e.lock, e.input) == 0 ? 0 : errno;
  }
  newPath(run, run.path, e.output);
  const char* output = quoteArgument(run.path, run.shownOther, sizeof run.shownOther);
  const char* verb = request->archive ? "archived" : "removed";
  char gone[kQuotedArgumentSize + 64] = "";
  if (goneError == 0 && request->archive) {
    char shown[kQuotedArgumentSize];
    std::snprintf(gone, sizeof gone, ", archived as %s", quoteArgument(run.archived, shown, sizeof shown));
  } else if (goneError == 0) {
    std::snprintf(gone, sizeof gone, ", input removed");
  } else if (goneError > 0) {
    std::snprintf(gone, sizeof gone, ", input not %s (errno = %d)", verb, goneError);
  }
  if (!request->quiet) std::printf("%s -=> %s  %lld msgs%s\n", input, output, static_cast<long long>(e.count), gone);
  logLine(run, input, "converted", "%s, %lld msgs%s", output, static_cast<long long>(e.count), gone);
  if (goneError > 0) {
    // Its messages are in the new packet, and would be again after the
    // next run.
    complain(e.input,
             request->archive ? "converted, but the input could not be archived"
                              : "converted, but the input could not be removed",
             goneError);
    noteStatus(run, RC_WRITE_ERROR);
  }
}

void settleFailed(BatchRun& run, Entry& e, const char* input) {
  const BatchRequest* request = run.request;
  ++run.failed;
  noteStatus(run, e.failure.code);
  int asideError = -1;
  // A packet that changed while it was read (cut short while a mailer
  // still wrote it, say) is kept as it is, not set aside.
  const bool changed = ownFault(e) && inputChanged(run, e) != 0;
  if (ownFault(e) && !changed && (request->removeInput || request->archive) && e.lock >= 0) {
    asideError = fileSetLockedAside(e.lock, e.input, ".bad", run.renamed, sizeof run.renamed) == 0 ? 0 : errno;
  }
  const char* renamed = asideError == 0 ? quoteArgument(run.renamed, run.shownOther, sizeof run.shownOther) : "";
  if (!request->quiet) {
    std::printf("%s: ", input);
    printReason(e.failure);
    if (e.fate == FATE_NO_FOLDER) {
      std::fputs(", its folder does not exist\n", stdout);
    } else if (asideError == 0) {
      std::printf(", no output, renamed to %s\n", renamed);
    } else if (asideError > 0) {
      std::printf(", no output, input kept (not renamed, errno = %d)\n", asideError);
    } else {
      std::fputs(changed ? ", no output, input kept (it changed)\n" : ", no output, input kept\n", stdout);
    }
  }
  char text[kQuotedArgumentSize + kFailureTextSize];
  const char* reason = reasonOf(run, e, text, sizeof text);
  const char* label = inputFileLabel(e.input);
  if (asideError == 0) {
    printDiagnostic("pakdown", label, "%s; renamed to %s", reason, renamed);
    logLine(run, input, "set aside", "%s; renamed to %s", reason, renamed);
  } else if (asideError > 0) {
    printDiagnostic("pakdown", label, "%s; not renamed: %s", reason, std::strerror(asideError));
    logLine(run, input, "failed", "%s; input kept, not renamed: %s", reason, std::strerror(asideError));
  } else if (e.outputFailed) {
    // The folder is at fault (it cannot be written, it is full), not the
    // input: the line names the folder.
    char failure[kFailureTextSize];
    printDiagnostic("pakdown", request->directory, "no new packet for %s: %s", input,
                    formatFailure(e.failure, failure, sizeof failure));
    logLine(run, input, "failed", "%s; input kept", reason);
  } else if (changed) {
    printDiagnostic("pakdown", label, "%s; changed while it was read; kept", reason);
    logLine(run, input, "failed", "%s; changed while it was read; input kept", reason);
  } else {
    printDiagnostic("pakdown", label, "%s", reason);
    logLine(run, input, "failed", "%s%s", reason, e.fate == FATE_NO_FOLDER ? "" : "; input kept");
  }
}

}  // namespace

void newPath(const BatchRun& run, char* path, const char* name) {
  std::memcpy(path, run.request->directory, run.directoryLength);
  path[run.directoryLength] = '/';
  std::memcpy(path + run.directoryLength + 1, name, std::strlen(name) + 1);
}

void complain(const char* file, const char* what, int error) {
  if (error != 0) {
    printDiagnostic("pakdown", file, "%s: %s", what, std::strerror(error));
  } else {
    printDiagnostic("pakdown", file, "%s", what);
  }
}

void noteStatus(BatchRun& run, ResultCode result) {
  if (run.status == RC_OK) run.status = result;
}

void settle(BatchRun& run, Entry& e) {
  const char* input = quoteArgument(e.input, run.shownInput, sizeof run.shownInput);
  switch (e.fate) {
    case FATE_CONVERTED:
      settleConverted(run, e, input);
      break;
    case FATE_FAILED:
    case FATE_NO_FOLDER:
      settleFailed(run, e, input);
      break;
    case FATE_NO_MATCH:  // no input at all
      break;
    case FATE_PENDING:  // every input is settled as one of the others
    case FATE_HELD:
    case FATE_GONE:
    case FATE_TOO_NEW:
    case FATE_TWICE: {
      ++run.skipped;
      const char* why = e.fate == FATE_HELD      ? "held by another run"
                        : e.fate == FATE_TOO_NEW ? "too new"
                        : e.fate == FATE_TWICE   ? "another name of a file this run takes"
                                                 : "vanished";
      if (!run.request->quiet) std::printf("%s: %s, skipped\n", input, why);
      logLine(run, input, "skipped", "%s", why);
      break;
    }
  }
  fileUnlockInput(e.lock);
  e.lock = -1;
}

void stampLog(BatchRun& run) {
  if (run.log < 0) return;
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char zone[8] = "";
  if (!local || std::strftime(run.logTime, sizeof run.logTime, "%Y-%m-%dT%H:%M:%S", local) == 0 ||
      std::strftime(zone, sizeof zone, "%z", local) != 5) {
    std::snprintf(run.logTime, sizeof run.logTime, "%lld", static_cast<long long>(now));
    return;
  }
  // "+0100" as ISO 8601 writes it beside a time with colons: "+01:00".
  const size_t length = std::strlen(run.logTime);
  std::snprintf(run.logTime + length, sizeof run.logTime - length, "%.3s:%.2s", zone, zone + 3);
}

void flushLog(BatchRun& run) {
  if (run.log < 0 || run.logUsed == 0) return;
  if (fileAppendLog(run.log, run.logLines, run.logUsed) != 0 && !run.logFailed) {
    run.logFailed = true;
    complain(run.request->log, resultText(RC_WRITE_ERROR), errno);
    noteStatus(run, RC_WRITE_ERROR);
  }
  run.logUsed = 0;
}

}  // namespace batch_run
