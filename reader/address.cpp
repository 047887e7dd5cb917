#include <cstring>

#include "reader/packet.h"

namespace {

// A number field: spaces and tabs skipped, an optional sign, then decimal
// digits accumulated in 32 bits (wrapping), negated after '-', and stored as
// the low 16 bits. No digits give 0.
uint16_t parseNumber(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<uint16_t>(value & 0xFFFFu);
}

}  // namespace

int16_t parseNetAddress(const char* text, NetAddress* address) {
  std::memset(address, 0, sizeof *address);
  if (!text || text[0] == '\0') return -1;

  const char* at = std::strchr(text, '@');
  const char* start = at ? at + 1 : text;

  // The domain: up to the '#', the end of the text, or 8 characters.
  size_t n = 0;
  while (n < 8 && start[n] != '\0' && start[n] != '#') {
    address->domain[n] = start[n];
    ++n;
  }
  const char* stop = start + n;
  if (char* dot = std::strchr(address->domain, '.'))
    std::memset(dot, 0, sizeof address->domain - static_cast<size_t>(dot - address->domain));
  if (address->domain[0] == '\0') return -1;

  const char* zoneStart;
  if (*stop == '#') {
    zoneStart = stop + 1;
  } else {
    const char* hash = std::strchr(stop, '#');
    if (!hash) return -1;
    zoneStart = hash + 1;
  }
  address->zone = parseNumber(zoneStart);

  // Each separator is searched for from where the previous field started, so
  // characters between a number and the next separator are passed over.
  const char* colon = std::strchr(zoneStart, ':');
  if (!colon) return -1;
  address->net = parseNumber(colon + 1);

  const char* slash = std::strchr(colon + 1, '/');
  if (!slash) return -1;
  address->node = parseNumber(slash + 1);

  if (const char* dot = std::strchr(slash + 1, '.')) address->point = parseNumber(dot + 1);

  if (address->zone == 0 || address->net == 0) return -1;
  return 0;
}

namespace {

// A number typed by a user: one or more decimal digits, at most 65535.
// Moves `p` past the digits; false when there are none or the value is too
// large.
bool takeStrictNumber(const char*& p, const char* end, uint16_t* number) {
  if (p == end || *p < '0' || *p > '9') return false;
  uint32_t value = 0;
  while (p != end && *p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    if (value > 0xFFFFu) return false;
  }
  *number = static_cast<uint16_t>(value);
  return true;
}

// "Zone:Net/Node[.Point]" exactly, from `p` to `end`.
bool takeStrictNumbers(const char* p, const char* end, NetAddress* address) {
  if (!takeStrictNumber(p, end, &address->zone) || p == end || *p++ != ':') return false;
  if (!takeStrictNumber(p, end, &address->net) || p == end || *p++ != '/') return false;
  if (!takeStrictNumber(p, end, &address->node)) return false;
  if (p != end && (*p++ != '.' || !takeStrictNumber(p, end, &address->point))) return false;
  return p == end && address->zone != 0 && address->net != 0;
}

// The domain, from `p` to `end`: no separator of either form, no space or
// control character; kept up to its first '.' and at most 8 characters.
bool takeStrictDomain(const char* p, const char* end, NetAddress* address) {
  for (const char* c = p; c != end; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u <= 0x20 || u == 0x7F || u == '@' || u == '#' || u == ':' || u == '/') return false;
  }
  size_t n = 0;
  while (n < 8 && p + n != end && p[n] != '.') {
    address->domain[n] = p[n];
    ++n;
  }
  return n > 0;
}

}  // namespace

int16_t parseCommandLineAddress(const char* text, NetAddress* address) {
  NetAddress parsed = {};
  bool valid = false;
  if (text) {
    const char* end = text + std::strlen(text);
    if (const char* hash = std::strchr(text, '#')) {
      valid = takeStrictDomain(text, hash, &parsed) && takeStrictNumbers(hash + 1, end, &parsed);
    } else if (const char* at = std::strchr(text, '@')) {
      valid = takeStrictNumbers(text, at, &parsed) && takeStrictDomain(at + 1, end, &parsed);
    }
  }
  if (!valid) parsed = NetAddress{};
  *address = parsed;
  return valid ? 0 : -1;
}
