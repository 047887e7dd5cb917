// The script modes' results where they are easy to get wrong: what --json
// writes for the characters that steer a terminal, and the --list rows.
#include <nlohmann/json.hpp>

#include "tests/pakpeek/peek_support.h"

namespace {

using nlohmann::json;
using namespace std::string_literals;

// The lines of a --json run, each parsed.
std::vector<json> jsonLines(const std::string& out) {
  std::vector<json> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(json::parse(out.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

// DEL, the C1 controls (encoded as UTF-8, and a LATIN-1 byte), the
// bidirectional controls and U+2028/U+2029 are \u escapes in every JSON
// line, whatever the output is: the line stays one line for a reader that
// splits on Unicode line ends, and a terminal is sent no control.
TEST(PeekJsonText, SteeringCharactersAreEscapes) {
  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4");
  p.message().msgId(1).text(CT_SUBJECT,
                            "a\x7f"
                            "b\xc2\x9b"
                            "c\xe2\x80\xae"
                            "d\xe2\x81\xa6"
                            "e\xe2\x80\xa8"
                            "f\xe2\x80\xa9"
                            "g\xc3\xa9");
  p.message()
      .msgId(2)
      .text(CT_SUBJECT, "x\x9by\xe9")
      .text(CT_TEXT,
            "\x01"
            "CHRS: LATIN-1 2\rz\x85\r");
  const PeekRun r = peek(p.bytes(), {"--json", "in.3bt"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(R"("subject":"a\u007fb\u009bc\u202ed\u2066e\u2028f\u2029g)"
                       "\xc3\xa9\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("subject":"x\u009by)"
                       "\xc3\xa9\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"(z\u0085\r)"), std::string::npos) << r.out;
  const std::vector<json> lines = jsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1]["subject"],
            "a\x7f"
            "b\xc2\x9b"
            "c\xe2\x80\xae"
            "d\xe2\x81\xa6"
            "e\xe2\x80\xa8"
            "f\xe2\x80\xa9"
            "g\xc3\xa9");
  // No byte of a C1 control or of the other steering characters is left
  // anywhere in the output.
  for (const char* raw : {"\xc2\x9b", "\xc2\x85", "\xe2\x80\xae", "\xe2\x80\xa8", "\x7f"})
    EXPECT_EQ(r.out.find(raw), std::string::npos) << raw;
}

}  // namespace
