// Scratch directories, files and program runs for tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

/// A fresh directory under the system's temporary folder, removed with its
/// contents when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "paktest.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct RunResult {
  int status = -1;  ///< exit status (0..255), or -1 when killed by a signal
  int signal = 0;   ///< the signal that ended it, if any
  std::string out;  ///< everything written to standard output
  std::string err;  ///< everything written to standard error
};

struct RunOptions {
  std::string cwd;                  ///< working directory; empty = the current one
  long fileSizeLimit = -1;          ///< RLIMIT_FSIZE in bytes, with SIGXFSZ ignored; -1 = none
  bool stdoutToFullDevice = false;  ///< standard output on /dev/full
  bool stdoutClosed = false;        ///< standard output closed (as with >&-)
  std::string stdoutFile = {};      ///< standard output into this file (created), not the pipe
  bool oneCpu = false;              ///< the program may run on one CPU only (the first it was allowed)
  std::string locale = {};          ///< LC_ALL for the program; empty = the environment's
  std::string localePath = {};      ///< LOCPATH for the program (locales made by the test); empty = none set
};

/// Waits for a child process to end and returns its wait status.
inline int waitForChild(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return wstatus;
}

/// Reads two descriptors of a child's output as the bytes come, each into
/// its string, so that the child never waits on a full one; each is closed
/// at its end (end of file, or an error such as the EIO of a
/// pseudo-terminal whose other side is closed). Then waits for the child and
/// returns its wait status.
inline int collectAndWait(pid_t pid, int firstFd, std::string* first, int secondFd, std::string* second) {
  struct pollfd fds[2] = {{firstFd, POLLIN, 0}, {secondFd, POLLIN, 0}};
  std::string* sinks[2] = {first, second};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return waitForChild(pid);
}

/// Runs a program as runProgram does, but with its standard output on a
/// pseudo-terminal in raw mode, so that the bytes read from the other side
/// are exactly the ones written; standard error is a pipe, standard input
/// /dev/null. Status -2 when no pseudo-terminal could be had.
inline RunResult runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options = {}) {
  struct termios raw;
  cfmakeraw(&raw);
  int master = -1, slave = -1, errPipe[2];
  RunResult r;
  r.status = -2;
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0 || pipe(errPipe) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(slave, 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(126);
    close(master);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (!options.locale.empty() && setenv("LC_ALL", options.locale.c_str(), 1) != 0) _exit(126);
    if (!options.localePath.empty() && setenv("LOCPATH", options.localePath.c_str(), 1) != 0) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  close(errPipe[1]);
  // The terminal ends (EIO) when the program has closed it.
  r.status = -1;
  const int wstatus = collectAndWait(pid, master, &r.out, errPipe[0], &r.err);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

/// Runs a program with the given arguments (argv[0] is the program path) and
/// collects its output and exit status. Standard input is /dev/null; standard
/// output and standard error are pipes, so a file-size limit applies only to
/// the files the program itself writes (and to standard output when it goes
/// to a file).
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return RunResult{};
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = options.stdoutToFullDevice    ? open("/dev/full", O_WRONLY)
              : !options.stdoutFile.empty() ? open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                            : outPipe[1];
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(errPipe[1], 2);
    if (options.stdoutClosed) close(1);
    close(outPipe[0]);
    close(errPipe[0]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.oneCpu) {
      cpu_set_t cpus;
      if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
      size_t first = 0;
      while (!CPU_ISSET(first, &cpus)) ++first;
      CPU_ZERO(&cpus);
      CPU_SET(first, &cpus);
      if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
    }
    if (options.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (!options.locale.empty() && setenv("LC_ALL", options.locale.c_str(), 1) != 0) _exit(126);
    if (!options.localePath.empty() && setenv("LOCPATH", options.localePath.c_str(), 1) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  const int wstatus = collectAndWait(pid, outPipe[0], &r.out, errPipe[0], &r.err);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}
