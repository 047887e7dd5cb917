// Decoding the character sets into code points and UTF-8 (see charset.h).
#include <cstring>

#include "cli/terminal_text.h"
#include "pakpeek/charset.h"
#include "pakpeek/charset_tables.h"
#include "pakpeek/utf8_run.h"

int32_t decodeCharacter(Charset set, const uint8_t* data, size_t length, size_t* at) {
  const uint8_t byte = data[*at];
  if (byte < 0x80) {
    ++*at;
    return byte;
  }
  // A size of 0 means no valid sequence starts here; stepping a single byte lets the next call try
  // again at the following byte.
  if (set == CHARSET_UTF8) {
    uint32_t codePoint;
    const size_t size = utf8CharacterLength(data + *at, length - *at, &codePoint);
    *at += size ? size : 1;
    return size ? static_cast<int32_t>(codePoint) : -1;
  }
  ++*at;
  if (set == CHARSET_ASCII) return -1;
  // Rows follow the enum's order from CHARSET_CP437 on, so both must change together:
  // CHARSET_CP866 is 6, less 2 gives row 4. CHARSET_NONE falls to row 0.
  const int row = set >= CHARSET_CP437 && set < CHARSET_UTF8 ? set - CHARSET_CP437 : 0;
  const uint16_t codePoint = kCharsetHighHalves[row][byte - 0x80];
  // A 0 entry marks an undefined byte.
  return codePoint ? codePoint : -1;
}

// The size picks the lead byte, then 6 bits go in each following byte: U+20AC becomes E2 82 AC.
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

// Three bytes per input byte suffice: table entries are 16 bits wide, U+FFFD takes three, and
// valid UTF-8 keeps its length.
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
    // decodeCharacter moves i, so the start is kept for copying the sequence.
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
