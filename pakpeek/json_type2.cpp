// --json on a type 2 packet: its packet and message objects (the keys in
// json_output.cpp). A message's addresses are the 4D or 5D ones its text
// gives (type2MessageAddresses); its strings are decoded from its set.
#include <iterator>

#include "pakpeek/json_pieces.h"
#include "pakpeek/type2_findings.h"

namespace {

// The length bounds the text, not a NUL, and no text here is ever null: a length of 0 gives "". A
// caller that wants null for a missing text has to test for it first.
void putJsonSpan(DumpOutput& out, const char* text, size_t length, Charset set) {
  putDumpText(out, "\"");
  putJsonChars(out, reinterpret_cast<const uint8_t*>(text), length, set);
  putDumpText(out, "\"");
}

// A type 2 address: null only where the packet gives none at all; a zone 0
// (a plain header's, which old packets leave unset) is written as it is, so
// that the net and node are not lost with it.
void putJsonType2Address(DumpOutput& out, const NetAddress& a, Charset set) {
  // All four numbers must be 0 for null, so 0:0/0.1 still gives an object. The domain is not
  // looked at: an address with a domain alone comes out as null.
  if (a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0)
    putDumpText(out, "null");
  else
    putJsonAddressObject(out, a, set);
}

// The name is a string even when empty, while the address can be null, so the object keeps both
// keys.
void putJsonParty(DumpOutput& out, const char* name, size_t length, const NetAddress& address, Charset set) {
  putDumpText(out, "{\"name\":");
  putJsonSpan(out, name, length, set);
  putDumpText(out, ",\"address\":");
  putJsonType2Address(out, address, set);
  putDumpText(out, "}");
}

// Names come out in the order of the table, not of the bits, and a bit without an entry there is
// left out; no bits give []. The names go out unescaped, so the table must hold none with a quote,
// a backslash or a control byte.
void putJsonFindings(DumpOutput& out, unsigned bits, const Type2FindingName* names, size_t count) {
  putDumpText(out, "[");
  bool first = true;
  for (size_t i = 0; i < count; ++i) {
    if (!(bits & names[i].bit)) continue;
    putDumpText(out, first ? "\"" : ",\"");
    putDumpText(out, names[i].name);
    putDumpText(out, "\"");
    first = false;
  }
  putDumpText(out, "]");
}

// A kludge's text, or null.
void putJsonKludge(DumpOutput& out, const Type2Message* m, const char* name, Charset set) {
  size_t length = 0;
  const uint8_t* value = type2Kludge(m, name, &length);
  // The pointer, not the length, tells a missing kludge from an empty one: the first gives null,
  // the second "".
  if (value)
    putJsonSpan(out, reinterpret_cast<const char*>(value), length, set);
  else
    putDumpText(out, "null");
}

// The lines of a kind, each from `skip` bytes in and past the spaces there.
void putJsonLines(DumpOutput& out, const Type2Message* m, Type2LineKind kind, size_t skip, Charset set) {
  putDumpText(out, "[");
  bool first = true;
  // Steps from line to line by line.next, which has to lie past `at` for the loop to end; an empty
  // text gives [].
  for (size_t at = 0; at < m->textLength;) {
    const Type2Line line = type2LineAt(m->text, m->textLength, at, at == 0);
    if (line.kind == kind) {
      // A line shorter than `skip` gives an empty string; without the clamp, line.length - from
      // would wrap to a huge size. With skip 8, "SEEN-BY: 5020/1042" loses its 8-byte label and
      // then the space, leaving "5020/1042". A kludge keeps its spaces.
      size_t from = skip < line.length ? skip : line.length;
      while (kind != TYPE2_LINE_KLUDGE && from < line.length && m->text[line.start + from] == ' ') ++from;
      if (!first) putDumpText(out, ",");
      putJsonSpan(out, reinterpret_cast<const char*>(m->text + line.start + from), line.length - from, set);
      first = false;
    }
    at = line.next;
  }
  putDumpText(out, "]");
}

// Writes the whole packet line by itself and leaves the message count alone.
int16_t jsonType2Header(void* context, const char* fileName, const Type2Header* header, WalkResult*) {
  const auto& run = *static_cast<JsonRun*>(context);
  DumpOutput& out = *run.out;
  putDumpText(out, "{\"kind\":\"packet\",\"schema\":2,\"file\":");
  putJsonString(out, fileName, kFileNameSet);
  putDumpText(out, ",\"format\":\"type2\",\"header_type\":\"");
  putDumpText(out, type2HeaderTypeName(header->type));
  putDumpText(out, "\",\"from\":");
  // There is no message here to take a set from, so a domain is read as CP437, whatever set the
  // user named.
  putJsonType2Address(out, header->fromAddr, CHARSET_CP437);
  putDumpText(out, ",\"to\":");
  putJsonType2Address(out, header->toAddr, CHARSET_CP437);
  putDumpText(out, ",\"date\":");
  putJsonDate(out, header->date);
  putDumpText(out, ",\"product_code\":");
  putDumpNumber(out, header->productCode);
  // A string, since as a number revision 1.10 would read the same as 1.1.
  putDumpText(out, ",\"revision\":\"");
  putDumpNumber(out, header->revisionMajor);
  putDumpText(out, ".");
  putDumpNumber(out, header->revisionMinor);
  putDumpText(out, "\",\"capability\":");
  putDumpNumber(out, header->capability);
  // Tells only whether there is a password; its text is not written.
  putDumpText(out, header->password ? ",\"password\":true,\"damaged\":" : ",\"password\":false,\"damaged\":");
  putJsonFindings(out, type2HeaderFindings(header), kType2HeaderFindings, std::size(kType2HeaderFindings));
  // The converter reads no type 2 packet: there is nothing it would change.
  putDumpText(out, ",\"conversion\":null}\n");
  return 0;
}

int16_t jsonType2Message(void* context, const Type2Header* header, const Type2Message* m, WalkResult*) {
  auto& run = *static_cast<JsonRun*>(context);
  DumpOutput& out = *run.out;
  const char* fields[] = {m->fromName, m->toName, m->subject};
  // Chosen before anything is written, because every string of this object is decoded from this
  // one set, which "charset" names at the end.
  const Charset set = textMessageCharset(m->text, m->textLength, fields, 3, run.named);
  NetAddress from, to;
  type2MessageAddresses(header, m, &from, &to);
  // Counts the message in `run`, so it must be called once for each message.
  putJsonMessageHead(run, m->offset);
  putDumpText(out, ",\"from\":");
  putJsonParty(out, m->fromName, m->fromLength, from, set);
  putDumpText(out, ",\"to\":");
  putJsonParty(out, m->toName, m->toLength, to, set);
  putDumpText(out, ",\"subject\":");
  putJsonSpan(out, m->subject, m->subjectLength, set);
  putDumpText(out, ",\"date\":");
  putJsonDate(out, m->parsedDate);
  putDumpText(out, ",\"date_text\":");
  // The date as the packet spells it, so that it can still be read where the parsed date is null.
  putJsonSpan(out, m->date, m->dateLength, set);
  putDumpText(out, ",\"area\":");
  size_t areaLength = 0;
  const char* area = type2Area(m, &areaLength);
  if (area)
    putJsonSpan(out, area, areaLength, set);
  else
    putDumpText(out, "null");
  putDumpText(out, ",\"msgid\":");
  putJsonKludge(out, m, "MSGID", set);
  putDumpText(out, ",\"reply\":");
  putJsonKludge(out, m, "REPLY", set);
  putDumpText(out, ",\"attributes\":");
  putJsonCount(out, m->attributes);
  putDumpText(out, ",\"cost\":");
  putJsonCount(out, m->cost);
  putDumpText(out, ",\"text\":");
  // The whole text field; the kludge, SEEN-BY and path lines listed next are in it as well.
  putJsonSpan(out, reinterpret_cast<const char*>(m->text), m->textLength, set);
  putDumpText(out, ",\"kludges\":");
  putJsonLines(out, m, TYPE2_LINE_KLUDGE, 1, set);
  putDumpText(out, ",\"seen_by\":");
  putJsonLines(out, m, TYPE2_LINE_SEEN_BY, 8, set);
  putDumpText(out, ",\"path\":");
  putJsonLines(out, m, TYPE2_LINE_PATH, 6, set);
  putDumpText(out, ",\"damaged\":");
  putJsonFindings(out, type2MessageFindings(header, m), kType2MessageFindings, std::size(kType2MessageFindings));
  putDumpText(out, ",\"charset\":\"");
  putDumpText(out, charsetName(set));
  putDumpText(out, "\",\"conversion\":null}\n");
  return 0;
}

}  // namespace

// The extern declaration in json_pieces.h gives this const external linkage; without that include
// it would be local to this file.
const Type2WalkSteps kJsonType2Steps = {jsonType2Header, jsonType2Message, nullptr, 0, true};
