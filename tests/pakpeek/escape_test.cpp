// Byte mode's escaping: every way of doing it against a plain one-byte-at-a-
// time escaper, on inputs that reach each path of the vector walks (runs of
// all printable, of none, and every pattern of the two in a group of 8).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pakpeek/byte_escape.h"

namespace {

std::string reference(const std::vector<uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (b >= 0x20 && b <= 0x7E)
      out += static_cast<char>(b);
    else
      out += {'[', kHex[b >> 4], kHex[b & 0xF], ']'};
  }
  return out;
}

using EscapeFn = char* (*)(char*, const uint8_t*, size_t);

struct EscapePath {
  const char* name;
  EscapeFn escape;
  int level;  ///< the vector level the CPU needs (escapeVectorLevel)
};

void PrintTo(const EscapePath& p, std::ostream* os) { *os << p.name; }

const EscapePath kPaths[] = {
    {"Chosen", escapeBytes, 0},
    {"Scalar", escapeBytesScalar, 0},
#if PAK_VECTOR_X86
    {"Ssse3", escapeBytesSsse3, 1},
    {"Avx2", escapeBytesAvx2, 2},
#endif
};

class Escape : public testing::TestWithParam<EscapePath> {
 protected:
  void SetUp() override {
#if PAK_VECTOR_X86
    if (GetParam().level > escapeVectorLevel()) GTEST_SKIP() << "not run by this CPU";
#endif
  }

  // Escapes data[offset, offset + length) into a buffer of exactly 4 * length
  // bytes followed by guard bytes, which must stay as they were.
  void check(const std::vector<uint8_t>& data, size_t offset, size_t length) {
    const std::vector<uint8_t> part(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                    data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    constexpr size_t kGuard = 64;
    std::vector<char> out(4 * length + kGuard, '\x5A');
    char* const end = GetParam().escape(out.data(), data.data() + offset, length);
    const std::string expected = reference(part);
    ASSERT_EQ(std::string(out.data(), end), expected) << "offset " << offset << " length " << length;
    EXPECT_EQ(std::string(out.data() + 4 * length, kGuard), std::string(kGuard, '\x5A'))
        << "wrote past the room, offset " << offset << " length " << length;
  }
};

TEST_P(Escape, EveryByteValue) {
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < 256; ++i) {
    data[i] = static_cast<uint8_t>(i);
    data[511 - i] = static_cast<uint8_t>(i);
  }
  check(data, 0, data.size());
}

TEST_P(Escape, ShortLengthsAtEveryOffset) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(128);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (size_t offset = 0; offset < 40; offset += 3)
    for (size_t length = 0; length <= 80; ++length) check(data, offset, length);
}

// Each of the 256 patterns of printable and escaped bytes in 8 bytes, one
// after the other, started at offsets that move the patterns through every
// position of a 32-byte run.
TEST_P(Escape, EveryPatternOfEightBytes) {
  std::vector<uint8_t> data;
  for (int pattern = 0; pattern < 256; ++pattern) {
    for (int k = 0; k < 8; ++k) {
      const int n = 8 * pattern + k;
      const uint8_t any = static_cast<uint8_t>(n);  // printable ones moved to 0xA0..0xFE
      const uint8_t escaped = any >= 0x20 && any <= 0x7E ? static_cast<uint8_t>(any ^ 0x80) : any;
      data.push_back((pattern >> k) & 1 ? static_cast<uint8_t>(0x20 + n % 95) : escaped);
    }
  }
  for (size_t offset = 0; offset < 32; ++offset) check(data, offset, data.size() - offset);
}

TEST_P(Escape, LongRandomBuffers) {
  std::mt19937 random(11);
  // Share of printable bytes, in percent: random bytes are about 37.
  for (unsigned printable : {0u, 10u, 37u, 90u, 99u, 100u}) {
    std::vector<uint8_t> data(5000);
    for (uint8_t& b : data) {
      if (random() % 100 < printable)
        b = static_cast<uint8_t>(0x20 + random() % 95);
      else
        b = static_cast<uint8_t>((0x7F + random() % 0xA1) % 256);
    }
    check(data, 0, data.size());
    check(data, 5, data.size() - 5);
  }
}

TEST_P(Escape, RunsOfPrintableAndOfEscapedBytes) {
  std::vector<uint8_t> data;
  for (int run = 0; run < 12; ++run)
    data.insert(data.end(), static_cast<size_t>(16 + 7 * run), run % 2 ? uint8_t{0x00} : uint8_t{'~'});
  data.insert(data.end(), 300, 0xFF);
  data.insert(data.end(), 300, ' ');
  for (size_t offset = 0; offset < 33; offset += 4) check(data, offset, data.size() - offset);
}

INSTANTIATE_TEST_SUITE_P(Peek, Escape, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<EscapePath>& row) { return std::string(row.param.name); });

}  // namespace
