// pakdown: converts one type 3 binary packet into one type 2 packet.
//
// The converter is three steps over the packet walk of the reader library:
//
//   writeType2Header    (header step)   checks the packet header, creates the
//                                       output file and writes its header
//   writePackedMessage  (message step)  appends one packed message
//   appendSeenBy        (after-message) adds the SEEN-BY line to echomail
//
// Each step builds its bytes in memory and writes them with one call where it
// can, followed by the end mark (behind a message also its closing NUL), then
// steps back so that the next step overwrites the end mark. After every step the output is a complete type 2
// packet ending in its zero word.
//
// Every write, position query and seek of the output is checked. The first
// failure stops the conversion: it is recorded in the ConvertContext (with
// the errno of the failing call), the step that meets it ends the walk, and
// pakdownMain reports RC_WRITE_ERROR and exits with status 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/packet.h"

/// The layout of the type 2 packet header that the header step writes.
enum Type2Layout : uint8_t { TYPE2_LAYOUT_22 = 0, TYPE2_LAYOUT_2PLUS = 1 };

/// The state of one conversion, handed to every step as the walk's context.
struct ConvertContext {
  int16_t outputHandle;      ///< the type 2 packet; -1 while no output file is open
  const char* outputName;    ///< the second command-line argument (not copied)
  NetAddress toAddress;      ///< the <to_address> argument: the destination of echomail
  ResultCode writeResult;    ///< RC_OK, or RC_WRITE_ERROR once an output operation failed
  int writeErrno;            ///< errno of the failed output operation
  Type2Layout headerLayout;  ///< -t/--type: 2.2 (the zero default) or 2+
};

/// The header step: removes an old output file, checks that the header has
/// the addresses a type 2 packet needs, creates the output and writes the
/// 58-byte header and the end mark. Returns the result it leaves: RC_OK,
/// RC_BAD_HEADER, RC_OPEN_ERROR or RC_WRITE_ERROR.
int16_t writeType2Header(void* context, const char* inputName, const PacketHeader* header, ResultCode* result);

/// The size of the type 2 packet header, in both layouts.
constexpr size_t kType2HeaderSize = 58;

/// Formats the type 2.2 packet header (FSC-0045) into `bytes` (58 bytes):
/// origin `header->fromAddr`, destination `to`, the header's password.
void formatType22Header(const PacketHeader* header, const NetAddress* to, uint8_t* bytes);

/// Formats the type 2+ packet header (FSC-0039) into `bytes` (58 bytes), with
/// the same origin, destination and password, and `created` as the packet's
/// date (month 1 to 12, a four-digit year).
void formatType2PlusHeader(const PacketHeader* header, const NetAddress* to, const PacketDate* created, uint8_t* bytes);

/// The moment a packet is made: the instant of the environment's
/// SOURCE_DATE_EPOCH (seconds since 1970) in UTC when it holds a plain
/// decimal number, else the local time now. The time zone is left out.
void packetCreationDate(PacketDate* date);

/// The message step: appends the message as a packed message and prints the
/// running count. Returns 0, or RC_WRITE_ERROR when the output could not be
/// written (also when the previous SEEN-BY line failed), which ends the walk.
int16_t writePackedMessage(void* context, const PacketHeader* header, const MessageRecord* message, ResultCode* result);

/// The after-message step: for echomail, writes the SEEN-BY line over the
/// message's closing NUL and ends the message anew. A failure is recorded in
/// the context for the next message step and pakdownMain to act on.
void appendSeenBy(void* context, const PacketHeader* header, const MessageRecord* message);

/// The longest SEEN-BY line: "\rSEEN-BY: " and five entries of
/// "65535/65535", with their separating spaces and the closing "\r".
constexpr size_t kSeenByLineMax = 10 + 11 + 4 * 12 + 1;

/// Writes the SEEN-BY line of an echomail message into `line` (room for
/// kSeenByLineMax bytes; no NUL is added) and returns its length.
size_t formatSeenByLine(const PacketHeader* header, const MessageRecord* message, const NetAddress* toAddress,
                        char* line);

/// The longest run of netmail addressing lines: an INTL line with two
/// addresses of five-digit numbers, an FMPT and a TOPT line.
constexpr size_t kNetmailLinesMax = 42 + 12 + 12;

/// Writes the addressing lines of a netmail message into `lines` (room for
/// kNetmailLinesMax bytes; no NUL is added) and returns their length:
/// "\1INTL <to zone:net/node> <from zone:net/node>\r" when both zones are
/// set, "\1FMPT <from point>\r" and "\1TOPT <to point>\r" for points
/// other than 0 (FTS-4001).
size_t formatNetmailLines(const MessageRecord* message, char* lines);

/// The 19-character date text of a packed message, in a static buffer that
/// the next call overwrites. No date (year 0), a month outside 1 to 12 or a
/// day outside 1 to 31 gives the placeholder "01 Jan 80  00:00:00"; an hour,
/// minute or second of 100 or more is shown by its last two digits.
const char* formatMessageDate(const PacketDate* date);

/// The length of a text, but at most `limit` (reads no further than that).
inline size_t boundedLength(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

/// Records the first failed output operation: its errno is kept for the
/// report. Returns RC_WRITE_ERROR.
ResultCode noteWriteFailure(ConvertContext* context);

/// Writes `count` bytes to the output. False (and the failure recorded) when
/// the write failed.
bool writeOutput(ConvertContext* context, const void* bytes, size_t count);

/// Moves the output position `back` bytes before the current one (unless the
/// position is 0). False (and the failure recorded) when the position query
/// or the seek failed.
bool stepBackOutput(ConvertContext* context, long back);

/// The converter's command line: pakdown [options] <type3bpacket>
/// <type2packet> <to_address>. Returns the exit status: 0 after --help or
/// --version, -1 for a usage or address error, else the result code (0 on
/// success). Can be called again in one process.
int pakdownMain(int argc, char** argv);

/// Resets the running message counter, for a fresh run in the same process.
void resetConverterState();
