// The sweeps' scratch directory with its in-process runs of pakpeek and
// pakdown, and a model of where a packet's chunks lie.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/packet.h"
#include "tests/support/in_process.h"
#include "tests/support/packet_builder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_util.h"

namespace sweep {

/// The viewer's ways of showing a packet: the dump, and the modes for
/// scripts.
enum class Shown { Dump, Json, Check, List };

/// What became of an input of a batch run.
enum class Left {
  Kept,      ///< still there, as it was
  Removed,   ///< gone (converted)
  SetAside,  ///< renamed to its name and ".bad", as it was
  Other,     ///< anything else (changed, both names, ...)
};

struct Outcome {
  int status = -99;
  std::string out;  ///< everything the run printed
  std::string err;  ///< everything it printed on standard error
  bool outputExists = false;
  std::string output;  ///< the converter's output file, when it exists
  // A batch run's inputs and the new packets of its folder.
  std::vector<Left> inputs;          ///< what became of each input, in order
  std::vector<std::string> outputs;  ///< the new packet of each input ("" for none)
  long unclaimed = 0;                ///< names in the folder that no line gives
  long strays = 0;                   ///< names in the input folder that are not an input's or its ".bad"
  bool descriptorsKept = true;       ///< the run left as many open files as it found
  std::string log;                   ///< the batch's log (--log), when it has one
  std::string logName;               ///< its name
};

/// The number of this process's open file descriptors.
inline long openDescriptors() {
  long n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != decltype(it)();
       it.increment(ec))
    ++n;
  return n;
}

/// The inputs before and after the subject in a batch: small packets
/// that convert, and a packet with a bad length word (refused, set aside).
inline std::string neighbourPacket(uint32_t id) {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20");
  p.message().text(CT_FROM, "Next@testnet#2:250/11").msgId(id).text(CT_TEXT, "Next door\r");
  p.end();
  return p.bytes();
}
inline std::string refusedPacket() {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20").message().rawLength(1);
  return p.bytes();
}

