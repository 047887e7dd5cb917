// Packets shared by the tests, the sweeps and the fuzz corpus, made with the
// test packet builder.
#pragma once

#include <string>

#include "tests/support/packet_builder.h"

namespace packets {

/// Echomail: a full header and three messages, ended by CT_END.
inline std::string echomailPacket() {
  PacketBuilder p;
  p.version()
      .text(CT_FROM, "testnet#2:250/10")
      .text(CT_TO, "testnet#2:250/20.3")
      .text(CT_AREA, "TEST.ECHO")
      .text(CT_PRODUCT, "sweep 1.0")
      .attributes(1);
  for (uint32_t i = 1; i <= 3; ++i) {
    p.message()
        .text(CT_FROM, "Joe Sender@testnet#2:250/1" + std::to_string(i))
        .text(CT_TO, "Ann Reader@testnet#2:250/20")
        .date(2026, 3, 7, 9, 5, static_cast<uint8_t>(i))
        .text(CT_SUBJECT, "Subject " + std::to_string(i))
        .msgId(0x100 + i)
        .text(CT_TEXT, "Line one\rLine two\r");
  }
  p.end();
  return p.bytes();
}

/// Netmail without CT_END: the file ends after the last message.
inline std::string netmailPacket() {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20").text(CT_PASSWORD, "PW");
  p.message()
      .text(CT_FROM, "Joe@testnet#2:250/10")
      .text(CT_TO, "Ann@testnet#2:250/20")
      .msgId(7)
      .reply(6, "testnet#2:250/20 ")
      .text(CT_TEXT, "Hello\r");
  p.message().text(CT_FROM, "Joe@testnet#2:250/10").text(CT_TO, "Bob@").text(CT_TEXT, "Second\r");
  return p.bytes();
}

/// Every kind of record field and list node: header texts, addresses and
/// attributes, header chunks kept verbatim (with and without data), skipped
/// chunks (with and without data), message chunks of every type with second
/// chunks of filled types, header-only types inside a message, message chunk
/// data, an empty message, and bytes after CT_END. The walk allocates every
/// kind of block it has on this packet; the fuzz corpus starts from it.
inline std::string everyKindPacket() {
  PacketBuilder p;
  p.version()
      .chunk(0x8000, "skipped")
      .text(CT_FROM, "testnet#2:250/10")
      .text(CT_FROM, "othernet#1:1/1")
      .text(CT_TO, "testnet#2:250/20")
      .text(CT_PASSWORD, "longpassword")
      .text(CT_PASSWORD, "second")
      .text(CT_PRODUCT, "first")
      .text(CT_PRODUCT, "second")
      .text(CT_AREA, "AREA")
      .attributes(0x0201)
      .attributes(7)
      .text(CT_TEXT, "header text\r")
      .chunk(99)
      .chunk(0x7FFF, std::string("\x00\x7F\xFF[", 4))
      .text(CT_SUBJECT, "listed in the header");
  p.chunk(CT_MESSAGE, "data")
      .chunk(0xFFFF, "skipped")
      .chunk(0xFFFF)
      .text(CT_FROM, "Sender@testnet#2:250/11")
      .text(CT_FROM, "Other@testnet#2:250/12")
      .text(CT_TO, "All@")
      .text(CT_TO, "Second@testnet#2:250/13")
      .date(1995, 12, 31, 23, 59, 59)
      .date(1996, 1, 1, 0, 0, 0)
      .text(CT_SUBJECT, "subject")
      .text(CT_SUBJECT, "second subject")
      .text(CT_AREA, "OWN")
      .text(CT_AREA, "OWN2")
      .text(CT_AUX_TEXT, "aux")
      .text(CT_AUX_TEXT, "aux2")
      .msgId(0x12345678)
      .msgId(0x9ABCDEF0)
      .reply(1, "ref")
      .reply(2, "ref2")
      .attributes(1)
      .attributes(2)
      .text(CT_PASSWORD, "pw in message")
      .text(CT_PRODUCT, "product in message")
      .chunk(20)
      .text(CT_TEXT, "text\r")
      .chunk(21, "unknown")
      .chunk(CT_TEXT)
      .text(CT_TEXT, "more text\r");
  p.message()
      .message()
      .text(CT_FROM, "Third@testnet#2:250/14")
      .text(CT_TO, "All@")
      .text(CT_SUBJECT, "after an empty message")
      .msgId(5);
  p.end().message().text(CT_SUBJECT, "after the end");
  return p.bytes();
}

/// Larger than the file layer's 64 KiB read-ahead block, with chunks of
/// every size up to the largest, so that chunks and their words lie across
/// block boundaries wherever the blocks begin.
inline std::string largePacket() {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20");
  p.message().text(CT_FROM, "Big@testnet#2:250/11").msgId(1);
  p.text(CT_TEXT, std::string(32765, 'a'))
      .text(CT_TEXT, std::string(32765, 'b'))
      .text(CT_SUBJECT, "after two blocks' worth");
  p.message().text(CT_FROM, "Mixed@testnet#2:250/12").msgId(2);
  for (size_t n = 1; n < 20000; n = n * 3 + 1) p.text(CT_TEXT, std::string(n, static_cast<char>('c' + n % 20)) + "\r");
  p.message().text(CT_FROM, "Last@testnet#2:250/13").msgId(3).text(CT_TEXT, std::string(32000, 'z'));
  p.end();
  return p.bytes();
}

}  // namespace packets
