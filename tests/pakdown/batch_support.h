// Packets and folder checks for the tests of pakdown's batch form.
#pragma once

#include <sys/file.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"

namespace batch {

const std::string kAddress = "othernet#1:1/1";

/// Echomail of `messages` messages, their IDs `firstId` and on, ended by
/// CT_END.
inline std::string packet(uint32_t firstId, int messages) {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20").text(CT_AREA, "TEST.ECHO");
  for (int i = 0; i < messages; ++i) {
    p.message()
        .text(CT_FROM, "Joe@testnet#2:250/11")
        .text(CT_TO, "All@")
        .date(2026, 3, 7, 9, 5, 0)
        .text(CT_SUBJECT, "Subject")
        .msgId(firstId + static_cast<uint32_t>(i))
        .text(CT_TEXT, "Some text\r");
  }
  p.end();
  return p.bytes();
}

/// The names in a folder, sorted.
inline std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

/// Whether a name is one the batch gives a new packet.
inline bool isPacketName(const std::string& name) {
  static const std::regex kName("[0-9a-f]{8}\\.pkt");
  return std::regex_match(name, kName);
}

/// The message IDs in the MSGID lines of a type 2 packet, in order.
inline std::vector<uint32_t> msgIds(const std::string& packet) {
  std::vector<uint32_t> ids;
  const std::string key = "\x01MSGID: ";
  for (size_t at = packet.find(key); at != std::string::npos; at = packet.find(key, at + 1)) {
    const size_t space = packet.find(' ', at + key.size());
    const size_t end = packet.find('\r', space);
    if (space == std::string::npos || end == std::string::npos) break;
    ids.push_back(static_cast<uint32_t>(std::stoul(packet.substr(space + 1, end - space - 1), nullptr, 16)));
  }
  return ids;
}

/// Sets an environment variable for the runs of a test, and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

/// Holds an flock on a file, as another run converting it would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

}  // namespace batch
