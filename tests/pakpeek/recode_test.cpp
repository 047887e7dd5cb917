// The recoding forms on their own, in every character set and in both
// locales of the terminal tests: against a plain reference that decodes one
// character at a time, on inputs of every byte value at every place of the
// vector runs, each output in exactly its room of 4 bytes an input byte.
#include "pakpeek/recode.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pakpeek/dump_output.h"
#include "pakpeek/escape_mode.h"

namespace {

std::string escape(uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {'[', kHex[byte >> 4], kHex[byte & 0xF], ']'};
}

// What a terminal gets of `data` in `set`, one character at a time: in
// message text up to the first NUL, CR with a line break and LF as they are;
// TAB and every character the locale shows as itself (UTF-8, or ASCII);
// every other byte (controls, DEL, C1 controls, bytes that are no
// character, characters that ASCII lacks) escaped.
std::string reference(const std::vector<uint8_t>& data, Charset set, bool text, bool utf8) {
  std::string out;
  for (size_t i = 0; i < data.size();) {
    const size_t start = i;
    const uint8_t byte = data[i];
    if (text && byte == 0x00) break;
    if (text && (byte == 0x0D || byte == 0x0A)) {
      out += byte == 0x0D ? "\r\n" : "\n";
      ++i;
      continue;
    }
    const int32_t c = decodeCharacter(set, data.data(), data.size(), &i);
    const bool shown = c == 0x09 || (c >= 0x20 && c != 0x7F && (c >= 0xA0 || c < 0x80) && (utf8 || c < 0x80));
    if (!shown) {
      for (size_t k = start; k < i; ++k) out += escape(data[k]);
    } else {
      char buf[4];
      out.append(buf, putUtf8(buf, static_cast<uint32_t>(c)));
    }
  }
  return out;
}

using RecodeFn = char* (*)(DumpRecoding*, char*, const uint8_t*, size_t, Charset);

std::string runGuarded(DumpRecoding* recoding, RecodeFn recode, const std::vector<uint8_t>& data, Charset set) {
  constexpr size_t kGuard = 64;
  const size_t room = 4 * data.size();
  std::vector<char> out(room + kGuard, '\x5A');
  char* const end = recode(recoding, out.data(), data.data(), data.size(), set);
  EXPECT_EQ(std::string(out.data() + room, kGuard), std::string(kGuard, '\x5A')) << "wrote past the room";
  return std::string(out.data(), end);
}

class Recode : public testing::TestWithParam<const char*> {
 protected:
  // The locale as the program takes it: from LC_ALL, at the start of a run
  // that recodes.
  void SetUp() override {
    setenv("LC_ALL", GetParam(), 1);
    setDumpRecodeMode(&recoding, RECODE_ALWAYS, CHARSET_NONE, false);
    if (dumpLocaleIsUtf8(&recoding) != utf8()) GTEST_SKIP() << GetParam() << " is not there";
  }
  void TearDown() override {
    unsetenv("LC_ALL");
    std::setlocale(LC_CTYPE, "C");
  }
  bool utf8() const { return std::string(GetParam()) != "C"; }
  DumpRecoding recoding;
};

// Inputs: every byte value alone and after a run of 15 plain bytes (so that
// it is the last of a vector run), runs of plain text with the bytes of a
// set spread in, and random bytes, of lengths around the runs of 8 and 16.
std::vector<std::vector<uint8_t>> inputs() {
  std::vector<std::vector<uint8_t>> all;
  for (int b = 0; b < 256; ++b) {
    all.push_back({static_cast<uint8_t>(b)});
    std::vector<uint8_t> late(15, 'a');
    late.push_back(static_cast<uint8_t>(b));
    late.push_back('z');
    all.push_back(late);
  }
  std::mt19937 random(24);
  for (size_t length : {7u, 8u, 15u, 16u, 17u, 31u, 33u, 64u, 200u, 1000u}) {
    for (int k = 0; k < 8; ++k) {
      std::vector<uint8_t> data(length);
      for (uint8_t& b : data) {
        const unsigned r = static_cast<unsigned>(random());
        b = k % 2 ? static_cast<uint8_t>(r) : r % 4 ? static_cast<uint8_t>('a' + r % 26) : static_cast<uint8_t>(r >> 8);
      }
      all.push_back(data);
    }
  }
  // UTF-8: whole characters, C1 controls, and sequences cut short.
  for (const char* s : {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC2\x9B\xC2\x80\xC2\x9F\xC2\xA0", "\xE2\x82",
                        "\xF0\x9F\x98", "\xED\xA0\x80\xC0\xAF\xF4\x90\x80\x80"}) {
    for (const char* tail : {"tail", ""}) {
      const std::string bytes = std::string(13, 'x') + s + tail;
      all.emplace_back(bytes.begin(), bytes.end());
    }
  }
  // Long runs of two-byte UTF-8 letters (copied 16 bytes at a time) with a
  // C1 control, an invalid byte, a lone lead, a three-byte character or a
  // CR put in at every place.
  const std::string letters = "Привет, мир! Как дела? Ёжик в тумане, Ελλάδα, עברית. Привет, мир! Как дела?";
  for (const char* odd : {"\xC2\x9B", "\xFF", "\xC3", "\xE2\x82\xAC", "\r", "\xC2\xA0"}) {
    for (size_t at = 0; at <= letters.size(); ++at) {
      const std::string bytes = letters.substr(0, at) + odd + letters.substr(at);
      all.emplace_back(bytes.begin(), bytes.end());
    }
  }
  return all;
}

TEST_P(Recode, EverySetAgainstTheReference) {
  const std::vector<std::vector<uint8_t>> data = inputs();
  for (int s = CHARSET_ASCII; s < CHARSET_COUNT; ++s) {
    const Charset set = static_cast<Charset>(s);
    SCOPED_TRACE(charsetName(set));
    for (const std::vector<uint8_t>& d : data) {
      const std::string text = runGuarded(&recoding, recodeText, d, set);
      const std::string field = runGuarded(&recoding, recodeField, d, set);
      ASSERT_EQ(text, reference(d, set, true, utf8())) << std::string(d.begin(), d.end());
      ASSERT_EQ(field, reference(d, set, false, utf8())) << std::string(d.begin(), d.end());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peek, Recode, testing::Values("C.UTF-8", "C"),
                         [](const auto& row) { return std::string(row.param) == "C" ? "C" : "Utf8"; });

}  // namespace
