// Type 2 packets in the tests and fuzz checks: the expected bytes, spelled
// out field by field so that a test states what the file must hold, and the
// one reader of a converter's output.
//
//   58-byte packet header
//   per message: word 2, 12 bytes of addresses, attributes and cost, a
//     20-byte date (19 characters and a NUL), to-name (at most 35
//     characters and a NUL), from-name (35 and a NUL), subject (71 and a
//     NUL), the text up to its NUL
//   the end mark: word 0, the last bytes of the file
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace expect {

struct Addr {
  std::string domain;
  uint16_t zone = 0, net = 0, node = 0, point = 0;
};

inline std::string word(uint16_t w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}; }

// A text in a fixed field: cut to the field, zero-filled.
inline std::string field(std::string_view text, size_t size) {
  std::string f(text.substr(0, size));
  f.resize(size, '\0');
  return f;
}

/// The 58-byte packet header.
inline std::string header(const Addr& from, const Addr& to, std::string_view password = {}) {
  std::string h = word(from.node) + word(to.node) + word(from.point) + word(to.point) + std::string(8, '\0') + word(2) +
                  word(2) + word(from.net) + word(to.net) + std::string(2, '\0') + field(password, 8) +
                  word(from.zone) + word(to.zone) + field(from.domain, 8) + field(to.domain, 8) + std::string(4, '\0');
  return h;
}

/// The 58-byte type 2+ packet header, made at the given moment (month 1 to
/// 12).
inline std::string headerPlus(const Addr& from, const Addr& to, std::string_view password, uint16_t year,
                              uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
  return word(from.node) + word(to.node) + word(year) + word(static_cast<uint16_t>(month - 1)) + word(day) +
         word(hour) + word(minute) + word(second) + word(0) + word(2) + word(from.net) + word(to.net) +
         std::string(2, '\0') + field(password, 8) + word(from.zone) + word(to.zone) + word(from.point ? from.net : 0) +
         std::string("\x00\x01", 2) + std::string(2, '\0') + std::string("\x01\x00", 2) + word(from.zone) +
         word(to.zone) + word(from.point) + word(to.point) + std::string(4, '\0');
}

/// One packed message up to and including its closing NUL.
struct Message {
  uint16_t fromNode = 0, toNode = 0, fromNet = 0, toNet = 0, attributes = 0;
  std::string date = "01 Jan 80  00:00:00";
  std::string toName = "All", fromName = "Sysop", subject;
  std::string text;  ///< kludge lines, message text and SEEN-BY line

  std::string bytes() const {
    return word(2) + word(fromNode) + word(toNode) + word(fromNet) + word(toNet) + word(attributes) + word(0) + date +
           std::string(1, '\0') + toName + std::string(1, '\0') + fromName + std::string(1, '\0') + subject +
           std::string(1, '\0') + text + std::string(1, '\0');
  }
};

/// The packet's end mark.
inline std::string endMark() { return std::string(2, '\0'); }

/// A converter's output as read: where each packed message ends (behind the
/// NUL of its text), in file order, up to the first fault.
struct Type2Read {
  std::vector<size_t> ends;
  const char* fault = nullptr;  ///< none when the file is a whole packet, ended by its end mark
};

/// Reads a type 2 packet as every writer of the converter leaves it.
inline Type2Read readType2(const std::string& file) {
  Type2Read r;
  const size_t n = file.size();
  size_t at = 58;
  auto text = [&](size_t limit) {  // a NUL-terminated field of at most `limit` characters
    for (size_t i = 0; i <= limit && at + i < n; ++i)
      if (file[at + i] == '\0') {
        at += i + 1;
        return true;
      }
    return false;
  };
  auto fail = [&r](const char* why) {
    r.fault = why;
    return r;
  };
  if (n < 60) return fail("shorter than a header and the end mark");
  for (;;) {
    if (at + 2 > n) return fail("no end mark");
    const unsigned type =
        static_cast<unsigned char>(file[at]) | static_cast<unsigned>(static_cast<unsigned char>(file[at + 1])) << 8;
    if (type == 0) return at + 2 == n ? r : fail("bytes after the end mark");
    if (type != 2) return fail("a packed message without type 2");
    at += 14;
    if (at + 20 > n || file[at + 19] != '\0' || std::strlen(file.c_str() + at) != 19) return fail("a bad date field");
    at += 20;
    if (!text(35)) return fail("a bad to-name");
    if (!text(35)) return fail("a bad from-name");
    if (!text(71)) return fail("a bad subject");
    const void* nul = at < n ? std::memchr(file.data() + at, '\0', n - at) : nullptr;
    if (!nul) return fail("a text without its NUL");
    at = static_cast<size_t>(static_cast<const char*>(nul) - file.data()) + 1;
    r.ends.push_back(at);
  }
}

/// Where each packed message of a converter's output ends (behind the NUL
/// of its text).
inline std::vector<size_t> messageEnds(const std::string& file) { return readType2(file).ends; }

/// What a run over the first `count` messages leaves: the header, those
/// messages and the end mark.
inline std::string firstMessages(const std::string& whole, size_t count) {
  if (count == 0) return whole.substr(0, 58) + endMark();
  return whole.substr(0, messageEnds(whole).at(count - 1)) + endMark();
}

}  // namespace expect
