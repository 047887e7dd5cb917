// The type 2 packet header.
//
// The type 2 packet file:
//
//   the packet header, 58 bytes (below)
//   one packed message per converted message (packed_message.cpp), each
//     ending with the NUL of its text; echomail carries its SEEN-BY line
//     just before that NUL (seen_by.cpp)
//   the end mark: one 16-bit word 0
//
// A packet without messages is the header and the end mark (60 bytes); the
// first message starts right behind the header, over the end mark.
//
// Two header layouts; words are unsigned, low byte first, and every byte not
// named is 0. The type 2.2 header (FSC-0045), the default:
//
//   offset  size  field                 value
//   0       2     origin node           fromAddr.node
//   2       2     destination node      destination .node
//   4       2     origin point          fromAddr.point
//   6       2     destination point     destination .point
//   8       8     reserved              0
//   16      2     sub-version           2
//   18      2     packet version        2
//   20      2     origin net            fromAddr.net
//   22      2     destination net       destination .net
//   24      1     product code          0
//   25      1     product revision      0
//   26      8     password              first 8 characters, zero-filled
//                                       (no terminator at 8 or more)
//   34      2     origin zone           fromAddr.zone
//   36      2     destination zone      destination .zone
//   38      8     origin domain         fromAddr.domain, zero-filled
//   46      8     destination domain    destination .domain, zero-filled
//   54      4     product data          0
//
// The type 2+ header (FSC-0039), which readers of FSC-0048 and of type 2
// only also read; the date is when the packet is made:
//
//   offset  size  field                 value
//   0       2     origin node           fromAddr.node
//   2       2     destination node      destination .node
//   4       2     year                  four digits
//   6       2     month                 0 to 11
//   8       2     day                   1 to 31
//   10      6     hour, minute, second
//   16      2     baud                  0
//   18      2     packet version        2
//   20      2     origin net            fromAddr.net
//   22      2     destination net       destination .net
//   24      2     product code, rev.    0
//   26      8     password              as in 2.2
//   34      2     origin zone           fromAddr.zone (FSC-0039 readers)
//   36      2     destination zone      destination .zone
//   38      2     auxiliary net         fromAddr.net for a point, else 0
//                                       (where FSC-0048 readers take a
//                                       point's net)
//   40      2     capability copy       0x0100, byte-swapped
//   42      2     product code, rev.    0
//   44      2     capability word       0x0001: type 2+
//   46      2     origin zone           fromAddr.zone
//   48      2     destination zone      destination .zone
//   50      2     origin point          fromAddr.point
//   52      2     destination point     destination .point
//   54      4     product data          0
//
// The destination is the header's toAddr for a netmail packet (no area), and
// the converter's <to_address> for an echomail packet (with an area). A
// header fit for the type 2 header has an origin address, and for netmail
// also a destination (type2HeaderFault).
#include "type2/header.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "type2/number_text.h"

namespace {

// The header is a fixed block: words and fields are stored at their places.
void storeWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Copies at most `size` characters of the text; the rest stays zero.
void storeField(uint8_t* at, const char* text, size_t size) {
  if (text) std::memcpy(at, text, boundedLength(text, size));
}

// SOURCE_DATE_EPOCH as seconds since 1970, when it is a plain decimal number
// of a moment no later than the year 9999.
bool sourceDateEpoch(long long* seconds) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || *text == '\0') return false;
  constexpr long long kLast = 253402300799LL;  // 9999-12-31 23:59:59 UTC
  long long value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
    if (value > kLast) return false;
  }
  *seconds = value;
  return true;
}

}  // namespace

