// The dump of a type 2 packet, in the style of the type 3 dump:
//
//    ** Packet "NAME" (type 2+):
//   From: 2:250/10.0
//   To:   2:250/20.0
//   Date: 2024/03/07 09:05:00              (plain and 2+ headers)
//   Product: 00FE  Revision: 1.2
//   Capability: 0001                       (2+, or a word that lacks its copy)
//   Password: ********                     (a password is set)
//   Damaged: <header finding>              (one line each)
//
//    ** Message #1 (offset 58):
//
//   From: Ann Example (2:250/10.1)
//   To:   All                            (the address for netmail only)
//   Date: 07 Mar 24  09:05:00 (2024/03/07 09:05:00)
//   Subj: Welcome
//   Area: PAK.TEST                         (or **Netmail)
//   Orig: 250/10  Dest: 250/20             (the packed message's net/node)
//   Attr: 1                                (when not 0)
//   Cost: 7                                (when not 0)
//   Kludge: MSGID: 2:250/10.1 1a2b3c4d     (each kludge line, without its SOH)
//   Damaged: <message finding>             (one line each)
//
//    ** Text  Length 12:
//   <the body: the text between its kludge lines and its SEEN-BY lines>
//   SEEN-BY: 250/10 250/20                 (each SEEN-BY line)
//   PATH: 250/10                           (each PATH line)
//
// Fields and text go through the same escaping and recoding as the type 3
// dump's; the password is never shown.
#include "pakpeek/type2_dump.h"

#include <cstring>

#include "pakpeek/dump_output.h"
#include "pakpeek/recode.h"
#include "pakpeek/type2_findings.h"

