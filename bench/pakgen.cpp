// pakgen: writes a type 3 binary packet of a given size and kind, for the
// benchmark.
//
//   pakgen text|cyrillic|binary|tiny <size> <seed> <output>
//   pakgen text|cyrillic|binary|tiny <size> <seed> <folder> <count>
//
// `size` is in bytes, with an optional K, M or G suffix (powers of 1024). The
// packet is made of whole messages and a closing CT_END chunk and is at most
// `size` bytes long (a packet always holds at least one message). The same
// kind, size and seed always give the same bytes. With a count, `count`
// packets go into the folder as 000000.3bt, 000001.3bt and on, made with the
// seed, the seed and 1, and so on.
//
// Kinds:
//   text    realistic mail: a header with origin, destination and product;
//           messages with names, subjects, dates, IDs, a reply on some, a mix
//           of echomail (an area of their own) and netmail, and 200 bytes to
//           16 KB of text with CR line ends in one to four CT_TEXT chunks.
//   cyrillic  the messages of text, with subject and text in Russian
//           letters of CP866 (the bytes 0x80 to 0xEF: the English words with
//           each Latin letter turned into a Cyrillic one), declared by a
//           "\x01CHRS: CP866 2" line at the start of the text.
//   binary  messages carrying one to four large listed chunks (8 KB to the
//           32,765-byte limit) of random bytes.
//   tiny    messages made of many very small chunks: a mix of skipped
//           (top-bit) types, listed types and short text chunks.
//
// On success it prints one line on standard output:
//   messages <M> chunks <C> bytes <B>
// where C counts every chunk of the file (header chunks, CT_MESSAGE and
// CT_END included), so that a run's CPU time can be divided by it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "reader/packet.h"

namespace {

constexpr size_t kMaxData = 32765;

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// A number from lo to hi, both included.
  uint32_t range(uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(next() % (uint64_t{hi} - lo + 1)); }
  bool chance(uint32_t percent) { return range(1, 100) <= percent; }
  template <size_t N>
  const char* pick(const char* const (&list)[N]) {
    return list[range(0, N - 1)];
  }
};

// One packet's bytes under construction, with the chunk count.
struct Bytes {
  std::string out;
  long chunks = 0;

  void u8(uint8_t b) { out.push_back(static_cast<char>(b)); }
  void u16(uint16_t w) {
    u8(static_cast<uint8_t>(w & 0xFF));
    u8(static_cast<uint8_t>(w >> 8));
  }
  void u32(uint32_t w) {
    u16(static_cast<uint16_t>(w & 0xFFFF));
    u16(static_cast<uint16_t>(w >> 16));
  }
  /// Starts a chunk whose data the caller appends next: length word, type.
  void open(uint16_t type, size_t dataLength) {
    u16(static_cast<uint16_t>(dataLength + 2));
    u16(type);
    ++chunks;
  }
  void chunk(uint16_t type, std::string_view data) {
    open(type, data.size());
    out.append(data);
  }
};

const char* const kFirstNames[] = {"Tom",  "Ward",  "Ben",    "Anna",   "Maria", "Jo",     "Ken",    "Randy",
                                   "Lisa", "Peter", "Sven",   "Ingrid", "Rob",   "Vince",  "Mark",   "Jan",
                                   "Erik", "Carol", "Dmitri", "Yuki",   "Pat",   "Sandra", "George", "Henk"};
const char* const kLastNames[] = {"Jennings", "Christensen", "Baker",  "Smith",    "Jansen",    "Petrov",
                                  "Kowalski", "Nakamura",    "Miller", "de Vries", "Andersson", "Garcia",
                                  "Dupont",   "Schmidt",     "Rossi",  "Brown",    "Novak",     "Olsen"};
const char* const kDomains[] = {"fidonet", "fidonet", "fidonet", "othernet", "eggnet", "zyxnet"};
const char* const kAreas[] = {"FIDONET.GENERAL", "SYSOP",    "NETMAIL.CHAT", "PROGRAMMING", "OS2.USERS",
                              "DOS.TECH",        "BBS.ADS",  "HAM.RADIO",    "MODEMS",      "PUBLIC.DOMAIN",
                              "C_ECHO",          "ASSEMBLY", "ELECTRONICS",  "WEATHER",     "LINUX"};
