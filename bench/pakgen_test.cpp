// The generator's packets: they read to their end without error, hold what
// their kind promises, match the counts pakgen prints, and depend only on
// the seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "reader/packet.h"
#include "tests/support/test_util.h"

namespace {

// The counts start at -1, which pakgen never prints, so a run whose output line could not be
// parsed fails the comparisons with the walk.
struct Generated {
  int status = -1;
  long messages = -1, chunks = -1;
  unsigned long long bytes = 0;
  std::string file;
};

// The file name comes from kind and seed alone, so a second call with the same two in one folder
// overwrites the first packet, whatever its size. The scan matches the line of a single packet;
// the folder form starts with "packets" and would leave the counts untouched.
Generated generate(const TempDir& dir, const std::string& kind, const std::string& size, const std::string& seed) {
  Generated g;
  g.file = dir.file(kind + "-" + seed + ".3bt");
  RunResult r = runProgram(PAKGEN_PATH, {kind, size, seed, g.file});
  g.status = r.status;
  std::sscanf(r.out.c_str(), "messages %ld chunks %ld bytes %llu", &g.messages, &g.chunks, &g.bytes);
  return g;
}

// What a walk over a packet saw.
struct Seen {
  long messages = 0;
  long echo = 0, netmail = 0, replies = 0, complete = 0;
  long textChunks = 0, otherChunks = 0;
  // The minimum starts far above a real count so that the first message lowers it.
  int minTextPerMessage = 1 << 30, maxTextPerMessage = 0;
  long textBytes = 0;
  long highTextBytes = 0;  // bytes from 0x80 up in message text
  long declaredCp866 = 0;  // messages whose text starts with a CHRS: CP866 line
  int16_t largestOther = 0, largestText = 0;
};

int16_t onHeader(void*, const char*, const PacketHeader*, WalkResult*) { return 0; }

// Runs once for a message; the context is the Seen that walk() hands to walkPacket.
int16_t onMessage(void* context, const PacketHeader*, const MessageRecord* m, WalkResult*) {
  Seen& s = *static_cast<Seen*>(context);
  ++s.messages;
  (m->area ? s.echo : s.netmail)++;
  if (m->replyText) ++s.replies;
  // A zero ID counts as missing; pakgen sets the lowest bit of its IDs, so they are never 0.
  if (m->fromName && m->toName && m->date.year != 0 && m->msgId != 0) ++s.complete;
  int texts = 0;
  // 0x01 in octal, as a letter follows it.
  static const std::string kChrs = "\001CHRS: CP866 2\r";
  // The chunks are joined before the CHRS line is looked for, because pakgen cuts the text at
  // random places and the first piece may be a single byte.
  std::string text;
  for (const ChunkNode* n = m->chunks; n; n = n->next) {
    if (n->type == CT_TEXT) {
      const std::string data(reinterpret_cast<const char*>(n->data), static_cast<size_t>(n->length));
      text += data;
      // Plain char may be signed, which would make 0x80 and up negative; the cast keeps the
      // comparison right, and its result adds 0 or 1.
      for (char c : data) s.highTextBytes += static_cast<unsigned char>(c) >= 0x80;
      ++texts;
      s.textBytes += n->length;
      if (n->length > s.largestText) s.largestText = n->length;
    } else {
      ++s.otherChunks;
      if (n->length > s.largestOther) s.largestOther = n->length;
    }
  }
  s.textChunks += texts;
  if (text.compare(0, kChrs.size(), kChrs) == 0) ++s.declaredCp866;
  if (texts < s.minTextPerMessage) s.minTextPerMessage = texts;
  if (texts > s.maxTextPerMessage) s.maxTextPerMessage = texts;
  return 0;
}

Seen walk(const std::string& file, ResultCode* rc) {
  Seen seen;
  const WalkSteps steps = {onHeader, onMessage, nullptr};
  WalkResult result;
  walkPacket(&seen, file.c_str(), &result, &steps);
  *rc = result.code;
  return seen;
}

// Counts the chunks of a packet from its framing alone; -1 when it is not
// well formed or does not end with exactly one CT_END chunk.
long countChunks(const std::string& bytes) {
  if (bytes.empty() || bytes[0] != 3) return -1;
  size_t at = 1;
  long chunks = 0;
  // A chunk needs at least four bytes here, the length word and the type word.
  while (at + 4 <= bytes.size()) {
    unsigned length =
        static_cast<uint8_t>(bytes[at]) | (static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 8);
    unsigned type =
        static_cast<uint8_t>(bytes[at + 2]) | (static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 3])) << 8);
    // The length counts the type word but not itself: 5 data bytes give length 7 and move on by 9.
    // The upper limit 0x7FFF is 32,765 data bytes plus the type's 2.
    if (length < 2 || length > 0x7FFF || at + 2 + length > bytes.size()) return -1;
    at += 2 + length;
    ++chunks;
    // Bytes left over after CT_END make the packet malformed.
    if (type == CT_END) return at == bytes.size() ? chunks : -1;
  }
  return -1;
}

