// The option scan: what it returns for each command line, and where the
// positional arguments begin.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A command line with "prog" in front, as main receives it.
struct CommandLine {
  std::vector<std::string> owned;
  std::vector<char*> argv;
  explicit CommandLine(const std::vector<std::string>& args) : owned({"prog"}) {
    owned.insert(owned.end(), args.begin(), args.end());
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(owned.size()); }
};

enum : int16_t { HELP, VERSION, TYPE, ESCAPE };

const OptionSpec kSpecs[] = {
    {HELP, 'h', "help", false},
    {VERSION, 'V', "version", false},
    {TYPE, 't', "type", true},
    {ESCAPE, 0, "escape", true},
};

// The scan of a command line written as one text: "h" for --help, "t=2+"
// for a value, and last "end@N" (the index of the first positional
// argument) or "unknown".
std::string scanOf(const std::vector<std::string>& args) {
  CommandLine line(args);
  static const char* const kNames[] = {"h", "V", "t", "escape"};
  OptionScan scan;
  startOptionScan(&scan, line.argc(), line.argv.data(), kSpecs, sizeof kSpecs / sizeof kSpecs[0]);
  std::string seen;
  const char* value = nullptr;
  for (;;) {
    const int16_t id = nextOption(&scan, &value);
    if (id == OPTION_END) return seen + "end@" + std::to_string(scan.index);
    if (id == OPTION_UNKNOWN) return seen + "unknown";
    seen += kNames[id];
    if (value) seen += "="s + value;
    seen += " ";
  }
}

struct ScanCase {
  std::vector<std::string> args;
  std::string scan;
};

const ScanCase kCases[] = {
    // No options: the positional arguments start right after the program.
    {{}, "end@1"},
    {{"in.3bt", "out.pkt"}, "end@1"},
    {{""}, "end@1"},
    {{"./-x"}, "end@1"},
    // '-' alone is positional; options end at the first positional argument.
    {{"-"}, "end@1"},
    {{"-", "-h"}, "end@1"},
    {{"in.3bt", "-h"}, "end@1"},
    {{"in.3bt", "-x"}, "end@1"},
    // "--" ends the options and is not itself positional.
    {{"--"}, "end@2"},
    {{"--", "-x"}, "end@2"},
    {{"--", "--"}, "end@2"},
    {{"-h", "--", "-V"}, "h end@3"},
    // Flags, short and long, alone and grouped.
    {{"-h"}, "h end@2"},
    {{"--help", "in.3bt"}, "h end@2"},
    {{"-V", "-h"}, "V h end@3"},
    {{"-hV", "in"}, "h V end@2"},
    // Values: in the same argument or the next one, whatever it looks like.
    {{"-t", "2+", "in"}, "t=2+ end@3"},
    {{"-t2+"}, "t=2+ end@2"},
    {{"-ht2.2", "in"}, "h t=2.2 end@2"},
    {{"--type=2+"}, "t=2+ end@2"},
    {{"--type", "2+", "in"}, "t=2+ end@3"},
    {{"--type="}, "t= end@2"},
    {{"--type=a=b"}, "t=a=b end@2"},
    {{"-t", "-x"}, "t=-x end@3"},
    {{"--escape", "--"}, "escape=-- end@3"},
    {{"--escape=never", "-t", "2+"}, "escape=never t=2+ end@4"},
    // Unknown options, missing values, values for flags.
    {{"-x"}, "unknown"},
    {{"-hx", "-V"}, "h unknown"},
    {{"-e", "never"}, "unknown"},
    {{"--bogus"}, "unknown"},
    {{"--hel"}, "unknown"},
    {{"--helpx"}, "unknown"},
    {{"---"}, "unknown"},
    {{"--help=yes"}, "unknown"},
    {{"-t"}, "unknown"},
    {{"-h", "--type"}, "h unknown"},
    {{"--escape"}, "unknown"},
};

TEST(Options, Table) {
  for (const ScanCase& c : kCases) {
    std::string line;
    for (const auto& a : c.args) line += "'" + a + "' ";
    EXPECT_EQ(scanOf(c.args), c.scan) << line;
  }
}

TEST(Options, TheEndAndAFailureAreFinal) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-x", "-h"}, {"in", "-h"}}) {
    CommandLine line(args);
    OptionScan scan;
    startOptionScan(&scan, line.argc(), line.argv.data(), kSpecs, sizeof kSpecs / sizeof kSpecs[0]);
    const char* value = nullptr;
    const int16_t first = nextOption(&scan, &value);
    const int index = scan.index;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(nextOption(&scan, &value), first);
      EXPECT_EQ(value, nullptr);
      EXPECT_EQ(scan.index, index);
    }
  }
}

}  // namespace
