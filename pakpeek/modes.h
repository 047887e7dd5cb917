// The viewer's modes for scripts (internal to pakpeek): --check, --json
// and --list. Each runs the packet walk with steps of its own over one
// packet, in the format it is given (the type 2 steps beside the type 3
// ones, --json's in json_type2.cpp), and writes into the dump's output
// (dump_output.h), which the caller opens and flushes.
#pragma once

#include <cstdint>

#include "pakpeek/charset.h"
#include "pakpeek/dump_output.h"
#include "reader/packet.h"
#include "type2/packet_read.h"

enum ViewMode : uint8_t {
  VIEW_DUMP = 0,  ///< the readable dump, the default
  VIEW_CHECK,     ///< --check: findings only, and the converter's status
  VIEW_JSON,      ///< --json: JSON Lines
  VIEW_LIST,      ///< --list: one tab-separated line per message
  VIEW_REDACT,    ///< --redact=FILE: a masked copy of the packet
};

/// --check on one packet: reads it as the converter does and writes one
/// line per finding (none with `quiet`), each after `prefix` (none for no
/// prefix). Returns the converter's result: its code is the status the
/// converter would end with.
WalkResult checkPacket(DumpOutput& out, const char* fileName, const char* prefix, bool quiet, PacketFormat format);

/// --json on one packet: its packet object, one message object per message
/// and the end object (json_output.cpp gives the schema), with `named` the
/// set of text that declares none (--charset; CHARSET_NONE for none).
/// Returns the walk's result.
WalkResult jsonPacket(DumpOutput& out, const char* fileName, Charset named, PacketFormat format);

/// --json on a packet that was not read because the output could not be
/// set up: its end object alone, with the failure in `result`, written
/// straight to standard output.
void printJsonEndUnread(const char* fileName, const WalkResult& result);

/// --list on one packet: the header line when `headerLine`, then one line
/// per message (list.cpp gives the columns), each after `prefix` and a TAB
/// (none for no such column). Returns the walk's result.
WalkResult listPacket(DumpOutput& out, const char* fileName, bool headerLine, const char* prefix, PacketFormat format);

/// --redact=FILE on one packet, read in `format` (a type 2 packet where auto
/// finds one): writes the masked copy (redact.h) over `outputName`. Returns the exit status: 0 when the copy is in
/// place; 5 for an input that cannot be opened or an output that must not be replaced, 2 or 1 for an input that cannot
/// be read or held, 6 for one that is no type 3 packet, 3 for a copy that cannot be written; each failure told on
/// standard error.
int redactPacket(const char* inputName, const char* outputName, PacketFormat format);
