// The mandatory fields a record may lack: the one statement of the rules
// that the header and message dumps, --check and --json follow (internal to
// pakpeek).
//
// A header needs an origin, a destination or an area, and a product; a
// message needs a sender, an addressee or an area (its own or the
// header's), a date and a message ID. A missing one is damage: the dump
// prints a "damaged" line for it, --check a warning, --json its name.
#pragma once

#include <cstdint>

#include "reader/packet.h"

enum : uint8_t {
  DAMAGED_FROM = 1,
  DAMAGED_TO = 2,
  DAMAGED_PRODUCT = 4,  ///< header only
  DAMAGED_DATE = 8,     ///< message only
  DAMAGED_MSGID = 16,   ///< message only
};

/// The damaged fields' bits and names, in the order in which they are
/// reported.
struct DamageName {
  uint8_t bit;
  const char* name;
};
inline constexpr DamageName kDamageNames[] = {
    {DAMAGED_FROM, "from"}, {DAMAGED_TO, "to"},       {DAMAGED_PRODUCT, "product"},
    {DAMAGED_DATE, "date"}, {DAMAGED_MSGID, "msgid"},
};

inline uint8_t headerDamage(const PacketHeader* header) {
  uint8_t bits = 0;
  if (header->fromAddr.zone == 0) bits |= DAMAGED_FROM;
  if (header->toAddr.zone == 0 && !header->area) bits |= DAMAGED_TO;
  if (!header->product) bits |= DAMAGED_PRODUCT;
  return bits;
}

inline uint8_t messageDamage(const PacketHeader* header, const MessageRecord* message) {
  uint8_t bits = 0;
  if (!message->fromName) bits |= DAMAGED_FROM;
  if (!message->toName && !header->area && !message->area) bits |= DAMAGED_TO;
  if (message->date.year == 0) bits |= DAMAGED_DATE;
  if (message->msgId == 0) bits |= DAMAGED_MSGID;
  return bits;
}