TEST(Pakgen, EveryKindReadsToItsEndAndMatchesItsCounts) {
  TempDir dir;
  for (const char* kind : {"text", "cyrillic", "binary", "tiny"}) {
    SCOPED_TRACE(kind);
    Generated g = generate(dir, kind, "600K", "7");
    ASSERT_EQ(g.status, 0);
    std::string bytes = readFile(g.file);
    EXPECT_EQ(bytes.size(), g.bytes);
    EXPECT_LE(bytes.size(), 600u * 1024u);
    // pakgen stops at the first message that does not fit, so the gap is less than one message.
    // The largest, a binary one with four full chunks, is about 128K, which still leaves some 470K
    // of the 600K.
    EXPECT_GT(bytes.size(), 400u * 1024u);  // filled up to about the size asked for
    EXPECT_EQ(countChunks(bytes), g.chunks);
    ResultCode rc = -99;
    Seen seen = walk(g.file, &rc);
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(seen.messages, g.messages);
    EXPECT_EQ(seen.complete, g.messages);  // sender, addressee, date and ID on every message
  }
}

TEST(Pakgen, KindsHaveTheirShape) {
  TempDir dir;
  ResultCode rc;

  Seen text = walk(generate(dir, "text", "2M", "1").file, &rc);
  EXPECT_EQ(text.minTextPerMessage, 1);
  EXPECT_EQ(text.maxTextPerMessage, 4);
  // Echomail is drawn at 65 percent, so a quarter is a loose lower bound for both sorts.
  EXPECT_GT(text.echo, text.messages / 4);
  EXPECT_GT(text.netmail, text.messages / 4);
  EXPECT_GT(text.replies, 0);
  EXPECT_LE(text.textBytes / text.messages, 16384);
  EXPECT_GE(text.textBytes / text.messages, 200);
  EXPECT_EQ(text.otherChunks, 0);
  EXPECT_EQ(text.highTextBytes, 0);
  EXPECT_EQ(text.declaredCp866, 0);

  // The same messages in Russian letters: most bytes of the text are above
  // 0x7F, and each message declares CP866.
  Seen cyrillic = walk(generate(dir, "cyrillic", "2M", "1").file, &rc);
  EXPECT_EQ(cyrillic.declaredCp866, cyrillic.messages);
  // Spaces, line ends, digits and punctuation stay ASCII, so only a majority can be expected.
  EXPECT_GT(cyrillic.highTextBytes, cyrillic.textBytes / 2);
  EXPECT_EQ(cyrillic.otherChunks, 0);

  Seen binary = walk(generate(dir, "binary", "2M", "1").file, &rc);
  EXPECT_EQ(binary.textChunks, 0);
  EXPECT_GE(binary.otherChunks, binary.messages);
  EXPECT_GT(binary.largestOther, 30000);

  Seen tiny = walk(generate(dir, "tiny", "2M", "1").file, &rc);
  // A tiny message has 64 to 512 chunks, 288 on average, and about a third have top-bit types that
  // the walk skips. Some 192 remain, well above 50.
  EXPECT_GT(tiny.otherChunks + tiny.textChunks, 50 * tiny.messages);
  EXPECT_LE(tiny.largestOther, 8);
  EXPECT_LE(tiny.largestText, 16);
}

TEST(Pakgen, TheSeedAloneDecidesTheBytes) {
  TempDir dir;
  for (const char* kind : {"text", "cyrillic", "binary", "tiny"}) {
    SCOPED_TRACE(kind);
    std::string a = readFile(generate(dir, kind, "200K", "5").file);
    // The second run needs a folder of its own, as the same kind and seed give the same file name.
    TempDir other;
    std::string b = readFile(generate(other, kind, "200K", "5").file);
    std::string c = readFile(generate(dir, kind, "200K", "6").file);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
  }
}

TEST(Pakgen, ManyPacketsIntoAFolderAreThoseOfTheSeedsInTurn) {
  TempDir dir;
  // pakgen only opens files and does not create the folder.
  std::filesystem::create_directory(dir.file("many"));
  RunResult r = runProgram(PAKGEN_PATH, {"text", "2K", "7", dir.file("many"), "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("packets 3 messages ", 0), 0u) << r.out;
  for (int i = 0; i < 3; ++i) {
    // Packet i must equal a single run with seed 7 + i; "one" is overwritten in each round.
    ASSERT_EQ(runProgram(PAKGEN_PATH, {"text", "2K", std::to_string(7 + i), dir.file("one")}).status, 0);
    EXPECT_EQ(readFile(dir.file("many/00000" + std::to_string(i) + ".3bt")), readFile(dir.file("one"))) << i;
  }
  // Zero, a non-number and a count above 1,000,000 are refused before a packet is written.
  for (const char* count : {"0", "x", "2000000"}) {
    EXPECT_NE(runProgram(PAKGEN_PATH, {"text", "2K", "7", dir.file("many"), count}).status, 0) << count;
  }
}

TEST(Pakgen, RejectsBadArguments) {
  TempDir dir;
  // In turn: no output path, an unknown kind, an unknown size suffix, a seed that is no number,
  // and a path whose folder does not exist. The last passes the argument checks and fails when the
  // file is opened.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"text", "1M", "1"},
                                             {"huge", "1M", "1", dir.file("x")},
                                             {"text", "1X", "1", dir.file("x")},
                                             {"text", "1M", "seed", dir.file("x")},
                                             {"text", "1M", "1", dir.file("no/such/dir")}}) {
    RunResult r = runProgram(PAKGEN_PATH, args);
    EXPECT_NE(r.status, 0);
    // The counts are printed only after success, and usage text goes to standard error.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
