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

/// The length of `text` (at most `limit` bytes) as an AREA or kludge line
/// carries it: up to its first CR, LF, NUL or SOH. A line ends at CR (at LF
/// for some readers) and a kludge line begins with SOH, so a text of the
/// sender's that held them (an area tag, a REPLY text, an address's domain)
/// would add lines of its choosing: an INTL line that routes the message, a
/// FLAGS line that asks for crash delivery.
inline size_t kludgeTextLength(const char* text, size_t limit = SIZE_MAX) {
  size_t n = 0;
  while (n < limit && text[n] != '\0' && text[n] != '\r' && text[n] != '\n' && text[n] != '\001') ++n;
  return n;
}

/// Whether a text (none is allowed) is cut so before its end.
inline bool kludgeTextCut(const char* text, size_t limit = SIZE_MAX) {
  if (!text) return false;
  const size_t n = kludgeTextLength(text, limit);
  return n < limit && text[n] != '\0';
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
/// sender's address (its domain as kludgeTextLength cuts it) and the
/// message's ID into `line` (room for kMsgIdLineMax bytes; no NUL is added)
/// and returns its length.
size_t formatMsgIdLine(const MessageRecord* message, char* line);
