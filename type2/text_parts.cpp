// The parts of a packed message's text, its date and its addresses.
//
// A text's lines end with CR; an LF after a CR belongs to that line end.
// Echomail's first line is "AREA:TAG"; kludge lines begin with SOH (0x01)
// and are named up to their first space or colon; echomail ends with its
// SEEN-BY lines and SOH "PATH:" lines.
#include <cstdint>
#include <cstring>

#include "type2/packet_read.h"

namespace {

constexpr uint8_t kSoh = 0x01;

bool startsWith(const uint8_t* line, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(line, prefix, n) == 0;
}

unsigned twoDigits(const char* t) { return static_cast<unsigned>((t[0] - '0') * 10 + (t[1] - '0')); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Three letters as one number, the first lowest.
constexpr uint32_t letters3(const char* t) {
  return static_cast<uint8_t>(t[0]) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16;
}

// The month of a 3-letter name, 1 to 12; 0 for none: the name is compared
// as one number with each month's, which every date of a packet costs.
unsigned monthOf(const char* name) {
  const uint32_t key = letters3(name);
  for (unsigned m = 0; m < 12; ++m)
    if (key == letters3(kMonths + 3 * m)) return m + 1;
  return 0;
}

// A 2-digit year: 80 to 99 are 1980 to 1999, 0 to 79 are 2000 to 2079.
uint16_t fullYear(unsigned year) { return static_cast<uint16_t>(year >= 80 ? 1900 + year : 2000 + year); }

// "zone:net/node.point" and a domain after '@', or "domain#zone:..." as a
// type 3 writer gives them: the numbers into `address` where they are
// there; returns whether a zone, net and node were.
bool parseKludgeAddress(const uint8_t* text, size_t length, NetAddress* address) {
  size_t at = 0;
  while (at < length && text[at] == ' ') ++at;
  size_t end = at;
  while (end < length && text[end] != ' ' && text[end] != '\r') ++end;
  const char* t = reinterpret_cast<const char*>(text);
  NetAddress a = {};
  const void* hash = std::memchr(t + at, '#', end - at);
  if (hash) {
    const size_t h = static_cast<size_t>(static_cast<const char*>(hash) - t);
    const size_t n = h - at < 8 ? h - at : 8;
    std::memcpy(a.domain, t + at, n);
    a.domain[n] = '\0';
    at = h + 1;
  }
  uint32_t numbers[4] = {0, 0, 0, 0};
  const char separators[4] = {':', '/', '.', '@'};
  int field = 0;
  bool digits = false;
  for (; at < end; ++at) {
    const char c = t[at];
    if (isDigit(c)) {
      numbers[field] = numbers[field] * 10 + static_cast<uint32_t>(c - '0');
      if (numbers[field] > 0xFFFF) return false;
      digits = true;
    } else if (field < 3 && c == separators[field] && digits) {
      ++field;
      digits = false;
    } else if (c == '@' && field >= 2 && digits) {
      const size_t n = end - at - 1 < 8 ? end - at - 1 : 8;
      std::memcpy(a.domain, t + at + 1, n);
      a.domain[n] = '\0';
      char* dot = std::strchr(a.domain, '.');
      if (dot) *dot = '\0';
      break;
    } else {
      return false;
    }
  }
  if (field < 2 || (field == 2 && !digits) || numbers[0] == 0) return false;
  a.zone = static_cast<uint16_t>(numbers[0]);
  a.net = static_cast<uint16_t>(numbers[1]);
  a.node = static_cast<uint16_t>(numbers[2]);
  a.point = static_cast<uint16_t>(numbers[3]);
  *address = a;
  return true;
}

// A point number of an FMPT or TOPT line.
bool parsePoint(const uint8_t* text, size_t length, uint16_t* point) {
  uint32_t value = 0;
  size_t at = 0;
  while (at < length && text[at] == ' ') ++at;
  const size_t first = at;
  for (; at < length && isDigit(static_cast<char>(text[at])); ++at) {
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
    if (value > 0xFFFF) return false;
  }
  if (at == first) return false;
  *point = static_cast<uint16_t>(value);
  return true;
}

// The address in the last parentheses of an origin line, " * Origin: ...".
bool originAddress(const Type2Message* m, NetAddress* address) {
  const uint8_t* text = m->text;
  size_t at = 0;
  bool found = false;
  for (bool first = true; at < m->textLength; first = false) {
    const Type2Line line = type2LineAt(text, m->textLength, at, first);
    const uint8_t* l = text + line.start;
    if (line.kind == TYPE2_LINE_TEXT && startsWith(l, line.length, " * Origin:")) {
      size_t close = line.length;
      while (close > 0 && l[close - 1] != ')') --close;
      size_t open = close;
      while (open > 0 && l[open - 1] != '(') --open;
      if (close > 0 && open > 0 && open < close)
        found = parseKludgeAddress(l + open, close - 1 - open, address) || found;
    }
    at = line.next;
  }
  return found;
}

}  // namespace

bool readType2Date(const char* text, size_t length, PacketDate* date) {
  *date = PacketDate{};
  date->timeZone = kNoTimeZone;
  //                       0123456789012345678
  // The FTS-0001 form:    "DD Mon YY  HH:MM:SS"
  const bool standard = length == 19 && isDigit(text[0]) && isDigit(text[1]) && text[2] == ' ' && monthOf(text + 3) &&
                        text[6] == ' ' && isDigit(text[7]) && isDigit(text[8]) && text[9] == ' ' && text[10] == ' ' &&
                        isDigit(text[11]) && isDigit(text[12]) && text[13] == ':' && isDigit(text[14]) &&
                        isDigit(text[15]) && text[16] == ':' && isDigit(text[17]) && isDigit(text[18]);
  if (standard) {
    const unsigned day = twoDigits(text);
    const unsigned hour = twoDigits(text + 11), minute = twoDigits(text + 14), second = twoDigits(text + 17);
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
    date->year = fullYear(twoDigits(text + 7));
    date->month = static_cast<uint8_t>(monthOf(text + 3));
    date->day = static_cast<uint8_t>(day);
    date->hour = static_cast<uint8_t>(hour);
    date->minute = static_cast<uint8_t>(minute);
    date->second = static_cast<uint8_t>(second);
    return true;
  }
  // "DD Mon YY HH:MM" and the like: a day of one or two digits, the month,
  // the year, then the hour and minute where they are there; a weekday in
  // front ("Www DD Mon YY HH:MM", as SEAdog wrote) is passed over.
  size_t at = 0;
  if (length >= 4 && !isDigit(text[0]) && text[0] != ' ' && text[3] == ' ') at = 4;
  unsigned digits = 0;  // of the last number read
  const auto number = [&](unsigned limitDigits, unsigned* value) {
    while (at < length && text[at] == ' ') ++at;
    unsigned v = 0, n = 0;
    for (; at < length && n < limitDigits && isDigit(text[at]); ++at, ++n)
      v = v * 10 + static_cast<unsigned>(text[at] - '0');
    *value = v;
    digits = n;
    return n > 0;
  };
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!number(2, &day)) return false;
  while (at < length && text[at] == ' ') ++at;
  if (at + 3 > length) return false;
  const unsigned month = monthOf(text + at);
  at += 3;
  // A year of 2 digits, or of 4 as some writers give it: never two digits
  // of a longer one, the rest taken for the hour.
  if (month == 0 || !number(4, &year) || digits == 3 || day < 1 || day > 31) return false;
  const bool fourDigitYear = digits == 4;
  if (number(2, &hour) && at < length && text[at] == ':') {
    ++at;
    number(2, &minute);
    if (at < length && text[at] == ':') {
      ++at;
      number(2, &second);
    }
  }
  if (hour > 23 || minute > 59 || second > 59 || (fourDigitYear && year == 0)) return false;
  date->year = fourDigitYear ? static_cast<uint16_t>(year) : fullYear(year);
  date->month = static_cast<uint8_t>(month);
  date->day = static_cast<uint8_t>(day);
  date->hour = static_cast<uint8_t>(hour);
  date->minute = static_cast<uint8_t>(minute);
  date->second = static_cast<uint8_t>(second);
  return false;
}

