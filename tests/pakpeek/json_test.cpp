// pakpeek --json: whole outputs of a few packets against expected files, and
// for the fuzz corpus and many random packets every line parsed and compared
// field by field with the records the reader builds; --check ends as pakdown
// does on the same packets.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "pakpeek/charset.h"
#include "pakpeek/damage.h"
#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"
#include "tests/support/packets.h"
#include "tests/support/random_packet.h"

namespace {

using nlohmann::json;
using namespace std::string_literals;

// Compares with an expected file; with PAK_UPDATE_GOLDEN set, writes it
// instead.
void expectGolden(const std::string& name, const std::string& out) {
  const std::string path = std::string(PAKPEEK_GOLDEN_DIR) + "/" + name;
  if (std::getenv("PAK_UPDATE_GOLDEN")) writeFile(path, out);
  EXPECT_EQ(out, readFile(path)) << "expected file " << path;
}

TEST(PeekJson, WholeOutputs) {
  const std::string everyKind = packets::everyKindPacket();
  // A bad length word at the end of the second message, and the packet
  // cut inside the first chunk of the third.
  const std::string echomail = packets::echomailPacket();
  const std::string messageStart = PacketBuilder().message().bytes();
  const size_t third = echomail.find(messageStart, echomail.find(messageStart, echomail.find(messageStart) + 1) + 1);
  ASSERT_NE(third, std::string::npos);
  const std::string damaged = echomail.substr(0, third) + PacketBuilder().rawLength(1).bytes() + echomail.substr(third);
  const std::string cut = echomail.substr(0, third + 10);
  struct Case {
    const char* file;
    std::string packet;
    int status;
  };
  const Case cases[] = {
      {"sample.jsonl", readFile(PAK_EXAMPLES_DIR "/SAMPLE.3BT"), 0},
      {"every_kind.jsonl", everyKind, 0},
      {"damaged.jsonl", damaged, RC_BAD_CHUNK},
      {"cut.jsonl", cut, RC_READ_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PeekRun r = peek(c.packet, {"--json", "in.3bt"});
    EXPECT_EQ(r.status, c.status);
    expectGolden(c.file, r.out);
  }
}

// --list of the sample, and of a message whose fields hold the list's own
// separators.
TEST(PeekList, SampleAndSeparators) {
  PeekRun r = peek(readFile(PAK_EXAMPLES_DIR "/SAMPLE.3BT"), {"--list", "in.3bt"});
  EXPECT_EQ(r.status, 0);
  expectGolden("sample.list", r.out);

  PacketBuilder p;
  p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4");
  p.message().text(CT_FROM, "A\tB@net#1:2/3").text(CT_TO, "C@net#1:2/4").text(CT_SUBJECT, "two\rlines\n");
  p.date(2026, 1, 2, 3, 4, 5, -90).text(CT_TEXT, "ab\0cd"s);
  r = peek(p.bytes(), {"--list", "--escape=never", "in.3bt"});
  EXPECT_EQ(r.out,
            "index\toffset\tdate\tfrom\tto\tarea\tsubject\tsize\n"
            "1\t27\t2026-01-02T03:04:05-01:30\tA B (net#1:2/3.0)\tC (net#1:2/4.0)\tnetmail\ttwo lines \t2\n");
}

// What the reader made of a packet, copied out of the walk.
struct Party {
  const char* name;
  NetAddress address;
};
struct Records {
  bool header = false;
  PacketHeader h{};
  std::string headerText;  ///< the header's fields as the JSON shows them, built from the record
  std::vector<json> messages;
};

// The expected value of a text field: null or the text decoded from `set`.
json expectedText(const char* text, Charset set) {
  if (!text) return nullptr;
  std::string out(3 * std::strlen(text), '\0');
  out.resize(static_cast<size_t>(
      decodeToUtf8(out.data(), reinterpret_cast<const uint8_t*>(text), std::strlen(text), set) - out.data()));
  return out;
}

json expectedAddress(const NetAddress& a) {
  if (a.zone == 0) return nullptr;
  return {{"domain", expectedText(a.domain, CHARSET_UTF8).is_null() ? "" : expectedText(a.domain, CHARSET_UTF8)},
          {"zone", a.zone},
          {"net", a.net},
          {"node", a.node},
          {"point", a.point}};
}

std::string base64(const uint8_t* data, size_t n) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < n) v |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < n ? k[(v >> 6) & 63] : '=';
    out += i + 2 < n ? k[v & 63] : '=';
  }
  return out;
}

