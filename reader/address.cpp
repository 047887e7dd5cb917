#include <bit>
#include <cstdint>
#include <cstring>

#include "reader/packet.h"

namespace {

// The first `c` in [p, end), or `end`. The texts are short: a loop beats
// a call.
inline const char* findByte(const char* p, const char* end, char c) {
  while (p != end && *p != c) ++p;
  return p;
}

// A number field: spaces and tabs skipped, an optional sign, then decimal
// digits accumulated in 32 bits (wrapping), negated after '-', and stored as
// the low 16 bits. No digits give 0. Returns where the field stopped.
const char* parseNumber(const char* p, const char* end, uint16_t* number) {
  while (p != end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint32_t value = 0;
  for (; p != end; ++p) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    value = value * 10u + digit;
  }
  if (negative) value = 0u - value;
  *number = static_cast<uint16_t>(value & 0xFFFFu);
  return p;
}

// The index of the first byte `c` in the eight bytes of `word` (in memory
// order, on a little-endian machine), or 8. The borrow of the zero test may
// mark bytes above a match, never one below it.
constexpr size_t firstByteOf(uint64_t word, char c) {
  const uint64_t x = word ^ (0x0101010101010101u * static_cast<unsigned char>(c));
  const uint64_t zero = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
  return zero ? static_cast<size_t>(std::countr_zero(zero)) / 8 : 8;
}

// The domain when eight characters or more follow `p`, taken as one word
// on a little-endian machine: the characters up to the first '#', of which
// those before the first '.' go to `domain` (zero-filled, 9 bytes); `p`
// moves to the '#' or past the eight. False when it must be done one
// character at a time.
bool takeDomainWord(const char*& p, const char* end, char* domain) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (end - p < 8) return false;
  uint64_t word;
  std::memcpy(&word, p, 8);
  const size_t toHash = firstByteOf(word, '#');
  const size_t toDot = firstByteOf(word, '.');
  const size_t keep = toDot < toHash ? toDot : toHash;
  const uint64_t kept = keep == 8 ? word : word & ((uint64_t{1} << (8 * keep)) - 1);
  std::memcpy(domain, &kept, 8);
  p += toHash;
  return true;
}

// The parse of an address, kept in `address` (`kKeep`), or only judged: the
// judgement needs neither the domain's characters nor the node and point.
template <bool kKeep>
int16_t parseSpan(const char* text, const char* end, NetAddress* address) {
  if constexpr (kKeep) std::memset(address, 0, sizeof *address);
  if (text == end) return -1;

  const void* at = std::memchr(text, '@', static_cast<size_t>(end - text));
  const char* p = at ? static_cast<const char*>(at) + 1 : text;

  // The domain: up to the '#', the end of the text, or 8 characters, of
  // which those before the first '.' are kept; it is empty when its first
  // character ends it. The first '#' from there is the same either way.
  if constexpr (kKeep) {
    if (!takeDomainWord(p, end, address->domain)) {
      const char* domainEnd = end - p > 8 ? p + 8 : end;
      char* kept = address->domain;
      while (p != domainEnd && *p != '#' && *p != '.') *kept++ = *p++;
      while (p != domainEnd && *p != '#') ++p;
    }
    if (address->domain[0] == '\0') return -1;
  } else {
    if (p == end || *p == '#' || *p == '.') return -1;
  }

  // Each separator is searched for from where the previous field started;
  // a number field holds none of them, so the search starts past it.
  p = findByte(p, end, '#');
  if (p == end) return -1;
  p = parseNumber(p + 1, end, &address->zone);
  p = findByte(p, end, ':');
  if (p == end) return -1;
  p = parseNumber(p + 1, end, &address->net);
  p = findByte(p, end, '/');
  if (p == end) return -1;
  if constexpr (kKeep) {
    p = parseNumber(p + 1, end, &address->node);
    p = findByte(p, end, '.');
    if (p != end) parseNumber(p + 1, end, &address->point);
  }

  if (address->zone == 0 || address->net == 0) return -1;
  return 0;
}

}  // namespace

int16_t parseNetAddressSpan(const char* text, const char* end, NetAddress* address) {
  return parseSpan<true>(text, end, address);
}

bool netAddressValidSpan(const char* text, const char* end) {
  NetAddress numbers;
  return parseSpan<false>(text, end, &numbers) == 0;
}

int16_t parseNetAddress(const char* text, NetAddress* address) {
  if (!text) {
    std::memset(address, 0, sizeof *address);
    return -1;
  }
  return parseNetAddressSpan(text, text + std::strlen(text), address);
}

