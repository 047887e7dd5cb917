// The single-byte tables against an independent mapping: the C library's
// iconv, asked at test time, byte by byte. A set iconv does not know here is
// passed over with a note; so is a byte whose mapping the two sources are
// known to tell differently (listed, with why).
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "pakpeek/charset.h"

namespace {

struct IconvName {
  Charset set;
  const char* name;  ///< glibc's name of the set
};

const IconvName kNames[] = {
    {CHARSET_CP437, "IBM437"},           {CHARSET_CP850, "IBM850"},
    {CHARSET_CP852, "IBM852"},           {CHARSET_CP848, "CP848"},
    {CHARSET_CP866, "IBM866"},           {CHARSET_CP1125, "CP1125"},
    {CHARSET_CP1250, "CP1250"},          {CHARSET_CP1251, "CP1251"},
    {CHARSET_CP1252, "CP1252"},          {CHARSET_CP10000, "MACINTOSH"},
    {CHARSET_ISO8859_1, "ISO-8859-1"},   {CHARSET_ISO8859_2, "ISO-8859-2"},
    {CHARSET_ISO8859_3, "ISO-8859-3"},   {CHARSET_ISO8859_4, "ISO-8859-4"},
    {CHARSET_ISO8859_5, "ISO-8859-5"},   {CHARSET_ISO8859_6, "ISO-8859-6"},
    {CHARSET_ISO8859_7, "ISO-8859-7"},   {CHARSET_ISO8859_8, "ISO-8859-8"},
    {CHARSET_ISO8859_9, "ISO-8859-9"},   {CHARSET_ISO8859_10, "ISO-8859-10"},
    {CHARSET_ISO8859_11, "ISO-8859-11"}, {CHARSET_ISO8859_13, "ISO-8859-13"},
    {CHARSET_ISO8859_14, "ISO-8859-14"}, {CHARSET_ISO8859_15, "ISO-8859-15"},
    {CHARSET_ISO8859_16, "ISO-8859-16"}, {CHARSET_KOI8_R, "KOI8-R"},
    {CHARSET_KOI8_U, "KOI8-U"},
};

// Bytes that Apple's own table of Mac Roman maps otherwise than glibc's
// older one: 0xC6 is U+2206 INCREMENT there (glibc: U+0394, Greek Delta),
// and 0xF0 the Apple logo at U+F8FF in the private use area (glibc: U+E01E).
struct KnownDifference {
  Charset set;
  uint8_t byte;
  int32_t ours;
};
const KnownDifference kKnownDifferences[] = {{CHARSET_CP10000, 0xC6, 0x2206}, {CHARSET_CP10000, 0xF0, 0xF8FF}};

const KnownDifference* knownDifference(Charset set, uint8_t byte) {
  for (const KnownDifference& d : kKnownDifferences)
    if (d.set == set && d.byte == byte) return &d;
  return nullptr;
}

// The character iconv makes of one byte of `cd`'s set, or -1 when the byte
// is none of it.
int32_t iconvCharacter(iconv_t cd, uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  uint32_t out = 0;
  char* inAt = in;
  char* outAt = reinterpret_cast<char*>(&out);
  size_t inLeft = 1, outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) return -1;
  return static_cast<int32_t>(out);
}

TEST(CharsetTables, EveryByteAsIconvMapsIt) {
  int compared = 0;
  for (const IconvName& n : kNames) {
    // UCS-4 in the machine's order, one code point a character.
    iconv_t cd = iconv_open("WCHAR_T", n.name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      std::printf("note: iconv does not know %s here; its table is not compared\n", n.name);
      continue;
    }
    for (int b = 0x80; b < 0x100; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      size_t at = 0;
      const int32_t ours = decodeCharacter(n.set, &byte, 1, &at);
      const KnownDifference* known = knownDifference(n.set, byte);
      EXPECT_EQ(ours, known ? known->ours : iconvCharacter(cd, byte)) << n.name << " byte 0x" << std::hex << b;
    }
    iconv_close(cd);
    ++compared;
  }
  EXPECT_GE(compared, 20);
}

}  // namespace
