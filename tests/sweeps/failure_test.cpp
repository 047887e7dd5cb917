// Every allocation, every output operation and every input operation of a
// run, failed one at a time: each failing run ends with the code of its
// failure (never 0), releases every block it took, and has dumped or
// converted exactly the messages before the failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>

#include "platform/file_faults.h"
#include "reader/alloc_faults.h"
#include "tests/support/packets.h"
#include "tests/sweeps/sweep_support.h"

namespace {

using namespace sweep;
using namespace packets;

// The dump, the viewer's modes for scripts, the converter's single form
// and its batch form, the latter also with --log and --archive.
enum class Program { Viewer, Converter, Json, Check, List, Batch, BatchLogged };

bool isBatch(Program p) { return p == Program::Batch || p == Program::BatchLogged; }

struct Subject {
  const char* name;
  std::string bytes;
  Layout layout;
  std::string fullBody;            // the viewer's dump of the whole packet
  std::vector<std::string> after;  // the converter's output after n messages
  std::string fullJson, fullCheck, fullList;
  std::vector<std::string> batchOutputs;  // the single form's output of each input of a batch
};

Subject subject(const char* name, const std::string& bytes) {
  Subject s{name, bytes, {}, {}, {}, {}, {}, {}, {}};
  EXPECT_TRUE(scan(bytes, &s.layout)) << name;
  Workspace work(bytes);
  s.fullBody = viewerBody(work.viewer().out);
  s.fullJson = work.viewer(Shown::Json).out;
  s.fullCheck = work.viewer(Shown::Check).out;
  s.fullList = work.viewer(Shown::List).out;
  s.after = outputsAfterEachMessage(bytes, s.layout);
  EXPECT_FALSE(s.after.empty()) << name;
  for (uint32_t id : {1u, 2u}) {
    Workspace single(neighbourPacket(id));
    s.batchOutputs.push_back(single.converter().output);
    if (id == 1) s.batchOutputs.push_back(s.after.empty() ? "" : s.after.back());
  }
  return s;
}

Outcome runOne(Program p, Workspace& work) {
  switch (p) {
    case Program::Viewer:
      return work.viewer();
    case Program::Converter:
      return work.converter();
    case Program::Json:
      return work.viewer(Shown::Json);
    case Program::Check:
      return work.viewer(Shown::Check);
    case Program::List:
      return work.viewer(Shown::List);
    case Program::Batch:
    case Program::BatchLogged:
      break;
  }
  // Waiting for the disk would be most of the sweeps' time; the bytes and
  // the fate of each input are the same without it.
  return work.batch(false, p == Program::BatchLogged);
}

// Every program reading its input as a file, and the dump, the JSON (which
// lists every chunk as the dump does) and the single form also reading it
// as a stream (in order, as from a pipe); --check, --list and the batch
// read as the single form does.
struct Run {
  Program program;
  bool stream;
};
const Run kRuns[] = {{Program::Viewer, false},      {Program::Converter, false}, {Program::Json, false},
                     {Program::Check, false},       {Program::List, false},      {Program::Batch, false},
                     {Program::BatchLogged, false}, {Program::Viewer, true},     {Program::Converter, true},
                     {Program::Json, true}};

std::string runName(Program p, bool stream) {
  static const char* const kNames[] = {"pakpeek",
                                       "pakdown",
                                       "pakpeek --json",
                                       "pakpeek --check",
                                       "pakpeek --list",
                                       "pakdown -d",
                                       "pakdown -d --log --archive"};
  return std::string(kNames[static_cast<int>(p)]) + (stream ? " from a stream" : "");
}

const char* programName(Program p) { return p == Program::Converter || isBatch(p) ? "pakdown" : "pakpeek"; }

// Inputs are read as streams while it lives.
class StreamInput {
 public:
  explicit StreamInput(bool on) { fileReadAsStream(on); }
  ~StreamInput() { fileReadAsStream(false); }
  StreamInput(const StreamInput&) = delete;
  StreamInput& operator=(const StreamInput&) = delete;
};

// A batch run with one fault: every input converted, but for at most the
// one that the fault struck, which is left as `failed` says (kept as it was
// for a failure of the system, set aside for one of the packet's own) with
// no output; the run ends with its failure, 0 when there is none. With
// `mayVanish`, the struck input may also have been skipped as gone, which
// is no failure.
::testing::AssertionResult batchConsistent(const Subject& s, const Outcome& r, Left failed, bool mayVanish = false) {
  std::vector<Left> left(r.inputs.size(), Left::Removed);
  std::vector<std::string> outputs = s.batchOutputs;
  long struck = 0, skipped = 0;
  for (size_t i = 0; i < r.inputs.size(); ++i) {
    if (r.inputs[i] == Left::Removed) continue;
    ++struck;
    outputs[i].clear();
    left[i] = failed;
    if (mayVanish && r.status == 0 && r.inputs[i] == Left::Kept) {
      left[i] = Left::Kept;
      skipped = 1;
    }
  }
  if (struck > 1) return ::testing::AssertionFailure() << struck << " inputs not converted";
  if ((struck - skipped == 1) != (r.status != 0))
    return ::testing::AssertionFailure() << "status " << r.status << " with " << struck << " not converted";
  if (skipped && r.out.find(", skipped\n") == std::string::npos)
    return ::testing::AssertionFailure() << "an input skipped in silence: " << r.out;
  return batchLeft(r, left, outputs, r.status, skipped);
}

// A batch run with --log wrote one line for each input to its log, in the
// order of the inputs: the time, the input, what became of it (converted,
// failed, set aside, skipped) and the detail, apart by tabs.
::testing::AssertionResult loggedEachInput(const Outcome& r) {
  const std::vector<std::string> lines = linesOf(r.log);
  if (lines.size() != r.inputs.size())
    return ::testing::AssertionFailure() << lines.size() << " log lines for " << r.inputs.size() << " inputs:\n"
                                         << r.log;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t at = lines[i].find('\t');
    const std::regex outcome("[^\t]+/" + std::to_string(i) + "\\.3bt\t(converted|failed|set aside|skipped)\t[^\t]+\n");
    if (at == std::string::npos || !std::regex_match(lines[i].substr(at + 1), outcome))
      return ::testing::AssertionFailure() << "log line " << i + 1 << " is not input " << i << "'s: " << lines[i];
  }
  return ::testing::AssertionSuccess();
}