/// A scratch directory with the input packet and the converter's output;
/// for the batch form, a folder of inputs (the packet between neighbours)
/// and one for the new packets.
class Workspace {
 public:
  explicit Workspace(const std::string& packet) {
    setInput(packet);
    std::filesystem::create_directory(dir_.file("in"));
    std::filesystem::create_directory(dir_.file("out"));
    std::filesystem::create_directory(dir_.file("arch"));
    batchInputs_ = {neighbourPacket(1), "", neighbourPacket(2)};
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  void setInput(const std::string& packet) {
    writeFile(input(), packet);
    packet_ = packet;
  }
  std::string input() const { return dir_.file("in.3bt"); }
  std::string output() const { return dir_.file("out.pkt"); }

  /// The dump names the packet file; it shows as "IN", so that dumps made
  /// in different scratch directories compare equal.
  Outcome viewer(Shown mode = Shown::Dump) {
    static const char* const kOptions[] = {nullptr, "--json", "--check", "--list"};
    const std::string in = input();
    std::vector<std::string> args = {in};
    if (mode != Shown::Dump) args.insert(args.begin(), kOptions[static_cast<int>(mode)]);
    Outcome r = run(callPakpeek, args);
    for (size_t at; (at = r.out.find(in)) != std::string::npos;) r.out.replace(at, in.size(), "IN");
    return r;
  }

  Outcome converter() {
    std::remove(output().c_str());
    Outcome r = run(callPakdown, {input(), output(), "othernet#1:1/1"});
    r.outputExists = access(output().c_str(), F_OK) == 0;
    if (r.outputExists) r.output = readFile(output());
    return r;
  }

  /// The inputs of a batch: the packet in place of each "" (set with
  /// setInput).
  void setBatchInputs(std::vector<std::string> inputs) { batchInputs_ = std::move(inputs); }

  /// pakdown -t 2.2 --remove-input -d DIR -a ADDRESS over the batch's
  /// inputs (in/0.3bt, in/1.3bt, ...), each written afresh, into an empty
  /// DIR: the header of the three-operand form, whose outputs are the ones
  /// compared. With `logAndArchive`, --archive=ARCH (an empty folder beside
  /// the inputs') and --log=FILE (a new file) instead of --remove-input: an
  /// input that went counts as removed only when ARCH holds it as it was.
  Outcome batch(bool sync = true, bool logAndArchive = false) {
    for (const char* folder : {"in", "out", "arch"})
      for (const std::string& name : names(folder)) std::remove(dir_.file(std::string(folder) + "/" + name).c_str());
    const std::string log = dir_.file("run.log");
    std::remove(log.c_str());
    std::vector<std::string> args = {"-t", "2.2", "--remove-input", "-d", dir_.file("out"), "-a", "othernet#1:1/1"};
    if (logAndArchive) {
      args[2] = "--archive=" + dir_.file("arch");
      args.push_back("--log=" + log);
    }
    if (!sync) args.push_back("--no-sync");
    for (size_t i = 0; i < batchInputs_.size(); ++i) {
      writeFile(batchInput(i), bytesOf(i));
      args.push_back(batchInput(i));
    }
    const long descriptors = openDescriptors();
    const Outcome caught = run(callPakdown, args);
    Outcome r = caught;
    r.descriptorsKept = openDescriptors() == descriptors;

    long claimed = 0;
    for (size_t i = 0; i < batchInputs_.size(); ++i) {
      const std::string in = batchInput(i), bad = in + ".bad";
      const bool there = access(in.c_str(), F_OK) == 0, aside = access(bad.c_str(), F_OK) == 0;
      Left left = Left::Other;
      if (there && !aside && readFile(in) == bytesOf(i)) left = Left::Kept;
      const std::string archived = dir_.file("arch/" + std::to_string(i) + ".3bt");
      if (!there && !aside && (!logAndArchive || readFile(archived) == bytesOf(i))) left = Left::Removed;
      if (!there && aside && readFile(bad) == bytesOf(i)) left = Left::SetAside;
      r.inputs.push_back(left);
      // "in/N.3bt -=> DIR/XXXXXXXX.pkt  N msgs"
      std::string output;
      const std::string line = "\n" + in + " -=> ";
      const size_t at = ("\n" + r.out).find(line);
      if (at != std::string::npos) {
        const size_t from = at + line.size() - 1, to = r.out.find("  ", from);
        if (to != std::string::npos && access(r.out.substr(from, to - from).c_str(), F_OK) == 0) {
          output = readFile(r.out.substr(from, to - from));
          ++claimed;
        }
      }
      r.outputs.push_back(output);
    }
    r.unclaimed = static_cast<long>(names("out").size()) - claimed;
    r.strays = static_cast<long>(names("in").size());
    for (Left left : r.inputs) r.strays -= left == Left::Kept || left == Left::SetAside;
    if (logAndArchive) {
      r.strays += static_cast<long>(names("arch").size());
      for (Left left : r.inputs) r.strays -= left == Left::Removed;
      r.log = readFile(log);
      r.logName = log;
    }
    return r;
  }

 private:
  // A run in this process with both of its outputs caught, in memory
  // (StdoutCapture): files made and read for each of many thousand runs
  // would cost more than the runs.
  Outcome run(ProgramCall call, const std::vector<std::string>& args) {
    Outcome r;
    StdoutCapture out;
    StderrCapture err;
    r.status = call(args);
    r.err = err.text();
    r.out = out.text();
    return r;
  }
  std::string batchInput(size_t i) const { return dir_.file("in/" + std::to_string(i) + ".3bt"); }
  const std::string& bytesOf(size_t i) const { return batchInputs_[i].empty() ? packet_ : batchInputs_[i]; }
  std::vector<std::string> names(const char* folder) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file(folder), ec))
      found.push_back(entry.path().filename());
    return found;
  }

  TempDir dir_;
  std::string packet_;
  std::vector<std::string> batchInputs_;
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

/// The lines of a text, each with its line end; a last one without it too.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

/// Whether the first `same` lines of a run's output are those of the run
/// over the whole packet.
inline ::testing::AssertionResult sameLeadingLines(const std::vector<std::string>& lines, const std::string& full,
                                                   size_t same) {
  const std::vector<std::string> whole = linesOf(full);
  for (size_t i = 0; i < same; ++i) {
    if (i >= lines.size() || i >= whole.size() || lines[i] != whole[i])
      return ::testing::AssertionFailure() << "line " << i + 1 << " differs from the whole packet's";
  }
  return ::testing::AssertionSuccess();
}

/// A run that failed told so in one line on standard error, beginning with
/// the program's name; one that did not wrote nothing there.
inline ::testing::AssertionResult toldOnStandardError(const Outcome& r, const char* program) {
  if (r.status == 0) {
    if (r.err.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status 0 with a standard error of " << r.err;
  }
  const std::string start = std::string(program) + ": ";
  if (r.err.compare(0, start.size(), start) != 0 || r.err.find('\n') != r.err.size() - 1)
    return ::testing::AssertionFailure() << "not one line of " << program << ": " << r.err;
  return ::testing::AssertionSuccess();
}

/// A --json run printed nothing but JSON Lines: a "packet" object (when
/// the header was read), "message" objects numbered from 1, and last an
/// "end" object that counts them, with the run's status and, for a
/// failure, its code and (unless -1) `error` as its errno. The first
/// `same` lines are those of the whole packet's run. `messages` gets the
/// number of message objects.
inline ::testing::AssertionResult jsonRunConsistent(const Outcome& r, const std::string& full, size_t same,
                                                    long* messages = nullptr, int error = -1) {
  using nlohmann::json;
  const std::vector<std::string> lines = linesOf(r.out);
  if (lines.empty()) return ::testing::AssertionFailure() << "no end object";
  long count = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].back() != '\n') return ::testing::AssertionFailure() << "line " << i + 1 << " does not end";
    const json object = json::parse(lines[i], nullptr, false);
    if (object.is_discarded() || !object.is_object())
      return ::testing::AssertionFailure() << "line " << i + 1 << " is no JSON object: " << lines[i];
    const std::string kind = object.value("kind", "");
    const bool last = i + 1 == lines.size();
    if (kind == "packet" && i == 0 && !last) continue;
    if (kind == "message" && !last && object.value("index", -1L) == count + 1) {
      ++count;
      continue;
    }
    if (kind != "end" || !last)
      return ::testing::AssertionFailure() << "line " << i + 1 << " out of place: " << lines[i];
    if (object["messages"] != count || object["status"] != r.status)
      return ::testing::AssertionFailure()
             << "end object " << lines[i] << " for status " << r.status << " and " << count << " messages";
    const json& failure = object["error"];
    if (r.status == 0
            ? !failure.is_null()
            : !failure.is_object() || failure["code"] != r.status || (error >= 0 && failure["errno"] != error))
      return ::testing::AssertionFailure() << "error of the end object: " << lines[i];
  }
  if (messages) *messages = count;
  return sameLeadingLines(lines, full, same);
}

