// --list: one tab-separated line per message, after a header line:
//
//   index  offset  date  from  to  area  subject  size
//
// With several packets, the header line comes once and every line begins
// with a column of the packet's name ("file").
//
// The date is ISO 8601 ("2024-03-07T09:05:00", then "+01:00" for a zone of
// 60 minutes east of UTC where one is given, "+00:00" for UTC), empty when
// there is none or it is no possible date (a month 0, a 31st of April, an
// hour 24, a zone more than a day from UTC); so is the offset where it is
// not known. The
// sender is its name and its address in parentheses, as the dump shows it;
// the addressee too, with the address for netmail only, and "All" for
// echomail to no one by name. The area is the
// header's or the message's own, or "netmail". The size counts the bytes
// of the message text as the dump shows it. Texts from the packet (names,
// domains, area, subject) and the packet's file name are recoded and
// escaped for a terminal as in the dump; a TAB, CR or LF in them becomes a
// space, so that every message keeps to one line and its columns.
#include <cstring>

#include "pakpeek/dump_output.h"
#include "pakpeek/modes.h"
#include "pakpeek/recode.h"

namespace {

struct ListRun {
  DumpOutput* out;
  const char* prefix;  ///< the packet's name before every line; none for none
  int64_t messages;
};

// A field of the line: the text from the packet with the separators of
// the list made spaces.
void putListField(DumpOutput& out, const char* text) {
  if (!text) return;
  const size_t length = std::strlen(text);
  if (std::strpbrk(text, "\t\r\n") == nullptr) {
    putDumpField(out, text);
    return;
  }
  char piece[256];
  size_t at = 0;
  while (at < length) {
    size_t n = 0;
    for (; n + 1 < sizeof piece && at < length; ++at, ++n) {
      const char c = text[at];
      piece[n] = c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
    }
    piece[n] = '\0';
    putDumpField(out, piece);
  }
}

void putListParty(DumpOutput& out, const char* name, const NetAddress& address, bool withAddress) {
  putListField(out, name);
  if (!withAddress || address.zone == 0) return;
  putDumpText(out, name ? " (" : "(");
  // The address as the dump shows it, its domain a field of the list.
  putListField(out, address.domain);
  putDumpText(out, "#");
  putDumpNumber(out, address.zone);
  putDumpText(out, ":");
  putDumpNumber(out, address.net);
  putDumpText(out, "/");
  putDumpNumber(out, address.node);
  putDumpText(out, ".");
  putDumpNumber(out, address.point);
  putDumpText(out, ")");
}

// Whether a date is one that ISO 8601 can write: a year of four digits, a
// day that its month has, a time of day (a leap second allowed) and a zone
// within a day of UTC.
bool possibleDate(const PacketDate& d) {
  static constexpr uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1]) return false;
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  if (d.month == 2 && d.day == 29 && !leap) return false;
  if (d.hour > 23 || d.minute > 59 || d.second > 60) return false;
  return d.timeZone == kNoTimeZone || (d.timeZone > -24 * 60 && d.timeZone < 24 * 60);
}

void putListDate(DumpOutput& out, const PacketDate& d) {
  if (d.year == 0 || !possibleDate(d)) return;
  putDumpPadded(out, d.year, 4, '0');
  putDumpText(out, "-");
  putDumpPadded(out, d.month, 2, '0');
  putDumpText(out, "-");
  putDumpPadded(out, d.day, 2, '0');
  putDumpText(out, "T");
  putDumpPadded(out, d.hour, 2, '0');
  putDumpText(out, ":");
  putDumpPadded(out, d.minute, 2, '0');
  putDumpText(out, ":");
  putDumpPadded(out, d.second, 2, '0');
  if (d.timeZone == kNoTimeZone) return;
  const long zone = d.timeZone;
  const unsigned long minutes = static_cast<unsigned long>(zone < 0 ? -zone : zone);
  putDumpText(out, zone < 0 ? "-" : "+");
  putDumpPadded(out, minutes / 60, 2, '0');
  putDumpText(out, ":");
  putDumpPadded(out, minutes % 60, 2, '0');
}

// The header's own fields are not listed; its set is the one of its area.
int16_t listHeader(void* context, const char*, const PacketHeader* header, WalkResult*) {
  useHeaderCharset(static_cast<ListRun*>(context)->out->recoding, header);
  return 0;
}

int16_t listMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult*) {
  auto& run = *static_cast<ListRun*>(context);
  DumpOutput& out = *run.out;
  ++run.messages;
  useMessageCharset(out.recoding, message);
  if (run.prefix) {
    putListField(out, run.prefix);
    putDumpText(out, "\t");
  }
  putDumpNumber(out, static_cast<long>(run.messages));
  putDumpText(out, "\t");
  // An offset that could not be learnt (a failed position query) is left
  // empty, as JSON makes it null.
  if (message->offset >= 0) putDumpNumber(out, static_cast<long>(message->offset));
  putDumpText(out, "\t");
  putListDate(out, message->date);
  putDumpText(out, "\t");
  putListParty(out, message->fromName, message->fromAddr, true);
  putDumpText(out, "\t");
  // The header's area makes every message of the packet echomail.
  const char* area = header->area ? header->area : message->area;
  if (!message->toName && area)
    putDumpText(out, "All");
  else
    putListParty(out, message->toName, message->toAddr, !area);
  putDumpText(out, "\t");
  if (header->area) {
    // The header's area is in the header's set.
    const Charset messageSet = swapDumpCharset(out.recoding, headerDumpCharset(out.recoding));
    putListField(out, header->area);
    swapDumpCharset(out.recoding, messageSet);
  } else if (area) {
    putListField(out, area);
  } else {
    putDumpText(out, "netmail");
  }
  putDumpText(out, "\t");
  putListField(out, message->subject);
  putDumpText(out, "\t");
  long size = 0;
  for (const ChunkNode* node = message->chunks; node; node = node->next) {
    if (node->type != CT_TEXT || node->length <= 0) continue;
    const size_t length = static_cast<size_t>(node->length);
    const void* nul = std::memchr(node->data, 0, length);
    size += static_cast<long>(nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - node->data) : length);
  }
  putDumpNumber(out, size);
  putDumpText(out, "\n");
  return 0;
}

// Only the text is listed: its size is all the list shows of it.
const WalkSteps kListSteps = {listHeader, listMessage, nullptr, true, nullptr};

}  // namespace

WalkResult listPacket(DumpOutput& out, const char* fileName, bool headerLine, const char* prefix) {
  if (headerLine) {
    if (prefix) putDumpText(out, "file\t");
    putDumpText(out, "index\toffset\tdate\tfrom\tto\tarea\tsubject\tsize\n");
  }
  ListRun run = {&out, prefix, 0};
  WalkResult result;
  walkPacket(&run, fileName, &result, &kListSteps);
  return result;
}
