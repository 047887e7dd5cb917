// pakpeek --json: the end object of a packet that could not be read at all,
// and strings longer than one piece of the output, exactly.
#include <nlohmann/json.hpp>

#include "reader/alloc_faults.h"
#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"

namespace {

using namespace std::string_literals;

// Without its output blocks, a run reads no packet, but still ends each
// named packet with its end object: the same keys in the same form as the
// end of a packet that was read.
TEST(PeekJsonPieces, UnreadPacketsEndAsTheReadOnesDo) {
  allocResetCount();
  allocFailNth(1, true);
  const InProcessRun r = runInProcess(callPakpeek, {"--json", "a\"b.3bt", "c\xC3\xA9.3bt"});
  allocResetCount();
  EXPECT_EQ(r.status, RC_NO_MEMORY);
  const std::string error =
      ",\"messages\":0,\"status\":1,\"error\":{\"code\":1,\"text\":\"Out of memory\",\"errno\":12,\"offset\":null,"
      "\"message\":null}}\n";
  EXPECT_EQ(r.out, "{\"kind\":\"end\",\"file\":\"a\\\"b.3bt\"" + error +
                       "{\"kind\":\"end\",\"file\":\"c\xC3\xA9.3bt\"" + error);
}

// The lines of a run's output, each without its line end.
std::vector<std::string> jsonLines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  return lines;
}

// A text chunk and a file name longer than a piece of the output, with a
// character of two, three or four bytes wherever a piece may end: each
// character is whole in the JSON, none taken for bytes that are none.
TEST(PeekJsonPieces, LongStringsKeepTheirCharacters) {
  TempDir dir;
  for (const std::string& lead : {""s, "x"s, "xy"s}) {
    for (const std::string& letter : {"\xC3\xA9"s, "\xE2\x82\xAC"s, "\xF0\x9F\x98\x80"s}) {
      SCOPED_TRACE(std::to_string(lead.size()) + " before letters of " + std::to_string(letter.size()));
      std::string text = lead;
      while (text.size() + letter.size() <= 32765) text += letter;
      const std::string packet = "\x03"s + PacketBuilder()
                                               .text(CT_FROM, "x#1:2/3")
                                               .text(CT_AREA, "A")
                                               .text(CT_PRODUCT, "p")
                                               .message()
                                               .chunk(CT_TEXT, text)
                                               .end()
                                               .bytes();
      const PeekRun r = peek(packet, {"--json", "in.3bt"});
      EXPECT_EQ(r.status, 0);
      const std::vector<std::string> lines = jsonLines(r.out);
      ASSERT_EQ(lines.size(), 3u);
      const nlohmann::json message = nlohmann::json::parse(lines[1]);
      EXPECT_EQ(message["charset"], "UTF-8");
      EXPECT_TRUE(message["text"] == text) << "the text differs";

      // No such file: the run ends with the end object alone.
      const std::string name = dir.path() + "/" + text.substr(0, 9000 - 9000 % letter.size() + lead.size());
      const InProcessRun end = runInProcess(callPakpeek, {"--json", name});
      ASSERT_FALSE(jsonLines(end.out).empty());
      EXPECT_TRUE(nlohmann::json::parse(jsonLines(end.out).back())["file"] == name) << "the name differs";
    }
  }
}

}  // namespace
