// The converter's command line and run.
#include "pakdown/converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"
#include "cli/options.h"
#include "platform/file.h"
#include "report/failure.h"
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
    "  -t, --type=TYPE       the type 2 packet header: 2.2 (the default) or 2+\n"
    "  -d, --output-dir=DIR  convert every packet named into a new packet in DIR\n"
    "  -a, --to=ADDRESS      with -d: the <to_address>\n"
    "  --remove-input        with -d: remove each packet once its new packet is\n"
    "                        on the disk, and rename one that is refused to its\n"
    "                        name and .bad\n"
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

enum : int16_t { OPT_TYPE, OPT_OUTPUT_DIR, OPT_TO, OPT_REMOVE_INPUT, OPT_NO_SYNC, OPT_QUIET };

// What the options of a command line ask for.
struct CommandLine {
  Type2Layout layout;
  BatchRequest batch;  ///< the batch form's options; its folder is none without -d
};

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
      return parseLayout(value, &options->layout);
    case OPT_OUTPUT_DIR:
      options->batch.directory = value;
      return *value != '\0';
    case OPT_TO:
      options->batch.addressText = value;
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
                                  {OPT_QUIET, 'q', "quiet", false}},
                                 takeOption,
                                 OPT_QUIET};

// finishRun, with the diagnostic line when console output that could not
// be written turned a success into RC_WRITE_ERROR.
int endRun(int status) {
  const int ended = finishRun(status);
  if (ended != status) printDiagnostic(kOptions.program, nullptr, "write error on standard output");
  return ended;
}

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

// The diagnostic line of a conversion that failed: it names the output for
// a failure of the output, the input for the rest.
void reportRunFailure(const ConvertContext* context, const char* inputName, const WalkResult& result) {
  const char* const program = kOptions.program;
  const char* const output = context->outputName;
  const int sysErrno = result.sysErrno;
  if (context->writeFailure.code != RC_OK) {
    printFailure(program, output, result);
    return;
  }
  switch (context->stepFault) {
    case OUTPUT_IS_INPUT:
      printDiagnostic(program, output, "the output is the input");
      return;
    case OUTPUT_NOT_REGULAR:
      printDiagnostic(program, output, "%s", sysErrno != 0 ? std::strerror(sysErrno) : "not a regular file");
      return;
    case OUTPUT_IS_LINK:
      printDiagnostic(program, output, "a symbolic link, not an old output; not replaced");
      return;
    case OUTPUT_IS_PACKET:
      printDiagnostic(program, output, "a type 3 packet, not an old output; not replaced");
      return;
    case OUTPUT_TEMPORARY_IS_INPUT:
      printDiagnostic(program, output, "its temporary file is the input");
      return;
    case OUTPUT_NOT_OPENED:
      if (context->refusal) {
        char text[kQuotedArgumentSize];
        printDiagnostic(program, output, "%s", quoteArgument(context->refusal, text, sizeof text));
      } else if (sysErrno == EWOULDBLOCK) {
        printDiagnostic(program, output, "another run is writing it");
      } else {
        printFailure(program, output, result);
      }
      return;
    case HEADER_NO_ORIGIN:
      printDiagnostic(program, inputFileLabel(inputName), "the packet header has no origin address");
      return;
    case HEADER_NO_DESTINATION:
      printDiagnostic(program, inputFileLabel(inputName), "the header of a netmail packet has no destination address");
      return;
    case STEP_FAULT_NONE:
      break;
  }
  // A failure to close the output after it was put in place.
  if (result.code == RC_WRITE_ERROR) {
    printFailure(program, output, result);
    return;
  }
  printFailure(program, inputFileLabel(inputName), result);
}

}  // namespace

