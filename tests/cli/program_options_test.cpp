// scanProgramOptions: the options every program has, the texts it prints,
// the program's own options handed over, and where the run goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "tests/support/stdout_capture.h"

namespace {

enum : int16_t { COLOUR, QUIET };

// The options a test program took, written as one text: "colour=red quiet ".
bool takeOption(void* context, int16_t id, const char* value) {
  std::string* taken = static_cast<std::string*>(context);
  if (id == COLOUR) {
    if (std::string(value) == "none") return false;
    *taken += "colour=" + std::string(value) + " ";
  } else {
    *taken += "quiet ";
  }
  return true;
}

const ProgramOptions kProgram = {
    "prog", "usage\n", "help\n", {{COLOUR, 'c', "colour", true}, {QUIET, 'q', nullptr, false}}, takeOption};

struct Scan {
  ProgramStart start;
  std::string out;    ///< what it printed
  std::string taken;  ///< what takeOption was handed
};

Scan scan(const ProgramOptions& program, std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Scan s;
  StdoutCapture capture;
  s.start = scanProgramOptions(static_cast<int>(args.size()), argv.data(), &program, &s.taken);
  s.out = capture.text();
  return s;
}

const std::string kVersion =
    "prog " PAK_VERSION "\nCopyright (c) 2026 The pakdown authors; released under the MIT licence.\n";

TEST(ProgramOptions, OwnOptionsAreHandedOverAndTheRunGoesOn) {
  const Scan s = scan(kProgram, {"-qc", "red", "--colour=blue", "in", "-h"});
  EXPECT_TRUE(s.start.run);
  EXPECT_EQ(s.start.positional, 4);
  EXPECT_EQ(s.taken, "quiet colour=red colour=blue ");
  EXPECT_EQ(s.out, "");

  const Scan none = scan(kProgram, {});
  EXPECT_TRUE(none.start.run);
  EXPECT_EQ(none.start.positional, 1);
  EXPECT_EQ(none.out, "");
}

TEST(ProgramOptions, HelpAndVersionEndTheRunWithZero) {
  for (const char* help : {"-h", "--help"}) {
    const Scan s = scan(kProgram, {"-q", help, "--colour=none", "-V"});
    EXPECT_FALSE(s.start.run) << help;
    EXPECT_EQ(s.start.status, 0) << help;
    EXPECT_EQ(s.out, "usage\nhelp\n") << help;
    EXPECT_EQ(s.taken, "quiet ") << help;
  }
  for (const char* version : {"-V", "--version"}) {
    const Scan s = scan(kProgram, {version, "-h"});
    EXPECT_FALSE(s.start.run) << version;
    EXPECT_EQ(s.start.status, 0) << version;
    EXPECT_EQ(s.out, kVersion) << version;
  }
  // Without a help text, --help prints the usage text alone.
  ProgramOptions plain = kProgram;
  plain.help = nullptr;
  const Scan s = scan(plain, {"--help"});
  EXPECT_FALSE(s.start.run);
  EXPECT_EQ(s.start.status, 0);
  EXPECT_EQ(s.out, "usage\n");
}

TEST(ProgramOptions, UnknownAndRefusedOptionsPrintTheUsageText) {
  const std::vector<std::string> cases[] = {{"-x"}, {"--quiet"}, {"-c"}, {"--colour=none", "-h"}, {"--help=yes"}};
  for (const std::vector<std::string>& args : cases) {
    const Scan s = scan(kProgram, args);
    EXPECT_FALSE(s.start.run) << args[0];
    EXPECT_EQ(s.start.status, -1) << args[0];
    EXPECT_EQ(s.out, "usage\n") << args[0];
    EXPECT_EQ(s.taken, "") << args[0];
  }
}

}  // namespace
