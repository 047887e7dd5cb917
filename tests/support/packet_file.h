// A packet file for tests of the file layer and the readers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "tests/support/test_util.h"

/// Bytes written to a scratch file and opened with fileOpenRead.
class PacketFile {
 public:
  explicit PacketFile(const std::string& bytes) : path_(dir_.file("packet.3bt")) {
    writeFile(path_, bytes);
    handle_ = fileOpenRead(path_.c_str());
  }
  ~PacketFile() {
    if (handle_ >= 0) fileClose(handle_);
  }
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;

  int16_t handle() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  int16_t handle_ = -1;
};
