// The message step: one packed message per input message.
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
// its own separator is written as it stands); with --add-chrs, for text
// that is UTF-8 and declares no set, "\1CHRS: UTF-8 4\r"; then the
// data of every CT_TEXT chunk in order. A type 2 text ends at its first NUL,
// so NUL bytes inside the text chunks are left out.
//
// A message is echomail when the packet header or the message has an area.
//
// The message is gathered with the others for the output (putOutput); the
// NUL that closes its text is added by appendSeenBy, after the SEEN-BY line
// of echomail, which ends the message.
#include <cstdio>
#include <cstring>

#include "pakdown/converter.h"
#include "pakdown/number_text.h"

namespace {

void put(ConvertContext* context, const void* bytes, size_t count) { putOutput(context, bytes, count); }

void putText(ConvertContext* context, const char* text) { put(context, text, std::strlen(text)); }

// A name or subject field: the text cut to `limit` characters (or the
// default when there is none), then its NUL.
void putField(ConvertContext* context, const char* text, const char* absent, size_t limit) {
  if (!text) text = absent;
  put(context, text, boundedLength(text, limit));
  put(context, "", 1);
}

void putWord(ConvertContext* context, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  put(context, bytes, 2);
}

// Message text without its NUL bytes. A short run that fits is copied byte
// by byte, each byte stored and kept only when it is not NUL, so that short
// chunks cost no search and no branch on their bytes.
void putWithoutNuls(ConvertContext* context, const uint8_t* data, size_t count) {
  constexpr size_t kShortRun = 32;
  PacketOutput& out = context->output;
  if (count <= kShortRun && kOutputBufferSize - out.used >= count) {
    uint8_t* to = out.buffer + out.used;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      to[kept] = data[i];
      kept += data[i] != 0;
    }
    out.used += kept;
    return;
  }
  while (count > 0) {
    const void* nul = std::memchr(data, 0, count);
    size_t run = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : count;
    put(context, data, run);
    if (!nul) return;
    data += run + 1;
    count -= run + 1;
  }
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

int16_t writePackedMessage(void* contextPointer, const PacketHeader* header, const MessageRecord* message,
                           WalkResult* result) {
  auto* context = static_cast<ConvertContext*>(contextPointer);
  // The SEEN-BY line of the previous message may have failed: stop here.
  if (context->writeFailure.code != RC_OK) {
    setFailure(result, context->writeFailure.code, context->writeFailure.sysErrno);
    return result->code;
  }

  const char* area = header->area ? header->area : message->area;
  const NetAddress& destination = area ? context->toAddress : message->toAddr;
  const NetAddress& from = message->fromAddr;

  putWord(context, 2);
  putWord(context, from.node);
  putWord(context, destination.node);
  putWord(context, from.net);
  putWord(context, destination.net);
  putWord(context, (message->attributes & 1u) ? 1 : 0);
  putWord(context, 0);
  char date[kMessageDateSize];
  put(context, formatMessageDate(&message->date, date), kMessageDateSize);
  putField(context, message->toName, "All", 35);
  putField(context, message->fromName, "Sysop", 35);
  putField(context, message->subject, "", 71);

  if (area) {
    putText(context, "AREA: ");
    putText(context, area);
    putText(context, "\r");
  } else {
    char netmailLines[kNetmailLinesMax];
    put(context, netmailLines, formatNetmailLines(message, netmailLines));
  }
  // "\1MSGID: domain#zone:net/node.point id\r": at most 8 + 8 + 4 * 6 + 1 + 8 + 1 = 50 bytes.
  char line[64];
  char* end = line;
  std::memcpy(end, "\001MSGID: ", 8);
  end += 8;
  size_t domainLength = boundedLength(from.domain, sizeof from.domain - 1);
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
  put(context, line, static_cast<size_t>(end - line));
  if (message->replyText) {
    putText(context, "\001REPLY: ");
    putText(context, message->replyText);
    // The reply text is the replied-to message's address; readers split the
    // kludge at a space, so the ID must not run into the address.
    end = line;
    if (message->replyText[std::strlen(message->replyText) - 1] != ' ') *end++ = ' ';
    end = putHex(end, message->replyId);
    *end++ = '\r';
    put(context, line, static_cast<size_t>(end - line));
  }
  // --add-chrs: undeclared UTF-8 text says what it is, among the kludges.
  if (context->addChrs && wantsUtf8ChrsLine(message)) put(context, kUtf8ChrsLine, sizeof kUtf8ChrsLine - 1);
  for (const ChunkNode* node = message->chunks; node; node = node->next) {
    if (node->type == CT_TEXT && node->length > 0 && node->data) {
      putWithoutNuls(context, node->data, static_cast<size_t>(node->length));
    }
  }
  // The NUL that ends the text follows in appendSeenBy, behind the SEEN-BY
  // line of echomail. A write of the gathered bytes may have failed.
  if (context->writeFailure.code != RC_OK) {
    setFailure(result, context->writeFailure.code, context->writeFailure.sysErrno);
    return result->code;
  }

  // The running count, as "%ld\r" prints it (it is never negative), without a
  // formatted print per message.
  ++context->messageCounter;
  if (context->quiet) return 0;
  char count[24];
  char* countEnd = putDecimal(count, static_cast<uint64_t>(context->messageCounter));
  *countEnd++ = '\r';
  std::fwrite(count, 1, static_cast<size_t>(countEnd - count), stdout);
  return 0;
}