// A run of --check or --list whose output could not be set up read no
// packet and printed nothing: it says so in its line on standard error,
// which names no file. (--json still prints an end object.) So does a
// batch that could not set up its table of the files it takes, which
// touched no input.
bool outputNeverSetUp(Program p, const Outcome& r) {
  if (isBatch(p)) {
    for (size_t i = 0; i < r.inputs.size(); ++i)
      if (r.inputs[i] != Left::Kept || !r.outputs[i].empty()) return false;
  } else if (p != Program::Check && p != Program::List) {
    return false;
  }
  return r.status == RC_NO_MEMORY && r.out.empty() &&
         r.err == std::string(programName(p)) + ": " + std::strerror(ENOMEM) + "\n";
}

// A run that ended early left what a run over the messages before the
// failure leaves: the same dump, or the same output file (none when the
// header step never ran); the lines of the modes for scripts up to the
// failure are those of the whole packet; a batch is left as
// batchConsistent says.
::testing::AssertionResult leftConsistent(Program p, const Subject& s, const Outcome& r, Left failed = Left::Kept,
                                          bool mayVanish = false) {
  const size_t lines = linesOf(r.out).size();
  if (outputNeverSetUp(p, r)) return ::testing::AssertionSuccess();
  switch (p) {
    case Program::Json:
      return jsonRunConsistent(r, s.fullJson, lines > 0 ? lines - 1 : 0);
    case Program::Check:
      return checkRunConsistent(r, s.fullCheck, lines > 0 && r.status != 0 ? lines - 1 : lines);
    case Program::List:
      return listRunConsistent(r, s.fullList, lines);
    case Program::Batch:
      return batchConsistent(s, r, failed, mayVanish);
    case Program::BatchLogged: {
      ::testing::AssertionResult left = batchConsistent(s, r, failed, mayVanish);
      return left ? loggedEachInput(r) : left;
    }
    case Program::Viewer:
    case Program::Converter:
      break;
  }
  long count = countLine(r.out);
  if (count < 0 || count + 1 > static_cast<long>(s.after.size()))
    return ::testing::AssertionFailure() << "count " << count;
  if (p == Program::Viewer) return stoppedCleanly(viewerBody(r.out), s.fullBody, count);
  if (r.outputExists && r.output != s.after[static_cast<size_t>(count)])
    return ::testing::AssertionFailure() << "output differs from the output after " << count << " messages";
  return ::testing::AssertionSuccess();
}

