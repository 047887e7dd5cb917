// pakpeek: prints a readable dump of one type 3 binary packet.
//
// pakpeekMain walks each packet named on the command line in turn
// ("SAMPLE.3BT" when none is given) with the two dump steps below, then
// prints its count line and, after a failure, the error line on standard
// output and the diagnostic line on standard error. The exit status is the
// result code of the first packet that failed (0 when none did), or
// RC_WRITE_ERROR when writing the dump to standard output failed. Options
// may come anywhere among the packet names: -h/--help and -V/--version
// print their text and end with 0, --escape chooses how the dumps show
// control bytes, and an unknown option prints its diagnostic line and the
// usage text and ends with -1 (255 to the calling process).
#pragma once

#include <cstdint>

#include "pakpeek/dump_output.h"
#include "pakpeek/escape_mode.h"
#include "pakpeek/modes.h"
#include "pakpeek/recode.h"
#include "reader/packet.h"
#include "type2/packet_read.h"

/// The whole program: returns the exit status. May be called many times in
/// one process; each call is a run of its own, with a context of its own.
int pakpeekMain(int argc, char** argv);

/// The state of one dump, handed to the steps as the walk's context: all
/// that a run of the viewer changes lives here.
struct ViewerContext {
  DumpOutput out;         ///< the gathered output
  DumpRecoding recoding;  ///< how packet text is recoded for a terminal (see recode.h)
  int32_t messageNumber;  ///< the number of the message being dumped: 0 before the first one
  bool bellRung;          ///< the header's bell has rung in this dump
};

/// What the options of a run chose.
struct ViewerOptions {
  EscapeMode escape = ESCAPE_AUTO;           ///< --escape
  RecodeMode recode = RECODE_AUTO;           ///< --recode
  Charset charset = CHARSET_NONE;            ///< --charset
  PacketFormat format = PACKET_FORMAT_AUTO;  ///< --format
  int8_t withFileName = -1;                  ///< -H 1, --no-filename 0, else -1: with several packets
  ViewMode mode = VIEW_DUMP;                 ///< --check, --json or --list
  bool quiet = false;                        ///< -q: --check prints nothing
  ViewMode clash = VIEW_DUMP;                ///< a second mode named beside `mode`, which cannot be combined with it
  const char* redactTo = nullptr;            ///< --redact: the copy's name
};

/// Begins a dump: its output (escaping and recoding packet text as the
/// options say; see escape_mode.h and recode.h) and numbering from #1. False
/// when memory is short, with nothing held.
bool startViewer(ViewerContext* viewer, const ViewerOptions& options);

/// Ends a dump begun by startViewer: what is gathered goes out (see
/// flushDumpOutput) and the output's blocks are released. Returns false when
/// a write of the gathered output failed in the run.
bool endViewer(ViewerContext* viewer);

/// The viewer's steps for walkPacket, with a ViewerContext as the context:
/// the header's and each message's dump, and the header's bell (once a
/// dump when it is escaped for a terminal).
extern const WalkSteps kViewerSteps;

/// Header step: the packet line, the header's fields (with a damage line for
/// each missing mandatory one) and the chunks the header reader kept.
int16_t dumpPacketHeader(void* context, const char* fileName, const PacketHeader* header, WalkResult* result);

/// Message step: one numbered block with the message's fields, damage lines
/// and kept chunks. Always returns 0.
int16_t dumpMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult* result);

/// Writes the data of one kept chunk: as text for CT_TEXT (up to the first
/// NUL, a line break after every CR; with escaping on, DEL and every control
/// byte but TAB, CR and LF as "[XX]"), otherwise byte by byte with "[%02hX]"
/// escapes for everything outside 0x20 to 0x7E. `length` is 1 to 32,765.
void dumpChunkData(DumpOutput& out, const uint8_t* data, int16_t length, uint16_t type);

/// Lists the kept chunks of a record: one chunk line per node with `textNote`
/// after a CT_TEXT chunk's line, then its data. CT_PASSWORD data is masked.
void dumpChunkList(DumpOutput& out, const ChunkNode* chunks, const char* textNote);

/// What a password looks like in a dump, whatever its length.
inline constexpr char kMaskedPassword[] = "********";
