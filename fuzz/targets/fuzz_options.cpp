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
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz/targets/harness.h"

namespace {

using fuzzharness::fail;

enum : int16_t { OPT_TYPE, OPT_ESCAPE, OPT_QUIET };

bool takeAll(void* context, int16_t id, const char* value) {
  if ((id == OPT_QUIET) != (value == nullptr)) fail("option %d handed on with the wrong value", id);
  ++*static_cast<int*>(context);
  return true;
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
  // The programs' scan gets the command line as given, in an argv of its own.
  std::vector<char*> given = argv;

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
  if (outcome.run) {
    if (id != OPTION_END || outcome.positional != scan.index || handed != taken)
      fail("the programs' scan went on where the plain scan did not agree");
    if (!console.empty()) fail("a run that goes on printed something");
  } else if (outcome.status != 0 && outcome.status != -1) {
    fail("status %d", outcome.status);
  } else if (console.empty()) {
    fail("a command line that ends the run printed nothing");
  }
  return 0;
}
