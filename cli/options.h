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
  const OptionSpec* specs;
  size_t specCount;
  int index;            ///< the argument to look at next
  const char* cluster;  ///< the rest of a group of short options, or none
  int16_t finished;     ///< 0 while scanning, else the OPTION_END or OPTION_UNKNOWN returned
};

/// Starts a scan at the argument after the program name.
void startOptionScan(OptionScan* scan, int argc, char** argv, const OptionSpec* specs, size_t specCount);

/// The id of the next option, with its value (none for an option that takes
/// no value) in `value`; or OPTION_END, or OPTION_UNKNOWN. After OPTION_END
/// or OPTION_UNKNOWN every further call returns the same.
int16_t nextOption(OptionScan* scan, const char** value);

/// Prints "<program> <version>" and the copyright and licence line, the
/// answer to --version.
void printVersion(const char* program);