// Every chunk's data in base64 but a password's.
json expectedChunks(const ChunkNode* chunks) {
  json list = json::array();
  for (const ChunkNode* n = chunks; n; n = n->next) {
    json data = n->type == CT_PASSWORD ? json(nullptr) : json(base64(n->data, static_cast<size_t>(n->length)));
    list.push_back({{"type", n->type}, {"offset", n->offset}, {"length", n->length}, {"data", data}});
  }
  return list;
}

json expectedDamage(uint8_t bits) {
  json list = json::array();
  for (const DamageName& d : kDamageNames)
    if (bits & d.bit) list.push_back(d.name);
  return list;
}

// The domain of an address is in the set of its record; addresses are
// compared with it.
json addressIn(const NetAddress& a, Charset set) {
  json j = expectedAddress(a);
  if (!j.is_null()) j["domain"] = expectedText(a.domain, set).is_null() ? json("") : expectedText(a.domain, set);
  return j;
}

// An ID as the dump shows it.
std::string hex8(uint32_t id) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(id));
  return text;
}

int16_t recordHeader(void* context, const char*, const PacketHeader* header, WalkResult*) {
  auto& r = *static_cast<std::vector<json>*>(context);
  const Charset set = headerCharset(header, CHARSET_NONE);
  r.push_back({{"kind", "packet"},
               {"schema", 2},
               {"file", "in.3bt"},
               {"format", "type3"},
               {"header_type", nullptr},
               {"from", addressIn(header->fromAddr, set)},
               {"to", addressIn(header->toAddr, set)},
               {"area", expectedText(header->area, set)},
               {"product", expectedText(header->product, set)},
               {"attributes", header->attributes ? json(header->attributes) : json(nullptr)},
               {"password", header->password != nullptr},
               {"chunks", expectedChunks(header->chunks)},
               {"damaged", expectedDamage(headerDamage(header))},
               {"charset", charsetName(set)},
               {"conversion", json::array()}});
  return 0;
}

int16_t recordMessage(void* context, const PacketHeader* header, const MessageRecord* m, WalkResult*) {
  auto& r = *static_cast<std::vector<json>*>(context);
  const Charset set = messageCharset(m, CHARSET_NONE);
  const int64_t index = static_cast<int64_t>(r.size());  // the packet object comes first
  json date = nullptr;
  if (m->date.year != 0)
    date = {{"year", m->date.year},
            {"month", m->date.month},
            {"day", m->date.day},
            {"hour", m->date.hour},
            {"minute", m->date.minute},
            {"second", m->date.second},
            {"zone", m->date.timeZone == kNoTimeZone ? json(nullptr) : json(m->date.timeZone)}};
  json text = nullptr;
  for (const ChunkNode* n = m->chunks; n; n = n->next) {
    if (n->type != CT_TEXT) continue;
    // Whole: a NUL is a character of the string, and what follows it stays.
    const std::string piece(reinterpret_cast<const char*>(n->data), static_cast<size_t>(n->length));
    std::string decoded(3 * piece.size(), '\0');
    decoded.resize(static_cast<size_t>(
        decodeToUtf8(decoded.data(), reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), set) -
        decoded.data()));
    text = (text.is_null() ? std::string() : text.get<std::string>()) + decoded;
  }
  r.push_back(
      {{"kind", "message"},
       {"file", "in.3bt"},
       {"index", index},
       {"offset", m->offset},
       {"from", {{"name", expectedText(m->fromName, set)}, {"address", addressIn(m->fromAddr, set)}}},
       {"to", {{"name", expectedText(m->toName, set)}, {"address", addressIn(m->toAddr, set)}}},
       {"subject", expectedText(m->subject, set)},
       {"date", date},
       {"msgid", m->msgId ? json(hex8(m->msgId)) : json(nullptr)},
       {"reply", m->replyText ? json({{"id", m->replyId}, {"text", expectedText(m->replyText, set)}}) : json(nullptr)},
       {"area", expectedText(header->area ? header->area : m->area, set)},
       {"own_area", expectedText(m->area, set)},
       {"attributes", m->attributes ? json(m->attributes) : json(nullptr)},
       {"aux", expectedText(m->auxText, set)},
       {"text", text},
       {"chunks", expectedChunks(m->chunks)},
       {"kludges", nullptr},
       {"seen_by", nullptr},
       {"path", nullptr},
       {"damaged", expectedDamage(messageDamage(header, m))},
       {"charset", charsetName(set)},
       {"conversion", json::array()}});
  return 0;
}

