// The command-line conventions that both programs share.
//
// Options come before the positional arguments, GNU style:
//
//   -h  -V                   short options, which may be grouped (-hV)
//   -t VALUE  -tVALUE        a short option's value, in the next argument or
//                            in the rest of its own
//   --help  --type=VALUE     long options, spelt out in full; a value follows
//   --type VALUE             the '=' or is the next argument
//   --                       ends the options; what follows is positional
//   -                        alone is positional (standard input)
//
// The first argument that is not an option is the first positional one, and
// the options end there: a later argument that starts with '-' is left to
// the program as a positional argument.
//
// The scan keeps all its state in an OptionScan, so a program can be run
// many times in one process.
#pragma once

#include <cstddef>
#include <cstdint>

/// One option a program knows.
struct OptionSpec {
  int16_t id;            ///< what nextOption returns for it; 0 or more
  char shortName;        ///< the letter after '-'; 0 for none
  const char* longName;  ///< the name after "--"; none for no long form
  bool takesValue;       ///< true when a value must follow
};

/// nextOption: the options are over; OptionScan::index is the first
/// positional argument (argc when there is none).
constexpr int16_t OPTION_END = -1;
/// nextOption: an option that is not known, a value missing after an option
/// that needs one, or a value given to an option that takes none.
constexpr int16_t OPTION_UNKNOWN = -2;

/// The state of one scan over a command line.
struct OptionScan {
  int argc;
  char** argv;
  const OptionSpec* defs;
  size_t defCount;
  int index;            ///< the argument to look at next
  const char* cluster;  ///< the rest of a group of short options, or none
  int16_t finished;     ///< 0 while scanning, else the OPTION_END or OPTION_UNKNOWN returned
};

/// Starts a scan at the argument after the program name.
void startOptionScan(OptionScan* scan, int argc, char** argv, const OptionSpec* defs, size_t defCount);

/// The id of the next option, with its value (none for an option that takes
/// no value) in `value`; or OPTION_END, or OPTION_UNKNOWN. After OPTION_END
/// or OPTION_UNKNOWN every further call returns the same.
int16_t nextOption(OptionScan* scan, const char** value);

/// Prints "<program> <version>" and the copyright and licence line, the
/// answer to --version.
void printVersion(const char* program);

/// The most options a program may have besides -h and -V.
constexpr size_t kMaxProgramOptions = 8;

/// A program's command line: its texts and the options of its own. Every
/// program also has -h/--help and -V/--version, which are not listed.
struct ProgramOptions {
  const char* program;  ///< the name in the --version text
  const char* usage;    ///< printed for --help, and alone for an unknown option
  const char* help;     ///< printed after the usage text for --help; none for nothing more
  /// The program's own options, the unused entries left zero (no short and
  /// no long name).
  OptionSpec own[kMaxProgramOptions];
  /// Takes one of the program's own options with its value (none for an
  /// option that takes no value); false when it does not accept the value,
  /// which counts as an unknown option.
  bool (*take)(void* context, int16_t id, const char* value);
};

/// What scanProgramOptions made of a command line.
struct ProgramStart {
  bool run;        ///< true: the options are over and the run goes on
  int status;      ///< when not run: the exit status, 0 after --help or --version, -1 after an unknown option
  int positional;  ///< when run: the index of the first positional argument (argc when there is none)
};

/// Scans the options of a command line, handing each of the program's own
/// to `take` with `context`. -h/--help prints the usage text and the help
/// text, -V/--version the version text; an unknown option, or one that
/// `take` refuses, prints the usage text. Each of those ends the scan and
/// the run.
ProgramStart scanProgramOptions(int argc, char** argv, const ProgramOptions* options, void* context);