namespace {

// A number typed by a user: one or more decimal digits, at most 65535.
// Moves `p` past the digits.
AddressFault takeStrictNumber(const char*& p, const char* end, uint16_t* number) {
  if (p == end || *p < '0' || *p > '9') return ADDRESS_NOT_NUMBERS;
  uint32_t value = 0;
  while (p != end && *p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    if (value > 0xFFFFu) return ADDRESS_NUMBER_TOO_LARGE;
  }
  *number = static_cast<uint16_t>(value);
  return ADDRESS_VALID;
}

// "Zone:Net/Node[.Point]" exactly, from `p` to `end`.
AddressFault takeStrictNumbers(const char* p, const char* end, NetAddress* address) {
  AddressFault fault = takeStrictNumber(p, end, &address->zone);
  if (fault == ADDRESS_VALID && (p == end || *p++ != ':')) fault = ADDRESS_NOT_NUMBERS;
  if (fault == ADDRESS_VALID) fault = takeStrictNumber(p, end, &address->net);
  if (fault == ADDRESS_VALID && (p == end || *p++ != '/')) fault = ADDRESS_NOT_NUMBERS;
  if (fault == ADDRESS_VALID) fault = takeStrictNumber(p, end, &address->node);
  if (fault == ADDRESS_VALID && p != end) {
    fault = *p++ != '.' ? ADDRESS_NOT_NUMBERS : takeStrictNumber(p, end, &address->point);
  }
  if (fault == ADDRESS_VALID && p != end) fault = ADDRESS_NOT_NUMBERS;
  if (fault != ADDRESS_VALID) return fault;
  if (address->zone == 0) return ADDRESS_ZONE_ZERO;
  if (address->net == 0) return ADDRESS_NET_ZERO;
  return ADDRESS_VALID;
}

// The domain, from `p` to `end`: no separator of either form, no space or
// control character; kept up to its first '.' and at most 8 characters.
AddressFault takeStrictDomain(const char* p, const char* end, NetAddress* address) {
  for (const char* c = p; c != end; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u <= 0x20 || u == 0x7F || u == '@' || u == '#' || u == ':' || u == '/') return ADDRESS_BAD_DOMAIN;
  }
  size_t n = 0;
  while (n < 8 && p + n != end && p[n] != '.') {
    address->domain[n] = p[n];
    ++n;
  }
  return n > 0 ? ADDRESS_VALID : ADDRESS_EMPTY_DOMAIN;
}

AddressFault parseStrict(const char* text, NetAddress* address) {
  if (!text || *text == '\0') return ADDRESS_EMPTY;
  const char* end = text + std::strlen(text);
  // A name and '@' in front of the '#' form, as in the packets' from and to
  // chunks: the name is everything up to the first '@', and is passed over.
  const char* at = std::strchr(text, '@');
  if (at && std::strchr(at + 1, '#')) text = at + 1;
  if (const char* hash = std::strchr(text, '#')) {
    const AddressFault fault = takeStrictDomain(text, hash, address);
    return fault != ADDRESS_VALID ? fault : takeStrictNumbers(hash + 1, end, address);
  }
  if (at) {
    const AddressFault fault = takeStrictNumbers(text, at, address);
    return fault != ADDRESS_VALID ? fault : takeStrictDomain(at + 1, end, address);
  }
  // No domain: say so when the rest is a good address.
  const AddressFault fault = takeStrictNumbers(text, end, address);
  return fault != ADDRESS_VALID ? fault : ADDRESS_NO_DOMAIN;
}

}  // namespace

int16_t parseCommandLineAddress(const char* text, NetAddress* address, AddressFault* why) {
  NetAddress parsed = {};
  const AddressFault fault = parseStrict(text, &parsed);
  if (fault != ADDRESS_VALID) parsed = NetAddress{};
  *address = parsed;
  *why = fault;
  return fault == ADDRESS_VALID ? 0 : -1;
}

int16_t parseCommandLineAddressAnyDomain(const char* text, NetAddress* address, AddressFault* why) {
  NetAddress parsed = {};
  AddressFault fault = parseStrict(text, &parsed);
  if (fault == ADDRESS_NO_DOMAIN) fault = ADDRESS_VALID;
  if (fault != ADDRESS_VALID) parsed = NetAddress{};
  *address = parsed;
  *why = fault;
  return fault == ADDRESS_VALID ? 0 : -1;
}

int16_t parseCommandLineAddress(const char* text, NetAddress* address) {
  AddressFault why;
  return parseCommandLineAddress(text, address, &why);
}

const char* addressFaultText(AddressFault fault) {
  switch (fault) {
    case ADDRESS_VALID:
      return "a valid address";
    case ADDRESS_EMPTY:
      return "empty";
    case ADDRESS_NO_DOMAIN:
      return "no domain";
    case ADDRESS_EMPTY_DOMAIN:
      return "empty domain";
    case ADDRESS_BAD_DOMAIN:
      return "a space, control character, '@', '#', ':' or '/' in the domain";
    case ADDRESS_NOT_NUMBERS:
      return "not Zone:Net/Node[.Point] in decimal digits";
    case ADDRESS_NUMBER_TOO_LARGE:
      return "a number above 65535";
    case ADDRESS_ZONE_ZERO:
      return "zone 0";
    case ADDRESS_NET_ZERO:
      return "net 0";
  }
  return "invalid";
}