Type2Line type2LineAt(const uint8_t* text, size_t length, size_t at, bool first) {
  Type2Line line = {at, 0, length, TYPE2_LINE_TEXT};
  const void* cr = std::memchr(text + at, '\r', length - at);
  const size_t end = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - text) : length;
  line.length = end - at;
  line.next = cr ? end + 1 : length;
  if (line.next < length && text[line.next] == '\n') ++line.next;
  const uint8_t* l = text + at;
  if (line.length > 0 && l[0] == kSoh)
    line.kind = startsWith(l + 1, line.length - 1, "PATH:") ? TYPE2_LINE_PATH : TYPE2_LINE_KLUDGE;
  else if (startsWith(l, line.length, "SEEN-BY:"))
    line.kind = TYPE2_LINE_SEEN_BY;
  else if (first && startsWith(l, line.length, "AREA:"))
    line.kind = TYPE2_LINE_AREA;
  return line;
}

Type2TextParts splitType2Text(const uint8_t* text, size_t length) {
  Type2TextParts parts = {0, length};
  size_t at = 0;
  for (bool first = true; at < length; first = false) {
    const Type2Line line = type2LineAt(text, length, at, first);
    if (line.kind != TYPE2_LINE_AREA && line.kind != TYPE2_LINE_KLUDGE) break;
    at = line.next;
  }
  parts.headEnd = at;
  // The tail, found from the end back, so that a long body is not walked:
  // the lines that are SEEN-BY, SOH or empty lines, from the first SEEN-BY
  // or SOH line among them.
  size_t next = length;  // where the line after the one looked at starts
  while (next > parts.headEnd) {
    size_t contentEnd = next;
    if (next == length && text[next - 1] != '\r' && text[next - 1] != '\n') {
      // the last line, without its CR
    } else if (text[next - 1] == '\n' && next >= 2 && text[next - 2] == '\r') {
      contentEnd = next - 2;
    } else if (text[next - 1] == '\r') {
      contentEnd = next - 1;
    }
    size_t start = contentEnd;
    while (start > parts.headEnd && text[start - 1] != '\r') --start;
    if (start < contentEnd && text[start] == '\n' && start > 0 && text[start - 1] == '\r') ++start;
    const Type2Line line = type2LineAt(text, length, start, start == 0);
    // A line that is no line of the forward reading (an LF of its own at
    // the end) ends the search.
    if (line.next != next) break;
    const bool tailLine =
        line.kind == TYPE2_LINE_SEEN_BY || line.kind == TYPE2_LINE_PATH || line.kind == TYPE2_LINE_KLUDGE;
    if (!tailLine && line.length != 0) break;
    if (tailLine) parts.tailStart = start;
    next = start;
  }
  return parts;
}