void formatType22Header(const PacketHeader* header, const NetAddress* to, uint8_t* bytes) {
  const NetAddress& from = header->fromAddr;
  std::memset(bytes, 0, kType2HeaderSize);
  storeWord(bytes + T2H_ORIG_NODE, from.node);
  storeWord(bytes + T2H_DEST_NODE, to->node);
  storeWord(bytes + kType2PointOrig22, from.point);
  storeWord(bytes + kType2PointDest22, to->point);
  storeWord(bytes + kType2SubVersion22, 2);
  storeWord(bytes + T2H_PACKET_TYPE, 2);
  storeWord(bytes + T2H_ORIG_NET, from.net);
  storeWord(bytes + T2H_DEST_NET, to->net);
  storeField(bytes + T2H_PASSWORD, header->password, kType2PasswordSize);
  storeWord(bytes + T2H_ORIG_ZONE, from.zone);
  storeWord(bytes + T2H_DEST_ZONE, to->zone);
  storeField(bytes + kType2DomainOrig22, from.domain, kType2DomainSize);
  storeField(bytes + kType2DomainDest22, to->domain, kType2DomainSize);
}

void formatType2PlusHeader(const PacketHeader* header, const NetAddress* to, const PacketDate* created,
                           uint8_t* bytes) {
  const NetAddress& from = header->fromAddr;
  std::memset(bytes, 0, kType2HeaderSize);
  storeWord(bytes + T2H_ORIG_NODE, from.node);
  storeWord(bytes + T2H_DEST_NODE, to->node);
  storeWord(bytes + T2H_YEAR, created->year);
  storeWord(bytes + T2H_MONTH, static_cast<uint16_t>(created->month - 1));
  storeWord(bytes + T2H_DAY, created->day);
  storeWord(bytes + T2H_HOUR, created->hour);
  storeWord(bytes + T2H_MINUTE, created->minute);
  storeWord(bytes + T2H_SECOND, created->second);
  storeWord(bytes + T2H_PACKET_TYPE, 2);
  storeWord(bytes + T2H_ORIG_NET, from.net);
  storeWord(bytes + T2H_DEST_NET, to->net);
  storeField(bytes + T2H_PASSWORD, header->password, kType2PasswordSize);
  storeWord(bytes + T2H_ORIG_ZONE, from.zone);
  storeWord(bytes + T2H_DEST_ZONE, to->zone);
  storeWord(bytes + T2H_AUX_NET, from.point != 0 ? from.net : 0);
  storeWord(bytes + T2H_CAPABILITY_COPY, 0x0100);
  storeWord(bytes + T2H_CAPABILITY, 0x0001);
  storeWord(bytes + T2H_PLUS_ORIG_ZONE, from.zone);
  storeWord(bytes + T2H_PLUS_DEST_ZONE, to->zone);
  storeWord(bytes + T2H_PLUS_ORIG_POINT, from.point);
  storeWord(bytes + T2H_PLUS_DEST_POINT, to->point);
}

Type2HeaderFault type2HeaderFault(const PacketHeader* header) {
  if (!header || header->fromAddr.zone == 0) return TYPE2_HEADER_NO_ORIGIN;
  if (header->toAddr.zone == 0 && !header->area) return TYPE2_HEADER_NO_DESTINATION;
  return TYPE2_HEADER_FIT;
}

void packetCreationDate(PacketDate* date) {
  *date = {};
  date->timeZone = kNoTimeZone;
  long long seconds = 0;
  const std::tm* parts = nullptr;
  std::time_t instant;
  if (sourceDateEpoch(&seconds)) {
    instant = static_cast<std::time_t>(seconds);
    parts = std::gmtime(&instant);
  } else {
    instant = std::time(nullptr);
    parts = std::localtime(&instant);
  }
  if (!parts) return;
  date->year = static_cast<uint16_t>(parts->tm_year + 1900);
  date->month = static_cast<uint8_t>(parts->tm_mon + 1);
  date->day = static_cast<uint8_t>(parts->tm_mday);
  date->hour = static_cast<uint8_t>(parts->tm_hour);
  date->minute = static_cast<uint8_t>(parts->tm_min);
  // A leap second shows as the last second of its minute.
  date->second = static_cast<uint8_t>(parts->tm_sec > 59 ? 59 : parts->tm_sec);
}
