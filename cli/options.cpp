#include "cli/options.h"

#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"

namespace {

int16_t finish(OptionScan* scan, int16_t how) {
  scan->finished = how;
  scan->cluster = nullptr;
  // At the end the operands lie together behind the options.
  if (how == OPTION_END) scan->index = scan->operandStart;
  return how;
}

int16_t fail(OptionScan* scan, OptionFault fault, const OptionSpec* def) {
  scan->fault = fault;
  scan->faultDef = def;
  return finish(scan, OPTION_UNKNOWN);
}

// An argument that is no option: one that does not start with '-', and '-'
// alone.
bool isOperand(const char* arg) { return arg[0] != '-' || arg[1] == '\0'; }

// Takes the argument at index as part of the options: it moves in front of
// the operands passed over so far, which move up by one.
char* takeArgument(OptionScan* scan) {
  char* const arg = scan->argv[scan->index];
  std::memmove(scan->argv + scan->operandStart + 1, scan->argv + scan->operandStart,
               static_cast<size_t>(scan->index - scan->operandStart) * sizeof *scan->argv);
  scan->argv[scan->operandStart++] = arg;
  ++scan->index;
  return arg;
}

const OptionSpec* findShort(const OptionScan* scan, char letter) {
  for (size_t i = 0; i < scan->defCount; ++i)
    if (scan->defs[i].shortName != 0 && scan->defs[i].shortName == letter) return &scan->defs[i];
  return nullptr;
}

// A long option matches by its whole name or, as with getopt_long, by a
// prefix of it that no other option's name begins with: "--type=2+",
// "--type" and "--ty" match "type". A prefix of several names is ambiguous
// (*ambiguous set) unless they all name one option the same way.
const OptionSpec* findLong(const OptionScan* scan, const char* name, size_t length, bool* ambiguous) {
  *ambiguous = false;
  const OptionSpec* found = nullptr;
  for (size_t i = 0; i < scan->defCount; ++i) {
    const char* known = scan->defs[i].longName;
    if (!known || std::strncmp(known, name, length) != 0) continue;
    if (known[length] == '\0') return &scan->defs[i];
    if (!found) {
      found = &scan->defs[i];
    } else if (found->id != scan->defs[i].id || found->takesValue != scan->defs[i].takesValue) {
      *ambiguous = true;
    }
  }
  return *ambiguous ? nullptr : found;
}

// The value of an option that needs one and was not given it inline: the
// next argument, whatever it looks like ("-t -x" gives the value "-x").
bool takeNextArgument(OptionScan* scan, const char** value) {
  if (scan->index >= scan->argc) return false;
  *value = takeArgument(scan);
  return true;
}

int16_t nextShort(OptionScan* scan, const char** value) {
  scan->longForm = false;
  const OptionSpec* def = findShort(scan, *scan->cluster);
  if (!def) {
    scan->faultLetter = *scan->cluster;
    return fail(scan, OPTION_FAULT_UNKNOWN_SHORT, nullptr);
  }
  const char* rest = scan->cluster + 1;
  scan->cluster = *rest != '\0' ? rest : nullptr;
  if (!def->takesValue) return def->id;
  // The rest of the group is the value; without one, the next argument is.
  if (scan->cluster) {
    *value = scan->cluster;
    scan->cluster = nullptr;
  } else if (!takeNextArgument(scan, value)) {
    return fail(scan, OPTION_FAULT_MISSING_VALUE, def);
  }
  return def->id;
}

// The ids of the options every program has: negative, so that they are
// never those of a program's own options.
constexpr int16_t OPTION_HELP = -3;
constexpr int16_t OPTION_VERSION = -4;

// "--type" or "-t", as the option was written.
const char* optionName(const OptionSpec* def, bool longForm, char* out, size_t size) {
  if (longForm || def->shortName == 0) {
    std::snprintf(out, size, "--%s", def->longName);
  } else {
    std::snprintf(out, size, "-%c", def->shortName);
  }
  return out;
}

// The diagnostic line of an option the scan did not know, worded as GNU
// getopt words it.
void reportFault(const char* program, const OptionScan* scan) {
  char arg[kQuotedArgumentSize];
  const OptionSpec* def = scan->faultDef;
  switch (scan->fault) {
    case OPTION_FAULT_UNKNOWN_LONG:
      printDiagnostic(program, nullptr, "unrecognized option '%s'; try '%s --help'",
                      quoteArgument(scan->faultArgument, arg, sizeof arg), program);
      break;
    case OPTION_FAULT_AMBIGUOUS: {
      // Every option whose name the prefix begins, as getopt_long lists them.
      const char* name = scan->faultArgument + 2;
      const char* equals = std::strchr(name, '=');
      const size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
      char possibilities[1024] = "";
      size_t used = 0;
      for (size_t i = 0; i < scan->defCount; ++i) {
        const char* known = scan->defs[i].longName;
        if (!known || std::strncmp(known, name, length) != 0 || used >= sizeof possibilities) continue;
        const int n = std::snprintf(possibilities + used, sizeof possibilities - used, " '--%s'", known);
        if (n > 0) used += static_cast<size_t>(n);
      }
      printDiagnostic(program, nullptr, "option '%s' is ambiguous; possibilities:%s",
                      quoteArgument(scan->faultArgument, arg, sizeof arg), possibilities);
      break;
    }
    case OPTION_FAULT_UNKNOWN_SHORT: {
      const char letter[2] = {scan->faultLetter, '\0'};
      printDiagnostic(program, nullptr, "invalid option -- '%s'; try '%s --help'",
                      quoteArgument(letter, arg, sizeof arg), program);
      break;
    }
    case OPTION_FAULT_MISSING_VALUE:
      if (scan->longForm) {
        printDiagnostic(program, nullptr, "option '--%s' requires an argument; try '%s --help'", def->longName,
                        program);
      } else {
        printDiagnostic(program, nullptr, "option requires an argument -- '%c'; try '%s --help'", def->shortName,
                        program);
      }
      break;
    case OPTION_FAULT_VALUE_NOT_TAKEN:
      printDiagnostic(program, nullptr, "option '--%s' doesn't allow an argument; try '%s --help'", def->longName,
                      program);
      break;
    case OPTION_FAULT_NONE:
      break;
  }
}

// The diagnostic line of a value that the program refused.
void reportRefusedValue(const char* program, const OptionSpec* def, bool longForm, const char* value) {
  char text[kQuotedArgumentSize];
  quoteArgument(value, text, sizeof text);
  if (def->valueName) {
    printDiagnostic(program, nullptr, "invalid %s '%s' (%s)", def->valueName, text, def->valueChoices);
  } else {
    char name[64];
    printDiagnostic(program, nullptr, "invalid argument '%s' for '%s'", text,
                    optionName(def, longForm, name, sizeof name));
  }
}

}  // namespace