std::string errorLine(ResultCode code, int error) {
  return "\nERROR: " + std::string(resultText(code)) + " (errno = " + std::to_string(error) + ")\n";
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A run that failed with `code` and `error` says so where its form says:
// the dump and the single form in their error line, --json in its end
// object, --check in its last line, the batch in the line of the input;
// each also in its one line on standard error.
::testing::AssertionResult toldFailure(Program p, const Outcome& r, ResultCode code, int error) {
  const std::string reason = std::string(resultText(code)) + " (errno = " + std::to_string(error) + ")";
  if (outputNeverSetUp(p, r)) return ::testing::AssertionSuccess();
  bool told = true;
  switch (p) {
    case Program::Viewer:
    case Program::Converter:
      told = endsWith(r.out, errorLine(code, error));
      break;
    case Program::Json: {
      ::testing::AssertionResult json = jsonRunConsistent(r, "", 0, nullptr, error);
      if (!json) return json;
      break;
    }
    case Program::Check:
      told = endsWith(r.out, reason + "\n");
      break;
    case Program::List:
      break;
    case Program::Batch:
    case Program::BatchLogged:
      told = r.out.find(": " + reason + ", no output, input kept\n") != std::string::npos;
      return told ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no line for it: " << r.out;
  }
  if (!told) return ::testing::AssertionFailure() << "not told: " << r.out;
  return toldOnStandardError(r, programName(p));
}

// The output of --json, --check or --list with every offset made unknown.
std::string withoutOffsets(Program p, const std::string& out) {
  if (p == Program::Check) return std::regex_replace(out, std::regex(" \\(offset [0-9]+\\)"), "");
  if (p == Program::Json) return std::regex_replace(out, std::regex("\"offset\":[0-9]+"), "\"offset\":null");
  return std::regex_replace(out, std::regex("^([0-9]+\t)[0-9]+\t", std::regex::multiline), "$1\t");
}

TEST(MemorySweep, EveryAllocationOfBothProgramsFailsCleanly) {
  // The large packet makes the readers' chunk stores grow and move data out
  // of the read-ahead block; the other holds every kind of chunk.
  // Each run also reads its input as a stream, as from a pipe.
  for (const Subject& s :
       {subject("every kind", everyKindPacket()), subject("larger than a read-ahead block", largePacket())}) {
    SCOPED_TRACE(s.name);
    for (const auto& [p, stream] : kRuns) {
      SCOPED_TRACE(runName(p, stream));
      const StreamInput input(stream);
      Workspace work(s.bytes);
      const long baseline = allocLiveBlocks();
      allocResetCount();
      ASSERT_EQ(runOne(p, work).status, 0);
      const long sites = allocCount();
      ASSERT_GT(sites, 3);  // the seam is reached: records, stores, blocks

      long n = 1;
      for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        allocResetCount();
        allocFailNth(n);
        Outcome r = runOne(p, work);
        allocResetCount();
        ASSERT_EQ(allocLiveBlocks(), baseline);
        if (r.status == 0) break;
        ASSERT_EQ(r.status, RC_NO_MEMORY);
        ASSERT_TRUE(toldFailure(p, r, RC_NO_MEMORY, ENOMEM));
        ASSERT_TRUE(leftConsistent(p, s, r));
      }
      EXPECT_EQ(n - 1, sites) << "every allocation of the run is a failure point";
      EXPECT_TRUE(leftConsistent(p, s, runOne(p, work)));
      std::printf("[ sweep    ] %s, %s: %ld allocation sites\n", s.name, runName(p, stream).c_str(), sites);
    }
  }
}

