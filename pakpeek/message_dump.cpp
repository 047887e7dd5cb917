/*
 * Writes one message of a packet as labelled lines of the text dump. dumpMessage is a step of the
 * packet walk: it finds its viewer in the context, counts the message, writes the fields in a
 * fixed order and leaves the chunks to dumpChunkList. The bits from messageDamage decide between a
 * field and its "damaged msg" line. The viewer's recoding is shared state, set for each message
 * and changed for a moment while the header's area is written.
 */
#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/recode.h"
#include "pakpeek/viewer.h"

namespace {

// " (%s#%u:%u/%u.%u)"
void putBracketedAddress(DumpOutput& out, const NetAddress& a) {
  putDumpText(out, " (");
  putDumpAddress(out, a);
  putDumpText(out, ")");
}

}  // namespace

int16_t dumpMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult*) {
  auto* viewer = static_cast<ViewerContext*>(context);
  DumpOutput& out = viewer->out;
  ++viewer->messageNumber;
  // Has to come before the first field, since the fields are decoded by the set it leaves in the
  // recoding.
  useMessageCharset(&viewer->recoding, message);
  putDumpText(out, "\n\n ** Message #");
  putDumpNumber(out, viewer->messageNumber);
  putDumpText(out, ":\n");

  // What is missing, as --check and --json tell it too.
  const uint8_t damage = messageDamage(header, message);
  if (!(damage & DAMAGED_FROM)) {
    putDumpText(out, "\nFrom: ");
    putDumpField(out, message->fromName);
  } else {
    putDumpText(out, "\nNo From; damaged msg");
  }
  // Follows either line above, so a message without a sender's name still shows the address.
  putBracketedAddress(out, message->fromAddr);

  // The header's area makes every message of the packet echomail.
  const char* area = header->area ? header->area : message->area;
  // A missing name is "All" unless messageDamage finds the addressee damaged; only netmail shows
  // the address.
  if (message->toName) {
    putDumpText(out, "\nTo:   ");
    putDumpField(out, message->toName);
    if (!area) putBracketedAddress(out, message->toAddr);
  } else if (!(damage & DAMAGED_TO)) {
    putDumpText(out, "\nTo:   All");
  } else {
    putDumpText(out, "\nNo To, no Area; damaged msg");
  }

  const PacketDate& d = message->date;
  if (!(damage & DAMAGED_DATE)) {
    // "\nDate: %4u/%02hu/%02hu %02hu:%02hu:%02hu", then " %d" with the zone
    putDumpText(out, "\nDate: ");
    putDumpPadded(out, d.year, 4, ' ');
    putDumpText(out, "/");
    putDumpPadded(out, d.month, 2, '0');
    putDumpText(out, "/");
    putDumpPadded(out, d.day, 2, '0');
    putDumpText(out, " ");
    putDumpPadded(out, d.hour, 2, '0');
    putDumpText(out, ":");
    putDumpPadded(out, d.minute, 2, '0');
    putDumpText(out, ":");
    putDumpPadded(out, d.second, 2, '0');
    // The zone is written in plain minutes, so an hour east of UTC ends the line with " 60".
    if (d.timeZone != kNoTimeZone) {
      putDumpText(out, " ");
      putDumpNumber(out, d.timeZone);
    }
  } else {
    putDumpText(out, "\nNo date; damaged msg");
  }

  if (message->subject) {
    putDumpText(out, "\nSubj: ");
    putDumpField(out, message->subject);
  }

  if (area) {
    putDumpText(out, "\nArea: ");
    // The header's area is the packet's own field, in the packet's set.
    const Charset messageSet =
        header->area ? swapDumpCharset(&viewer->recoding, headerDumpCharset(&viewer->recoding)) : CHARSET_NONE;
    putDumpField(out, area);
    // Puts the message's set back for the reply text and the chunks; the same test as above keeps
    // CHARSET_NONE from being swapped in.
    if (header->area) swapDumpCharset(&viewer->recoding, messageSet);
  } else {
    putDumpText(out, "\n**Netmail");
  }

  if (!(damage & DAMAGED_MSGID)) {
    putDumpText(out, "\nID:   ");
    putDumpHex8(out, message->msgId);
  } else {
    putDumpText(out, "\nNo ID; damaged msg");
  }

  if (message->replyText) {
    putDumpText(out, "\nRef:  ");
    putDumpField(out, message->replyText);
    putDumpText(out, " ");
    putDumpHex8(out, message->replyId);
  }

  putDumpText(out, "\n");

  if (message->attributes != 0) {
    putDumpText(out, "\nAttr: ");
    putDumpNumber(out, message->attributes);
  }

  dumpChunkList(out, message->chunks, "  (Msg Text)");
  return 0;
}