const char* const kWords[] = {
    "the",     "a",        "of",      "to",       "and",     "in",       "is",        "it",     "that",    "for",
    "you",     "was",      "on",      "with",     "as",      "have",     "be",        "at",     "this",    "not",
    "but",     "by",       "from",    "or",       "they",    "we",       "can",       "all",    "there",   "what",
    "mail",    "packet",   "node",    "net",      "zone",    "point",    "echo",      "area",   "modem",   "baud",
    "sysop",   "board",    "message", "reply",    "file",    "request",  "poll",      "hub",    "host",    "route",
    "tosser",  "scanner",  "mailer",  "nodelist", "update",  "weekly",   "error",     "crash",  "hold",    "direct",
    "session", "password", "archive", "compress", "upload",  "download", "callers",   "night",  "hours",   "phone",
    "line",    "busy",     "config",  "setup",    "version", "release",  "beta",      "patch",  "driver",  "disk",
    "memory",  "program",  "source",  "compiler", "debug",   "working",  "problem",   "thanks", "regards", "anyone",
    "know",    "think",    "would",   "could",    "should",  "today",    "yesterday", "week",   "again",   "still"};
const char* const kProducts[] = {"pakgen/bench 1.0", "pakgen test generator"};

std::string address(Rng& r) {
  char buf[64];
  uint32_t point = r.chance(30) ? r.range(1, 99) : 0;
  std::snprintf(buf, sizeof buf, "%s#%u:%u/%u.%u", r.pick(kDomains), r.range(1, 6), r.range(1, 9999), r.range(0, 9999),
                point);
  return buf;
}

std::string personName(Rng& r) { return std::string(r.pick(kFirstNames)) + " " + r.pick(kLastNames); }

// Words up to about `length` characters, as one line (no line end).
std::string words(Rng& r, size_t length) {
  std::string s;
  while (s.size() < length) {
    if (!s.empty()) s.push_back(' ');
    s += r.pick(kWords);
  }
  return s;
}

// The date chunk's 9 data bytes.
std::string dateData(Rng& r) {
  static const int16_t zones[] = {-32767, 0, 60, 120, -300, -480, 540};
  std::string d;
  auto put = [&d](unsigned v) { d.push_back(static_cast<char>(v & 0xFF)); };
  unsigned year = r.range(1988, 2026);
  put(year);
  put(year >> 8);
  put(r.range(1, 12));
  put(r.range(1, 28));
  put(r.range(0, 23));
  put(r.range(0, 59));
  put(r.range(0, 59));
  uint16_t zone = static_cast<uint16_t>(zones[r.range(0, 6)]);
  put(zone);
  put(zone >> 8);
  return d;
}

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A message text of about `length` bytes: lines of words ending in CR, some
// quoted, an empty line between paragraphs, and for echomail a tear line and
// an origin line.
std::string messageText(Rng& r, size_t length, bool echo, const std::string& from) {
  std::string t;
  t.reserve(length + 160);
  std::string initials;
  initials.push_back(r.pick(kFirstNames)[0]);
  initials.push_back(r.pick(kLastNames)[0]);
  t += "Hello ";
  t += r.pick(kFirstNames);
  t += "!\r\r";
  while (t.size() < length) {
    if (r.chance(15)) t += " " + initials + "> ";
    t += words(r, r.range(30, 72));
    t.push_back('\r');
    if (r.chance(12)) t.push_back('\r');
  }
  if (echo) {
    t += "\r--- pakgen\r * Origin: A generated board (";
    t += from.substr(from.find('#') + 1);
    t += ")\r";
  }
  return t;
}

void packetHeader(Bytes& b, Rng& r) {
  b.chunk(CT_FROM, address(r));
  b.chunk(CT_TO, address(r));
  b.chunk(CT_PRODUCT, r.pick(kProducts));
  b.chunk(CT_PASSWORD, "SECRET");
}

