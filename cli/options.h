// The command-line conventions that both programs share.
//
// Options and operands may come in any order, GNU style:
//
//   -h  -V                   short options, which may be grouped (-hV)
//   -t VALUE  -tVALUE        a short option's value, in the next argument or
//                            in the rest of its own
//   --help  --type=VALUE     long options, spelt out in full or cut to a
//   --type VALUE  --ty=V     prefix that no other option shares, as with
//                            getopt_long; a value follows the '=' or is the
//                            next argument
//   --                       ends the options; every later argument is an
//                            operand, also one that starts with '-'
//   -                        alone is an operand (standard input)
//
// An operand before or between the options is passed over and the scan goes
// on. As it goes, the scan moves the arguments in argv (as GNU getopt does):
// when it ends, the options and their values come first and the operands
// follow them, in the order given, from OptionScan::index to argc.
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
  /// For the diagnostic of a value the program refuses: what the value is
  /// ("header type") and the values it may be ("2.2 or 2+"). Without them
  /// the line reads "invalid argument 'X' for '--name'".
  const char* valueName = nullptr;
  const char* valueChoices = nullptr;
};

/// nextOption: the options are over; OptionScan::index is the first
/// operand (argc when there is none).
constexpr int16_t OPTION_END = -1;
/// nextOption: an option that is not known, a value missing after an option
/// that needs one, or a value given to an option that takes none.
constexpr int16_t OPTION_UNKNOWN = -2;

/// Why nextOption returned OPTION_UNKNOWN.
enum OptionFault : int16_t {
  OPTION_FAULT_NONE = 0,
  OPTION_FAULT_UNKNOWN_SHORT,    ///< a letter that names no option (faultLetter)
  OPTION_FAULT_UNKNOWN_LONG,     ///< a long name that names no option (faultArgument)
  OPTION_FAULT_AMBIGUOUS,        ///< a prefix of the names of several options (faultArgument)
  OPTION_FAULT_MISSING_VALUE,    ///< faultDef needs a value and none follows
  OPTION_FAULT_VALUE_NOT_TAKEN,  ///< "--name=value" for faultDef, which takes none
};

/// The state of one scan over a command line.
struct OptionScan {
  int argc;
  char** argv;
  const OptionSpec* defs;
  size_t defCount;
  int index;                   ///< the argument to look at next; at the end, the first operand
  int operandStart;            ///< the operands passed over so far lie from here to index
  const char* cluster;         ///< the rest of a group of short options, or none
  int16_t finished;            ///< 0 while scanning, else the OPTION_END or OPTION_UNKNOWN returned
  bool longForm;               ///< the option last returned was written in its long form
  OptionFault fault;           ///< after OPTION_UNKNOWN: why
  const char* faultArgument;   ///< the argument that held the fault
  char faultLetter;            ///< OPTION_FAULT_UNKNOWN_SHORT: the letter
  const OptionSpec* faultDef;  ///< the option of a value fault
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
constexpr size_t kMaxProgramOptions = 12;

/// A program's command line: its texts and the options of its own. Every
/// program also has -h/--help and -V/--version, which are not listed.
struct ProgramOptions {
  const char* program;  ///< the name in the --version text and in diagnostics
  const char* usage;    ///< printed for --help, and alone for an unknown option
  const char* help;     ///< printed after the usage text for --help; none for nothing more
  /// The program's own options, the unused entries left zero (no short and
  /// no long name).
  OptionSpec own[kMaxProgramOptions];
  /// Takes one of the program's own options with its value (none for an
  /// option that takes no value); false when it does not accept the value,
  /// which ends the run as a usage error.
  bool (*take)(void* context, int16_t id, const char* value);
  /// The id among `own` of the program's quiet option (-q), or -1 for none:
  /// once it is taken, a usage error prints no usage text.
  int16_t quietId = -1;
};

/// What scanProgramOptions made of a command line.
struct ProgramStart {
  bool run;        ///< true: the options are over and the run goes on
  int status;      ///< when not run: the exit status, 0 after --help or --version, -1 after a usage error
  int positional;  ///< when run: the index of the first operand (argc when there is none)
  bool quiet;      ///< the quiet option was taken
};

/// Scans the options of a command line, handing each of the program's own
/// to `take` with `context`, and leaves the operands at the end of argv.
/// -h/--help prints the usage text and the help text, -V/--version the
/// version text; an unknown option, or one that `take` refuses, prints the
/// diagnostic line on standard error and the usage text. Each of those ends
/// the scan and the run.
ProgramStart scanProgramOptions(int argc, char** argv, const ProgramOptions* options, void* context);

/// Ends a run on a usage error that the program finds after the scan (too
/// few or too many operands): the diagnostic line (`reason`, with "; try
/// '<program> --help'" after it) on standard error and, unless `quiet`, the
/// usage text on standard output. Returns -1, the status of such a run.
int usageError(const ProgramOptions* options, bool quiet, const char* reason);
