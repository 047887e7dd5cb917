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

#include "reader/packet.h"

/// The whole program: returns the exit status. May be called many times in
/// one process; each call is a run of its own.
int pakpeekMain(int argc, char** argv);

/// Sets the message number back to 0, so the next message dumped is #1.
void resetViewerState();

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
void dumpChunkData(const uint8_t* data, int16_t length, uint16_t type);

/// Lists the kept chunks of a record: one chunk line per node with `textNote`
/// after a CT_TEXT chunk's line, then its data. CT_PASSWORD data is masked.
void dumpChunkList(const ChunkNode* chunks, const char* textNote);

/// What a password looks like in a dump, whatever its length.
inline constexpr char kMaskedPassword[] = "********";
