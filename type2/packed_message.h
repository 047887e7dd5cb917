// The packed message of a type 2 packet: its fixed part and the kludge
// lines that the converter puts before the text (drawn at the top of
// packed_message.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/packet.h"

/// The area of a message: the packet header's before the message's own;
/// none for netmail. A message is echomail when it has one.
inline const char* messageArea(const PacketHeader* header, const MessageRecord* message) {
  return header->area ? header->area : message->area;
}

/// The longest fixed part of a packed message: 34 bytes of words and date,
/// the two names of 35 characters and the subject of 71, each with its NUL.
constexpr size_t kPackedHeaderMax = 34 + 36 + 36 + 72;

/// Writes the fixed part of the packed message of `message` into `bytes`
/// (room for kPackedHeaderMax bytes) with `destination` as its destination
/// node and net, and returns its length.
size_t formatPackedHeader(const MessageRecord* message, const NetAddress* destination, uint8_t* bytes);

/// The longest run of netmail addressing lines: an INTL line with two
/// addresses of five-digit numbers, an FMPT and a TOPT line.
constexpr size_t kNetmailLinesMax = 42 + 12 + 12;

/// Writes the addressing lines of a netmail message into `lines` (room for
/// kNetmailLinesMax bytes; no NUL is added) and returns their length:
/// "\1INTL <to zone:net/node> <from zone:net/node>\r" when both zones are
/// set, "\1FMPT <from point>\r" and "\1TOPT <to point>\r" for points
/// other than 0 (FTS-4001).
size_t formatNetmailLines(const MessageRecord* message, char* lines);

/// The longest MSGID line: "\1MSGID: ", a domain of 8 characters, four
/// numbers of five digits each behind its separator ("#", ":", "/", "."), a
/// space, 8 hex digits and "\r".
constexpr size_t kMsgIdLineMax = 8 + 8 + 4 * 6 + 1 + 8 + 1;

/// Writes "\1MSGID: <domain>#<zone>:<net>/<node>.<point> <id>\r" of the
/// sender's address and the message's ID into `line` (room for
/// kMsgIdLineMax bytes; no NUL is added) and returns its length.
size_t formatMsgIdLine(const MessageRecord* message, char* line);