size_t type2KludgeNameLength(const uint8_t* line, size_t length) {
  size_t n = 1;
  while (n < length && line[n] != ' ' && line[n] != ':') ++n;
  return n - 1;
}

const char* type2Area(const Type2Message* m, size_t* length) {
  if (m->textLength == 0) return nullptr;
  const Type2Line line = type2LineAt(m->text, m->textLength, 0, true);
  if (line.kind != TYPE2_LINE_AREA) return nullptr;
  size_t at = 5;
  while (at < line.length && m->text[at] == ' ') ++at;
  *length = line.length - at;
  return reinterpret_cast<const char*>(m->text + at);
}

const uint8_t* type2Kludge(const Type2Message* m, const char* name, size_t* length) {
  const size_t nameLength = std::strlen(name);
  size_t at = 0;
  for (bool first = true; at < m->textLength; first = false) {
    const Type2Line line = type2LineAt(m->text, m->textLength, at, first);
    const uint8_t* l = m->text + line.start;
    if ((line.kind == TYPE2_LINE_KLUDGE || line.kind == TYPE2_LINE_PATH) &&
        type2KludgeNameLength(l, line.length) == nameLength && std::memcmp(l + 1, name, nameLength) == 0) {
      size_t from = 1 + nameLength;
      if (from < line.length && l[from] == ':') ++from;
      while (from < line.length && l[from] == ' ') ++from;
      *length = line.length - from;
      return l + from;
    }
    // The kludges that address a message are among the lines at its start.
    if (line.kind != TYPE2_LINE_KLUDGE && line.kind != TYPE2_LINE_AREA) break;
    at = line.next;
  }
  return nullptr;
}

void type2MessageAddresses(const Type2Header* header, const Type2Message* m, NetAddress* from, NetAddress* to) {
  *from = NetAddress{};
  *to = NetAddress{};
  from->zone = header->fromAddr.zone;
  to->zone = header->toAddr.zone;
  if (header->type == TYPE2_22) {
    std::memcpy(from->domain, header->fromAddr.domain, sizeof from->domain);
    std::memcpy(to->domain, header->toAddr.domain, sizeof to->domain);
  }
  from->net = m->origNet;
  from->node = m->origNode;
  to->net = m->destNet;
  to->node = m->destNode;
  size_t length = 0;
  size_t areaLength = 0;
  if (type2Area(m, &areaLength)) {
    NetAddress given = {};
    const uint8_t* msgid = type2Kludge(m, "MSGID", &length);
    if ((msgid && parseKludgeAddress(msgid, length, &given)) || originAddress(m, &given)) {
      if (given.domain[0] == '\0') std::memcpy(given.domain, from->domain, sizeof given.domain);
      *from = given;
    }
    return;
  }
  const uint8_t* intl = type2Kludge(m, "INTL", &length);
  if (intl) {
    NetAddress dest = {}, orig = {};
    const void* space = std::memchr(intl, ' ', length);
    if (space) {
      const size_t split = static_cast<size_t>(static_cast<const uint8_t*>(space) - intl);
      if (parseKludgeAddress(intl, split, &dest) && parseKludgeAddress(intl + split + 1, length - split - 1, &orig)) {
        from->zone = orig.zone;
        from->net = orig.net;
        from->node = orig.node;
        to->zone = dest.zone;
        to->net = dest.net;
        to->node = dest.node;
      }
    }
  }
  const uint8_t* fmpt = type2Kludge(m, "FMPT", &length);
  if (fmpt) parsePoint(fmpt, length, &from->point);
  const uint8_t* topt = type2Kludge(m, "TOPT", &length);
  if (topt) parsePoint(topt, length, &to->point);
}