/// A --check run printed warnings and notes and, when it failed, last its error
/// line with the failure's text; the first `same` lines are those of the
/// whole packet's run.
inline ::testing::AssertionResult checkRunConsistent(const Outcome& r, const std::string& full, size_t same) {
  const std::vector<std::string> lines = linesOf(r.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    const std::string& line = lines[i];
    if (line.back() != '\n') return ::testing::AssertionFailure() << "line " << i + 1 << " does not end";
    if ((line.compare(0, 9, "warning: ") == 0 || line.compare(0, 6, "note: ") == 0) && !(last && r.status != 0))
      continue;
    if (!last || r.status == 0 || line.compare(0, 7, "error: ") != 0 ||
        line.find(resultText(static_cast<ResultCode>(r.status))) == std::string::npos)
      return ::testing::AssertionFailure()
             << "line " << i + 1 << " out of place for status " << r.status << ": " << line;
  }
  if (r.status != 0 && lines.empty()) return ::testing::AssertionFailure() << "no error line";
  return sameLeadingLines(lines, full, same);
}

/// A --list run printed its header line first, then one line per
/// message; the first `same` lines are those of the whole packet's run.
/// `messages` gets the number of message lines.
inline ::testing::AssertionResult listRunConsistent(const Outcome& r, const std::string& full, size_t same,
                                                    long* messages = nullptr) {
  const std::vector<std::string> lines = linesOf(r.out);
  if (lines.empty() || lines[0] != "index\toffset\tdate\tfrom\tto\tarea\tsubject\tsize\n")
    return ::testing::AssertionFailure() << "no header line";
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].back() != '\n' || lines[i].compare(0, std::to_string(i).size() + 1, std::to_string(i) + "\t") != 0)
      return ::testing::AssertionFailure() << "line " << i + 1 << " is no line of message " << i << ": " << lines[i];
  }
  if (messages) *messages = static_cast<long>(lines.size()) - 1;
  return sameLeadingLines(lines, full, same);
}

/// A batch run left each input as `left` says, with the new packet of
/// `outputs` ("" for none), nothing else in either folder and no file
/// open; it ended with `status` and told each failure on standard error
/// (an input that was `skipped` is none).
inline ::testing::AssertionResult batchLeft(const Outcome& r, const std::vector<Left>& left,
                                            const std::vector<std::string>& outputs, int status, long skipped = 0) {
  static const char* const kLeft[] = {"kept", "removed", "set aside", "changed"};
  if (r.status != status) return ::testing::AssertionFailure() << "status " << r.status << ", not " << status;
  long failed = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    if (r.inputs[i] != left[i])
      return ::testing::AssertionFailure() << "input " << i << " " << kLeft[static_cast<int>(r.inputs[i])] << ", not "
                                           << kLeft[static_cast<int>(left[i])];
    if (r.outputs[i] != outputs[i])
      return ::testing::AssertionFailure() << "input " << i << ": its new packet is not the single run's output";
    failed += outputs[i].empty();
  }
  if (r.unclaimed != 0 || r.strays != 0)
    return ::testing::AssertionFailure() << r.unclaimed << " other files in the folder, " << r.strays
                                         << " among the inputs";
  if (!r.descriptorsKept) return ::testing::AssertionFailure() << "files left open";
  failed -= skipped;
  long told = 0;
  for (size_t at = 0; (at = r.err.find("pakdown: ", at)) != std::string::npos; at += 9) ++told;
  if (told != failed || std::count(r.err.begin(), r.err.end(), '\n') != failed)
    return ::testing::AssertionFailure() << failed << " failed, standard error: " << r.err;
  return ::testing::AssertionSuccess();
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