namespace {

void putPadded2(DumpOutput& out, unsigned value) { putDumpPadded(out, value, 2, '0'); }

// "%4u/%02hu/%02hu %02hu:%02hu:%02hu", as the type 3 dump shows a date.
void putDate(DumpOutput& out, const PacketDate& d) {
  putDumpPadded(out, d.year, 4, ' ');
  putDumpText(out, "/");
  putPadded2(out, d.month);
  putDumpText(out, "/");
  putPadded2(out, d.day);
  putDumpText(out, " ");
  putPadded2(out, d.hour);
  putDumpText(out, ":");
  putPadded2(out, d.minute);
  putDumpText(out, ":");
  putPadded2(out, d.second);
}

void putHex4(DumpOutput& out, uint16_t value) {
  char digits[5];
  for (int i = 0; i < 4; ++i) digits[i] = "0123456789ABCDEF"[(value >> (12 - 4 * i)) & 0xF];
  digits[4] = '\0';
  putDumpText(out, digits);
}

// A line of the text (its CR not included) as a field.
void putLine(DumpOutput& out, const uint8_t* text, const Type2Line& line, size_t skip) {
  putDumpSpan(out, reinterpret_cast<const char*>(text + line.start + skip), line.length - skip);
}

// Message text as the type 3 dump writes a text chunk: in pieces that one
// reservation holds.
void putText(DumpOutput& out, const uint8_t* text, size_t length) {
  while (length > 0) {
    size_t piece = length < kDumpMaxChunkData ? length : kDumpMaxChunkData;
    // A piece ends at a line end where it can, so that no character of a
    // multi-byte set is cut in two.
    if (piece < length) {
      const void* cr = nullptr;
      for (size_t back = piece; back > piece / 2 && !cr; --back)
        if (text[back - 1] == '\r') cr = text + back - 1;
      if (cr) {
        piece = static_cast<size_t>(static_cast<const uint8_t*>(cr) - text) + 1;
      } else {
        // A longer line is cut where no UTF-8 character goes on (not
        // before a byte 0x80 to 0xBF, up to 3 of them); in a set of one
        // byte a character the cut only moves, which nothing shows.
        for (size_t back = 0; back < 3 && (text[piece] & 0xC0) == 0x80; ++back) --piece;
      }
    }
    dumpChunkData(out, text, static_cast<int16_t>(piece), CT_TEXT);
    text += piece;
    length -= piece;
  }
}

int16_t dumpType2Header(void* context, const char* fileName, const Type2Header* header, WalkResult*) {
  auto* viewer = static_cast<ViewerContext*>(context);
  DumpOutput& out = viewer->out;
  putDumpText(out, "\n\n ** Packet \"");
  const Charset packetSet = swapDumpCharset(&viewer->recoding, localNameCharset(fileName));
  putDumpField(out, fileName);
  swapDumpCharset(&viewer->recoding, packetSet);
  putDumpText(out, "\" (type ");
  putDumpText(out, type2HeaderTypeName(header->type));
  putDumpText(out, "):\nFrom: ");
  putType2Address(out, header->fromAddr);
  putDumpText(out, "\nTo:   ");
  putType2Address(out, header->toAddr);
  putDumpText(out, "\n");
  if (header->date.year != 0) {
    putDumpText(out, "Date: ");
    putDate(out, header->date);
    putDumpText(out, "\n");
  }
  putDumpText(out, "Product: ");
  putHex4(out, header->productCode);
  putDumpText(out, "  Revision: ");
  putDumpNumber(out, header->revisionMajor);
  if (header->type == TYPE2_PLUS) {
    putDumpText(out, ".");
    putDumpNumber(out, header->revisionMinor);
  }
  putDumpText(out, "\n");
  if (header->type == TYPE2_PLUS || header->capability != 0) {
    putDumpText(out, "Capability: ");
    putHex4(out, header->capability);
    putDumpText(out, "\n");
  }
  if (header->password) {
    putDumpText(out, "Password: ");
    putDumpText(out, kMaskedPassword);
    putDumpText(out, "\n");
  }
  const uint8_t findings = type2HeaderFindings(header);
  for (const Type2FindingName& f : kType2HeaderFindings) {
    if (!(findings & f.bit)) continue;
    putDumpText(out, "Damaged: ");
    putType2HeaderFinding(out, static_cast<uint8_t>(f.bit), header);
    putDumpText(out, "\n");
  }
  return 0;
}

int16_t dumpType2Message(void* context, const Type2Header* header, const Type2Message* m, WalkResult*) {
  auto* viewer = static_cast<ViewerContext*>(context);
  DumpOutput& out = viewer->out;
  ++viewer->messageNumber;
  // The set matters only to recoding, which the guess walks the whole text
  // for.
  if (dumpRecoding(&viewer->recoding)) {
    const char* fields[] = {m->fromName, m->toName, m->subject};
    useTextCharset(&viewer->recoding, textMessageCharset(m->text, m->textLength, fields, 3, viewer->recoding.named));
  }
  NetAddress from, to;
  type2MessageAddresses(header, m, &from, &to);

  putDumpText(out, "\n\n ** Message #");
  putDumpNumber(out, viewer->messageNumber);
  if (m->offset >= 0) {
    putDumpText(out, " (offset ");
    putDumpNumber(out, static_cast<long>(m->offset));
    putDumpText(out, ")");
  }
  putDumpText(out, ":\n\nFrom: ");
  putDumpSpan(out, m->fromName, m->fromLength);
  putDumpText(out, " (");
  putType2Address(out, from);
  putDumpText(out, ")\nTo:   ");
  putDumpSpan(out, m->toName, m->toLength);
  size_t areaLength = 0;
  const char* area = type2Area(m, &areaLength);
  // As in the type 3 dump, the addressee's address is netmail's only.
  if (!area) {
    putDumpText(out, " (");
    putType2Address(out, to);
    putDumpText(out, ")");
  }
  putDumpText(out, "\nDate: ");
  putDumpSpan(out, m->date, m->dateLength);
  if (m->parsedDate.year != 0) {
    putDumpText(out, " (");
    putDate(out, m->parsedDate);
    putDumpText(out, ")");
  }
  putDumpText(out, "\nSubj: ");
  putDumpSpan(out, m->subject, m->subjectLength);
  if (area) {
    putDumpText(out, "\nArea: ");
    putDumpSpan(out, area, areaLength);
  } else {
    putDumpText(out, "\n**Netmail");
  }
  // The packed message's own net/node, which may differ from the addresses
  // its kludges give (netmail through a zone gate).
  putDumpText(out, "\nOrig: ");
  putDumpNumber(out, m->origNet);
  putDumpText(out, "/");
  putDumpNumber(out, m->origNode);
  putDumpText(out, "  Dest: ");
  putDumpNumber(out, m->destNet);
  putDumpText(out, "/");
  putDumpNumber(out, m->destNode);
  if (m->attributes != 0) {
    putDumpText(out, "\nAttr: ");
    putDumpNumber(out, m->attributes);
  }
  if (m->cost != 0) {
    putDumpText(out, "\nCost: ");
    putDumpNumber(out, m->cost);
  }

  const Type2TextParts parts = splitType2Text(m->text, m->textLength);
  // The kludge lines of the head, then those of the tail.
  for (int pass = 0; pass < 2; ++pass) {
    size_t at = pass == 0 ? 0 : parts.tailStart;
    const size_t end = pass == 0 ? parts.headEnd : m->textLength;
    for (; at < end;) {
      const Type2Line line = type2LineAt(m->text, m->textLength, at, at == 0);
      if (line.kind == TYPE2_LINE_KLUDGE) {
        putDumpText(out, "\nKludge: ");
        putLine(out, m->text, line, 1);
      }
      at = line.next;
    }
  }
  Type2IntlZones intl;
  const uint16_t findings = type2MessageFindings(header, m, &intl);
  for (const Type2FindingName& f : kType2MessageFindings) {
    if (!(findings & f.bit)) continue;
    putDumpText(out, "\nDamaged: ");
    putType2MessageFinding(out, f.bit, header, m, intl);
  }

  putDumpText(out, "\n\n ** Text  Length ");
  putDumpNumber(out, static_cast<long>(parts.tailStart - parts.headEnd));
  putDumpText(out, ":\n");
  putText(out, m->text + parts.headEnd, parts.tailStart - parts.headEnd);
  for (size_t at = parts.tailStart; at < m->textLength;) {
    const Type2Line line = type2LineAt(m->text, m->textLength, at, false);
    if (line.kind == TYPE2_LINE_SEEN_BY) {
      putDumpText(out, "\n");
      putLine(out, m->text, line, 0);
    } else if (line.kind == TYPE2_LINE_PATH) {
      putDumpText(out, "\n");
      putLine(out, m->text, line, 1);
    }
    at = line.next;
  }
  return 0;
}

void dumpType2End(void* context, const Type2Header*, const Type2End* end) {
  if (end->trailingBytes == 0) return;
  DumpOutput& out = static_cast<ViewerContext*>(context)->out;
  putDumpText(out, "\n\nDamaged: ");
  putType2Trailing(out, end);
}

}  // namespace

const Type2WalkSteps kViewerType2Steps = {dumpType2Header, dumpType2Message, dumpType2End};
