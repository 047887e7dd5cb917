// The character set of a message and of the packet's own fields: what the
// text declares, the set the user names, or the guess (see charset.h).
#include "pakpeek/charset.h"

#include <cstring>

#include "cli/terminal_text.h"
#include "pakpeek/charset_names.h"
#include "pakpeek/utf8_run.h"
#include "type2/kludge_scan.h"

namespace {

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
      const size_t size = utf8CharacterLength(data + i, length - i, &codePoint);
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

// The declaration of the kludge lines at the start of message text, taken
// line by line (type2/kludge_scan.h keeps the keyword and the name of each).
struct Declaration {
  Charset first = CHARSET_NONE;  // the first known set declared
  bool firstIsIbmpc = false;
  Charset codePage = CHARSET_NONE;  // the first known CODEPAGE line's

  // One kludge line, without its 0x01 and its line end.
  void take(const char* line, size_t length) {
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (!colon) return;
    char keyword[kCharsetNameRoom];
    if (!normalizeCharsetName(line, static_cast<size_t>(colon - line), keyword)) return;
    const char* value = colon + 1;
    const char* end = line + length;
    while (value < end && *value == ' ') ++value;
    const char* valueEnd = value;
    while (valueEnd < end && *valueEnd != ' ') ++valueEnd;
    const size_t valueLength = static_cast<size_t>(valueEnd - value);
    if (std::strcmp(keyword, "CHRS") == 0 || std::strcmp(keyword, "CHARSET") == 0) {
      const Charset set = charsetByName(value, valueLength);
      if (set == CHARSET_NONE || first != CHARSET_NONE) return;
      char name[kCharsetNameRoom];
      first = set;
      firstIsIbmpc = normalizeCharsetName(value, valueLength, name) && std::strcmp(name, "IBMPC") == 0;
    } else if (std::strcmp(keyword, "CODEPAGE") == 0) {
      if (valueLength == 0 || valueLength > 8) return;
      char number[kCharsetNameRoom] = "CP";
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

Charset declaredCharset(const ChunkNode* chunks) {
  Declaration declaration;
  KludgeScan scan = startKludgeScan(KLUDGE_NUL_ENDS_TEXT);
  for (const ChunkNode* node = chunks; node && !scan.over; node = node->next) {
    if (node->type != CT_TEXT || !node->data || node->length <= 0) continue;
    size_t at = 0;
    while (nextKludgeLine(&scan, node->data, static_cast<size_t>(node->length), &at))
      declaration.take(scan.line, scan.lineLength);
  }
  if (endKludgeScan(&scan)) declaration.take(scan.line, scan.lineLength);
  return declaration.result();
}

Charset declaredTextCharset(const uint8_t* text, size_t length) {
  Declaration declaration;
  KludgeScan scan = startKludgeScan(KLUDGE_NUL_ENDS_TEXT);
  size_t at = 0;
  while (nextKludgeLine(&scan, text, length, &at)) declaration.take(scan.line, scan.lineLength);
  if (endKludgeScan(&scan)) declaration.take(scan.line, scan.lineLength);
  return declaration.result();
}

Charset textMessageCharset(const uint8_t* text, size_t length, const char* const* fields, size_t fieldCount,
                           Charset named) {
  // Echomail's kludge lines follow its AREA line.
  const size_t kludges = type2KludgeStart(text, length);
  const Charset declared = declaredTextCharset(text + kludges, length - kludges);
  if (declared != CHARSET_NONE) return declared;
  if (named != CHARSET_NONE) return named;
  Utf8Guess guess;
  for (size_t i = 0; i < fieldCount; ++i) guess.add(fields[i]);
  guess.add(text, length);
  return guess.result();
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
