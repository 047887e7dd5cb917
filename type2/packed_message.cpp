// The packed message of a type 2 packet.
//
// The packed message (words unsigned, low byte first):
//
//   offset  size    field             value
//   0       2       message type      2
//   2       2       origin node       fromAddr.node
//   4       2       destination node  echomail: <to_address>.node; netmail: toAddr.node
//   6       2       origin net        fromAddr.net
//   8       2       destination net   echomail: <to_address>.net; netmail: toAddr.net
//   10      2       attribute word    1 when bit 0 (private) of the attributes is set, else 0
//   12      2       cost              0
//   14      20      date              formatMessageDate's 19 characters and a NUL
//   34      2..36   to-name           toName cut to 35 characters, or "All"; a NUL
//   then    2..36   from-name         fromName cut to 35 characters, or "Sysop"; a NUL
//   then    1..72   subject           subject cut to 71 characters, or nothing; a NUL
//   then    varies  text              the lines below
//   then    1       end of text       NUL
//
// The text: for echomail "AREA: <area>\r" (the packet header's area before
// the message's own); for netmail the addressing lines of FTS-4001, since the
// header above holds only net and node:
//   "\1INTL <to zone:net/node> <from zone:net/node>\r" when both zones are set,
//   "\1FMPT <from point>\r" when the sender is a point,
//   "\1TOPT <to point>\r" when the addressee is a point;
// then "\1MSGID: <domain>#<zone>:<net>/<node>.<point> <id>\r"
// from the sender's address, the ID in capital hex without leading zeros;
// "\1REPLY: <reply text> <reply id>\r" when there is a reply text (the space
// is left out when the text already ends with one, so that a text carrying
// its own separator is written as it stands); with pakdown --add-chrs, for
// text that is UTF-8 and declares no set, "\1CHRS: UTF-8 4\r". The area,
// the domain and the reply text are cut at their first CR, LF or SOH
// (kludgeTextLength), so that each line stays one line; a reply text that
// leaves nothing before the cut gives no REPLY line. Then the
// data of every CT_TEXT chunk in order. A type 2 text ends at its first NUL,
// so NUL bytes inside the text chunks are left out. Echomail ends its text
// with the SEEN-BY line (seen_by.cpp), just before the NUL.
//
// A message is echomail when the packet header or the message has an area.
#include "type2/packed_message.h"

#include <cstring>

#include "type2/message_date.h"
#include "type2/number_text.h"

namespace {

uint8_t* putWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
  return at + 2;
}

// A name or subject field: the text cut to `limit` characters (or the
// default when there is none), then its NUL.
uint8_t* putField(uint8_t* at, const char* text, const char* absent, size_t limit) {
  if (!text) text = absent;
  const size_t length = boundedLength(text, limit);
  std::memcpy(at, text, length);
  at[length] = 0;
  return at + length + 1;
}

// "zone:net/node"
char* putZoneNetNode(char* at, const NetAddress& address) {
  at = putDecimal(at, address.zone);
  *at++ = ':';
  at = putDecimal(at, address.net);
  *at++ = '/';
  return putDecimal(at, address.node);
}

}  // namespace

size_t formatPackedHeader(const MessageRecord* message, const NetAddress* destination, uint8_t* bytes) {
  const NetAddress& from = message->fromAddr;
  uint8_t* at = putWord(bytes, 2);
  at = putWord(at, from.node);
  at = putWord(at, destination->node);
  at = putWord(at, from.net);
  at = putWord(at, destination->net);
  at = putWord(at, (message->attributes & 1u) ? 1 : 0);
  at = putWord(at, 0);
  char date[kMessageDateSize];
  std::memcpy(at, formatMessageDate(&message->date, date), kMessageDateSize);
  at += kMessageDateSize;
  at = putField(at, message->toName, "All", 35);
  at = putField(at, message->fromName, "Sysop", 35);
  at = putField(at, message->subject, "", 71);
  return static_cast<size_t>(at - bytes);
}

size_t formatNetmailLines(const MessageRecord* message, char* lines) {
  const NetAddress& from = message->fromAddr;
  const NetAddress& to = message->toAddr;
  char* end = lines;
  if (from.zone != 0 && to.zone != 0) {
    std::memcpy(end, "\001INTL ", 6);
    end = putZoneNetNode(end + 6, to);
    *end++ = ' ';
    end = putZoneNetNode(end, from);
    *end++ = '\r';
  }
  if (from.point != 0) {
    std::memcpy(end, "\001FMPT ", 6);
    end = putDecimal(end + 6, from.point);
    *end++ = '\r';
  }
  if (to.point != 0) {
    std::memcpy(end, "\001TOPT ", 6);
    end = putDecimal(end + 6, to.point);
    *end++ = '\r';
  }
  return static_cast<size_t>(end - lines);
}

size_t formatMsgIdLine(const MessageRecord* message, char* line) {
  const NetAddress& from = message->fromAddr;
  char* end = line;
  std::memcpy(end, "\001MSGID: ", 8);
  end += 8;
  const size_t domainLength = kludgeTextLength(from.domain, sizeof from.domain - 1);
  std::memcpy(end, from.domain, domainLength);
  end += domainLength;
  *end++ = '#';
  end = putDecimal(end, from.zone);
  *end++ = ':';
  end = putDecimal(end, from.net);
  *end++ = '/';
  end = putDecimal(end, from.node);
  *end++ = '.';
  end = putDecimal(end, from.point);
  *end++ = ' ';
  end = putHex(end, message->msgId);
  *end++ = '\r';
  return static_cast<size_t>(end - line);
}