// Parses every line of --json on the packet and compares it with the
// records of a walk of its own, and the end object with the walk's result;
// every offset must lead to the chunk it names.
void compareWithRecords(const std::string& path, const std::string& packet) {
  const InProcessRun run = runInProcess(callPakpeek, {"--json", path});
  std::vector<json> expected;
  const WalkSteps steps = {recordHeader, recordMessage, nullptr};
  WalkResult result;
  const int64_t count = walkPacket(&expected, path.c_str(), &result, &steps);
  json error = nullptr;
  if (result.code != RC_OK)
    error = {{"code", result.code},
             {"text", resultText(result.code)},
             {"errno", result.sysErrno},
             {"offset", result.offset >= 0 ? json(result.offset) : json(nullptr)},
             {"message", result.message > 0 ? json(result.message) : json(nullptr)}};
  expected.push_back(
      {{"kind", "end"}, {"file", "in.3bt"}, {"messages", count}, {"status", result.code}, {"error", error}});
  // The conversion notes are those that --check prints, which reads the
  // packet the other way (text chunks only, the rest counted): "note:
  // header: X" goes to the packet object, "note: message N (...): X" to
  // message N. A header unfit for a type 2 packet ends the check before
  // the messages: their notes are then not compared.
  const InProcessRun check = runInProcess(callPakpeek, {"--check", path});
  const bool messageNotes = check.status != RC_BAD_HEADER;
  for (size_t at = 0; (at = check.out.find("note: ", at)) != std::string::npos;) {
    const size_t end = check.out.find('\n', at);
    const std::string line = check.out.substr(at + 6, end - at - 6);
    at = end;
    const size_t colon = line.find(": ");
    size_t object = 0;
    if (line.compare(0, 8, "message ") == 0) object = std::stoul(line.substr(8));
    ASSERT_LT(object, expected.size()) << line;
    expected[object]["conversion"].push_back(line.substr(colon + 2));
  }

  std::vector<json> lines;
  const std::string& out = run.out;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    json j = json::parse(out.substr(start, end - start), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "not JSON: " << out.substr(start, end - start);
    lines.push_back(j);
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    json line = lines[i];
    // The operand is the test's path: the name it shows is checked by the
    // whole outputs.
    if (line.contains("file")) line["file"] = "in.3bt";
    if (line["kind"] == "message" && !messageNotes) line["conversion"] = expected[i]["conversion"];
    if (line["kind"] == "end") {
      EXPECT_EQ(line["status"], run.status);
    }
    EXPECT_EQ(line, expected[i]) << "line " << i;
    if (line["kind"] == "message") {
      // A message's offset is where its CT_MESSAGE chunk starts.
      const size_t at = line["offset"].get<size_t>();
      ASSERT_LE(at + 4, packet.size());
      EXPECT_EQ(static_cast<uint8_t>(packet[at + 2]) | static_cast<uint8_t>(packet[at + 3]) << 8, CT_MESSAGE)
          << "offset " << at;
    }
    if (!line.contains("chunks")) continue;
    for (const json& c : line["chunks"]) {
      const size_t at = c["offset"].get<size_t>();
      ASSERT_LE(at + 4, packet.size());
      EXPECT_EQ(static_cast<uint8_t>(packet[at]) | static_cast<uint8_t>(packet[at + 1]) << 8,
                c["length"].get<int>() + 2);
      EXPECT_EQ(static_cast<uint8_t>(packet[at + 2]) | static_cast<uint8_t>(packet[at + 3]) << 8, c["type"].get<int>());
    }
  }
}

std::vector<std::string> corpusPackets() {
  std::vector<std::string> packets;
  for (const auto& entry : std::filesystem::directory_iterator(PAK_CORPUS_DIR))
    packets.push_back(readFile(entry.path()));
  return packets;
}

TEST(PeekJson, CorpusAndRandomPacketsMatchTheRecords) {
  // Some 30,000 runs, each catching its output in a file and the converter
  // writing one: in memory where the system has a file system there.
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) setenv("TMPDIR", "/dev/shm", 1);
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  std::vector<std::string> packets = corpusPackets();
  packets.push_back(packets::everyKindPacket());
  packets.push_back(packets::largePacket());
  for (uint64_t seed = 1; seed <= 10000; ++seed) packets.push_back(RandomPacket(seed).make());
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    writeFile(path, packets[i]);
    compareWithRecords(path, packets[i]);
    const int check = runInProcess(callPakpeek, {"--check", "-q", path}).status;
    const int convert = runInProcess(callPakdown, {path, dir.file("out.pkt"), "othernet#1:1/1"}).status;
    EXPECT_EQ(check, convert);
    if (HasFailure()) break;
  }
}

}  // namespace
