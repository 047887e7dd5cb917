// JSON string escaping: each walk on UTF-8 text made of pieces whose JSON
// form is written out by hand (plain bytes, the escapes, characters of two
// to four bytes, steering characters, bytes that are no character), with
// every piece at every place of a vector step. Every output buffer is
// exactly the room the walk may use, followed by guard bytes that must stay.
#include "pakpeek/json_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pakpeek/byte_escape.h"

namespace {

struct Piece {
  std::string in, json;
};

// Every byte below 0x80 with its JSON form, then characters from 0x80 up.
std::vector<Piece> pieces() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<Piece> all;
  for (int b = 0; b < 0x80; ++b) {
    const std::string in(1, static_cast<char>(b));
    if (b == '"' || b == '\\')
      all.push_back({in, "\\" + in});
    else if (b == '\t' || b == '\n' || b == '\r')
      all.push_back({in, b == '\t' ? "\\t" : b == '\n' ? "\\n" : "\\r"});
    else if (b < 0x20 || b == 0x7F)
      all.push_back({in, std::string("\\u00") + kHex[b >> 4] + kHex[b & 0xF]});
    else
      all.push_back({in, in});
  }
  const Piece high[] = {
      {"\xC3\xA9", "\xC3\xA9"},                                  // é
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                          // €
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // an emoji, 4 bytes
      {"\xC2\x85", "\\u0085"},                                   // NEL, a C1 control
      {"\xE2\x80\xAE", "\\u202e"},                               // RIGHT-TO-LEFT OVERRIDE
      {"\xE2\x80\xA8", "\\u2028"},                               // LINE SEPARATOR
      {"\xFF", "\xEF\xBF\xBD"},                                  // never UTF-8
      {"\x80", "\xEF\xBF\xBD"},                                  // a continuation alone
      {"\xC3z", "\xEF\xBF\xBDz"},                                // a lead byte without its continuation
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  all.insert(all.end(), std::begin(high), std::end(high));
  return all;
}

// The levels of the walks this CPU runs.
std::vector<int> levels() {
  std::vector<int> all;
  for (int level = 0; level <= escapeVectorLevel(); ++level) all.push_back(level);
  return all;
}

void expectJson(int level, const std::string& in, const std::string& expected, const std::string& what) {
  constexpr size_t kGuard = 64;
  const size_t room = kJsonCharsGrowth * in.size();
  std::string out(room + kGuard, '\x5A');
  char* const end =
      writeJsonCharsAt(level, out.data(), reinterpret_cast<const uint8_t*>(in.data()), in.size(), CHARSET_UTF8);
  ASSERT_EQ(std::string(out.data(), end), expected) << "level " << level << ", " << what;
  ASSERT_EQ(out.substr(room), std::string(kGuard, '\x5A')) << "wrote past the room, level " << level << ", " << what;
}

// Each piece alone, and after 0 to 70 plain bytes with 0 to 40 after it:
// at every place of a step of 16 or 32 and at the end of the input.
TEST(PeekJsonChars, EachPieceAtEveryPlace) {
  for (int level : levels()) {
    for (const Piece& p : pieces()) {
      for (size_t before = 0; before <= 70; ++before) {
        for (size_t after : {0u, 1u, 15u, 40u}) {
          const std::string lead(before, 'a'), trail(after, 'b');
          expectJson(level, lead + p.in + trail, lead + p.json + trail,
                     "a piece after " + std::to_string(before) + " bytes");
        }
      }
    }
  }
}

// Long random texts of pieces, mostly plain, some with many of the others:
// of any kind, or only those of two-byte escapes (several in a block).
TEST(PeekJsonChars, RandomTexts) {
  const std::vector<Piece> all = pieces();
  const std::vector<Piece> twoBytes = {all['\t'], all['\n'], all['\r'], all['"'], all['\\']};
  std::mt19937 random(3);
  for (const std::vector<Piece>* pool : {&all, &twoBytes}) {
    for (unsigned special : {0u, 2u, 10u, 50u, 100u}) {  // percent of pieces that are not plain letters
      std::string in, expected;
      while (in.size() < 20000) {
        const Piece& p = random() % 100 < special ? (*pool)[random() % pool->size()] : all['A' + random() % 26];
        in += p.in;
        expected += p.json;
      }
      for (int level : levels())
        expectJson(level, in, expected,
                   std::to_string(special) + "% special, " + (pool == &all ? "any" : "two-byte escapes"));
    }
  }
}

}  // namespace
