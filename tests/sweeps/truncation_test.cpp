// Every prefix of several well-formed packets (of a large one, the prefixes
// that end next to a chunk boundary or a block boundary), through both
// programs.
//
// A packet may end only between two chunks. A cut there is a shorter packet
// that reads without error (a message cut after some of its chunks is
// delivered with those chunks); a cut inside a chunk is a read error. The
// messages whose chunks all lie before the cut, and the chunk that ends
// them, are dumped and converted exactly as from the whole packet.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/packets.h"
#include "tests/sweeps/sweep_support.h"

namespace {

using namespace sweep;
using namespace packets;

struct Expect {
  int status;
  long count;        // messages delivered to the message step
  bool headerRan;    // the header step was called
  bool headerWhole;  // with every header chunk of the packet
  bool partial;      // the last message delivered lacks some of its chunks
};

bool isBoundary(const Layout& l, size_t k) {
  return std::find(l.boundaries.begin(), l.boundaries.end(), k) != l.boundaries.end();
}

// Whether the converter takes the header made of the header chunks before
// the cut: an origin with a zone, and a destination with a zone or an area.
bool headerFit(const std::string& bytes, const Layout& l, size_t k) {
  NetAddress from = {}, to = {};
  bool area = false;
  for (const Span& s : l.header) {
    if (s.end > k) break;
    std::string data = bytes.substr(s.start + 4, s.end - s.start - 4);
    std::string text = data.substr(0, data.find('\0'));
    if (s.type == CT_FROM && from.zone == 0 && !text.empty()) parseNetAddress(text.c_str(), &from);
    if (s.type == CT_TO && to.zone == 0 && !text.empty()) parseNetAddress(text.c_str(), &to);
    if (s.type == CT_AREA && !text.empty()) area = true;
  }
  return from.zone != 0 && (to.zone != 0 || area);
}

Expect expectCut(const std::string& bytes, const Layout& l, size_t k, bool converter) {
  if (k == 0) return {RC_NOT_TYPE3, 0, false, false, false};
  if (l.endChunkEnd != std::string::npos) k = std::min(k, l.endChunkEnd);  // nothing after CT_END is read
  const bool boundary = isBoundary(l, k);
  Expect e{boundary ? RC_OK : RC_READ_ERROR, 0, false, false, false};
  e.headerWhole = l.headerEnd == std::string::npos ? boundary && k == l.size
                                                   : k >= l.headerEnd || (boundary && k == l.messages.front().start);
  // A header read that ends cleanly makes a header, with no chunk at all
  // too (the version byte alone).
  e.headerRan = e.headerWhole || boundary;
  if (!e.headerRan) return e;
  if (converter && !headerFit(bytes, l, k)) return {RC_BAD_HEADER, 0, true, e.headerWhole, false};
  for (const Message& m : l.messages) {
    if (m.chunks.empty()) continue;
    if (boundary) {
      if (m.chunks.front().end <= k) ++e.count;
      if (m.chunks.front().end <= k && k < m.chunks.back().end) e.partial = true;
    } else {
      size_t done = m.next != std::string::npos ? m.next : m.chunks.back().end;
      if (done <= k) ++e.count;
    }
  }
  return e;
}

struct Case {
  const char* name;
  std::string bytes;
};

std::vector<Case> packets() {
  std::vector<Case> cases = {
      {"echomail", echomailPacket()}, {"netmail without end", netmailPacket()}, {"every kind", everyKindPacket()}};
  cases.push_back({"sample packet", readFile(PAK_SAMPLE_PACKET)});
  cases.push_back({"larger than a read-ahead block", largePacket()});
  return cases;
}

// Every prefix of a small packet; of a large one, the cuts next to every
// chunk boundary and next to every multiple of 64 KiB.
std::vector<size_t> cuts(const Layout& l) {
  std::vector<size_t> k;
  if (l.size <= 8192) {
    for (size_t i = 0; i <= l.size; ++i) k.push_back(i);
    return k;
  }
  k.push_back(0);
  for (size_t b : l.boundaries)
    for (size_t i = b > 3 ? b - 3 : 0; i <= b + 3 && i <= l.size; ++i) k.push_back(i);
  for (size_t block = 65536; block <= l.size + 3; block += 65536)
    for (size_t i = block - 3; i <= block + 3 && i <= l.size; ++i) k.push_back(i);
  std::sort(k.begin(), k.end());
  k.erase(std::unique(k.begin(), k.end()), k.end());
  return k;
}

TEST(TruncationSweep, EveryPrefixThroughBothPrograms) {
  size_t prefixes = 0;
  // The batch form takes each cut packet between one that converts and one
  // that is refused, so that the status must be the cut packet's when it
  // fails, and else the refused one's.
  const std::string neighbour = neighbourPacket(1);
  std::string neighbourOutput;
  {
    Workspace single(neighbour);
    const Outcome r = single.converter();
    ASSERT_EQ(r.status, 0);
    neighbourOutput = r.output;
  }
  for (const Case& c : packets()) {
    SCOPED_TRACE(c.name);
    Layout l;
    ASSERT_TRUE(scan(c.bytes, &l)) << "not a well-formed packet";
    ASSERT_FALSE(l.messages.empty());

    Workspace work(c.bytes);
    work.setBatchInputs({neighbour, "", refusedPacket()});
    const Outcome fullView = work.viewer();
    const Outcome fullConvert = work.converter();
    ASSERT_EQ(fullView.status, 0);
    ASSERT_EQ(fullConvert.status, 0);
    const std::string fullBody = viewerBody(fullView.out);
    const std::string fullJson = work.viewer(Shown::Json).out;
    const std::string fullList = work.viewer(Shown::List).out;

    const std::vector<std::string> after = outputsAfterEachMessage(c.bytes, l);
    ASSERT_FALSE(after.empty());
    ASSERT_EQ(after.back(), fullConvert.output);
    ASSERT_EQ(after[0].size(), 60u);
    EXPECT_EQ(after[0], fullConvert.output.substr(0, 58) + std::string(2, '\0'));
    for (size_t n = 1; n < after.size(); ++n) {
      ASSERT_EQ(after[n].substr(0, after[n].size() - 2), fullConvert.output.substr(0, after[n].size() - 2)) << n;
    }

    for (size_t k : cuts(l)) {
      ++prefixes;
      SCOPED_TRACE("cut at " + std::to_string(k) + " of " + std::to_string(c.bytes.size()));
      work.setInput(c.bytes.substr(0, k));

      Expect e = expectCut(c.bytes, l, k, false);
      Outcome v = work.viewer();
      ASSERT_EQ(v.status, e.status);
      ASSERT_EQ(countLine(v.out), e.count);
      std::string body = viewerBody(v.out);
      if (!e.headerRan) {
        // At most the BEL characters of the header chunks read so far.
        ASSERT_EQ(body.find_first_not_of('\a'), std::string::npos);
        ASSERT_EQ(fullBody.substr(0, body.size()), body);
      } else if (e.headerWhole) {
        size_t whole = messageBlock(fullBody, e.count - e.partial + 1);
        ASSERT_EQ(body.substr(0, whole), fullBody.substr(0, whole));
        if (!e.partial) {
          ASSERT_EQ(body.size(), whole);
        }
        ASSERT_EQ(messageBlock(body, e.count + 1), body.size());
      } else {
        ASSERT_EQ(messageBlock(body, 1), body.size());
      }

      // The modes for scripts read as the dump does (--json, --list) or as
      // the converter does (--check), and stop where they stop. The lines
      // of the messages before a partial one are those of the whole packet.
      const int viewerStatus = v.status;
      const size_t sameMessages = static_cast<size_t>(e.headerWhole ? e.count - e.partial : 0);
      long messages = -1;
      const Outcome json = work.viewer(Shown::Json);
      ASSERT_EQ(json.status, viewerStatus);
      ASSERT_TRUE(jsonRunConsistent(json, fullJson, e.headerWhole ? 1 + sameMessages : 0, &messages));
      ASSERT_EQ(messages, e.count);
      ASSERT_TRUE(toldOnStandardError(json, "pakpeek"));
      const Outcome list = work.viewer(Shown::List);
      ASSERT_EQ(list.status, viewerStatus);
      ASSERT_TRUE(listRunConsistent(list, fullList, 1 + sameMessages, &messages));
      ASSERT_EQ(messages, e.count);
      ASSERT_TRUE(toldOnStandardError(list, "pakpeek"));

      e = expectCut(c.bytes, l, k, true);
      Outcome d = work.converter();
      ASSERT_EQ(d.status, e.status);
      ASSERT_EQ(countLine(d.out), e.count);
      ASSERT_EQ(d.outputExists, e.headerRan && e.status != RC_BAD_HEADER);
      if (d.outputExists && e.headerWhole) {
        const long whole = e.count - e.partial;
        const std::string& ref = after[static_cast<size_t>(whole)];
        if (e.partial) {
          // The partial message begins where the end mark was (right behind
          // the header when it is the first).
          const size_t kept = whole == 0 ? 58 : ref.size() - 2;
          ASSERT_EQ(d.output.substr(0, kept), ref.substr(0, kept));
        } else {
          ASSERT_EQ(d.output, ref);
        }
      }

      const Outcome check = work.viewer(Shown::Check);
      ASSERT_EQ(check.status, d.status);
      ASSERT_TRUE(checkRunConsistent(check, "", 0));
      ASSERT_TRUE(toldOnStandardError(check, "pakpeek"));

      // A cut packet that fails is refused whole: no output, set aside.
      const Outcome b = work.batch(false);
      ASSERT_TRUE(batchLeft(b, {Left::Removed, d.status == 0 ? Left::Removed : Left::SetAside, Left::SetAside},
                            {neighbourOutput, d.status == 0 ? d.output : "", ""},
                            d.status != 0 ? d.status : RC_BAD_CHUNK));
    }
  }
  std::printf(
      "[ sweep    ] %zu prefixes, each through pakpeek (dump, --json, --list, --check) and pakdown (single and "
      "batch)\n",
      prefixes);
}

}  // namespace