int pakdownMain(int argc, char** argv) {
  // Each run judges only its own console output.
  std::clearerr(stdout);

  CommandLine line = {};
  line.layout = TYPE2_LAYOUT_22;
  const ProgramStart start = scanProgramOptions(argc, argv, &kOptions, &line);
  if (!start.run) return endRun(start.status);
  const Type2Layout layout = line.layout;
  const bool quiet = line.batch.quiet;

  // The batch form: every positional argument is an input.
  if (line.batch.directory || line.batch.addressText || line.batch.removeInput) {
    const char* missing = !line.batch.directory         ? "-a and --remove-input go with -d DIR"
                          : !line.batch.addressText     ? "-d goes with -a <to_address>"
                          : argc - start.positional < 1 ? "missing operand <type3bpacket>"
                                                        : nullptr;
    if (missing) return endRun(usageError(&kOptions, quiet, missing));
    NetAddress checked;
    AddressFault addressFault = ADDRESS_VALID;
    if (parseCommandLineAddress(line.batch.addressText, &checked, &addressFault) != 0) {
      reportAddressFault(line.batch.addressText, addressFault);
      if (!quiet) std::fputs("\nError in <to_address>\n", stdout);
      return endRun(-1);
    }
    line.batch.layout = layout;
    return endRun(pakdownBatch(&line.batch, argc - start.positional, argv + start.positional));
  }

  const int operands = argc - start.positional;
  if (operands != 3) return endRun(operandError(operands, argv + start.positional, quiet));
  char* const inputName = argv[start.positional];
  char* const outputName = argv[start.positional + 1];
  char* const addressText = argv[start.positional + 2];

  ConvertContext context = {};
  context.outputHandle = -1;
  context.outputName = outputName;
  context.headerLayout = layout;
  context.sync = !line.batch.noSync;
  context.quiet = quiet;
  AddressFault addressFault = ADDRESS_VALID;
  if (parseCommandLineAddress(addressText, &context.toAddress, &addressFault) != 0) {
    reportAddressFault(addressText, addressFault);
    if (!quiet) std::fputs("\nError in <to_address>\n", stdout);
    return endRun(-1);
  }

  if (!quiet) std::printf("\npakdown packet converter\n%s -=> %s\n", inputName, outputName);

  // The converter writes no listed chunk but text. Quiet, the header's bell
  // does not ring either.
  static const WalkSteps kSteps = {writeType2Header, writePackedMessage, appendSeenBy, true, ringHeaderBell};
  static const WalkSteps kQuietSteps = {writeType2Header, writePackedMessage, appendSeenBy, true, nullptr};
  WalkResult result;
  int64_t count = 0;
  if (openPacketOutput(&context.output))
    count = walkPacket(&context, inputName, &result, quiet ? &kQuietSteps : &kSteps);
  else
    setFailure(&result, RC_NO_MEMORY, ENOMEM);  // the allocator's errno

  if (context.outputHandle != -1) {
    // After a failed write the output holds fewer messages than were
    // counted: those are the ones the count line reports. When no packet
    // could be completed, the output name keeps its old file.
    const int64_t inOutput = finishOutput(&context);
    if (context.writeFailure.code != RC_OK) count = inOutput > 0 ? inOutput : 0;
  }
  // A failed output operation is the first failure of the run, even when the
  // walk went on to meet another one (the gathered messages are written only
  // when the buffer is full, or at the end). It lies in no place of the
  // input; its message is the one the walk was at when a step met it (0
  // when the walk had ended).
  if (context.writeFailure.code != RC_OK) {
    setFailure(&result, context.writeFailure.code, context.writeFailure.sysErrno);
    result.offset = -1;
  }
  // The close is the last operation on the packet; it is made before the
  // report so that its failure can be reported.
  if (context.outputHandle != -1) {
    if (fileClose(context.outputHandle) != 0 && result.code == RC_OK) {
      setFailure(&result, RC_WRITE_ERROR, errno);
    }
    context.outputHandle = -1;
  }
  closePacketOutput(&context.output);

  if (!quiet) std::printf("\n\n ** Converted %lld msgs\n", static_cast<long long>(count));
  if (result.code != RC_OK) {
    if (!quiet) reportResult(result);
    reportRunFailure(&context, inputName, result);
  }
  return endRun(result.code);
}
