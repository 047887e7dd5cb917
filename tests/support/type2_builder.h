// Type 2 packets for the tests of the type 2 reading, built byte by byte
// from the public documents (FTS-0001, FSC-0039/FSC-0048, FSC-0045), apart
// from the converter's writer, so that the reader is checked against the
// layouts and not against the code that shares its constants.
#pragma once

#include <cstdint>
#include <string>

namespace t2 {

inline std::string word(uint16_t w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}; }

inline std::string padded(const std::string& text, size_t size) {
  std::string f = text.substr(0, size);
  f.resize(size, '\0');
  return f;
}

enum class Kind { Plain, Plus, TwoTwo };

struct Header {
  Kind kind = Kind::Plus;
  uint16_t fromZone = 2, fromNet = 250, fromNode = 10, fromPoint = 0;
  uint16_t toZone = 2, toNet = 250, toNode = 20, toPoint = 0;
  std::string fromDomain = "fidonet", toDomain = "fidonet";                    // 2.2 only
  uint16_t year = 2024, month = 2, day = 7, hour = 9, minute = 5, second = 0;  // month 0 to 11
  uint16_t baud = 0;
  uint8_t product = 0xFE, revision = 1, productHigh = 0, revisionMinor = 2;
  std::string password;
  uint16_t capability = 0x0001;
  uint16_t capabilityCopy = 0x0100;  // as stored: the byte-swapped copy
  bool pointNet = false;             // 2+: origin net -1, the net in the aux net (FSC-0048)
};

/// The 58-byte header.
inline std::string header(const Header& h) {
  std::string b;
  b += word(h.fromNode);  // 0 origin node
  b += word(h.toNode);    // 2 destination node
  if (h.kind == Kind::TwoTwo) {
    b += word(h.fromPoint);     // 4 origin point
    b += word(h.toPoint);       // 6 destination point
    b += std::string(8, '\0');  // 8 reserved
    b += word(2);               // 16 sub-version 2
  } else {
    b += word(h.year) + word(h.month) + word(h.day);      // 4, 6, 8
    b += word(h.hour) + word(h.minute) + word(h.second);  // 10, 12, 14
    b += word(h.baud);                                    // 16
  }
  b += word(2);                                                        // 18 packet type
  b += word(h.kind == Kind::Plus && h.pointNet ? 0xFFFF : h.fromNet);  // 20 origin net
  b += word(h.toNet);                                                  // 22 destination net
  b += std::string(1, static_cast<char>(h.product));                   // 24 product code
  b += std::string(1, static_cast<char>(h.revision));                  // 25 revision
  b += padded(h.password, 8);                                          // 26 password
  b += word(h.fromZone) + word(h.toZone);                              // 34, 36 zones
  if (h.kind == Kind::TwoTwo) {
    b += padded(h.fromDomain, 8) + padded(h.toDomain, 8);  // 38, 46 domains
  } else if (h.kind == Kind::Plus) {
    b += word(h.pointNet ? h.fromNet : 0);                                         // 38 aux net
    b += word(h.capabilityCopy);                                                   // 40 capability copy
    b += std::string(1, static_cast<char>(h.productHigh));                         // 42
    b += std::string(1, static_cast<char>(h.revisionMinor));                       // 43
    b += word(h.capability);                                                       // 44 capability word
    b += word(h.fromZone) + word(h.toZone) + word(h.fromPoint) + word(h.toPoint);  // 46 to 52
  } else {
    b += std::string(16, '\0');  // 38 fill
  }
  b += "DATA";  // 54 product data
  return b;
}

struct Message {
  uint16_t type = 2;
  uint16_t fromNode = 10, toNode = 20, fromNet = 250, toNet = 250, attributes = 0, cost = 0;
  std::string date = "07 Mar 24  09:05:00";  // written in a 20-byte field, NUL-filled
  std::string toName = "All", fromName = "Ann Example", subject = "Welcome";
  std::string text = "AREA:PAK.TEST\r\x01MSGID: 2:250/10 1a2b3c4d\rHello\r";
};

/// One packed message up to and including the NUL of its text.
inline std::string message(const Message& m) {
  return word(m.type) + word(m.fromNode) + word(m.toNode) + word(m.fromNet) + word(m.toNet) + word(m.attributes) +
         word(m.cost) + padded(m.date, 20) + m.toName + '\0' + m.fromName + '\0' + m.subject + '\0' + m.text + '\0';
}

/// The word 0 that ends a packet.
inline std::string end() { return std::string(2, '\0'); }

}  // namespace t2
