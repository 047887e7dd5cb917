#include <cstdio>

#include "viewer.h"

namespace {

// The number of the message being dumped: 0 before the first one.
int32_t messageNumber = 0;

void printAddress(const NetAddress& a) {
  std::printf(" (%s#%u:%u/%u.%u)", a.domain, static_cast<unsigned>(a.zone), static_cast<unsigned>(a.net),
              static_cast<unsigned>(a.node), static_cast<unsigned>(a.point));
}

}  // namespace

void resetViewerState() { messageNumber = 0; }

int16_t dumpMessage(void*, const PacketHeader* header, const MessageRecord* message, ResultCode* result) {
  *result = RC_OK;
  ++messageNumber;
  std::printf("\n\n ** Message #%ld:\n", static_cast<long>(messageNumber));

  if (message->fromName)
    std::printf("\nFrom: %s", message->fromName);
  else
    std::fputs("\nNo From; damaged msg", stdout);
  printAddress(message->fromAddr);

  // The header's area makes every message of the packet echomail.
  const char* area = header->area ? header->area : message->area;
  if (message->toName) {
    std::printf("\nTo:   %s", message->toName);
    if (!area) printAddress(message->toAddr);
  } else if (area) {
    std::fputs("\nTo:   All", stdout);
  } else {
    std::fputs("\nNo To, no Area; damaged msg", stdout);
  }

  const PacketDate& d = message->date;
  if (d.year != 0) {
    std::printf("\nDate: %4u/%02hu/%02hu %02hu:%02hu:%02hu", static_cast<unsigned>(d.year),
                static_cast<unsigned short>(d.month), static_cast<unsigned short>(d.day),
                static_cast<unsigned short>(d.hour), static_cast<unsigned short>(d.minute),
                static_cast<unsigned short>(d.second));
    if (d.timeZone != kNoTimeZone) std::printf(" %d", static_cast<int>(d.timeZone));
  } else {
    std::fputs("\nNo date; damaged msg", stdout);
  }

  if (message->subject) std::printf("\nSubj: %s", message->subject);

  if (area)
    std::printf("\nArea: %s", area);
  else
    std::fputs("\n**Netmail", stdout);

  if (message->msgId != 0)
    std::printf("\nID:   %08lX", static_cast<unsigned long>(message->msgId));
  else
    std::fputs("\nNo ID; damaged msg", stdout);

  if (message->replyText)
    std::printf("\nRef:  %s %08lX", message->replyText, static_cast<unsigned long>(message->replyId));

  std::fputs("\n", stdout);

  if (message->attributes != 0) std::printf("\nAttr: %lu", static_cast<unsigned long>(message->attributes));

  dumpChunkList(message->chunks, "  (Msg Text)");
  return 0;
}
