// Expected type 2 packet bytes for the converter's tests, spelled out field
// by field so that a test states what the file must hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace expect
