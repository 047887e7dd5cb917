#include "pakpeek/charset.h"

#include <cstring>

#include "pakpeek/charset_tables.h"
#include "pakpeek/utf8_run.h"

namespace {

// A name as it is compared: upper case, without '-', '_' and spaces. Names
// longer than the room are no known name.
constexpr size_t kNameRoom = 24;

bool normalizeName(const char* name, size_t length, char* out) {
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c == '-' || c == '_' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (used + 1 >= kNameRoom) return false;
    out[used++] = c;
  }
  out[used] = '\0';
  return used > 0;
}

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

// The length of the valid UTF-8 sequence at data[0] (with `left` bytes
// there), or 0 when it is none; the code point in *codePoint.
inline size_t utf8Sequence(const uint8_t* data, size_t left, uint32_t* codePoint) {
  const uint8_t lead = data[0];
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  size_t size;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (left < size || data[1] < low || data[1] > high) return 0;
  value = (value << 6) | (data[1] & 0x3Fu);
  for (size_t i = 2; i < size; ++i) {
    if ((data[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (data[i] & 0x3Fu);
  }
  *codePoint = value;
  return size;
}

// True when no byte of the 8 at `p` is above 0x7F.
inline bool eightAscii(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return (v & 0x8080808080808080ull) == 0;
}

// The offset of the first byte above 0x7F, or `length` when there is none:
// 32 bytes at a time (a loop the compiler makes into vector code), then 8.
size_t firstHighByte(const uint8_t* data, size_t length) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  for (; length - i >= 32; i += 32) {
    uint64_t v[4];
    std::memcpy(v, data + i, 32);
    if (((v[0] | v[1] | v[2] | v[3]) & kHighBits) != 0) break;
  }
  for (; length - i >= 8; i += 8)
    if (!eightAscii(data + i)) break;
  while (i < length && data[i] < 0x80) ++i;
  return i;
}

// What the UTF-8 guess has seen so far: every byte valid, and a byte above
// 0x7F somewhere.
struct Utf8Guess {
  bool valid = true;
  bool high = false;
  void add(const uint8_t* data, size_t length) {
    size_t i = valid ? firstHighByte(data, length) : length;
    if (i < length) high = true;  // and valid it must still prove to be
    while (valid && i < length) {
      if (length - i >= 8 && eightAscii(data + i)) {
        i += 8;
        continue;
      }
      i += utf8PlainRun(data + i, length - i);
      if (i >= length) break;
      uint32_t codePoint;
      const size_t size = utf8Sequence(data + i, length - i, &codePoint);
      if (size == 0) valid = false;
      i += size;
    }
  }
  void add(const char* text) {
    if (text) add(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  }
  // The shown part of message text: up to its first NUL.
  void addText(const ChunkNode* chunks) {
    for (const ChunkNode* node = chunks; node && valid; node = node->next) {
      if (node->type != CT_TEXT || !node->data || node->length <= 0) continue;
      const size_t length = static_cast<size_t>(node->length);
      const void* nul = std::memchr(node->data, 0, length);
      add(node->data, nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - node->data) : length);
    }
  }
  Charset result() const { return valid && high ? CHARSET_UTF8 : CHARSET_CP437; }
};

// The kludge lines at the start of message text, read line by line across
// its text chunks. Only the first kLineRoom bytes of a line are kept: the
// keyword and the name fit in them.
constexpr size_t kLineRoom = 64;

struct Declaration {
  Charset first = CHARSET_NONE;  // the first known set declared
  bool firstIsIbmpc = false;
  Charset codePage = CHARSET_NONE;  // the first known CODEPAGE line's

  // One kludge line, without its 0x01 and its line end.
  void take(const char* line, size_t length) {
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (!colon) return;
    char keyword[kNameRoom];
    if (!normalizeName(line, static_cast<size_t>(colon - line), keyword)) return;
    const char* value = colon + 1;
    const char* end = line + length;
    while (value < end && *value == ' ') ++value;
    const char* valueEnd = value;
    while (valueEnd < end && *valueEnd != ' ') ++valueEnd;
    const size_t valueLength = static_cast<size_t>(valueEnd - value);
    if (std::strcmp(keyword, "CHRS") == 0 || std::strcmp(keyword, "CHARSET") == 0) {
      const Charset set = charsetByName(value, valueLength);
      if (set == CHARSET_NONE || first != CHARSET_NONE) return;
      char name[kNameRoom];
      first = set;
      firstIsIbmpc = normalizeName(value, valueLength, name) && std::strcmp(name, "IBMPC") == 0;
    } else if (std::strcmp(keyword, "CODEPAGE") == 0) {
      if (valueLength == 0 || valueLength > 8) return;
      char number[kNameRoom] = "CP";
      std::memcpy(number + 2, value, valueLength);
      number[2 + valueLength] = '\0';
      for (size_t i = 2; number[i]; ++i)
        if (number[i] < '0' || number[i] > '9') return;
      const Charset set = charsetByName(number);
      if (set == CHARSET_NONE || codePage != CHARSET_NONE) return;
      codePage = set;
      if (first == CHARSET_NONE) first = set;
    }
  }
  Charset result() const { return firstIsIbmpc && codePage != CHARSET_NONE ? codePage : first; }
};

}  // namespace

Charset charsetByName(const char* name, size_t length) {
  char key[kNameRoom];
  if (!name || !normalizeName(name, length, key)) return CHARSET_NONE;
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

Charset declaredCharset(const ChunkNode* chunks) {
  Declaration declaration;
  char line[kLineRoom] = {};
  size_t lineLength = 0;
  bool atLineStart = true;
  bool inKludge = false;
  for (const ChunkNode* node = chunks; node; node = node->next) {
    if (node->type != CT_TEXT || !node->data || node->length <= 0) continue;
    const uint8_t* data = node->data;
    const size_t length = static_cast<size_t>(node->length);
    for (size_t i = 0; i < length; ++i) {
      const uint8_t byte = data[i];
      if (byte == 0x00) return declaration.result();
      if (atLineStart) {
        if (byte == 0x0A) continue;  // the LF of a CR LF line end
        if (byte != 0x01) return declaration.result();
        atLineStart = false;
        inKludge = true;
        lineLength = 0;
        continue;
      }
      if (byte == 0x0D || byte == 0x0A) {
        if (inKludge) declaration.take(line, lineLength);
        atLineStart = true;
        inKludge = false;
        continue;
      }
      if (lineLength < kLineRoom) line[lineLength++] = static_cast<char>(byte);
    }
  }
  // A text that ends inside its last kludge line.
  if (inKludge) declaration.take(line, lineLength);
  return declaration.result();
}

bool looksLikeUtf8(const uint8_t* data, size_t length) {
  Utf8Guess guess;
  guess.add(data, length);
  return guess.valid && guess.high;
}

Charset messageCharset(const MessageRecord* message, Charset named) {
  const Charset declared = declaredCharset(message->chunks);
  if (declared != CHARSET_NONE) return declared;
  if (named != CHARSET_NONE) return named;
  Utf8Guess guess;
  guess.add(message->fromName);
  guess.add(message->toName);
  guess.add(message->subject);
  guess.add(message->area);
  guess.add(message->replyText);
  guess.addText(message->chunks);
  return guess.result();
}

Charset headerCharset(const PacketHeader* header, Charset named) {
  if (named != CHARSET_NONE) return named;
  Utf8Guess guess;
  guess.add(header->product);
  guess.add(header->area);
  guess.addText(header->chunks);
  return guess.result();
}

int32_t decodeCharacter(Charset set, const uint8_t* data, size_t length, size_t* at) {
  const uint8_t byte = data[*at];
  if (byte < 0x80) {
    ++*at;
    return byte;
  }
  if (set == CHARSET_UTF8) {
    uint32_t codePoint;
    const size_t size = utf8Sequence(data + *at, length - *at, &codePoint);
    *at += size ? size : 1;
    return size ? static_cast<int32_t>(codePoint) : -1;
  }
  ++*at;
  if (set == CHARSET_ASCII) return -1;
  const int row = set >= CHARSET_CP437 && set < CHARSET_UTF8 ? set - CHARSET_CP437 : 0;
  const uint16_t codePoint = kCharsetHighHalves[row][byte - 0x80];
  return codePoint ? codePoint : -1;
}

char* putUtf8(char* out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    *out++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

char* decodeToUtf8(char* out, const uint8_t* data, size_t length, Charset set) {
  size_t i = 0;
  while (i < length) {
    if (length - i >= 8 && eightAscii(data + i)) {
      std::memcpy(out, data + i, 8);
      out += 8;
      i += 8;
      continue;
    }
    if (data[i] < 0x80) {
      *out++ = static_cast<char>(data[i++]);
      continue;
    }
    const size_t start = i;
    const int32_t codePoint = decodeCharacter(set, data, length, &i);
    if (codePoint < 0) {
      out = putUtf8(out, 0xFFFD);
    } else if (set == CHARSET_UTF8) {
      // A valid sequence is its own UTF-8.
      std::memcpy(out, data + start, i - start);
      out += i - start;
    } else {
      out = putUtf8(out, static_cast<uint32_t>(codePoint));
    }
  }
  return out;
}