TEST(OutputFailureSweep, EveryWriteSeekAndCloseOfTheOutput) {
  struct OutputOp {
    FileOp op;
    const char* name;
    int error;  // the errno the seam sets
  };
  const OutputOp ops[] = {{FILE_OP_WRITE, "write", ENOSPC},
                          {FILE_OP_SEEK, "seek", EIO},
                          {FILE_OP_CLOSE, "close", EIO},
                          {FILE_OP_SYNC, "sync", EIO},
                          {FILE_OP_SYNC_DIR, "directory sync", EIO}};
  const Subject subjects[] = {subject("echomail", echomailPacket()), subject("netmail", netmailPacket()),
                              subject("larger than a read-ahead block", largePacket())};
  for (const Subject& s : subjects) {
    SCOPED_TRACE(s.name);
    Workspace work(s.bytes);
    for (const OutputOp& o : ops) {
      SCOPED_TRACE(o.name);
      fileResetFaults();
      ASSERT_EQ(work.converter().status, 0);
      const long points = fileOpCount(o.op, FILE_TARGET_WRITER);
      ASSERT_GT(points, 0);
      for (long n = 1; n <= points + 1; ++n) {
        SCOPED_TRACE(n);
        fileResetFaults();
        fileFailNth(o.op, n, FILE_TARGET_WRITER);
        Outcome r = work.converter();
        fileResetFaults();
        if (n > points) {
          ASSERT_EQ(r.status, 0);
          break;
        }
        ASSERT_EQ(r.status, RC_WRITE_ERROR);
        ASSERT_TRUE(endsWith(r.out, errorLine(RC_WRITE_ERROR, o.error))) << r.out;
        // A complete packet of the messages counted, or no output at all
        // when the header could not be written.
        ASSERT_TRUE(leftConsistent(Program::Converter, s, r));
        ASSERT_TRUE(r.outputExists || countLine(r.out) == 0);
      }
      std::printf("[ sweep    ] pakdown, %s: %ld output %s points\n", s.name, points, o.name);
    }
  }
}

