// Writes the sample packet SAMPLE.3BT (or the file named on the command
// line): a type 3 binary packet with a full header and three messages that
// between them show every kind of line the viewer prints.
//
//   make_sample [output]
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "reader/packet.h"

namespace {

// Appends little-endian chunks: length word (data + 2), type word, data.
class Packet {
 public:
  Packet() { bytes_.push_back(3); }  // the version byte
  Packet& chunk(uint16_t type, std::string_view data = {}) {
    word(static_cast<uint16_t>(data.size() + 2));
    word(type);
    bytes_.append(data);
    return *this;
  }
  Packet& id(uint16_t type, uint32_t value, std::string_view text = {}) {
    std::string data;
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<char>((value >> shift) & 0xFF));
    return chunk(type, data.append(text));
  }
  Packet& date(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
               int16_t timeZone) {
    std::string data{static_cast<char>(year & 0xFF), static_cast<char>(year >> 8)};
    for (uint8_t b : {month, day, hour, minute, second}) data.push_back(static_cast<char>(b));
    const uint16_t zone = static_cast<uint16_t>(timeZone);
    data.push_back(static_cast<char>(zone & 0xFF));
    data.push_back(static_cast<char>(zone >> 8));
    return chunk(CT_DATE, data);
  }
  Packet& attributes(uint16_t value) {
    return chunk(CT_ATTRIBUTES, std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void word(uint16_t w) {
    bytes_.push_back(static_cast<char>(w & 0xFF));
    bytes_.push_back(static_cast<char>(w >> 8));
  }
  std::string bytes_;
};

using namespace std::string_view_literals;

Packet samplePacket() {
  Packet p;
  // Header: a netmail packet (no area of its own), with a routing note of a
  // type the readers do not know, which they keep verbatim.
  p.chunk(CT_FROM, "fidonet#2:250/10"sv)
      .chunk(CT_TO, "fidonet#2:250/20"sv)
      .chunk(CT_PRODUCT, "make_sample 1.0"sv)
      .chunk(CT_PASSWORD, "SECRET"sv)
      .chunk(300, "via 2:250/10\0\x01"sv);

  // 1: echomail to everyone, its text in two chunks with CR line ends.
  p.chunk(CT_MESSAGE)
      .chunk(CT_FROM, "Ann Example@fidonet#2:250/10.1"sv)
      .chunk(CT_TO, "All@"sv)
      .chunk(CT_AREA, "PAK.TEST"sv)
      .date(2024, 3, 7, 9, 5, 0, 60)
      .chunk(CT_SUBJECT, "Welcome"sv)
      .id(CT_MSGID, 0x1A2B3C4D)
      .chunk(CT_TEXT, "Hello all,\rthis is the sample packet.\r"sv)
      .chunk(CT_TEXT, "Its text spans two chunks.\r"sv);

  // 2: a netmail reply to message 1, with attributes and a binary chunk.
  p.chunk(CT_MESSAGE)
      .chunk(CT_FROM, "Bob Sample@fidonet#2:250/20"sv)
      .chunk(CT_TO, "Ann Example@fidonet#2:250/10.1"sv)
      .date(2024, 3, 8, 18, 30, 15, kNoTimeZone)
      .chunk(CT_SUBJECT, "Re: Welcome"sv)
      .id(CT_MSGID, 0x42)
      .id(CT_REPLY, 0x1A2B3C4D, "2:250/10.1"sv)
      .attributes(0x0101)
      .chunk(CT_TEXT, "Thanks, Ann.\rSee you in PAK.TEST.\r"sv)
      .chunk(20, "\x00\x01\x7F\xFFOK~["sv);

  // 3: echomail sent without a date: the viewer reports it damaged.
  p.chunk(CT_MESSAGE)
      .chunk(CT_FROM, "Cy Third@fidonet#2:250/30"sv)
      .chunk(CT_AREA, "PAK.TEST"sv)
      .chunk(CT_SUBJECT, "No date"sv)
      .id(CT_MSGID, 0x43)
      .chunk(CT_TEXT, "This one was sent without a date.\r"sv);

  p.chunk(CT_END);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "SAMPLE.3BT";
  const Packet packet = samplePacket();
  const std::string& bytes = packet.bytes();
  int16_t handle = fileOpenWrite(name);
  if (handle < 0) {
    std::printf("make_sample: cannot create %s\n", name);
    return 1;
  }
  const bool written = fileWrite(handle, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
  if (fileClose(handle) != 0 || !written) {
    std::printf("make_sample: cannot write %s\n", name);
    return 1;
  }
  return 0;
}
