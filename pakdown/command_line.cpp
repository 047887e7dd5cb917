// The converter's command line: the usage text, the options and the
// operands, the one reading of the <to_address>, and the form they ask for.
#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"
#include "cli/options.h"
#include "pakdown/forms.h"
#include "pakdown/pakdown.h"
#include "report/report.h"

namespace {

// The usage text, as printed for a command line that names too few
// arguments or an unknown option.
const char kUsage[] =
    "\n\npakdown packet converter\nConverts type 3 binary packets to type 2\n\n"
    "Usage:  pakdown <type3bpacket> <type2packet> <to_address>\n\n"
    "<to_address> format:  Domain#Zone:Net/Node.Point\n\n";

// What --help adds after the usage text.
const char kHelp[] =
    "<to_address> may also be written  Zone:Net/Node.Point@Domain,\n"
    "and with a name and @ in front:   Name@Domain#Zone:Net/Node.Point\n\n"
    "Many packets at once, each into a new packet in DIR:\n"
    "        pakdown [options] -d DIR -a <to_address> <type3bpacket>...\n\n"
    "Options, before, between or after the arguments:\n"
    "  -t, --type=TYPE       the type 2 packet header: 2.2 or 2+; one packet gets\n"
    "                        2.2 by default (as it always has), the batch form 2+\n"
    "                        (what the tossers of an inbound read). With 2+ the\n"
    "                        address may be 4D (2:250/20): that header holds no\n"
    "                        domain\n"
    "  -d, --output-dir=DIR  convert every packet named into a new packet in DIR\n"
    "  -a, --to=ADDRESS      with -d: the <to_address>\n"
    "  --remove-input        with -d: remove each packet once its new packet is\n"
    "                        on the disk, and rename one that is refused to its\n"
    "                        name and .bad\n"
    "  --archive=DIR         with -d: move each converted packet into DIR instead\n"
    "                        of removing it (never replacing a file there); a\n"
    "                        refused one is renamed to .bad as with --remove-input\n"
    "  --log=FILE            with -d: append one line for each packet to FILE:\n"
    "                        time, packet, outcome, new packet or reason\n"
    "  --min-age=SECONDS     with -d: skip a packet changed less than SECONDS ago\n"
    "                        (a mailer may still be writing it)\n"
    "  --add-chrs            give a message whose text is UTF-8 and declares no\n"
    "                        character set the line ^ACHRS: UTF-8 4\n"
    "  --no-sync             do not wait for the new packets to reach the disk\n"
    "  -q, --quiet           print nothing on standard output; a failure is\n"
    "                        still told on standard error and in the status\n"
    "  -h, --help            show this text\n"
    "  -V, --version         show the version\n"
    "  --                    end of the options\n\n"
    "A run that fails tells why in one line on standard error. Exit status:\n"
    "0 done, 1 out of memory, 2 read error, 3 write error, 4 seek error,\n"
    "5 open error or an output that must not be replaced, 6 not a type 3\n"
    "binary packet, 7 bad chunk, 8 bad packet header, 255 usage error.\n\n";

enum : int16_t {
  OPT_TYPE,
  OPT_OUTPUT_DIR,
  OPT_TO,
  OPT_REMOVE_INPUT,
  OPT_NO_SYNC,
  OPT_QUIET,
  OPT_ARCHIVE,
  OPT_LOG,
  OPT_MIN_AGE,
  OPT_ADD_CHRS
};

// What the options of a command line ask for.
struct CommandLine {
  Type2Layout layout;
  bool typeGiven;           ///< -t was given: else each form has its own default
  const char* addressText;  ///< -a: the batch form's <to_address>, as given
  BatchRequest batch;       ///< the batch form's options; its folder is none without -d
};

// A count of seconds in decimal digits, at most a hundred years' worth.
bool parseSeconds(const char* text, int64_t* seconds) {
  constexpr int64_t kMost = int64_t{100} * 366 * 24 * 3600;
  int64_t value = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > kMost) return false;
  }
  *seconds = value;
  return true;
}

bool parseLayout(const char* text, Type2Layout* layout) {
  if (std::strcmp(text, "2.2") == 0) {
    *layout = TYPE2_LAYOUT_22;
  } else if (std::strcmp(text, "2+") == 0) {
    *layout = TYPE2_LAYOUT_2PLUS;
  } else {
    return false;
  }
  return true;
}

// One option, into the CommandLine that `line` points to.
bool takeOption(void* line, int16_t id, const char* value) {
  auto* options = static_cast<CommandLine*>(line);
  switch (id) {
    case OPT_TYPE:
      options->typeGiven = true;
      return parseLayout(value, &options->layout);
    case OPT_OUTPUT_DIR:
      options->batch.directory = value;
      return *value != '\0';
    case OPT_TO:
      options->addressText = value;
      return true;
    case OPT_REMOVE_INPUT:
      options->batch.removeInput = true;
      return true;
    case OPT_NO_SYNC:
      options->batch.noSync = true;
      return true;
    case OPT_QUIET:
      options->batch.quiet = true;
      return true;
    case OPT_ARCHIVE:
      options->batch.archive = value;
      return *value != '\0';
    case OPT_LOG:
      options->batch.log = value;
      return *value != '\0';
    case OPT_MIN_AGE:
      return parseSeconds(value, &options->batch.minAge);
    case OPT_ADD_CHRS:
      options->batch.addChrs = true;
      return true;
    default:
      return false;
  }
}

