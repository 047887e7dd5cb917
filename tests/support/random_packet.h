// Random packets for the tests that compare two readings of one packet:
// mostly well-formed chunks of every type (texts with quotes, control
// bytes, bytes above 0x7F and UTF-8), with now and then a bad length word,
// a packet cut short, another version byte or a chunk between messages.
// The same seed always gives the same packet.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/packet_builder.h"

// Builds packet bytes from a pseudo-random number stream: make() writes the version byte, up to
// seven header chunks and up to five messages, then may add an end chunk, a bad length word or a
// cut. headerChunk and messageChunk pick a chunk, text and address fill it, and they all draw from
// the one state_. A second make() call therefore goes on where the first stopped, and an added or
// removed draw changes what follows it.
class RandomPacket {
 public:
  explicit RandomPacket(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  std::string make() {
    PacketBuilder p;
    p.version(chance(2) ? static_cast<uint8_t>(range(0, 4)) : 3);
    const int headerChunks = static_cast<int>(range(0, 7));
    for (int i = 0; i < headerChunks; ++i) headerChunk(p);
    const int messages = static_cast<int>(range(0, 5));
    for (int m = 0; m < messages; ++m) {
      p.message();
      const int chunks = static_cast<int>(range(0, 12));
      for (int i = 0; i < chunks; ++i) messageChunk(p);
      if (chance(3)) p.chunk(static_cast<uint16_t>(range(0, 30)), text());  // between messages, or a message's
    }
    if (chance(40)) p.end();
    std::string bytes = p.bytes();
    // A length word counts the two bytes of the type, so 0 or 1 is too small for a chunk. It lands
    // after the end chunk when there is one.
    if (chance(5)) bytes += PacketBuilder().rawLength(static_cast<uint16_t>(range(0, 1))).bytes();
    // The new size runs from 0 to the full size, so the cut can empty the packet, split a chunk or
    // change nothing.
    if (chance(10) && !bytes.empty()) bytes.resize(range(0, static_cast<uint32_t>(bytes.size())));
    return bytes;
  }

 private:
  uint64_t state_;

  // SplitMix64: the state moves by a fixed step and only the returned copy is mixed.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included, and lo may not exceed hi. The span is counted in 64 bits: range(0,
  // 0xFFFFFFFF) divides by 2^32, where 32 bits would wrap to a division by zero.
  uint32_t range(uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(next() % (uint64_t{hi} - lo + 1)); }
  bool chance(uint32_t percent) { return range(1, 100) <= percent; }

  std::string address() {
    static const char* const kDomains[] = {"fidonet", "testnet", "", "longdomainname.org", "d\xE9"};
    std::string a = kDomains[range(0, 4)];
    a +=
        "#" + std::to_string(range(0, 3)) + ":" + std::to_string(range(0, 70000)) + "/" + std::to_string(range(0, 300));
    if (chance(30)) a += "." + std::to_string(range(0, 9));
    if (chance(5)) a = "garbage";
    return a;
  }

  std::string text() {
    // The CHRS pieces are split after \x01 because a hex escape takes every hex digit that
    // follows: "\x01C" would be the one byte 0x1C.
    static const char* const kPieces[] = {"Hello",
                                          " ",
                                          "\r",
                                          "\"quoted\"",
                                          "back\\slash",
                                          "\t",
                                          "\x01",
                                          "\x7F",
                                          "\xE9",
                                          "\x80\xFF",
                                          "\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          "\xC3",
                                          "\x01"
                                          "CHRS: CP866 2\r",
                                          "\x01"
                                          "CHRS: UTF-8 4\r",
                                          "@",
                                          "line\n"};
    std::string t;
    const int n = static_cast<int>(range(0, 6));
    for (int i = 0; i < n; ++i) {
      // Indexes 0 to 16 are the table's 17 pieces; 17 adds a NUL and an x, built with an explicit
      // length because appending a C string stops at the NUL.
      const uint32_t k = range(0, 17);
      if (k == 17)
        t += std::string("\0x", 2);
      else
        t += kPieces[k];
    }
    return t;
  }

  void headerChunk(PacketBuilder& p) {
    switch (range(0, 9)) {
      case 0:
      case 1:
        p.text(CT_FROM, address());
        break;
      case 2:
        p.text(CT_TO, address());
        break;
      case 3:
        p.text(CT_AREA, text());
        break;
      case 4:
        p.text(CT_PRODUCT, text());
        break;
      case 5:
        p.text(CT_PASSWORD, text());
        break;
      case 6:
        p.attributes(static_cast<uint16_t>(range(0, 65535)));
        break;
      case 7:
        p.text(CT_TEXT, text());
        break;
      case 8:
        p.chunk(static_cast<uint16_t>(range(14, 400)), text());
        break;
      default:
        p.chunk(static_cast<uint16_t>(0x8000 | range(0, 0x7FFF)), text());
        break;
    }
  }

  void messageChunk(PacketBuilder& p) {
    switch (range(0, 13)) {
      case 0:
        p.text(CT_FROM, text() + "@" + address());
        break;
      case 1:
        p.text(CT_TO, chance(20) ? text() + "@" : text() + "@" + address());
        break;
      case 2:
        p.text(CT_SUBJECT, text());
        break;
      case 3:
        p.msgId(static_cast<uint32_t>(next()));
        break;
      case 4:
        p.reply(static_cast<uint32_t>(next()), text());
        break;
      case 5:
        // Month 0 and 13, day 0 and 32, hour 24 and minute 60 lie just outside a real date. The
        // time zone draw is made signed before 720 is taken off, so 0 gives -720.
        p.date(static_cast<uint16_t>(range(0, 2100)), static_cast<uint8_t>(range(0, 13)),
               static_cast<uint8_t>(range(0, 32)), static_cast<uint8_t>(range(0, 24)),
               static_cast<uint8_t>(range(0, 60)), static_cast<uint8_t>(range(0, 60)),
               chance(50) ? kNoTimeZone : static_cast<int16_t>(range(0, 1440)) - 720);
        break;
      case 6:
        p.attributes(static_cast<uint16_t>(range(0, 65535)));
        break;
      case 7:
        p.text(CT_AREA, text());
        break;
      case 8:
        p.text(CT_AUX_TEXT, text());
        break;
      case 9:
      case 10:
        p.text(CT_TEXT, text());
        break;
      case 11:
        p.chunk(static_cast<uint16_t>(range(0, 40)), text());
        break;
      default:
        // Any type word may come with 0 to 3 bytes of data, fewer than the four that msgId writes.
        p.chunk(static_cast<uint16_t>(range(0, 0xFFFF)), text().substr(0, range(0, 3)));
        break;
    }
  }
};
