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
    std::memset(dot, 0, sizeof address->domain - (dot - address->domain));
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
