// The type 2 packet header, in its two layouts (drawn in header.cpp), and
// the rule of a type 3 packet header fit to make one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/packet.h"

/// The layout of the type 2 packet header.
enum Type2Layout : uint8_t { TYPE2_LAYOUT_22 = 0, TYPE2_LAYOUT_2PLUS = 1 };

/// The size of the type 2 packet header, in both layouts.
constexpr size_t kType2HeaderSize = 58;

/// The places of the header's fields, in the three layouts (drawn in
/// header.cpp; where 2.2 holds another field at a place, it is named after
/// the slash).
enum Type2HeaderOffset : size_t {
  T2H_ORIG_NODE = 0,
  T2H_DEST_NODE = 2,
  T2H_YEAR = 4,   ///< 2.2: origin point
  T2H_MONTH = 6,  ///< 2.2: destination point
  T2H_DAY = 8,
  T2H_HOUR = 10,
  T2H_MINUTE = 12,
  T2H_SECOND = 14,
  T2H_BAUD = 16,  ///< 2.2: sub-version
  T2H_PACKET_TYPE = 18,
  T2H_ORIG_NET = 20,
  T2H_DEST_NET = 22,
  T2H_PRODUCT = 24,
  T2H_REVISION = 25,
  T2H_PASSWORD = 26,  ///< 8 bytes
  T2H_ORIG_ZONE = 34,
  T2H_DEST_ZONE = 36,
  T2H_AUX_NET = 38,  ///< 2.2: origin domain, 8 bytes
  T2H_CAPABILITY_COPY = 40,
  T2H_PRODUCT_HIGH = 42,
  T2H_REVISION_MINOR = 43,
  T2H_CAPABILITY = 44,
  T2H_PLUS_ORIG_ZONE = 46,  ///< 2.2: destination domain, 8 bytes
  T2H_PLUS_DEST_ZONE = 48,
  T2H_PLUS_ORIG_POINT = 50,
  T2H_PLUS_DEST_POINT = 52,
  T2H_PRODUCT_DATA = 54,  ///< 4 bytes
};
inline constexpr size_t kType2PointOrig22 = T2H_YEAR;
inline constexpr size_t kType2PointDest22 = T2H_MONTH;
inline constexpr size_t kType2SubVersion22 = T2H_BAUD;
inline constexpr size_t kType2DomainOrig22 = T2H_AUX_NET;
inline constexpr size_t kType2DomainDest22 = T2H_PLUS_ORIG_ZONE;
inline constexpr size_t kType2PasswordSize = 8;
inline constexpr size_t kType2DomainSize = 8;

/// The size of the end mark behind the last message: one word 0.
constexpr size_t kEndMarkSize = 2;

/// What keeps a packet header from making a type 2 packet header, which
/// needs an origin address and a destination: the header's own, or for
/// echomail (a header with an area) the one the converter is given.
enum Type2HeaderFault : uint8_t {
  TYPE2_HEADER_FIT = 0,
  TYPE2_HEADER_NO_ORIGIN,       ///< no origin address (zone 0), or no header at all
  TYPE2_HEADER_NO_DESTINATION,  ///< no destination address (zone 0) and no area
};

/// Judges a header (none is allowed) by the rule of the type 2 packet
/// header: the converter refuses a header that is not TYPE2_HEADER_FIT with
/// RC_BAD_HEADER.
Type2HeaderFault type2HeaderFault(const PacketHeader* header);

/// Formats the type 2.2 packet header (FSC-0045) into `bytes` (58 bytes):
/// origin `header->fromAddr`, destination `to`, the header's password.
void formatType22Header(const PacketHeader* header, const NetAddress* to, uint8_t* bytes);

/// Formats the type 2+ packet header (FSC-0039) into `bytes` (58 bytes), with
/// the same origin, destination and password, and `created` as the packet's
/// date (month 1 to 12, a four-digit year).
void formatType2PlusHeader(const PacketHeader* header, const NetAddress* to, const PacketDate* created, uint8_t* bytes);

/// The moment a packet is made: the instant of the environment's
/// SOURCE_DATE_EPOCH (seconds since 1970) in UTC when it holds a plain
/// decimal number, else the local time now. The time zone is left out.
void packetCreationDate(PacketDate* date);