// The fields every kind's messages carry: sender, addressee, date and ID.
// Returns whether the message is echomail (an area of its own).
bool messageFields(Bytes& b, Rng& r, uint32_t& id, std::string& fromAddress, bool echoAllowed) {
  bool echo = echoAllowed && r.chance(65);
  fromAddress = address(r);
  b.chunk(CT_MESSAGE, {});
  b.chunk(CT_FROM, personName(r) + "@" + fromAddress);
  if (echo) {
    b.chunk(CT_TO, (r.chance(50) ? std::string("All") : personName(r)) + "@");
  } else {
    b.chunk(CT_TO, personName(r) + "@" + address(r));
  }
  b.chunk(CT_DATE, dateData(r));
  id = static_cast<uint32_t>(r.next()) | 1u;
  b.chunk(CT_MSGID, le32(id));
  if (echo) b.chunk(CT_AREA, r.pick(kAreas));
  return echo;
}

// The letters of a text turned into CP866 Cyrillic ones: a to p into the
// bytes 0xA0 to 0xAF, q to z into 0xE0 to 0xE9, A to Z into 0x80 to 0x99.
std::string cyrillic(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'p')
      c = static_cast<char>(0xA0 + (c - 'a'));
    else if (c >= 'q' && c <= 'z')
      c = static_cast<char>(0xE0 + (c - 'q'));
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(0x80 + (c - 'A'));
  }
  return s;
}

void textMessage(Bytes& b, Rng& r, uint32_t& lastId, bool inCyrillic) {
  uint32_t id;
  std::string from;
  bool echo = messageFields(b, r, id, from, true);
  std::string subject = (r.chance(30) ? "Re: " : "") + words(r, r.range(8, 60));
  b.chunk(CT_SUBJECT, inCyrillic ? cyrillic(subject) : subject);
  if (lastId != 0 && r.chance(30)) b.chunk(CT_REPLY, le32(lastId) + from);
  if (!echo && r.chance(40)) {
    std::string a;
    a.push_back(static_cast<char>(r.chance(50) ? 0x01 : 0x81));
    a.push_back(static_cast<char>(r.chance(20) ? 0x01 : 0x00));
    b.chunk(CT_ATTRIBUTES, a);
  }
  lastId = id;
  // Lengths spread evenly on a log scale from 200 bytes to 16 KB: many short
  // messages, some long ones.
  double f = static_cast<double>(r.next() >> 11) / 9007199254740992.0;
  size_t length = static_cast<size_t>(200.0 * std::exp(f * std::log(16384.0 / 200.0)));
  std::string text = messageText(r, length, echo, from);
  if (inCyrillic)
    text =
        "\x01"
        "CHRS: CP866 2\r" +
        cyrillic(text);
  if (text.size() > 16384) text.resize(16384);
  size_t pieces = r.range(1, 4);
  size_t at = 0;
  for (size_t i = 0; i < pieces && at < text.size(); ++i) {
    size_t rest = text.size() - at;
    size_t n = i + 1 == pieces ? rest : r.range(1, static_cast<uint32_t>(rest));
    b.chunk(CT_TEXT, std::string_view(text).substr(at, n));
    at += n;
  }
}

void binaryMessage(Bytes& b, Rng& r) {
  uint32_t id;
  std::string from;
  messageFields(b, r, id, from, false);
  b.chunk(CT_SUBJECT, "binary attachment");
  uint32_t count = r.range(1, 4);
  for (uint32_t i = 0; i < count; ++i) {
    size_t length = r.range(8192, kMaxData);
    b.open(static_cast<uint16_t>(r.range(14, 0x7FFF)), length);
    for (size_t j = 0; j < length; j += 8) {
      uint64_t v = r.next();
      for (size_t k = 0; k < 8 && j + k < length; ++k) b.u8(static_cast<uint8_t>(v >> (8 * k)));
    }
  }
}

void tinyMessage(Bytes& b, Rng& r) {
  uint32_t id;
  std::string from;
  messageFields(b, r, id, from, true);
  uint32_t count = r.range(64, 512);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t kind = r.range(0, 2);
    if (kind == 2) {
      size_t length = r.range(1, 16);
      b.open(CT_TEXT, length);
      for (size_t j = 0; j < length; ++j) b.u8(r.chance(10) ? '\r' : static_cast<uint8_t>(r.range('a', 'z')));
      continue;
    }
    uint16_t type =
        kind == 0 ? static_cast<uint16_t>(0x8000u | r.range(0, 0x7FFF)) : static_cast<uint16_t>(r.range(14, 0x7FFF));
    size_t length = r.range(0, 8);
    b.open(type, length);
    for (size_t j = 0; j < length; ++j) b.u8(static_cast<uint8_t>(r.next()));
  }
}