// The batch's own operations beside the reading of its inputs, each failed
// at every call: the new packets' opens, writes, syncs and names, the
// folder's sync, the log's open and writes, the archive's rename. The run
// tells every failure in its status and on standard error, and loses no
// input: an input is archived, as it was, only with its new packet whole
// under its name; one that stays may have its new packet (when only its
// archiving failed) or none. No file but a whole new packet is left under
// a name in the folder, and the log holds a line for every input unless a
// line on standard error says that it could not be written.
TEST(OutputFailureSweep, EveryCallOfTheBatchWithLogAndArchive) {
  // The opens of what the batch writes (those of its inputs are the input
  // sweep's); every call of the others, the names of its inputs (archived,
  // removed) among them. (Its files are closed by no call of the seam.)
  struct Op {
    FileOp op;
    FileTarget target;
    const char* name;
  };
  const Op ops[] = {{FILE_OP_OPEN, FILE_TARGET_WRITER, "open"},
                    {FILE_OP_WRITE, FILE_TARGET_ANY, "write"},
                    {FILE_OP_SYNC, FILE_TARGET_ANY, "sync"},
                    {FILE_OP_SYNC_DIR, FILE_TARGET_ANY, "folder sync"},
                    {FILE_OP_NAME, FILE_TARGET_ANY, "name"}};
  const Subject s = subject("echomail", echomailPacket());
  Workspace work(s.bytes);
  for (const Op& o : ops) {
    SCOPED_TRACE(o.name);
    fileResetFaults();
    const Outcome clean = work.batch(true, true);
    const long points = fileOpCount(o.op, o.target);
    ASSERT_TRUE(batchLeft(clean, {Left::Removed, Left::Removed, Left::Removed}, s.batchOutputs, 0));
    ASSERT_TRUE(loggedEachInput(clean));
    ASSERT_GT(points, 0);
    const long baseline = allocLiveBlocks();
    for (long n = 1; n <= points; ++n) {
      SCOPED_TRACE(n);
      fileResetFaults();
      fileFailNth(o.op, n, o.target);
      const Outcome r = work.batch(true, true);
      fileResetFaults();
      ASSERT_EQ(allocLiveBlocks(), baseline);
      ASSERT_NE(r.status, 0) << "a failed " << o.name << " passed in silence:\n" << r.out;
      for (size_t i = 0; i < r.inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        if (r.inputs[i] == Left::Removed) {
          ASSERT_EQ(r.outputs[i], s.batchOutputs[i]) << "archived without its whole new packet";
        } else {
          ASSERT_EQ(r.inputs[i], Left::Kept) << "lost, changed or set aside";
          ASSERT_TRUE(r.outputs[i].empty() || r.outputs[i] == s.batchOutputs[i]);
        }
      }
      // A new packet that could not be synced (or the folder's name of it)
      // is none: its input stays, and has no new packet.
      if (o.op == FILE_OP_SYNC || o.op == FILE_OP_SYNC_DIR) {
        ASSERT_NE(std::count(r.outputs.begin(), r.outputs.end(), ""), 0) << "every input has its new packet";
        for (size_t i = 0; i < r.inputs.size(); ++i)
          ASSERT_TRUE(r.inputs[i] == Left::Removed || r.outputs[i].empty()) << "input " << i;
      }
      ASSERT_EQ(r.unclaimed, 0) << "a file under a name in the folder that no line gives";
      ASSERT_EQ(r.strays, 0) << "a file among the inputs or in the archive that is none of them";
      ASSERT_TRUE(r.descriptorsKept);
      const std::vector<std::string> lines = linesOf(r.err);
      ASSERT_FALSE(lines.empty());
      ASSERT_LE(lines.size(), r.inputs.size() + 1) << r.err;
      for (const std::string& line : lines) ASSERT_EQ(line.compare(0, 9, "pakdown: "), 0) << line;
      if (!loggedEachInput(r)) {
        ASSERT_NE(r.err.find("pakdown: " + r.logName + ": "), std::string::npos) << "a log not written, untold";
      }
    }
    std::printf("[ sweep    ] pakdown -d --log --archive: %ld %s points\n", points, o.name);
  }
}

