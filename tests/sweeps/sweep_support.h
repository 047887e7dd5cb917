// The sweeps' scratch directory with its in-process runs of pakpeek and
// pakdown, and a model of where a packet's chunks lie.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/packet.h"
#include "tests/support/in_process.h"
#include "tests/support/test_util.h"

namespace sweep {

struct Outcome {
  int status = -99;
  std::string out;  ///< everything the run printed
  bool outputExists = false;
  std::string output;  ///< the converter's output file, when it exists
};

/// A scratch directory with the input packet and the converter's output.
class Workspace {
 public:
  explicit Workspace(const std::string& packet) { setInput(packet); }

  void setInput(const std::string& packet) { writeFile(input(), packet); }
  std::string input() const { return dir_.file("in.3bt"); }
  std::string output() const { return dir_.file("out.pkt"); }

  /// The dump names the packet file; it shows as "IN", so that dumps made
  /// in different scratch directories compare equal.
  Outcome viewer() {
    const std::string in = input();
    const InProcessRun run = runInProcess(callPakpeek, {in});
    Outcome r;
    r.status = run.status;
    r.out = run.out;
    for (size_t at; (at = r.out.find(in)) != std::string::npos;) r.out.replace(at, in.size(), "IN");
    return r;
  }

  Outcome converter() {
    std::remove(output().c_str());
    const InProcessRun run = runInProcess(callPakdown, {input(), output(), "othernet#1:1/1"});
    Outcome r;
    r.status = run.status;
    r.out = run.out;
    r.outputExists = access(output().c_str(), F_OK) == 0;
    if (r.outputExists) r.output = readFile(output());
    return r;
  }

 private:
  TempDir dir_;
};

/// The message count from a run's count line, or -1 when there is none.
inline long countLine(const std::string& out) {
  for (const char* label : {"\n\n\n ** \"Processed\" ", "\n\n ** Converted "}) {
    size_t at = out.rfind(label);
    if (at != std::string::npos) return std::strtol(out.c_str() + at + std::string(label).size(), nullptr, 10);
  }
  return -1;
}

/// What the viewer printed before its count line.
inline std::string viewerBody(const std::string& out) {
  size_t at = out.rfind("\n\n\n ** \"Processed\" ");
  return at == std::string::npos ? out : out.substr(0, at);
}

/// Where the block of message `n` starts in a viewer body (its size when
/// there is no such block).
inline size_t messageBlock(const std::string& body, long n) {
  size_t at = body.find("\n\n ** Message #" + std::to_string(n) + ":");
  return at == std::string::npos ? body.size() : at;
}

/// One chunk of a packet file.
struct Span {
  size_t start, end;
  uint16_t type;
};

/// A message: its CT_MESSAGE chunk, its own chunks, and the chunk that
/// follows them (CT_MESSAGE or CT_END), when there is one.
struct Message {
  size_t start = 0;                 ///< start of its CT_MESSAGE chunk
  size_t headEnd = 0;               ///< end of its CT_MESSAGE chunk
  std::vector<Span> chunks;         ///< its own chunks
  size_t next = std::string::npos;  ///< end of the chunk that ends it
};

/// The layout of a well-formed packet, as the readers see it.
struct Layout {
  size_t size = 0;
  std::vector<Span> header;                ///< header chunks
  size_t headerEnd = std::string::npos;    ///< end of the chunk that ends the header
  std::vector<Message> messages;           ///< every message, empty ones included
  size_t endChunkEnd = std::string::npos;  ///< end of the CT_END chunk
  std::vector<size_t> boundaries;          ///< every chunk end, and 1
};

/// Reads the chunk framing of a well-formed packet; false if it is not one.
inline bool scan(const std::string& bytes, Layout* layout) {
  Layout l;
  l.size = bytes.size();
  if (bytes.empty() || bytes[0] != 3) return false;
  l.boundaries.push_back(1);
  size_t at = 1;
  Message* current = nullptr;
  while (at < bytes.size()) {
    if (at + 4 > bytes.size()) return false;
    auto word = [&](size_t p) {
      return static_cast<uint16_t>(static_cast<uint8_t>(bytes[p]) | static_cast<uint8_t>(bytes[p + 1]) << 8);
    };
    int16_t length = static_cast<int16_t>(word(at));
    if (length < 2 || at + 2 + static_cast<size_t>(length) > bytes.size()) return false;
    Span s{at, at + 2 + static_cast<size_t>(length), word(at + 2)};
    l.boundaries.push_back(s.end);
    at = s.end;
    if (s.type == CT_MESSAGE || s.type == CT_END) {
      if (current)
        current->next = s.end;
      else if (l.headerEnd == std::string::npos)
        l.headerEnd = s.end;
      if (s.type == CT_END) {
        l.endChunkEnd = s.end;
        break;
      }
      l.messages.push_back(Message{s.start, s.end, {}, std::string::npos});
      current = &l.messages.back();
    } else if (current) {
      current->chunks.push_back(s);
    } else {
      l.header.push_back(s);
    }
  }
  *layout = l;
  return true;
}

/// The converter's output after n messages, for n = 0 to the number of
/// messages: the output of the run over the packet cut just before the
/// CT_MESSAGE chunk of message n + 1 (empty messages do not count), and the
/// output of the whole packet. Empty when one of those runs fails.
inline std::vector<std::string> outputsAfterEachMessage(const std::string& bytes, const Layout& l) {
  std::vector<std::string> after;
  Workspace work(bytes);
  for (const Message& m : l.messages) {
    if (m.chunks.empty()) continue;
    work.setInput(bytes.substr(0, m.start));
    Outcome r = work.converter();
    if (r.status != 0 || countLine(r.out) != static_cast<long>(after.size())) return {};
    after.push_back(r.output);
  }
  work.setInput(bytes);
  Outcome r = work.converter();
  if (r.status != 0) return {};
  after.push_back(r.output);
  return after;
}

/// A viewer run that stopped at a failure printed what the whole run prints
/// up to the block of the first message it did not count: either only BEL
/// characters of the header reader (the header was never dumped), or the
/// header dump and exactly `count` whole message blocks.
inline ::testing::AssertionResult stoppedCleanly(const std::string& body, const std::string& fullBody, long count) {
  if (fullBody.compare(0, body.size(), body) != 0)
    return ::testing::AssertionFailure() << "not a prefix of the full dump";
  if (body.find_first_not_of('\a') == std::string::npos) return ::testing::AssertionSuccess();
  if (body.size() != messageBlock(fullBody, count + 1))
    return ::testing::AssertionFailure() << "ends inside a block (" << body.size() << " bytes, " << count
                                         << " messages)";
  return ::testing::AssertionSuccess();
}

}  // namespace sweep
