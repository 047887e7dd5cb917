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

enum : int16_t { HELP, VERSION, TYPE, ESCAPE, TIMES };

const OptionSpec kSpecs[] = {
    {HELP, 'h', "help", false},  {VERSION, 'V', "version", false}, {TYPE, 't', "type", true},
    {ESCAPE, 0, "escape", true}, {TIMES, 0, "times", false},
};

// The scan of a command line written as one text: "h" for --help, "t=2+"
// for a value, and last "end@N" (the index of the first operand) followed
// by the operands as the scan left them, or "unknown".
std::string scanOf(const std::vector<std::string>& args) {
  CommandLine line(args);
  static const char* const kNames[] = {"h", "V", "t", "escape", "times"};
  OptionScan scan;
  startOptionScan(&scan, line.argc(), line.argv.data(), kSpecs, sizeof kSpecs / sizeof kSpecs[0]);
  std::string seen;
  const char* value = nullptr;
  for (;;) {
    const int16_t id = nextOption(&scan, &value);
    if (id == OPTION_END) {
      seen += "end@" + std::to_string(scan.index);
      for (int i = scan.index; i < line.argc(); ++i) seen += " "s + line.argv[static_cast<size_t>(i)];
      return seen;
    }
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
    // No options: the operands start right after the program.
    {{}, "end@1"},
    {{"in.3bt", "out.pkt"}, "end@1 in.3bt out.pkt"},
    {{""}, "end@1 "},
    {{"./-x"}, "end@1 ./-x"},
    // '-' alone is an operand.
    {{"-"}, "end@1 -"},
    // Options before, between and after the operands; the operands keep
    // their order behind the options.
    {{"-", "-h"}, "h end@2 -"},
    {{"in.3bt", "-h"}, "h end@2 in.3bt"},
    {{"in.3bt", "-x"}, "unknown"},
    {{"in", "-t", "2+", "out"}, "t=2+ end@3 in out"},
    {{"in", "out", "addr", "-t2+"}, "t=2+ end@2 in out addr"},
    {{"in", "--type", "2+", "out", "--escape=never", "addr"}, "t=2+ escape=never end@4 in out addr"},
    {{"a", "-hV", "b", "-t", "c", "d"}, "h V t=c end@4 a b d"},
    // "--" ends the options and is not itself an operand; after it every
    // argument is one, behind those before it.
    {{"--"}, "end@2"},
    {{"--", "-x"}, "end@2 -x"},
    {{"--", "--"}, "end@2 --"},
    {{"-h", "--", "-V"}, "h end@3 -V"},
    {{"in", "--", "-h", "out"}, "end@2 in -h out"},
    {{"in", "-V", "--", "-t", "2+"}, "V end@3 in -t 2+"},
    // Flags, short and long, alone and grouped.
    {{"-h"}, "h end@2"},
    {{"--help", "in.3bt"}, "h end@2 in.3bt"},
    {{"-V", "-h"}, "V h end@3"},
    {{"-hV", "in"}, "h V end@2 in"},
    // Values: in the same argument or the next one, whatever it looks like.
    {{"-t", "2+", "in"}, "t=2+ end@3 in"},
    {{"-t2+"}, "t=2+ end@2"},
    {{"-ht2.2", "in"}, "h t=2.2 end@2 in"},
    {{"--type=2+"}, "t=2+ end@2"},
    {{"--type", "2+", "in"}, "t=2+ end@3 in"},
    {{"--type="}, "t= end@2"},
    {{"--type=a=b"}, "t=a=b end@2"},
    {{"-t", "-x"}, "t=-x end@3"},
    {{"in", "-t", "in2"}, "t=in2 end@3 in"},
    {{"--escape", "--"}, "escape=-- end@3"},
    {{"--escape=never", "-t", "2+"}, "escape=never t=2+ end@4"},
    // Unknown options, missing values, values for flags, also after the
    // operands.
    {{"-x"}, "unknown"},
    {{"-hx", "-V"}, "h unknown"},
    {{"-e", "never"}, "unknown"},
    {{"--bogus"}, "unknown"},
    {{"in", "out", "--bogus"}, "unknown"},
    // A long option cut to a prefix that only its name begins with, as
    // getopt_long takes it; a prefix of two names is none.
    {{"--hel"}, "h end@2"},
    {{"--h", "--v", "in"}, "h V end@3 in"},
    {{"--ty=2+", "--ti", "--e", "never"}, "t=2+ times escape=never end@5"},
    {{"--typ", "2+"}, "t=2+ end@3"},
    {{"--t"}, "unknown"},
    {{"--t=2+"}, "unknown"},
    {{"--ti=x"}, "unknown"},
    {{"--typex"}, "unknown"},
    {{"--helpx"}, "unknown"},
    {{"---"}, "unknown"},
    {{"--help=yes"}, "unknown"},
    {{"-t"}, "unknown"},
    {{"in", "-t"}, "unknown"},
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
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-x", "-h"}, {"--", "-h"}, {"in"}}) {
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
