// Shared plumbing of the fuzz targets.
//
// Each target is one LLVMFuzzerTestOneInput. The same source is linked either
// with libFuzzer (fuzz/CMakeLists.txt, clang only) or with the small replay
// main of fuzz/replay, which runs it over the committed corpus and the
// regression files in every build.
//
// A run must leave nothing behind that could change the next run: every heap
// block of the library is released and every file it opened is closed (each
// run of a program keeps its own state in a context of its own). The
// harness checks both after every input, by the allocator's count of live
// blocks and the process's count of open file descriptors, and aborts when
// they do not hold.
//
// Some descriptors are the fuzzer's and not a run's: the sanitizer runtime
// starts its symbolizer process (llvm-symbolizer) the first time libFuzzer
// names a function that an input reached first (its NEW_FUNC lines), and
// keeps the two pipes to it for the rest of the process. That happens
// between inputs, so the descriptors are counted afresh before the first
// run after each check (runWatched); a descriptor that a run leaves open
// still shows at the check after it, and the report lists what each open
// descriptor is.
//
// On standard error a program prints one diagnostic line when its run fails
// and nothing when it succeeds. While a program runs, file descriptor 2
// points at a scratch file, which must then hold no line after a run whose
// body returned 0 and exactly one after any other;
// sanitizer reports are sent to the real standard error all the time, so a
// crash inside the program is still shown.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/alloc_faults.h"

extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fuzzharness {

struct State {
  bool ready = false;
  std::string dir;           // scratch directory of this process
  int realErr = -1;          // the process's own standard error
  int scratchErr = -1;       // what fd 2 points at while a program runs
  int devNull = -1;          // where standard output goes between runs
  long baseBlocks = 0;       // live heap blocks of the library between runs
  long baseDescriptors = 0;  // open file descriptors between runs
  bool checked = true;       // no run since the last checkNothingLeft
};

inline State& state() {
  static State s;
  return s;
}

inline void removeScratch() {
  State& s = state();
  if (s.dir.empty()) return;
  for (const char* name : {"in.3bt", "out.pkt", "stderr", "stdout"}) unlink((s.dir + "/" + name).c_str());
  rmdir(s.dir.c_str());
}

/// The file descriptors this process has open (-1 when that cannot be told).
inline long openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  long count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own
}

/// What each open file descriptor is ("  3 -> /dev/null"), one a line, for
/// a report of descriptors left open.
inline std::string describeDescriptors() {
  std::string text;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return text;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[512];
    const ssize_t n = readlinkat(own, entry->d_name, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    text += std::string("  ") + entry->d_name + " -> " + target + "\n";
  }
  closedir(dir);
  return text;
}

/// Reports a broken rule on the real standard error and aborts, so that the
/// fuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* format, ...) {
  State& s = state();
  std::fflush(stdout);
  if (s.realErr >= 0) dup2(s.realErr, 2);
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "fuzz check failed: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
  std::abort();
}

inline State& setup() {
  State& s = state();
  if (s.ready) return s;
  // Every input is written to a file and read back (and the converter makes
  // a file per input), so the scratch directory is best in memory.
  const char* base = std::getenv("TMPDIR");
  struct stat st;
  if (!base || !*base) base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/pakfuzz.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  s.dir = pattern;
  std::atexit(removeScratch);
  s.realErr = dup(2);
  if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(s.realErr)));
  s.scratchErr = open((s.dir + "/stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The programs' dumps are not looked at here: standard output goes nowhere.
  s.devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (s.realErr < 0 || s.scratchErr < 0 || s.devNull < 0 || dup2(s.devNull, 1) < 0) {
    std::perror("fuzz setup");
    std::abort();
  }
  s.baseBlocks = allocLiveBlocks();
  s.baseDescriptors = openDescriptors();
  s.ready = true;
  return s;
}

inline std::string path(const char* name) { return setup().dir + "/" + name; }

/// Writes the input bytes to the scratch input file and returns its name.
inline std::string writeInput(const uint8_t* data, size_t size) {
  std::string name = path("in.3bt");
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) fail("cannot write %s", name.c_str());
  if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write %s", name.c_str());
  std::fclose(f);
  return name;
}

/// Reads a scratch file whole; false when it does not exist.
inline bool readScratch(const std::string& name, std::string* contents) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  contents->clear();
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) contents->append(buffer, n);
  std::fclose(f);
  return true;
}

/// Runs `body` with fd 2 on a scratch file, and aborts when anything arrived
/// there after a body that returned 0, or anything but one line (up to
/// `mostLines` lines, for a run over several files) after one that
/// returned another status. Standard output goes nowhere, or with `console`
/// into that string.
template <typename Body>
inline int runWatched(Body body, std::string* console = nullptr, size_t mostLines = 1) {
  State& s = setup();
  // The descriptors are counted afresh before the first run since the last
  // check: between inputs the fuzzer itself may have opened some (the pipes
  // to the symbolizer, when it names a function that an input reached first).
  if (s.checked) s.baseDescriptors = openDescriptors();
  s.checked = false;
  std::fflush(stdout);
  std::fflush(stderr);
  int out = -1;
  if (console) {
    out = open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || dup2(out, 1) < 0) fail("cannot catch standard output");
  }
  if (dup2(s.scratchErr, 2) < 0) fail("dup2");
  int status = body();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(s.realErr, 2);
  if (console) {
    dup2(s.devNull, 1);
    close(out);
    readScratch(path("stdout"), console);
  }
  std::string errors;
  if (!readScratch(path("stderr"), &errors)) fail("cannot read the scratch standard error");
  if (ftruncate(s.scratchErr, 0) != 0 || lseek(s.scratchErr, 0, SEEK_SET) != 0) fail("cannot empty the scratch");
  if (status == 0 && !errors.empty()) fail("%zu bytes were written to standard error", errors.size());
  size_t lines = 0;
  for (char c : errors) lines += c == '\n';
  if (status != 0 && (errors.empty() || errors.back() != '\n' || lines > mostLines))
    fail("a failing run (status %d) wrote not one line (or up to %zu) on standard error: \"%s\"", status, mostLines,
         errors.c_str());
  return status;
}

/// Checks that the run released every heap block and closed every handle.
inline void checkNothingLeft() {
  State& s = setup();
  long live = allocLiveBlocks();
  if (live != s.baseBlocks) fail("%ld heap blocks still held after the run", live - s.baseBlocks);
  const long descriptors = openDescriptors();
  if (descriptors != s.baseDescriptors)
    fail("%ld file descriptors open after the run, %ld before; open now:\n%s", descriptors, s.baseDescriptors,
         describeDescriptors().c_str());
  s.checked = true;
}

}  // namespace fuzzharness
