#include "pakpeek/dump_output.h"
#include "pakpeek/recode.h"
#include "pakpeek/viewer.h"

namespace {

// The number of the message being dumped: 0 before the first one.
int32_t messageNumber = 0;

// " (%s#%u:%u/%u.%u)"
void putBracketedAddress(const NetAddress& a) {
  putDumpText(" (");
  putDumpAddress(a);
  putDumpText(")");
}

}  // namespace

void resetViewerState() { messageNumber = 0; }

int16_t dumpMessage(void*, const PacketHeader* header, const MessageRecord* message, WalkResult*) {
  ++messageNumber;
  useMessageCharset(message);
  putDumpText("\n\n ** Message #");
  putDumpNumber(messageNumber);
  putDumpText(":\n");

  if (message->fromName) {
    putDumpText("\nFrom: ");
    putDumpField(message->fromName);
  } else {
    putDumpText("\nNo From; damaged msg");
  }
  putBracketedAddress(message->fromAddr);

  // The header's area makes every message of the packet echomail.
  const char* area = header->area ? header->area : message->area;
  if (message->toName) {
    putDumpText("\nTo:   ");
    putDumpField(message->toName);
    if (!area) putBracketedAddress(message->toAddr);
  } else if (area) {
    putDumpText("\nTo:   All");
  } else {
    putDumpText("\nNo To, no Area; damaged msg");
  }

  const PacketDate& d = message->date;
  if (d.year != 0) {
    // "\nDate: %4u/%02hu/%02hu %02hu:%02hu:%02hu", then " %d" with the zone
    putDumpText("\nDate: ");
    putDumpPadded(d.year, 4, ' ');
    putDumpText("/");
    putDumpPadded(d.month, 2, '0');
    putDumpText("/");
    putDumpPadded(d.day, 2, '0');
    putDumpText(" ");
    putDumpPadded(d.hour, 2, '0');
    putDumpText(":");
    putDumpPadded(d.minute, 2, '0');
    putDumpText(":");
    putDumpPadded(d.second, 2, '0');
    if (d.timeZone != kNoTimeZone) {
      putDumpText(" ");
      putDumpNumber(d.timeZone);
    }
  } else {
    putDumpText("\nNo date; damaged msg");
  }

  if (message->subject) {
    putDumpText("\nSubj: ");
    putDumpField(message->subject);
  }

  if (area) {
    putDumpText("\nArea: ");
    // The header's area is the packet's own field, in the packet's set.
    const Charset messageSet = header->area ? swapDumpCharset(headerDumpCharset()) : CHARSET_NONE;
    putDumpField(area);
    if (header->area) swapDumpCharset(messageSet);
  } else {
    putDumpText("\n**Netmail");
  }

  if (message->msgId != 0) {
    putDumpText("\nID:   ");
    putDumpHex8(message->msgId);
  } else {
    putDumpText("\nNo ID; damaged msg");
  }

  if (message->replyText) {
    putDumpText("\nRef:  ");
    putDumpField(message->replyText);
    putDumpText(" ");
    putDumpHex8(message->replyId);
  }

  putDumpText("\n");

  if (message->attributes != 0) {
    putDumpText("\nAttr: ");
    putDumpNumber(message->attributes);
  }

  dumpChunkList(message->chunks, "  (Msg Text)");
  return 0;
}
