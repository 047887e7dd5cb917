// A little-endian builder of type 3 binary packets for tests.
//
//   PacketBuilder p;
//   p.version()                              // the version byte 3
//    .text(CT_FROM, "testnet#2:250/10")      // a chunk: length word, type, data
//    .chunk(CT_MESSAGE)                      // a chunk without data
//    .rawLength(0x8000);                     // any length word, for bad chunks
//
// Every call appends bytes exactly as given, so malformed packets are as easy
// to make as good ones.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "reader/packet.h"

class PacketBuilder {
 public:
  PacketBuilder& version(uint8_t v = 3) { return byte(v); }
  PacketBuilder& byte(uint8_t b) {
    bytes_.push_back(static_cast<char>(b));
    return *this;
  }
  PacketBuilder& u16(uint16_t w) { return byte(static_cast<uint8_t>(w & 0xFF)).byte(static_cast<uint8_t>(w >> 8)); }
  PacketBuilder& u32(uint32_t w) { return u16(static_cast<uint16_t>(w & 0xFFFF)).u16(static_cast<uint16_t>(w >> 16)); }
  PacketBuilder& raw(std::string_view b) {
    bytes_.append(b);
    return *this;
  }
  /// A length word as it stands in the file (no type or data follow).
  PacketBuilder& rawLength(uint16_t lengthWord) { return u16(lengthWord); }

  /// A well-formed chunk: length word (data + 2), type word, data.
  PacketBuilder& chunk(uint16_t type, std::string_view data = {}) {
    return u16(static_cast<uint16_t>(data.size() + 2)).u16(type).raw(data);
  }
  PacketBuilder& text(uint16_t type, std::string_view data) { return chunk(type, data); }
  PacketBuilder& message() { return chunk(CT_MESSAGE); }
  PacketBuilder& end() { return chunk(CT_END); }

  PacketBuilder& msgId(uint32_t id) { return chunk(CT_MSGID, le32(id)); }
  PacketBuilder& reply(uint32_t id, std::string_view text) { return chunk(CT_REPLY, le32(id) + std::string(text)); }
  PacketBuilder& attributes(uint16_t a) { return chunk(CT_ATTRIBUTES, le16(a)); }
  PacketBuilder& date(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                      int16_t timeZone = kNoTimeZone) {
    std::string d = le16(year);
    for (uint8_t b : {month, day, hour, minute, second}) d.push_back(static_cast<char>(b));
    d += le16(static_cast<uint16_t>(timeZone));
    return chunk(CT_DATE, d);
  }

  const std::string& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  void writeTo(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  }

  static std::string le16(uint16_t w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}; }
  static std::string le32(uint32_t w) {
    return le16(static_cast<uint16_t>(w & 0xFFFF)) + le16(static_cast<uint16_t>(w >> 16));
  }

 private:
  std::string bytes_;
};