TEST(InputFailureSweep, EveryOperationOnTheInputOfBothPrograms) {
  // A short read of the look at a packet's start is read again; one of the
  // version byte finds no byte: no type 3 packet. Any failed read, any other
  // short read and any failed end-of-file test is a read error. A failed
  // step back to a chunk that ends a record is a seek error. A failed
  // position query matters only where the position is needed to step back.
  struct InputOp {
    FileOp op;
    const char* name;
    std::function<bool(long n, int status)> allowed;
  };
  const InputOp ops[] = {
      {FILE_OP_OPEN, "open", [](long, int st) { return st == RC_OPEN_ERROR; }},
      {FILE_OP_READ, "read", [](long, int st) { return st == RC_READ_ERROR; }},
      // The first read is the look at the packet's start, which reads again
      // what a short read left; the second the version byte.
      {FILE_OP_SHORT_READ, "short read",
       [](long n, int st) {
         return st == (n == 1 ? RC_OK : n == 2 ? RC_NOT_TYPE3 : RC_READ_ERROR);
       }},
      {FILE_OP_EOF, "end-of-file test", [](long, int st) { return st == RC_READ_ERROR; }},
      {FILE_OP_SEEK, "seek", [](long, int st) { return st == RC_SEEK_ERROR; }},
      {FILE_OP_TELL, "tell", [](long, int st) { return st == RC_OK || st == RC_SEEK_ERROR; }},
  };
  const Subject subjects[] = {subject("every kind", everyKindPacket()),
                              subject("sample packet", readFile(PAK_SAMPLE_PACKET)),
                              subject("larger than a read-ahead block", largePacket())};
  for (const Subject& s : subjects) {
    SCOPED_TRACE(s.name);
    for (const auto& [p, stream] : kRuns) {
      SCOPED_TRACE(runName(p, stream));
      const StreamInput input(stream);
      Workspace work(s.bytes);
      fileResetFaults();
      const Outcome clean = runOne(p, work);
      ASSERT_EQ(clean.status, 0);
      long counts[FILE_OP_KINDS];
      for (const InputOp& o : ops) counts[o.op] = fileOpCount(o.op, FILE_TARGET_READER);
      ASSERT_GT(counts[FILE_OP_SEEK], 1);

      for (const InputOp& o : ops) {
        SCOPED_TRACE(o.name);
        long seekErrors = 0;
        for (long n = 1; n <= counts[o.op]; ++n) {
          SCOPED_TRACE(n);
          fileResetFaults();
          fileFailNth(o.op, n, FILE_TARGET_READER);
          Outcome r = runOne(p, work);
          fileResetFaults();
          if (isBatch(p)) {
            // A short read looks like a packet cut short (refused, set
            // aside); a failed open of an input to lock it, like an input
            // that is gone (skipped, no failure); every other failure is the
            // system's (the input is kept).
            // A short look at an input's start is read again: the input is
            // converted.
            const bool shortLook = o.op == FILE_OP_SHORT_READ && r.status == RC_OK;
            ASSERT_TRUE(o.allowed(n, r.status) || (o.op == FILE_OP_SHORT_READ && r.status == RC_NOT_TYPE3) ||
                        (o.op == FILE_OP_OPEN && r.status == RC_OK) || shortLook)
                << "status " << r.status;
            ASSERT_TRUE(leftConsistent(p, s, r, o.op == FILE_OP_SHORT_READ ? Left::SetAside : Left::Kept,
                                       o.op == FILE_OP_OPEN || shortLook));
          } else {
            ASSERT_TRUE(o.allowed(n, r.status)) << "status " << r.status;
            if (r.status == RC_OK && o.op == FILE_OP_TELL &&
                (p == Program::Json || p == Program::Check || p == Program::List)) {
              // A failed position query leaves an offset unknown: null in
              // the JSON, not given in a warning, an empty column in the
              // list; the rest is the same.
              ASSERT_EQ(withoutOffsets(p, r.out), withoutOffsets(p, clean.out));
            } else if (r.status == RC_OK) {
              ASSERT_EQ(r.out, clean.out);
              ASSERT_EQ(r.output, clean.output);
            } else {
              ASSERT_TRUE(leftConsistent(p, s, r));
            }
            ASSERT_TRUE(toldOnStandardError(r, programName(p)));
          }
          // The modes for scripts read the input as the dump does (--json)
          // or as the converter does (--check, --list): the same call fails
          // in the same place, and the run ends as that one does.
          if (p == Program::Json || p == Program::Check || p == Program::List) {
            fileResetFaults();
            fileFailNth(o.op, n, FILE_TARGET_READER);
            const Outcome same = runOne(p == Program::Json ? Program::Viewer : Program::Converter, work);
            fileResetFaults();
            ASSERT_EQ(r.status, same.status);
          }
          seekErrors += r.status == RC_SEEK_ERROR;
        }
        // Every step back needs the position noted before its chunk.
        if (o.op == FILE_OP_TELL) {
          EXPECT_EQ(seekErrors, counts[FILE_OP_SEEK]);
        }
        if (p == Program::Viewer)
          std::printf("[ sweep    ] %s, %s: %ld input %s points\n", s.name, runName(p, stream).c_str(), counts[o.op],
                      o.name);
      }
    }
  }
}

}  // namespace
