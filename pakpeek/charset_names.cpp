// The names of the character sets: the FidoNet names and their aliases,
// and the name of each set for output (see charset.h).
#include "pakpeek/charset_names.h"

#include <cstring>

#include "pakpeek/charset.h"

bool normalizeCharsetName(const char* name, size_t length, char* out) {
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c == '-' || c == '_' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (used + 1 >= kCharsetNameRoom) return false;
    out[used++] = c;
  }
  out[used] = '\0';
  return used > 0;
}

namespace {

struct NamedSet {
  const char* name;  // normalized
  Charset set;
};

// The FidoNet names (FTS-5003 and the older proposals), the names of the
// same sets elsewhere (IANA, the C library, Windows code page numbers as
// CODEPAGE lines give them) and the obsolete local names still seen.
constexpr NamedSet kNames[] = {
    {"ASCII", CHARSET_ASCII},
    {"USASCII", CHARSET_ASCII},
    {"CP20127", CHARSET_ASCII},
    // The ISO 646 national variants of level 1, read as ASCII.
    {"DUTCH", CHARSET_ASCII},
    {"FINNISH", CHARSET_ASCII},
    {"FRENCH", CHARSET_ASCII},
    {"CANADIAN", CHARSET_ASCII},
    {"GERMAN", CHARSET_ASCII},
    {"ITALIAN", CHARSET_ASCII},
    {"NORWEIG", CHARSET_ASCII},
    {"NORWEGIAN", CHARSET_ASCII},
    {"PORTU", CHARSET_ASCII},
    {"SPANISH", CHARSET_ASCII},
    {"SWEDISH", CHARSET_ASCII},
    {"SWISS", CHARSET_ASCII},
    {"UK", CHARSET_ASCII},
    {"CP437", CHARSET_CP437},
    {"IBM437", CHARSET_CP437},
    {"IBMPC", CHARSET_CP437},
    {"CP850", CHARSET_CP850},
    {"IBM850", CHARSET_CP850},
    {"CP852", CHARSET_CP852},
    {"IBM852", CHARSET_CP852},
    {"CP848", CHARSET_CP848},
    {"CP866", CHARSET_CP866},
    {"IBM866", CHARSET_CP866},
    {"ALT", CHARSET_CP866},
    {"CP1125", CHARSET_CP1125},
    {"RUSCII", CHARSET_CP1125},
    {"CP1250", CHARSET_CP1250},
    {"WINDOWS1250", CHARSET_CP1250},
    {"CP1251", CHARSET_CP1251},
    {"WINDOWS1251", CHARSET_CP1251},
    {"CP1252", CHARSET_CP1252},
    {"WINDOWS1252", CHARSET_CP1252},
    {"CP10000", CHARSET_CP10000},
    {"MAC", CHARSET_CP10000},
    {"MACINTOSH", CHARSET_CP10000},
    {"MACROMAN", CHARSET_CP10000},
    {"LATIN1", CHARSET_ISO8859_1},
    {"LATIN2", CHARSET_ISO8859_2},
    {"LATIN3", CHARSET_ISO8859_3},
    {"LATIN4", CHARSET_ISO8859_4},
    {"LATIN5", CHARSET_ISO8859_9},
    {"LATIN6", CHARSET_ISO8859_10},
    {"LATIN7", CHARSET_ISO8859_13},
    {"LATIN8", CHARSET_ISO8859_14},
    {"LATIN9", CHARSET_ISO8859_15},
    {"LATIN10", CHARSET_ISO8859_16},
    {"KOI8R", CHARSET_KOI8_R},
    {"KOI8", CHARSET_KOI8_R},
    {"CP20866", CHARSET_KOI8_R},
    {"KOI8U", CHARSET_KOI8_U},
    {"CP21866", CHARSET_KOI8_U},
    {"UTF8", CHARSET_UTF8},
    {"CP65001", CHARSET_UTF8},
};

// ISO-8859-n (normalized "ISO8859n", or "CP2859n" as Windows numbers them,
// 28591 to 28606) by its part number.
Charset isoPart(unsigned part) {
  switch (part) {
    case 1:
      return CHARSET_ISO8859_1;
    case 2:
      return CHARSET_ISO8859_2;
    case 3:
      return CHARSET_ISO8859_3;
    case 4:
      return CHARSET_ISO8859_4;
    case 5:
      return CHARSET_ISO8859_5;
    case 6:
      return CHARSET_ISO8859_6;
    case 7:
      return CHARSET_ISO8859_7;
    case 8:
      return CHARSET_ISO8859_8;
    case 9:
      return CHARSET_ISO8859_9;
    case 10:
      return CHARSET_ISO8859_10;
    case 11:
      return CHARSET_ISO8859_11;
    case 13:
      return CHARSET_ISO8859_13;
    case 14:
      return CHARSET_ISO8859_14;
    case 15:
      return CHARSET_ISO8859_15;
    case 16:
      return CHARSET_ISO8859_16;
    default:
      return CHARSET_NONE;
  }
}

// The number of up to two decimal digits that end `text` after `prefix`, or 0.
unsigned partAfter(const char* text, const char* prefix) {
  const size_t prefixLength = std::strlen(prefix);
  if (std::strncmp(text, prefix, prefixLength) != 0) return 0;
  const char* digits = text + prefixLength;
  const size_t count = std::strlen(digits);
  if (count == 0 || count > 2) return 0;
  unsigned part = 0;
  for (size_t i = 0; i < count; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return 0;
    part = part * 10 + static_cast<unsigned>(digits[i] - '0');
  }
  return part;
}

constexpr const char* kSetNames[CHARSET_COUNT] = {
    "",
    "ASCII",
    "CP437",
    "CP850",
    "CP852",
    "CP848",
    "CP866",
    "CP1125",
    "CP1250",
    "CP1251",
    "CP1252",
    "CP10000",
    "ISO-8859-1",
    "ISO-8859-2",
    "ISO-8859-3",
    "ISO-8859-4",
    "ISO-8859-5",
    "ISO-8859-6",
    "ISO-8859-7",
    "ISO-8859-8",
    "ISO-8859-9",
    "ISO-8859-10",
    "ISO-8859-11",
    "ISO-8859-13",
    "ISO-8859-14",
    "ISO-8859-15",
    "ISO-8859-16",
    "KOI8-R",
    "KOI8-U",
    "UTF-8",
};

}  // namespace

Charset charsetByName(const char* name, size_t length) {
  char key[kCharsetNameRoom];
  if (!name || !normalizeCharsetName(name, length, key)) return CHARSET_NONE;
  // "+7_FIDO" and the other Russian 7-bit transliterations.
  if (key[0] == '+' && key[1] == '7') return CHARSET_ASCII;
  for (const NamedSet& entry : kNames)
    if (std::strcmp(entry.name, key) == 0) return entry.set;
  if (const unsigned part = partAfter(key, "ISO8859")) return isoPart(part);
  if (const unsigned part = partAfter(key, "CP285")) return part >= 91 ? isoPart(part - 90) : CHARSET_NONE;
  if (const unsigned part = partAfter(key, "CP2860")) return isoPart(part + 10);
  return CHARSET_NONE;
}

Charset charsetByName(const char* name) { return name ? charsetByName(name, std::strlen(name)) : CHARSET_NONE; }

const char* charsetName(Charset set) { return set < CHARSET_COUNT ? kSetNames[set] : ""; }