const ProgramOptions kOptions = {"pakdown",
                                 kUsage,
                                 kHelp,
                                 {{OPT_TYPE, 't', "type", true, "header type", "2.2 or 2+"},
                                  {OPT_OUTPUT_DIR, 'd', "output-dir", true},
                                  {OPT_TO, 'a', "to", true},
                                  {OPT_REMOVE_INPUT, 0, "remove-input", false},
                                  {OPT_NO_SYNC, 0, "no-sync", false},
                                  {OPT_QUIET, 'q', "quiet", false},
                                  {OPT_ARCHIVE, 0, "archive", true},
                                  {OPT_LOG, 0, "log", true},
                                  {OPT_MIN_AGE, 0, "min-age", true, "age", "a number of seconds"},
                                  {OPT_ADD_CHRS, 0, "add-chrs", false}},
                                 takeOption,
                                 OPT_QUIET};

// How every run of the command line ends (see finishProgramRun).
int endRun(int status) { return finishProgramRun(kOptions.program, status); }

// The operands are the input, the output and the address, no more and no
// fewer: a fourth is as much a mistake as a missing third (a glob that
// matched two packets would otherwise make the second one the output).
int operandError(int count, char** operands, bool quiet) {
  char text[kQuotedArgumentSize];
  char reason[kQuotedArgumentSize + 64];
  if (count > 3) {
    std::snprintf(reason, sizeof reason, "extra operand '%s'", quoteArgument(operands[3], text, sizeof text));
  } else if (count == 0) {
    std::snprintf(reason, sizeof reason, "missing operands <type3bpacket> <type2packet> <to_address>");
  } else {
    std::snprintf(reason, sizeof reason, "missing operand%s after '%s'",
                  count == 1 ? "s <type2packet> <to_address>" : " <to_address>",
                  quoteArgument(operands[count - 1], text, sizeof text));
  }
  return usageError(&kOptions, quiet, reason);
}

// The diagnostic line of an address that was refused; for one without a
// domain it shows how to write it with one.
void reportAddressFault(const char* addressText, AddressFault fault) {
  char text[kQuotedArgumentSize];
  quoteArgument(addressText, text, sizeof text);
  if (fault == ADDRESS_NO_DOMAIN) {
    printDiagnostic(kOptions.program, nullptr, "invalid address '%s': no domain; write %s@fidonet or fidonet#%s", text,
                    text, text);
  } else {
    printDiagnostic(kOptions.program, nullptr, "invalid address '%s': %s", text, addressFaultText(fault));
  }
}

// Reads the <to_address> of either form into `address`. The 2+ header
// holds no domain, so for it a 4D address is taken as it is. False, with
// the diagnostic line and (unless quiet) "Error in <to_address>", when it
// is not a valid address.
bool readToAddress(const char* addressText, Type2Layout layout, NetAddress* address, bool quiet) {
  AddressFault addressFault = ADDRESS_VALID;
  const int16_t rc = layout == TYPE2_LAYOUT_2PLUS
                         ? parseCommandLineAddressAnyDomain(addressText, address, &addressFault)
                         : parseCommandLineAddress(addressText, address, &addressFault);
  if (rc == 0) return true;
  reportAddressFault(addressText, addressFault);
  if (!quiet) std::fputs("\nError in <to_address>\n", stdout);
  return false;
}

}  // namespace

int pakdownMain(int argc, char** argv) {
  // Each run judges only its own console output.
  std::clearerr(stdout);

  CommandLine line = {};
  line.layout = TYPE2_LAYOUT_22;
  line.batch.minAge = -1;
  const ProgramStart start = scanProgramOptions(argc, argv, &kOptions, &line);
  if (!start.run) return endRun(start.status);
  const int operands = argc - start.positional;
  char* const* const operand = argv + start.positional;
  BatchRequest& batch = line.batch;

  // The batch form: every positional argument is an input.
  if (batch.directory || line.addressText || batch.removeInput || batch.archive || batch.log || batch.minAge >= 0) {
    const char* alone = batch.archive       ? "--archive goes with -d DIR"
                        : batch.log         ? "--log goes with -d DIR"
                        : batch.minAge >= 0 ? "--min-age goes with -d DIR"
                                            : "-a and --remove-input go with -d DIR";
    const char* missing = !batch.directory    ? alone
                          : !line.addressText ? "-d goes with -a <to_address>"
                          : operands < 1      ? "missing operand <type3bpacket>"
                                              : nullptr;
    if (missing) return endRun(usageError(&kOptions, batch.quiet, missing));
    // The batch feeds a tosser's inbound: the 2+ header that they read,
    // unless -t says otherwise.
    batch.layout = line.typeGiven ? line.layout : TYPE2_LAYOUT_2PLUS;
    if (!readToAddress(line.addressText, batch.layout, &batch.toAddress, batch.quiet)) return endRun(-1);
    return endRun(pakdownBatch(&batch, operands, operand));
  }

  if (operands != 3) return endRun(operandError(operands, argv + start.positional, batch.quiet));
  OneRequest one = {};
  one.input = operand[0];
  one.output = operand[1];
  one.layout = line.layout;
  one.noSync = batch.noSync;
  one.quiet = batch.quiet;
  one.addChrs = batch.addChrs;
  if (!readToAddress(operand[2], one.layout, &one.toAddress, batch.quiet)) return endRun(-1);
  return endRun(convertOnePacket(&one));
}