bool parseSize(const char* text, unsigned long long* size) {
  char* end;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text) return false;
  switch (*end) {
    case 'K':
    case 'k':
      v <<= 10;
      ++end;
      break;
    case 'M':
    case 'm':
      v <<= 20;
      ++end;
      break;
    case 'G':
    case 'g':
      v <<= 30;
      ++end;
      break;
    default:
      break;
  }
  if (*end != '\0') return false;
  *size = v;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: pakgen text|cyrillic|binary|tiny <size>[K|M|G] <seed> <output>\n"
               "       pakgen text|cyrillic|binary|tiny <size>[K|M|G] <seed> <folder> <count>\n");
  return 2;
}

struct Counts {
  long messages = 0;
  long chunks = 0;
  unsigned long long bytes = 0;
};

// Writes one packet; false (and the reason on standard error) when it could
// not be written.
bool writePacket(const std::string& kind, unsigned long long size, unsigned long long seed, const char* path,
                 Counts* counts) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return false;
  }

  Rng r{seed * 0x2545F4914F6CDD1Dull + (kind == "text" ? 1 : kind == "binary" ? 2 : kind == "tiny" ? 3 : 4)};
  Bytes head;
  head.u8(3);
  packetHeader(head, r);
  unsigned long long written = head.out.size();
  long chunks = head.chunks;
  long messages = 0;
  bool ok = std::fwrite(head.out.data(), 1, head.out.size(), out) == head.out.size();

  // Each message is made whole, then written only when it still fits with
  // the closing CT_END chunk.
  uint32_t lastId = 0;
  Bytes msg;
  while (ok) {
    msg.out.clear();
    msg.chunks = 0;
    if (kind == "text" || kind == "cyrillic")
      textMessage(msg, r, lastId, kind == "cyrillic");
    else if (kind == "binary")
      binaryMessage(msg, r);
    else
      tinyMessage(msg, r);
    if (messages > 0 && written + msg.out.size() + 4 > size) break;
    ok = std::fwrite(msg.out.data(), 1, msg.out.size(), out) == msg.out.size();
    written += msg.out.size();
    chunks += msg.chunks;
    ++messages;
  }
  Bytes tail;
  tail.chunk(CT_END, {});
  ok = ok && std::fwrite(tail.out.data(), 1, tail.out.size(), out) == tail.out.size();
  written += tail.out.size();
  chunks += tail.chunks;
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::perror(path);
    return false;
  }
  counts->messages += messages;
  counts->chunks += chunks;
  counts->bytes += written;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return usage();
  std::string kind = argv[1];
  unsigned long long size;
  unsigned long long seed;
  char* end;
  if (kind != "text" && kind != "cyrillic" && kind != "binary" && kind != "tiny") return usage();
  if (!parseSize(argv[2], &size)) return usage();
  seed = std::strtoull(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0') return usage();

  Counts counts;
  if (argc == 5) {
    if (!writePacket(kind, size, seed, argv[4], &counts)) return 1;
    std::printf("messages %ld chunks %ld bytes %llu\n", counts.messages, counts.chunks, counts.bytes);
    return 0;
  }
  // Many packets into a folder: 000000.3bt and on, the seed one more for
  // each.
  const unsigned long long count = std::strtoull(argv[5], &end, 10);
  if (end == argv[5] || *end != '\0' || count == 0 || count > 1000000) return usage();
  std::string path;
  for (unsigned long long i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/%06llu.3bt", i);
    path = std::string(argv[4]) + name;
    if (!writePacket(kind, size, seed + i, path.c_str(), &counts)) return 1;
  }
  std::printf("packets %llu messages %ld chunks %ld bytes %llu\n", count, counts.messages, counts.chunks, counts.bytes);
  return 0;
}
