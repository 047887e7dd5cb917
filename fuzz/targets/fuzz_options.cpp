// Fuzz target: the option scan of both programs on an arbitrary command
// line (the input split at its line breaks, one argument a line, each in a
// block of exactly its size so that any read past its end shows). The scan
// must return only the ids it was given, a value exactly for the options
// that take one, and leave behind the options only operands that no option
// of the scan claimed, with every argument still in argv; the same scan run
// by scanProgramOptions over the command line as it was given must agree
// with it. (The scan moves the arguments as it goes, so after a fault the
// command line it left is no longer the one given: "2 -t" is left as
// "-t 2", in which -t has a value.)
//
// A command line whose first argument is "pakdown" or "pakpeek" is then
// run as that program's, with the arguments after it, so that every option
// of either program is reached, those that write files too (-d, --archive,
// --log, --redact, an output name). It runs in a folder of its own inside
// the scratch directory, made afresh for each input with a few packets
// (a.3bt and u.3bt convert, the second with UTF-8 text and no CHRS line;
// b.3bt is cut short; c.pkt is a type 2 packet), the folders out and arch,
// and standard input on /dev/null. Only names inside that folder can be
// given: a command line with an argument that holds "..", or a '/' that
// does not follow a digit (which could begin a path from the root), is not
// run. The run must end with a status
// of the programs' table, tell a failure on standard error in a line for
// each file at most, and leave no block held and no file open.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz/targets/harness.h"
#include "tests/support/in_process.h"
#include "tests/support/packets.h"
#include "tests/support/type2_builder.h"

