// The round trip: every corpus packet and 2,000 random ones that pakdown
// converts, with the 2.2 and the 2+ header, read back by pakpeek. --json of
// the output holds each message of the input with its names (cut to 35),
// subject (cut to 71), area, date and text, and --check of it ends with 0
// and no error line. The input side is the type 3 reader's records, the
// output side what pakpeek prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pakpeek/charset.h"
#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"
#include "tests/support/packets.h"
#include "tests/support/random_packet.h"

namespace {

using json = nlohmann::json;

struct Expected {
  std::string from, to, subject, area;  // raw bytes
  std::string areaLine;                 // the area up to its first CR, LF or SOH
  bool echomail;
  PacketDate date;
  std::string text;  // the text chunks' bytes, NULs left out
};

struct Records {
  std::vector<Expected> messages;
};

int16_t recordHeader(void*, const char*, const PacketHeader*, WalkResult*) { return 0; }

std::string cut(const char* text, const char* absent, size_t limit) {
  return std::string(text ? text : absent).substr(0, limit);
}

int16_t recordMessage(void* context, const PacketHeader* header, const MessageRecord* m, WalkResult*) {
  Expected e;
  e.from = cut(m->fromName, "Sysop", 35);
  e.to = cut(m->toName, "All", 35);
  e.subject = cut(m->subject, "", 71);
  // The area ends at its first CR, LF or SOH, as the converter cuts it so
  // that its line stays one line.
  const char* area = header->area ? header->area : m->area;
  e.echomail = area != nullptr;
  e.area = area ? area : "";
  // An area tag holds no space: the reader takes the spaces after "AREA:"
  // for the separator, however many there are. The AREA line ends at the
  // area's first CR; a converter that keeps its line one line cuts it at
  // its first CR, LF or SOH.
  e.area.erase(0, std::min(e.area.size(), e.area.find_first_not_of(' ')));
  e.areaLine = e.area.substr(0, e.area.find_first_of("\r\n\x01"));
  e.area = e.area.substr(0, e.area.find_first_of('\r'));
  e.date = m->date;
  for (const ChunkNode* n = m->chunks; n; n = n->next) {
    if (n->type != CT_TEXT) continue;
    for (int16_t i = 0; i < n->length; ++i)
      if (n->data[i] != 0) e.text += static_cast<char>(n->data[i]);
  }
  static_cast<Records*>(context)->messages.push_back(e);
  return 0;
}

// The bytes in UTF-8 as --json writes them with --charset=LATIN-1 where the
// text declares no set: one character for every byte, so nothing is lost.
std::string decoded(const std::string& bytes, Charset set) {
  std::string out(3 * bytes.size() + 1, '\0');
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  out.resize(static_cast<size_t>(decodeToUtf8(out.data(), data, bytes.size(), set) - out.data()));
  return out;
}

// The date the 2-digit year of the packed message gives back (1980 to 2079),
// or year 0 where the written date is no date.
PacketDate readBack(const PacketDate& d) {
  PacketDate r{};
  if (d.year == 0 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) {
    r = {1980, 1, 1, 0, 0, 0, kNoTimeZone};
    return r;
  }
  const unsigned hour = d.hour % 100, minute = d.minute % 100, second = d.second % 100;
  if (hour > 23 || minute > 59 || second > 59) return r;
  const unsigned yy = d.year % 100;
  r = {static_cast<uint16_t>(yy >= 80 ? 1900 + yy : 2000 + yy),
       d.month,
       d.day,
       static_cast<uint8_t>(hour),
       static_cast<uint8_t>(minute),
       static_cast<uint8_t>(second),
       kNoTimeZone};
  return r;
}

std::vector<json> jsonLines(const std::string& out) {
  std::vector<json> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t eol = out.find('\n', at);
    if (eol == std::string::npos) break;
    lines.push_back(json::parse(out.substr(at, eol - at), nullptr, false));
    at = eol + 1;
  }
  return lines;
}

void roundTrip(const std::string& dirPath, const std::string& packet, const char* layout, long* converted) {
  const std::string in = dirPath + "/in.3bt", out = dirPath + "/out.pkt";
  writeFile(in, packet);
  std::filesystem::remove(out);
  if (runInProcess(callPakdown, {"-q", "-t", layout, in, out, "othernet#1:1/1"}).status != 0) return;
  ++*converted;
  Records records;
  const WalkSteps steps = {recordHeader, recordMessage, nullptr};
  WalkResult result;
  walkPacket(&records, in.c_str(), &result, &steps);
  ASSERT_EQ(result.code, RC_OK);

  const InProcessRun check = runInProcess(callPakpeek, {"--check", out});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("error:"), std::string::npos) << check.out;

  const InProcessRun j = runInProcess(callPakpeek, {"--json", "--charset=LATIN-1", out});
  ASSERT_EQ(j.status, 0);
  const std::vector<json> lines = jsonLines(j.out);
  ASSERT_EQ(lines.size(), records.messages.size() + 2) << j.out;
  EXPECT_EQ(lines.front()["header_type"], layout);
  for (size_t i = 0; i < records.messages.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    const Expected& e = records.messages[i];
    const json& m = lines[i + 1];
    ASSERT_FALSE(m.is_discarded());
    const Charset set =
        m["charset"] == "ISO-8859-1" ? CHARSET_ISO8859_1 : charsetByName(m["charset"].get<std::string>().c_str());
    EXPECT_EQ(m["from"]["name"], decoded(e.from, set));
    EXPECT_EQ(m["to"]["name"], decoded(e.to, set));
    EXPECT_EQ(m["subject"], decoded(e.subject, set));
    if (!e.echomail) {
      EXPECT_TRUE(m["area"].is_null());
    } else {
      EXPECT_TRUE(m["area"] == decoded(e.area, set) || m["area"] == decoded(e.areaLine, set)) << m["area"];
    }
    const PacketDate d = readBack(e.date);
    if (d.year == 0) {
      EXPECT_TRUE(m["date"].is_null()) << m["date_text"];
    } else {
      EXPECT_EQ(m["date"]["year"], d.year);
      EXPECT_EQ(m["date"]["month"], d.month);
      EXPECT_EQ(m["date"]["day"], d.day);
      EXPECT_EQ(m["date"]["hour"], d.hour);
      EXPECT_EQ(m["date"]["minute"], d.minute);
      EXPECT_EQ(m["date"]["second"], d.second);
    }
    const std::string text = m["text"].get<std::string>();
    EXPECT_NE(text.find(decoded(e.text, set)), std::string::npos) << text;
  }
}

TEST(PeekType2, RoundTripThroughPakdown) {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) setenv("TMPDIR", "/dev/shm", 1);
  TempDir dir;
  std::vector<std::string> packets;
  for (const auto& entry : std::filesystem::directory_iterator(PAK_CORPUS_DIR))
    packets.push_back(readFile(entry.path()));
  packets.push_back(packets::everyKindPacket());
  packets.push_back(readFile(PAK_EXAMPLES_DIR "/SAMPLE.3BT"));
  long converted = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    for (const char* layout : {"2.2", "2+"}) {
      SCOPED_TRACE(layout);
      roundTrip(dir.path(), packets[i], layout, &converted);
      if (HasFailure()) return;
    }
  }
  // Then random packets until 2,000 of them have converted.
  long random = 0;
  for (uint64_t seed = 1; random < 2 * 2000 && seed < 100000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string p = RandomPacket(seed).make();
    for (const char* layout : {"2.2", "2+"}) {
      SCOPED_TRACE(layout);
      roundTrip(dir.path(), p, layout, &random);
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(random, 2 * 2000);
}

}  // namespace
