// pakpeek --redact=FILE: the copy has the original's size, --check findings
// and status and JSON shape, and none of its words or its password; the
// masking rules on the bytes that show them; the refusals.
#include "pakpeek/redact.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "reader/packet.h"
#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"
#include "tests/support/packets.h"
#include "tests/support/random_packet.h"
#include "tests/support/redact_checks.h"
#include "type2/packet_read.h"

namespace {

using nlohmann::json;
using namespace redactchecks;
using namespace std::string_literals;

// What a walk finds of the header's password.
int16_t notePassword(void* context, const char*, const PacketHeader* header, WalkResult*) {
  if (header->password) *static_cast<std::string*>(context) = header->password;
  return 0;
}
int16_t noMessage(void*, const PacketHeader*, const MessageRecord*, WalkResult*) { return 0; }
std::string passwordOf(const std::string& path) {
  std::string password;
  const WalkSteps steps = {notePassword, noMessage, nullptr};
  WalkResult result;
  walkPacket(&password, path.c_str(), &result, &steps);
  return password;
}

void expectFaithfulCopy(const TempDir& dir, const std::string& packet) {
  const std::string in = dir.file("in.3bt"), out = dir.file("out.3bt");
  writeFile(in, packet);
  std::filesystem::remove(out);
  const InProcessRun run = runInProcess(callPakpeek, {"--redact=" + out, in});
  const bool type2 = looksLikeType2Packet(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
  if (!type2 && (packet.empty() || packet[0] != 3)) {
    EXPECT_EQ(run.status, RC_NOT_TYPE3);
    EXPECT_FALSE(std::filesystem::exists(out));
    return;
  }
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const std::string copy = readFile(out);
  ASSERT_EQ(copy.size(), packet.size());

  const InProcessRun check = runInProcess(callPakpeek, {"--check", in});
  const InProcessRun copyCheck = runInProcess(callPakpeek, {"--check", out});
  EXPECT_EQ(copyCheck.out, check.out);
  EXPECT_EQ(copyCheck.status, check.status);

  EXPECT_EQ(
      copyDifference(runInProcess(callPakpeek, {"--json", in}).out, runInProcess(callPakpeek, {"--json", out}).out),
      "");

  if (type2) {
    // The header's password field: every byte but a control byte masked.
    for (size_t k = 26; k < 34; ++k) {
      const bool control = static_cast<unsigned char>(packet[k]) < 0x20;
      EXPECT_TRUE(control ? copy[k] == packet[k] : copy[k] != packet[k]) << "password byte " << k - 26;
    }
    return;
  }
  const std::string password = passwordOf(in), copyPassword = passwordOf(out);
  ASSERT_EQ(copyPassword.size(), password.size());
  for (size_t k = 0; k < password.size(); ++k) {
    EXPECT_NE(copyPassword[k], password[k]) << "password byte " << k;
  }
  // The password may also stand where the copy keeps the bytes (a kludge
  // line, an area): it is found there only.
  auto occurrences = [&password](const std::string& bytes) {
    size_t n = 0;
    for (size_t at = bytes.find(password); at != std::string::npos; at = bytes.find(password, at + 1)) ++n;
    return n;
  };
  if (password.size() >= 4) {
    EXPECT_LT(occurrences(copy), occurrences(packet)) << "the password " << password;
  }
}

// Every corpus packet, the sample, the shared packets cut at every length,
// random packets, most of them damaged, and pakdown's type 2 packets of all
// of them.
TEST(PeekRedact, TheCopyKeepsFindingsAndShapeAndNoWord) {
  TempDir dir;
  std::vector<std::string> packets = {readFile(PAK_EXAMPLES_DIR "/SAMPLE.3BT"), packets::everyKindPacket(),
                                      packets::echomailPacket(), packets::netmailPacket()};
  for (const auto& entry : std::filesystem::directory_iterator(PAK_CORPUS_DIR))
    packets.push_back(readFile(entry.path().string()));
  // A type 2 packet whose first byte is 3 is copied as the type 2 packet it
  // is read as.
  packets.push_back(readFile(PAK_CORPUS_DIR "/../../regressions/fuzz_redact/type2_packet_beginning_with_3.pkt"));
  // One whose password's bytes decide that it is read as type 2.
  packets.push_back(readFile(PAK_CORPUS_DIR "/../../regressions/fuzz_redact/type2_password_framing_type3.pkt"));
  const std::string everyKind = packets::everyKindPacket();
  for (size_t cut = 1; cut < everyKind.size(); cut += 7) packets.push_back(everyKind.substr(0, cut));
  for (uint64_t seed = 1; seed <= 2000; ++seed) packets.push_back(RandomPacket(seed).make());
  // And pakdown's type 2 outputs of them, in both header layouts.
  const size_t type3 = packets.size();
  for (size_t i = 0; i < type3; ++i) {
    writeFile(dir.file("in.3bt"), packets[i]);
    for (const char* layout : {"2.2", "2+"}) {
      const std::string out = dir.file("out.pkt");
      if (runInProcess(callPakdown, {"-q", "-t", layout, dir.file("in.3bt"), out, "fidonet#2:250/20"}).status == 0)
        packets.push_back(readFile(out));
      std::filesystem::remove(out);
    }
  }
  ASSERT_GT(packets.size(), type3 + 100);
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    expectFaithfulCopy(dir, packets[i]);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

std::string C(uint16_t type, const std::string& data = {}) { return PacketBuilder().chunk(type, data).bytes(); }

// What the copy keeps byte for byte and what it masks, on one packet with
// every kind of text; the same packet gives the same copy.
TEST(PeekRedact, WhatIsKeptAndWhatIsMasked) {
  const std::string text =
      "\x01"
      "CHRS: UTF-8 4\r\x01MSGID: fidonet#2:250/10.1 1a2b3c4d\r\x01PID: Editor 1.2\r"
      "Gr\xC3\xBC\xC3\x9F"
      "e Anna, call 5551234\r\xE2\x80\xAEmark\xFF"
      "broken\r\x01PATH: 250/10\r"
      "SEEN-BY: 250/10 250/20\r";
  const std::string packet = "\x03" + C(CT_FROM, "fidonet#2:250/10") + C(CT_TO, "fidonet#2:250/20") +
                             C(CT_PRODUCT, "Product 1.0") + C(CT_PASSWORD, "Secret99") + C(CT_MESSAGE) +
                             C(CT_FROM, "Ann Example@fidonet#2:250/10.1") + C(CT_TO, "Bob@fidonet#2:250/20") +
                             C(CT_AREA, "PAK.TEST") + C(CT_SUBJECT, "Private matters") +
                             PacketBuilder().date(2024, 3, 7, 9, 5, 0).msgId(0x1A2B3C4D).reply(7, "2:250/1").bytes() +
                             C(CT_AUX_TEXT, "Aux words") + C(CT_TEXT, text) + C(300, "listed data") + C(CT_MESSAGE) +
                             PacketBuilder().rawLength(1).bytes() + "Trailing words\x01\r";
  TempDir dir;
  const std::string in = dir.file("in.3bt"), out = dir.file("out.3bt"), again = dir.file("again.3bt");
  writeFile(in, packet);
  ASSERT_EQ(runInProcess(callPakpeek, {"--redact=" + out, in}).status, 0);
  ASSERT_EQ(runInProcess(callPakpeek, {"--redact", again, in}).status, 0);
  const std::string copy = readFile(out);
  EXPECT_EQ(readFile(again), copy) << "the same packet gives the same copy";
  ASSERT_EQ(copy.size(), packet.size());
  for (const char* kept : {"fidonet#2:250/10\x12", "Product 1.0", "@fidonet#2:250/10.1", "PAK.TEST",
                           "\x01"
                           "CHRS: UTF-8 4\r",
                           "\x01MSGID: fidonet#2:250/10.1 1a2b3c4d\r", "\x01PID: ", "\x01PATH: 250/10\r",
                           "SEEN-BY: 250/10 250/20\r", "\xE2\x80\xAE", "\x01\r"}) {
    EXPECT_NE(copy.find(kept), std::string::npos) << "kept: " << kept;
  }
  for (const char* masked : {"Secret99", "Ann", "Example", "Bob", "Private", "matters", "Aux", "words", "Editor",
                             "Anna", "5551234", "mark", "broken", "listed", "Trailing", "\xC3\xBC"}) {
    EXPECT_EQ(copy.find(masked), std::string::npos) << "masked: " << masked;
  }
  // Every byte differs from the original's exactly where a letter, digit
  // or byte from 0x80 up was masked, and keeps its kind there.
  const size_t subject = packet.find("Private matters");
  for (size_t i = subject; i < subject + 15; ++i) {
    const auto a = static_cast<unsigned char>(packet[i]), b = static_cast<unsigned char>(copy[i]);
    if (std::isalpha(a)) {
      EXPECT_NE(a, b);
      EXPECT_EQ(std::isupper(a) != 0, std::isupper(b) != 0);
    } else {
      EXPECT_EQ(a, b);
    }
  }
  const size_t digits = packet.find("5551234");
  for (size_t i = digits; i < digits + 7; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(copy[i])));
  // "Grüße": five characters of valid UTF-8 still; 0xFF still no UTF-8.
  const size_t word = packet.find("Gr\xC3\xBC");
  const std::string maskedWord = copy.substr(word, 7);
  EXPECT_EQ(characters(maskedWord), 5u);
  const auto invalid =
      static_cast<unsigned char>(copy[packet.find("\xFF"
                                                  "broken")]);
  EXPECT_TRUE(invalid == 0xC0 || invalid == 0xC1 || invalid >= 0xF5) << std::hex << unsigned{invalid};
  const json message = jsonLines(runInProcess(callPakpeek, {"--json", out}).out)[1];
  EXPECT_EQ(message["charset"].get<std::string>(), "UTF-8");
  EXPECT_EQ(message["text"].get<std::string>().find("Editor"), std::string::npos);
}

// The refusals: nothing is written, an old file under the name stays.
TEST(PeekRedact, Refusals) {
  TempDir dir;
  const std::string in = dir.file("in.3bt"), old = dir.file("old.3bt");
  const std::string packet = packets::echomailPacket();
  writeFile(in, packet);
  writeFile(old, "old contents");
  ASSERT_EQ(link(in.c_str(), dir.file("link.3bt").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  writeFile(dir.file("type2.pkt"), std::string(60, '\0'));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"the output is the input", {"--redact=" + in, in}, RC_OPEN_ERROR, in + ": the output is the input"},
      {"the output is the input under another name",
       {"--redact=" + dir.file("link.3bt"), in},
       RC_OPEN_ERROR,
       dir.file("link.3bt") + ": the output is the input"},
      {"the output is a folder",
       {"--redact=" + dir.file("folder"), in},
       RC_OPEN_ERROR,
       dir.file("folder") + ": not a regular file"},
      {"the output's folder is missing", {"--redact=" + dir.file("none/out.3bt"), in}, RC_OPEN_ERROR, ""},
      {"the input is missing",
       {"--redact=" + old, dir.file("missing.3bt")},
       RC_OPEN_ERROR,
       dir.file("missing.3bt") + ": No such file or directory"},
      {"the input is no type 3 packet",
       {"--redact=" + old, dir.file("type2.pkt")},
       RC_NOT_TYPE3,
       dir.file("type2.pkt") + ": not a type 3 binary packet"},
      {"two packets", {"--redact=" + old, in, in}, 255, "--redact takes one packet"},
      {"another mode", {"--check", "--redact=" + old, in}, 255, ""},
      {"no name", {"--redact=", in}, 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runProgram(PAKPEEK_EXE, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readFile(in), packet);
    EXPECT_EQ(readFile(old), "old contents");
    EXPECT_FALSE(std::filesystem::exists(dir.file(".old.3bt.pakdown-tmp")));
  }
  // A name that may be replaced is, with the copy, and a damaged packet is
  // copied too.
  const std::string cut = packet.substr(0, packet.size() - 5);
  writeFile(dir.file("cut.3bt"), cut);
  const RunResult r = runProgram(PAKPEEK_EXE, {"--redact=" + old, dir.file("cut.3bt")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(readFile(old).size(), cut.size());
}

// A packet larger than the blocks the copy passes through, with kept lines
// and UTF-8 across its chunks and blocks: the copy written block by block is
// the copy made of the whole packet at once; and the copy of a packet of long
// lines is the expected file, as every build (with vector code or without)
// must make it.
TEST(PeekRedact, BlockByBlockAsWholeAndTheSameOnEveryBuild) {
  std::string body;
  for (int line = 0; line < 40; ++line)
    body += "Line " + std::to_string(line) + " of plain words, 12345 digits and MORE words to go on and on\r";
  const std::string lines =
      "\x01"
      "CHRS: UTF-8 4\rSEEN-BY: 250/10\r\x01PATH: 250/10\r" +
      body + "S\xC3\xBC\xC3\x9F \xE2\x82\xAC\xFF\r";
  PacketBuilder p;
  p.version().text(CT_FROM, "fidonet#2:250/10").text(CT_TO, "fidonet#2:250/20").text(CT_PRODUCT, "p");
  for (int m = 0; p.bytes().size() < 3 * kRedactBlockSize; ++m) {
    p.message().text(CT_FROM, "Ann Example@fidonet#2:250/10").text(CT_TO, "All@").msgId(static_cast<uint32_t>(m + 1));
    // The text cut at odd places, across "SEEN-BY" too.
    const size_t cut = static_cast<size_t>(m % 37) + 1;
    p.text(CT_TEXT, lines.substr(0, cut)).text(CT_TEXT, lines.substr(cut));
  }
  const std::string packet = p.bytes();
  TempDir dir;
  writeFile(dir.file("in.3bt"), packet);
  ASSERT_EQ(runInProcess(callPakpeek, {"--redact=" + dir.file("out.3bt"), dir.file("in.3bt")}).status, 0);
  std::string whole = packet;
  auto* bytes = reinterpret_cast<uint8_t*>(whole.data());
  redactType3Packet(bytes, whole.size(), redactionKey(bytes, kRedactBlockSize, whole.size()));
  EXPECT_TRUE(readFile(dir.file("out.3bt")) == whole) << "the copy differs from the whole packet's";
  expectFaithfulCopy(dir, packet);

  std::string small =
      PacketBuilder().version().text(CT_FROM, "fidonet#2:250/10").message().text(CT_TEXT, lines).bytes();
  auto* smallBytes = reinterpret_cast<uint8_t*>(small.data());
  redactType3Packet(smallBytes, small.size(), redactionKey(smallBytes, small.size(), small.size()));
  const std::string golden = std::string(PAKPEEK_GOLDEN_DIR) + "/redacted.3bt";
  if (std::getenv("PAK_UPDATE_GOLDEN")) writeFile(golden, small);
  EXPECT_TRUE(small == readFile(golden)) << "the copy differs from " << golden;
}

// Message text whose lines end and begin at every offset of a 32-byte
// stretch: masked lines after masked ones, lines that are kept or may be (a
// ^A kludge, SEEN-BY, a line of 'S' that is no SEEN-BY), line ends of CR,
// LF and both, bytes from 0x80 up just after a line end, text chunks of
// every length up to 40, so that many end close to the packet's end, and a
// line "AREA:" that is not the first. The copy is the expected file.
TEST(PeekRedact, LineStartsAtEveryOffsetAreTheExpectedCopy) {
  std::string text;
  const char* const starts[] = {"\x01MSGID: 2:250/10 1234abcd", "SEEN-BY: 250/10 20", "Some words", "\x01Other kludge",
                                "\xD0\x96\xC3\xBC word",        "\xFF junk",          "S",          "AREA:X"};
  const char* const ends[] = {"\r", "\n", "\r\n"};
  for (int k = 0; k < 40; ++k) {
    text += std::string(static_cast<size_t>(k), 'a' + static_cast<char>(k % 26)) + ends[k % 3];
    text += std::string(starts[k % 8]) + " 09 Zz" + ends[(k + 1) % 3];
  }
  PacketBuilder p;
  p.version().text(CT_FROM, "fidonet#2:250/10");
  for (size_t at = 0, k = 0; at < text.size(); ++k) {
    const size_t n = std::min(text.size() - at, 1 + k * 7 % 40);
    p.message().text(CT_FROM, "Ann@").text(CT_TEXT, text.substr(at, n)).text(CT_TEXT, text.substr(at));
    at += n;
  }
  // A chunk that ends just after a line end, and the next one with what
  // would be kept as a first line.
  p.message().text(CT_TEXT, "Hi all\r" + std::string(40, 'w') + "\r").text(CT_TEXT, "AREA:NOT.FIRST 123\r");
  std::string packet = p.bytes();
  auto* bytes = reinterpret_cast<uint8_t*>(packet.data());
  redactType3Packet(bytes, packet.size(), redactionKey(bytes, packet.size(), packet.size()));
  const std::string golden = std::string(PAKPEEK_GOLDEN_DIR) + "/redacted_lines.3bt";
  if (std::getenv("PAK_UPDATE_GOLDEN")) writeFile(golden, packet);
  EXPECT_TRUE(packet == readFile(golden)) << "the copy differs from " << golden;
}

}  // namespace
