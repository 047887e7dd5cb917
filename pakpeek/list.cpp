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
// of the message text as the dump shows it (of a type 2 message, its whole
// text field). Texts from the packet (names, domains, area, subject) and the
// packet's file name are written in UTF-8 whatever the locale (decoded from
// their sets as for JSON; --recode=never keeps the packet's bytes), with
// what is no character escaped as in the dump; a TAB, CR or LF in them
// becomes a space, so that every message keeps to one line and its
// columns. A type 2 packet has the same columns.
#include <cstring>

#include "pakpeek/dump_output.h"
#include "pakpeek/modes.h"
#include "pakpeek/recode.h"
#include "type2/packet_read.h"

namespace {

struct ListRun {
  DumpOutput* out;
  const char* prefix;  ///< the packet's name before every line; none for none
  int64_t messages;
};

// A field of the line: the text from the packet with the separators of
// the list made spaces.
void putListSpan(DumpOutput& out, const char* text, size_t length) {
  size_t plain = 0;
  while (plain < length && text[plain] != '\t' && text[plain] != '\r' && text[plain] != '\n') ++plain;
  if (plain == length) {
    putDumpSpan(out, text, length);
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
    putDumpSpan(out, piece, n);
  }
}

void putListField(DumpOutput& out, const char* text) {
  if (text) putListSpan(out, text, std::strlen(text));
}

// The packet's name is no text of the packet: it is read as the local
// system's names are.
void putListPrefix(DumpOutput& out, const char* prefix) {
  const Charset set = swapDumpCharset(out.recoding, localNameCharset(prefix));
  putListField(out, prefix);
  swapDumpCharset(out.recoding, set);
  putDumpText(out, "\t");
}

void putListParty(DumpOutput& out, const char* name, const NetAddress& address, bool withAddress) {
  putListField(out, name);
  if (!withAddress || address.zone == 0) return;
  putDumpText(out, name ? " (" : "(");
  // The address as the dump shows it, its domain a field of the list.
  putListField(out, address.domain);
  putDumpText(out, "#");
  putDumpAddressNumbers(out, address);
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
  if (run.prefix) putListPrefix(out, run.prefix);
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

// A type 2 address as the dump shows it (putType2Address), its domain a
// field of the list.
void putListType2Address(DumpOutput& out, const NetAddress& address) {
  if (address.domain[0] != '\0') {
    putListField(out, address.domain);
    putDumpText(out, "#");
  }
  putDumpAddressNumbers(out, address);
}

// A type 2 message, in the same columns: the addresses those of its text
// (type2MessageAddresses), the addressee's for netmail only.
int16_t listType2Header(void*, const char*, const Type2Header*, WalkResult*) { return 0; }

int16_t listType2Message(void* context, const Type2Header* header, const Type2Message* m, WalkResult*) {
  auto& run = *static_cast<ListRun*>(context);
  DumpOutput& out = *run.out;
  ++run.messages;
  const char* fields[] = {m->fromName, m->toName, m->subject};
  useTextCharset(out.recoding, textMessageCharset(m->text, m->textLength, fields, 3, out.recoding->named));
  NetAddress from, to;
  type2MessageAddresses(header, m, &from, &to);
  size_t areaLength = 0;
  const char* area = type2Area(m, &areaLength);
  if (run.prefix) putListPrefix(out, run.prefix);
  putDumpNumber(out, static_cast<long>(run.messages));
  putDumpText(out, "\t");
  if (m->offset >= 0) putDumpNumber(out, static_cast<long>(m->offset));
  putDumpText(out, "\t");
  putListDate(out, m->parsedDate);
  putDumpText(out, "\t");
  putListSpan(out, m->fromName, m->fromLength);
  putDumpText(out, m->fromLength ? " (" : "(");
  putListType2Address(out, from);
  putDumpText(out, ")\t");
  putListSpan(out, m->toName, m->toLength);
  if (!area) {
    putDumpText(out, m->toLength ? " (" : "(");
    putListType2Address(out, to);
    putDumpText(out, ")");
  }
  putDumpText(out, "\t");
  if (area)
    putListSpan(out, area, areaLength);
  else
    putDumpText(out, "netmail");
  putDumpText(out, "\t");
  putListSpan(out, m->subject, m->subjectLength);
  putDumpText(out, "\t");
  putDumpNumber(out, static_cast<long>(m->textLength));
  putDumpText(out, "\n");
  return 0;
}

const Type2WalkSteps kListType2Steps = {listType2Header, listType2Message, nullptr};

}  // namespace

WalkResult listPacket(DumpOutput& out, const char* fileName, bool headerLine, const char* prefix, PacketFormat format) {
  if (headerLine) {
    if (prefix) putDumpText(out, "file\t");
    putDumpText(out, "index\toffset\tdate\tfrom\tto\tarea\tsubject\tsize\n");
  }
  ListRun run = {&out, prefix, 0};
  WalkResult result;
  walkPacketOfFormat(format, &run, fileName, &result, &kListSteps, &kListType2Steps);
  return result;
}
