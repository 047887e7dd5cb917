// Base64 of chunk data: each walk this CPU runs against RFC 4648's examples
// and against the coreutils base64 program on the same bytes, at every short
// length and start, at the lengths where the vector steps end and at a
// chunk's longest; and the data of long chunks in --json, across the
// output's blocks, against the same program.
#include "pakpeek/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "pakpeek/byte_escape.h"
#include "tests/pakpeek/peek_support.h"

namespace {

// The levels of the walks this CPU runs.
std::vector<int> levels() {
  std::vector<int> all;
  for (int level = 0; level <= escapeVectorLevel(); ++level) all.push_back(level);
  return all;
}

// The base64 of each file, one line each, from coreutils' base64; empty
// when the program cannot be run.
std::vector<std::string> coreutilsBase64(const std::vector<std::string>& files) {
  std::string script = "for f in";
  for (const std::string& f : files) script += " '" + f + "'";
  script += "; do base64 -w 0 \"$f\" || exit 1; echo; done";
  const RunResult r = runProgram("/bin/sh", {"-c", script});
  std::vector<std::string> lines;
  if (r.status != 0) return lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  return lines;
}

// The walk's base64 of `length` bytes, written into exactly base64Size bytes
// followed by guard bytes that must stay as they were.
std::string encode(int level, const uint8_t* data, size_t length) {
  constexpr size_t kGuard = 64;
  const size_t room = base64Size(length);
  std::vector<char> out(room + kGuard, '\x5A');
  char* const end = writeBase64At(level, out.data(), data, length);
  EXPECT_EQ(std::string(out.data() + room, kGuard), std::string(kGuard, '\x5A'))
      << "wrote past the room, level " << level << " length " << length;
  return std::string(out.data(), end);
}

TEST(PeekBase64, TheExamplesOfTheStandard) {
  const struct {
    const char* in;
    const char* out;
  } kExamples[] = {{"", ""},
                   {"f", "Zg=="},
                   {"fo", "Zm8="},
                   {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}};
  for (int level : levels())
    for (const auto& e : kExamples)
      EXPECT_EQ(encode(level, reinterpret_cast<const uint8_t*>(e.in), std::strlen(e.in)), e.out)
          << "level " << level << " \"" << e.in << "\"";
}

// Random bytes (every value among them) from several starts, at every
// length up to a few vector steps, the lengths around the steps' ends
// further on, and a chunk's longest data.
TEST(PeekBase64, AsCoreutilsWritesIt) {
  std::mt19937 random(5);
  std::vector<uint8_t> data(32765 + 64);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  struct Case {
    size_t start, length;
  };
  std::vector<Case> cases;
  for (size_t start : {0u, 1u, 7u, 31u})
    for (size_t length = 0; length <= (start == 0 ? 160u : 64u); ++length) cases.push_back({start, length});
  for (size_t length : {1000u, 1003u, 1004u, 1005u, 4096u, 32761u, 32762u, 32763u, 32764u, 32765u})
    for (size_t start : {0u, 3u}) cases.push_back({start, length});
  TempDir dir;
  std::vector<std::string> files;
  for (const Case& c : cases) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05zu", files.size());
    files.push_back(dir.path() + name);
    writeFile(files.back(), std::string(reinterpret_cast<const char*>(data.data() + c.start), c.length));
  }
  const std::vector<std::string> expected = coreutilsBase64(files);
  if (expected.empty()) GTEST_SKIP() << "coreutils' base64 could not be run";
  ASSERT_EQ(expected.size(), cases.size());
  for (int level : levels())
    for (size_t k = 0; k < cases.size(); ++k)
      ASSERT_EQ(encode(level, data.data() + cases[k].start, cases[k].length), expected[k])
          << "level " << level << " start " << cases[k].start << " length " << cases[k].length;
}

// Text chunks of random bytes, long and short, in one message: their JSON
// fills several of the output's blocks, and each chunk's data is whole
// wherever a block ends.
TEST(PeekJsonBase64, LongChunksAcrossTheOutputBlocks) {
  std::mt19937 random(9);
  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4").text(CT_PRODUCT, "p");
  p.message().text(CT_FROM, "A@net#1:2/3").text(CT_TO, "B@net#1:2/4");
  std::vector<std::string> chunks;
  for (size_t length :
       {32765u, 1u, 32764u, 2u, 32763u, 3u, 32765u, 32765u, 17u, 32765u, 32765u, 32765u, 30000u, 32765u, 0u, 32765u}) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    p.chunk(CT_TEXT, bytes);
    chunks.push_back(bytes);
  }
  p.end();
  const PeekRun r = peek(p.bytes(), {"--json", "in.3bt"});
  ASSERT_EQ(r.status, 0);
  ASSERT_GT(r.out.size(), 3u * 256 * 1024) << "the output should fill several blocks";
  const size_t from = r.out.find('\n') + 1;
  const nlohmann::json message = nlohmann::json::parse(r.out.substr(from, r.out.find('\n', from) - from));
  ASSERT_EQ(message["chunks"].size(), chunks.size());

  TempDir dir;
  std::vector<std::string> files;
  for (size_t k = 0; k < chunks.size(); ++k) {
    files.push_back(dir.file("chunk" + std::to_string(100 + k)));
    writeFile(files.back(), chunks[k]);
  }
  const std::vector<std::string> expected = coreutilsBase64(files);
  if (expected.empty()) GTEST_SKIP() << "coreutils' base64 could not be run";
  ASSERT_EQ(expected.size(), chunks.size());
  for (size_t k = 0; k < chunks.size(); ++k)
    EXPECT_TRUE(message["chunks"][k]["data"] == expected[k]) << "chunk " << k << " of " << chunks[k].size() << " bytes";
}

}  // namespace
