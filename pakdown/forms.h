// The two forms of pakdown's command line, once its options and operands
// are read (command_line.cpp): one packet into a named output, and the
// batch form, many packets into new packets of one folder.
#pragma once

#include <cstdint>

#include "reader/packet.h"
#include "type2/header.h"

/// What the form of one packet is asked to do (pakdown IN OUT ADDRESS).
struct OneRequest {
  const char* input;     ///< the type 3 packet ("-": standard input)
  const char* output;    ///< the type 2 packet, replaced as a whole
  NetAddress toAddress;  ///< the <to_address>
  Type2Layout layout;    ///< the layout of the packet header
  bool noSync;           ///< do not wait for the disk
  bool quiet;            ///< nothing on standard output
  bool addChrs;          ///< mark undeclared UTF-8 text with a CHRS line
};

/// Converts the request's input into its output, with the banner, the
/// running count, the count line and, for a failure, the error line and
/// the diagnostic. Returns the result code of the run.
int convertOnePacket(const OneRequest* request);

/// What the batch form is asked to do (pakdown -d DIR -a ADDRESS IN...).
struct BatchRequest {
  const char* directory;  ///< where the new packets go
  NetAddress toAddress;   ///< the <to_address>
  Type2Layout layout;     ///< the layout of every packet header
  bool removeInput;       ///< remove each converted input, set refused ones aside
  bool noSync;            ///< do not wait for the disk
  bool quiet;             ///< nothing on standard output
  bool addChrs;           ///< mark undeclared UTF-8 text with a CHRS line
  const char* archive;    ///< move each converted input into this folder instead of removing it; none
  const char* log;        ///< append a line for each input to this file; none
  int64_t minAge;         ///< skip an input changed fewer seconds ago than this; -1: none
};

/// Converts each of `inputs` into a new type 2 packet in the request's
/// folder, named by eight hexadecimal digits and ".pkt", and prints a line
/// for each and one with the totals. Returns the exit status: 0 when every
/// input was converted or skipped, else the result code of the first that
/// failed.
int pakdownBatch(const BatchRequest* request, int count, char* const* inputs);
