// The message text scan: each walk against a plain one-byte-at-a-time copy,
// on inputs that put CRs and NULs at every place of a run; and the escaping
// forms of text and fields for a terminal. Every output buffer is exactly
// the room the function may use, followed by guard bytes that must stay.
#include "pakpeek/text_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using WriteFn = char* (*)(char*, const uint8_t*, size_t);

std::string textReference(const uint8_t* data, size_t length) {
  std::string out;
  for (size_t i = 0; i < length && data[i] != 0; ++i) {
    out += static_cast<char>(data[i]);
    if (data[i] == '\r') out += '\n';
  }
  return out;
}

// Runs `write` over data[offset, offset + length) into exactly `room` bytes
// and guard bytes; returns what it wrote.
std::string runGuarded(WriteFn write, const std::vector<uint8_t>& data, size_t offset, size_t length, size_t room) {
  constexpr size_t kGuard = 64;
  std::vector<char> out(room + kGuard, '\x5A');
  char* const end = write(out.data(), data.data() + offset, length);
  EXPECT_EQ(std::string(out.data() + room, kGuard), std::string(kGuard, '\x5A'))
      << "wrote past the room, offset " << offset << " length " << length;
  return std::string(out.data(), end);
}

struct TextPath {
  const char* name;
  WriteFn write;
  bool vector;
};

void PrintTo(const TextPath& p, std::ostream* os) { *os << p.name; }

const TextPath kPaths[] = {
    {"Chosen", writeText, false},
    {"Scalar", writeTextScalar, false},
#if PAK_VECTOR_X86
    {"Sse2", writeTextSse2, true},
#endif
};

class TextScan : public testing::TestWithParam<TextPath> {
 protected:
  void SetUp() override {
#if PAK_VECTOR_X86
    if (GetParam().vector && !textVectorUsable()) GTEST_SKIP() << "not run by this CPU";
#endif
  }
  void check(const std::vector<uint8_t>& data, size_t offset, size_t length) {
    ASSERT_EQ(runGuarded(GetParam().write, data, offset, length, 2 * length),
              textReference(data.data() + offset, length))
        << "offset " << offset << " length " << length;
  }
};

TEST_P(TextScan, EveryByteValueAndOnlyCRs) {
  std::vector<uint8_t> data;
  for (int i = 1; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
  data.push_back(0);
  data.push_back('x');
  check(data, 0, data.size());
  // All CRs: the output is twice the input, the whole room.
  const std::vector<uint8_t> crs(100, '\r');
  for (size_t length = 0; length <= crs.size(); ++length) check(crs, 0, length);
}

// A CR, or a NUL, at every place of a run and of the tail, after and before
// plain bytes, at every offset.
TEST_P(TextScan, OneMarkAtEveryPlace) {
  for (uint8_t mark : {uint8_t{'\r'}, uint8_t{0}}) {
    for (size_t at = 0; at < 70; ++at) {
      std::vector<uint8_t> data(70, 'a');
      data[at] = mark;
      for (size_t offset = 0; offset <= at && offset < 5; ++offset) check(data, offset, data.size() - offset);
    }
  }
}

TEST_P(TextScan, RandomTextWithCRsAndLateNul) {
  std::mt19937 random(5);
  for (unsigned crShare : {1u, 10u, 50u}) {
    std::vector<uint8_t> data(4000);
    for (uint8_t& b : data) b = random() % 100 < crShare ? uint8_t{'\r'} : static_cast<uint8_t>(1 + random() % 255);
    check(data, 0, data.size());
    check(data, 3, data.size() - 3);
    data[3333] = 0;
    check(data, 1, data.size() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Peek, TextScan, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<TextPath>& row) { return std::string(row.param.name); });

}  // namespace
