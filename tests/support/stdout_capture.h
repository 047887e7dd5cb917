// Standard output caught around a call made in this process.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_util.h"

/// Sends standard output (fd 1 and the stdio stream) to an anonymous file
/// in memory until text() is called: a capture costs no file on the disk,
/// which matters to the sweeps that catch thousands of runs. Make no gtest
/// assertion while it is active: gtest prints its failures on standard
/// output too. With fd 2, the same for standard error (StderrCapture).
class StdoutCapture {
 public:
  explicit StdoutCapture(int target = 1) : target_(target) {
    std::fflush(stdout);
    saved_ = dup(target_);
    if (fd_ < 0 || saved_ < 0) std::abort();
    dup2(fd_, target_);
  }
  ~StdoutCapture() {
    restore();
    close(fd_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  /// Ends the capture and returns what was written.
  std::string text() {
    restore();
    std::string text(static_cast<size_t>(lseek(fd_, 0, SEEK_END)), '\0');
    if (pread(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) std::abort();
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
  }

  int fd_ = memfd_create("captured", MFD_CLOEXEC);
  int target_;
  int saved_ = -1;
};

/// Standard error caught as StdoutCapture catches standard output.
class StderrCapture : public StdoutCapture {
 public:
  StderrCapture() : StdoutCapture(2) {}
};
