// One conversion: a type 3 binary packet into one type 2 packet, into the
// output target it is given. Both forms of the command line (one packet,
// and the batch) convert through it.
#pragma once

#include <cstdint>

#include "pakdown/output_target.h"
#include "reader/packet.h"
#include "type2/header.h"

/// What a conversion is asked to do.
struct ConversionRequest {
  const char* input;     ///< the packet's file name ("-": standard input)
  NetAddress toAddress;  ///< the <to_address>: the destination of echomail
  Type2Layout layout;    ///< the layout of the packet header
  bool quiet;            ///< the steps print nothing and the header's bell does not ring
  /// Standard output is a terminal: the steps show names by the terminal
  /// rule, and the header's bell rings once at most.
  bool onTerminal;
  bool addChrs;  ///< --add-chrs: undeclared UTF-8 text gets a CHRS line
};

/// What came of a conversion.
struct ConversionOutcome {
  WalkResult result;             ///< the first failure of the run (the output's before the walk's)
  int64_t count;                 ///< the messages the output holds (those converted, when nothing failed)
  int64_t bytes;                 ///< the length of the output file
  bool outputFailed;             ///< the failure is a failed operation on the output
  Type2HeaderFault headerFault;  ///< the header was refused for this
};

/// Converts the request's packet into `target`: the walk with the
/// converter's steps, then the end of the output (a replacement is put in
/// place, also after a failure, with the messages that are whole in it; a
/// new file only when the packet was converted), then the close. Fills
/// `outcome`; the target keeps why it was refused and, for a new file, the
/// parked file.
void convertPacket(const ConversionRequest* request, OutputTarget* target, ConversionOutcome* outcome);
