#include "cli/options.h"

#include <cstdio>
#include <cstring>

namespace {

int16_t finish(OptionScan* scan, int16_t how) {
  scan->finished = how;
  scan->cluster = nullptr;
  return how;
}

const OptionSpec* findShort(const OptionScan* scan, char letter) {
  for (size_t i = 0; i < scan->defCount; ++i)
    if (scan->defs[i].shortName != 0 && scan->defs[i].shortName == letter) return &scan->defs[i];
  return nullptr;
}

// A long option matches by its whole name: "--type=2+" and "--type" match
// "type", "--typ" matches nothing.
const OptionSpec* findLong(const OptionScan* scan, const char* name, size_t length) {
  for (size_t i = 0; i < scan->defCount; ++i) {
    const char* known = scan->defs[i].longName;
    if (known && std::strlen(known) == length && std::strncmp(known, name, length) == 0) return &scan->defs[i];
  }
  return nullptr;
}

// The value of an option that needs one and was not given it inline: the
// next argument, whatever it looks like ("-t -x" gives the value "-x").
bool takeNextArgument(OptionScan* scan, const char** value) {
  if (scan->index >= scan->argc) return false;
  *value = scan->argv[scan->index++];
  return true;
}

int16_t nextShort(OptionScan* scan, const char** value) {
  const OptionSpec* def = findShort(scan, *scan->cluster);
  if (!def) return finish(scan, OPTION_UNKNOWN);
  const char* rest = scan->cluster + 1;
  scan->cluster = *rest != '\0' ? rest : nullptr;
  if (!def->takesValue) return def->id;
  // The rest of the group is the value; without one, the next argument is.
  if (scan->cluster) {
    *value = scan->cluster;
    scan->cluster = nullptr;
  } else if (!takeNextArgument(scan, value)) {
    return finish(scan, OPTION_UNKNOWN);
  }
  return def->id;
}

// The ids of the options every program has: negative, so that they are
// never those of a program's own options.
constexpr int16_t OPTION_HELP = -3;
constexpr int16_t OPTION_VERSION = -4;

}  // namespace

void startOptionScan(OptionScan* scan, int argc, char** argv, const OptionSpec* defs, size_t defCount) {
  scan->argc = argc;
  scan->argv = argv;
  scan->defs = defs;
  scan->defCount = defCount;
  scan->index = argc > 0 ? 1 : 0;
  scan->cluster = nullptr;
  scan->finished = 0;
}

int16_t nextOption(OptionScan* scan, const char** value) {
  *value = nullptr;
  if (scan->finished != 0) return scan->finished;
  if (scan->cluster) return nextShort(scan, value);
  if (scan->index >= scan->argc) return finish(scan, OPTION_END);

  const char* arg = scan->argv[scan->index];
  if (arg[0] != '-' || arg[1] == '\0') return finish(scan, OPTION_END);
  ++scan->index;
  if (arg[1] != '-') {
    scan->cluster = arg + 1;
    return nextShort(scan, value);
  }
  if (arg[2] == '\0') return finish(scan, OPTION_END);

  const char* name = arg + 2;
  const char* equals = std::strchr(name, '=');
  const size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
  const OptionSpec* def = findLong(scan, name, length);
  if (!def) return finish(scan, OPTION_UNKNOWN);
  if (!def->takesValue) {
    if (equals) return finish(scan, OPTION_UNKNOWN);
    return def->id;
  }
  if (equals) {
    *value = equals + 1;
  } else if (!takeNextArgument(scan, value)) {
    return finish(scan, OPTION_UNKNOWN);
  }
  return def->id;
}

void printVersion(const char* program) {
  std::printf("%s %s\nCopyright (c) 2026 The pakdown authors; released under the MIT licence.\n", program, PAK_VERSION);
}

ProgramStart scanProgramOptions(int argc, char** argv, const ProgramOptions* options, void* context) {
  OptionSpec defs[2 + kMaxProgramOptions] = {
      {OPTION_HELP, 'h', "help", false},
      {OPTION_VERSION, 'V', "version", false},
  };
  size_t defCount = 2;
  for (const OptionSpec& own : options->own)
    if (own.shortName != 0 || own.longName) defs[defCount++] = own;

  OptionScan scan;
  startOptionScan(&scan, argc, argv, defs, defCount);
  const char* value = nullptr;
  for (int16_t id = nextOption(&scan, &value); id != OPTION_END; id = nextOption(&scan, &value)) {
    if (id == OPTION_HELP) {
      std::fputs(options->usage, stdout);
      if (options->help) std::fputs(options->help, stdout);
      return {false, 0, 0};
    }
    if (id == OPTION_VERSION) {
      printVersion(options->program);
      return {false, 0, 0};
    }
    if (id == OPTION_UNKNOWN || !options->take(context, id, value)) {
      std::fputs(options->usage, stdout);
      return {false, -1, 0};
    }
  }
  return {true, 0, scan.index};
}