void startOptionScan(OptionScan* scan, int argc, char** argv, const OptionSpec* defs, size_t defCount) {
  *scan = OptionScan{};
  scan->argc = argc;
  scan->argv = argv;
  scan->defs = defs;
  scan->defCount = defCount;
  scan->index = argc > 0 ? 1 : 0;
  scan->operandStart = scan->index;
}

int16_t nextOption(OptionScan* scan, const char** value) {
  *value = nullptr;
  if (scan->finished != 0) return scan->finished;
  if (scan->cluster) return nextShort(scan, value);
  // Operands are passed over; they end up behind the options.
  while (scan->index < scan->argc && isOperand(scan->argv[scan->index])) ++scan->index;
  if (scan->index >= scan->argc) return finish(scan, OPTION_END);

  const char* arg = takeArgument(scan);
  scan->faultArgument = arg;
  if (arg[1] != '-') {
    scan->cluster = arg + 1;
    return nextShort(scan, value);
  }
  // "--": every argument after it is an operand, behind those before it.
  if (arg[2] == '\0') return finish(scan, OPTION_END);

  scan->longForm = true;
  const char* name = arg + 2;
  const char* equals = std::strchr(name, '=');
  const size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
  bool ambiguous = false;
  const OptionSpec* def = findLong(scan, name, length, &ambiguous);
  if (ambiguous) return fail(scan, OPTION_FAULT_AMBIGUOUS, nullptr);
  if (!def) return fail(scan, OPTION_FAULT_UNKNOWN_LONG, nullptr);
  if (!def->takesValue) {
    if (equals) return fail(scan, OPTION_FAULT_VALUE_NOT_TAKEN, def);
    return def->id;
  }
  if (equals) {
    *value = equals + 1;
  } else if (!takeNextArgument(scan, value)) {
    return fail(scan, OPTION_FAULT_MISSING_VALUE, def);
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
  bool quiet = false;
  const char* value = nullptr;
  for (int16_t id = nextOption(&scan, &value); id != OPTION_END; id = nextOption(&scan, &value)) {
    if (id == OPTION_HELP) {
      std::fputs(options->usage, stdout);
      if (options->help) std::fputs(options->help, stdout);
      return {false, 0, 0, quiet};
    }
    if (id == OPTION_VERSION) {
      printVersion(options->program);
      return {false, 0, 0, quiet};
    }
    if (id == OPTION_UNKNOWN) {
      reportFault(options->program, &scan);
      if (!quiet) std::fputs(options->usage, stdout);
      return {false, -1, 0, quiet};
    }
    if (!options->take(context, id, value)) {
      const OptionSpec* def = &defs[0];
      for (size_t i = 0; i < defCount; ++i)
        if (defs[i].id == id) def = &defs[i];
      if (value) {
        reportRefusedValue(options->program, def, scan.longForm, value);
      } else {
        char name[64];
        printDiagnostic(options->program, nullptr, "invalid option '%s'; try '%s --help'",
                        optionName(def, scan.longForm, name, sizeof name), options->program);
      }
      if (!quiet) std::fputs(options->usage, stdout);
      return {false, -1, 0, quiet};
    }
    if (options->quietId >= 0 && id == options->quietId) quiet = true;
  }
  return {true, 0, scan.index, quiet};
}

int usageError(const ProgramOptions* options, bool quiet, const char* reason) {
  printDiagnostic(options->program, nullptr, "%s; try '%s --help'", reason, options->program);
  if (!quiet) std::fputs(options->usage, stdout);
  return -1;
}
