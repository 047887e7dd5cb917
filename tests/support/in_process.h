// pakdown and pakpeek called in this process, so that the fault seams of the
// allocator (reader/alloc_faults.h) and of the file layer (platform/file_faults.h) reach
// them: the sweeps, the output failure tests and the fuzz targets run them
// this way.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pakdown/pakdown.h"
#include "pakpeek/escape_mode.h"
#include "pakpeek/recode.h"
#include "pakpeek/viewer.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_util.h"

/// Calls a program's main with argv[0] = `program` and the arguments after it.
template <typename Main>
int callMain(Main programMain, const char* program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return programMain(static_cast<int>(args.size()), argv.data());
}

/// One pakdown run in this process: pakdown <args...>.
inline int callPakdown(const std::vector<std::string>& args) { return callMain(pakdownMain, "pakdown", args); }

/// One pakpeek run in this process: pakpeek <args...>.
inline int callPakpeek(const std::vector<std::string>& args) { return callMain(pakpeekMain, "pakpeek", args); }

/// One pakpeek run over a packet file with --escape as `mode` names it:
/// pakpeek --escape=<mode> -- <path>.
inline int callPakpeekEscaping(const std::string& path, EscapeMode mode) {
  static const char* const kModeNames[] = {"auto", "always", "never"};
  return callPakpeek({std::string("--escape=") + kModeNames[mode], "--", path});
}

/// The offset of the first byte in an escaped dump that could steer a
/// terminal, or npos when there is none. A terminal may be sent no control
/// byte but TAB, LF, BEL (the program's own) and CR when a line break follows
/// it, and no DEL.
inline size_t firstTerminalUnsafeByte(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    const bool safe = b == '\t' || b == '\n' || b == '\a' || (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') ||
                      (b >= 0x20 && b != 0x7F);
    if (!safe) return i;
  }
  return std::string::npos;
}

using ProgramCall = int (*)(const std::vector<std::string>&);

struct InProcessRun {
  int status = -99;
  std::string out;  ///< everything the run printed on standard output
};

/// A run in this process with its standard output caught.
inline InProcessRun runInProcess(ProgramCall call, const std::vector<std::string>& args) {
  StdoutCapture capture;
  InProcessRun r;
  r.status = call(args);
  r.out = capture.text();
  return r;
}

/// Three runs in one child process, so that the test's own standard output
/// is never touched: the first with standard output on /dev/full, then two
/// into one file. Every call must be a run of its own: the failed console
/// of the first may not spill into the others.
struct RepeatedRuns {
  bool finished = false;  ///< the child ended normally
  int failed = -99;       ///< status of the run on /dev/full
  int first = -99, second = -99;
  std::string out;  ///< what the two later runs printed, one after the other
};

inline RepeatedRuns runThreeTimesInAChild(ProgramCall call, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string out = dir.file("out"), statuses = dir.file("statuses");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) _exit(126);
    const int failed = call(args);
    int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || dup2(file, 1) < 0) _exit(126);
    const int first = call(args);
    const int second = call(args);
    std::fflush(stdout);
    writeFile(statuses, std::to_string(failed) + " " + std::to_string(first) + " " + std::to_string(second));
    _exit(0);
  }
  RepeatedRuns r;
  const int wstatus = waitForChild(pid);
  r.finished = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
  if (std::sscanf(readFile(statuses).c_str(), "%d %d %d", &r.failed, &r.first, &r.second) != 3) r.finished = false;
  r.out = readFile(out);
  return r;
}
