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
  std::string out;                    ///< what it printed
  std::string err;                    ///< what it printed on standard error
  std::string taken;                  ///< what takeOption was handed
  std::vector<std::string> operands;  ///< the arguments from start.positional on
};

Scan scan(const ProgramOptions& program, std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Scan s;
  {
    StderrCapture err;
    StdoutCapture capture;
    s.start = scanProgramOptions(static_cast<int>(args.size()), argv.data(), &program, &s.taken);
    s.out = capture.text();
    s.err = err.text();
  }
  if (s.start.run)
    for (size_t i = static_cast<size_t>(s.start.positional); i + 1 < argv.size(); ++i) s.operands.push_back(argv[i]);
  return s;
}

const std::string kVersion =
    "prog " PAK_VERSION "\nCopyright (c) 2026 The pakdown authors; released under the MIT licence.\n";

TEST(ProgramOptions, OwnOptionsAreHandedOverAndTheRunGoesOn) {
  const Scan s = scan(kProgram, {"in", "-qc", "red", "out", "--colour=blue", "--", "-h"});
  EXPECT_TRUE(s.start.run);
  EXPECT_EQ(s.start.positional, 5);
  EXPECT_EQ(s.operands, (std::vector<std::string>{"in", "out", "-h"}));
  EXPECT_EQ(s.taken, "quiet colour=red colour=blue ");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "");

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

// Each usage error prints one diagnostic line, worded as GNU getopt words
// it, and the usage text; a quiet option taken before it keeps the usage
// text back.
TEST(ProgramOptions, UnknownAndRefusedOptionsPrintTheUsageText) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-x"}, "prog: invalid option -- 'x'; try 'prog --help'\n"},
      {{"in", "--quiet"}, "prog: unrecognized option '--quiet'; try 'prog --help'\n"},
      {{"--bogus=1"}, "prog: unrecognized option '--bogus=1'; try 'prog --help'\n"},
      {{"-c"}, "prog: option requires an argument -- 'c'; try 'prog --help'\n"},
      {{"--colour"}, "prog: option '--colour' requires an argument; try 'prog --help'\n"},
      {{"--colour=none", "-h"}, "prog: invalid argument 'none' for '--colour'\n"},
      {{"-cnone"}, "prog: invalid argument 'none' for '-c'\n"},
      {{"--help=yes"}, "prog: option '--help' doesn't allow an argument; try 'prog --help'\n"},
      // What comes from the command line cannot break the line.
      {{"--a\nb\x1b[2J"}, "prog: unrecognized option '--a[0A]b[1B][2J'; try 'prog --help'\n"},
  };
  for (const Case& k : cases) {
    const Scan s = scan(kProgram, k.args);
    EXPECT_FALSE(s.start.run) << k.args[0];
    EXPECT_EQ(s.start.status, -1) << k.args[0];
    EXPECT_EQ(s.out, "usage\n") << k.args[0];
    EXPECT_EQ(s.err, k.err) << k.args[0];
    EXPECT_EQ(s.taken, "") << k.args[0];
  }

  ProgramOptions quiet = kProgram;
  quiet.quietId = QUIET;
  const Scan s = scan(quiet, {"-q", "-x"});
  EXPECT_EQ(s.start.status, -1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "prog: invalid option -- 'x'; try 'prog --help'\n");
  EXPECT_TRUE(s.start.quiet);
}

// A named value shows what it may be.
TEST(ProgramOptions, RefusedNamedValue) {
  ProgramOptions named = kProgram;
  named.own[0].valueName = "colour";
  named.own[0].valueChoices = "red or blue";
  const Scan s = scan(named, {"in", "--colour", "none"});
  EXPECT_EQ(s.start.status, -1);
  EXPECT_EQ(s.err, "prog: invalid colour 'none' (red or blue)\n");
}

}  // namespace