namespace {

using fuzzharness::fail;

enum : int16_t { OPT_TYPE, OPT_ESCAPE, OPT_QUIET };

bool takeAll(void* context, int16_t id, const char* value) {
  if ((id == OPT_QUIET) != (value == nullptr)) fail("option %d handed on with the wrong value", id);
  ++*static_cast<int*>(context);
  return true;
}

// The folder the programs run in, made afresh for each run.
const std::string& runFolder() {
  static const std::string folder = [] {
    std::string name = fuzzharness::path("run");
    std::atexit([] { std::filesystem::remove_all(fuzzharness::path("run")); });
    return name;
  }();
  return folder;
}

void writeFixture(const std::string& name, const std::string& bytes) {
  const std::string file = runFolder() + "/" + name;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    fail("cannot write %s", file.c_str());
}

// A packet of one message whose text is UTF-8 and declares no set.
std::string utf8Packet() {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20");
  p.message().text(CT_FROM, "Jörg@testnet#2:250/11").msgId(1).text(CT_TEXT, "Grüße\r");
  p.end();
  return p.bytes();
}

void makeRunFolder() {
  static const std::string kPackets[] = {packets::echomailPacket(), utf8Packet(),
                                         packets::echomailPacket().substr(0, packets::echomailPacket().size() - 9),
                                         t2::header(t2::Header{}) + t2::message(t2::Message{}) + t2::end()};
  std::error_code ec;
  std::filesystem::remove_all(runFolder(), ec);
  for (const std::string& folder : {runFolder(), runFolder() + "/out", runFolder() + "/arch"})
    if (!std::filesystem::create_directory(folder, ec)) fail("cannot make %s", folder.c_str());
  writeFixture("a.3bt", kPackets[0]);
  writeFixture("u.3bt", kPackets[1]);
  writeFixture("b.3bt", kPackets[2]);
  writeFixture("c.pkt", kPackets[3]);
}

// Whether an argument names nothing outside the run's folder: it holds no
// "..", and each '/' follows a digit, as in an address (2:250/20), so that
// no name or value (after "=", or glued to a letter as in -d/tmp) begins
// with one.
bool staysInside(const char* argument) {
  if (std::strstr(argument, "..") != nullptr) return false;
  for (const char* at = argument; (at = std::strchr(at, '/')) != nullptr; ++at)
    if (at == argument || at[-1] < '0' || at[-1] > '9') return false;
  return true;
}

// Runs the program that the first argument names, with the arguments after
// it, in the run's folder.
void runProgram(int argc, char* const* argv) {
  const bool down = std::strcmp(argv[1], "pakdown") == 0;
  if (!down && std::strcmp(argv[1], "pakpeek") != 0) return;
  for (int i = 2; i < argc; ++i)
    if (!staysInside(argv[i])) return;
  std::vector<std::string> args(argv + 2, argv + argc);
  // Standard input stays on /dev/null from the first run on: a run that
  // reads it ("-") finds it empty, and the count of open files is the same
  // before and after.
  static const std::string home = [] {
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (none < 0 || dup2(none, 0) < 0) fail("cannot put standard input on /dev/null");
    if (none != 0) close(none);
    return std::filesystem::current_path().string();
  }();
  makeRunFolder();
  if (chdir(runFolder().c_str()) != 0) fail("cannot enter the run's folder");
  const int status = fuzzharness::runWatched([&] { return down ? callPakdown(args) : callPakpeek(args); }, nullptr,
                                             static_cast<size_t>(argc));
  if (chdir(home.c_str()) != 0) fail("cannot leave the run's folder");
  fuzzharness::checkNothingLeft();
  // A usage error is -1 here, 255 to the calling process.
  if ((status < 0 || status > 8) && status != -1) fail("%s ended with status %d", argv[1], status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::unique_ptr<char[]>> owned;
  auto addArgument = [&](const uint8_t* from, size_t length) {
    owned.emplace_back(new char[length + 1]);
    std::memcpy(owned.back().get(), from, length);
    owned.back()[length] = '\0';
  };
  addArgument(reinterpret_cast<const uint8_t*>("prog"), 4);
  size_t start = 0;
  for (size_t i = 0; i <= size && owned.size() < 32; ++i) {
    if (i == size || data[i] == '\n') {
      addArgument(data + start, i - start);
      start = i + 1;
    }
  }
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.get());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(owned.size());
  // The programs' scan gets the command line as given, in an argv of its
  // own, as does the program's run.
  std::vector<char*> given = argv;
  const std::vector<char*> commandLine = argv;

  const OptionSpec defs[] = {
      {OPT_TYPE, 't', "type", true},
      {OPT_ESCAPE, 0, "escape", true},
      {OPT_QUIET, 'q', "quiet", false},
  };
  OptionScan scan;
  startOptionScan(&scan, argc, argv.data(), defs, sizeof defs / sizeof defs[0]);
  int16_t id = 0;
  int taken = 0;
  for (int steps = 0;; ++steps) {
    // Each option takes at least one byte of the command line.
    if (static_cast<size_t>(steps) > size + static_cast<size_t>(argc)) fail("the scan does not end");
    const char* value = nullptr;
    id = nextOption(&scan, &value);
    if (id == OPTION_END || id == OPTION_UNKNOWN) break;
    if (id != OPT_TYPE && id != OPT_ESCAPE && id != OPT_QUIET) fail("unknown id %d returned", id);
    if ((id == OPT_QUIET) != (value == nullptr)) fail("option %d with the wrong value", id);
    if (value) (void)std::strlen(value);
    ++taken;
  }
  const char* value = nullptr;
  if (nextOption(&scan, &value) != id) fail("the scan did not stay ended");
  // Arguments are moved, never lost or doubled.
  if (argv.back() != nullptr || !std::is_permutation(argv.begin(), argv.end(), given.begin()))
    fail("the scan lost or doubled an argument");
  if (id == OPTION_END) {
    if (scan.index < 1 || scan.index > argc) fail("first positional argument %d of %d", scan.index, argc);
    // The operands lie behind the options; one that looks like an option
    // comes after "--", which the scan left just in front of them.
    const bool afterDashes = scan.index > 1 && std::strcmp(argv[static_cast<size_t>(scan.index) - 1], "--") == 0;
    for (size_t i = static_cast<size_t>(scan.index); i < static_cast<size_t>(argc); ++i) {
      const char* operand = argv[i];
      if (operand[0] == '-' && operand[1] != '\0' && !afterDashes) fail("\"%s\" left as an operand", operand);
    }
  }

  // The programs' own scan agrees, printing its texts on the console.
  ProgramOptions program = {"prog", "usage\n", "help\n", {}, takeAll};
  for (size_t i = 0; i < sizeof defs / sizeof defs[0]; ++i) program.own[i] = defs[i];
  int handed = 0;
  ProgramStart outcome = {};
  std::string console;
  fuzzharness::runWatched(
      [&] {
        outcome = scanProgramOptions(argc, given.data(), &program, &handed);
        return outcome.status;
      },
      &console);
  fuzzharness::checkNothingLeft();
  if (outcome.run) {
    if (id != OPTION_END || outcome.positional != scan.index || handed != taken)
      fail("the programs' scan went on where the plain scan did not agree");
    if (!console.empty()) fail("a run that goes on printed something");
  } else if (outcome.status != 0 && outcome.status != -1) {
    fail("status %d", outcome.status);
  } else if (console.empty()) {
    fail("a command line that ends the run printed nothing");
  }
  if (argc > 1) runProgram(argc, commandLine.data());
  return 0;
}
