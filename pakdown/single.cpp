// The form of one packet: pakdown <type3bpacket> <type2packet> <to_address>.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"
#include "pakdown/conversion.h"
#include "pakdown/forms.h"
#include "platform/console.h"
#include "report/failure.h"
#include "report/report.h"

namespace {

const char kProgram[] = "pakdown";

// The diagnostic line of a conversion that failed: it names the output for
// a failure of the output, the input for the rest.
void reportRunFailure(const OutputTarget& target, const ConversionOutcome& outcome, const char* inputName) {
  const char* const output = target.name;
  const WalkResult& result = outcome.result;
  const int sysErrno = result.sysErrno;
  if (outcome.outputFailed) {
    printFailure(kProgram, output, result);
    return;
  }
  switch (target.fault) {
    case OUTPUT_IS_INPUT:
      printDiagnostic(kProgram, output, "the output is the input");
      return;
    case OUTPUT_NOT_REGULAR:
      printDiagnostic(kProgram, output, "%s", sysErrno != 0 ? std::strerror(sysErrno) : "not a regular file");
      return;
    case OUTPUT_IS_LINK:
      printDiagnostic(kProgram, output, "a symbolic link, not an old output; not replaced");
      return;
    case OUTPUT_IS_PACKET:
      printDiagnostic(kProgram, output, "a type 3 packet, not an old output; not replaced");
      return;
    case OUTPUT_TEMPORARY_IS_INPUT:
      printDiagnostic(kProgram, output, "its temporary file is the input");
      return;
    case OUTPUT_NOT_OPENED:
      if (target.refusal.text[0] != '\0') {
        char text[kQuotedArgumentSize];
        printDiagnostic(kProgram, output, "%s", quoteArgument(target.refusal.text, text, sizeof text));
      } else if (sysErrno == EWOULDBLOCK) {
        printDiagnostic(kProgram, output, "another run is writing it");
      } else {
        printFailure(kProgram, output, result);
      }
      return;
    case OUTPUT_FIT:
      break;
  }
  switch (outcome.headerFault) {
    case TYPE2_HEADER_NO_ORIGIN:
      printDiagnostic(kProgram, inputFileLabel(inputName), "the packet header has no origin address");
      return;
    case TYPE2_HEADER_NO_DESTINATION:
      printDiagnostic(kProgram, inputFileLabel(inputName), "the header of a netmail packet has no destination address");
      return;
    case TYPE2_HEADER_FIT:
      break;
  }
  // A failure to close the output after it was put in place.
  if (result.code == RC_WRITE_ERROR) {
    printFailure(kProgram, output, result);
    return;
  }
  printFailure(kProgram, inputFileLabel(inputName), result);
}

}  // namespace

int convertOnePacket(const OneRequest* request) {
  const bool quiet = request->quiet;
  // On a terminal the names are shown by the terminal rule (a peer's file
  // name may hold what steers it); into a pipe or a file as they are.
  const bool onTerminal = consoleIsTerminal();
  if (!quiet) {
    char input[kQuotedArgumentSize], output[kQuotedArgumentSize];
    std::printf("\npakdown packet converter\n%s -=> %s\n",
                onTerminal ? quoteArgument(request->input, input, sizeof input) : request->input,
                onTerminal ? quoteArgument(request->output, output, sizeof output) : request->output);
  }

  const ConversionRequest conversion = {request->input, request->toAddress, request->layout,
                                        quiet,          onTerminal,         request->addChrs};
  OutputTarget target = replacingOutput(request->output, !request->noSync);
  ConversionOutcome outcome;
  convertPacket(&conversion, &target, &outcome);

  if (!quiet) std::printf("\n\n ** Converted %lld msgs\n", static_cast<long long>(outcome.count));
  if (outcome.result.code != RC_OK) {
    if (!quiet) reportResult(outcome.result);
    reportRunFailure(target, outcome, request->input);
  }
  return outcome.result.code;
}
