// Standard output caught around a call made in this process.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/test_util.h"

/// Sends standard output (fd 1 and the stdio stream) to a scratch file until
/// text() is called. Make no gtest assertion while it is active: gtest prints
/// its failures on standard output too. With fd 2, the same for standard
/// error (StderrCapture).
class StdoutCapture {
 public:
  explicit StdoutCapture(int target = 1) : path_(dir_.file("captured")), target_(target) {
    std::fflush(stdout);
    saved_ = dup(target_);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, target_);
    close(fd);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  /// Ends the capture and returns what was written.
  std::string text() {
    restore();
    return readFile(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
  }
  TempDir dir_;
  std::string path_;
  int target_;
  int saved_ = -1;
};

/// Standard error caught as StdoutCapture catches standard output.
class StderrCapture : public StdoutCapture {
 public:
  StderrCapture() : StdoutCapture(2) {}
};
