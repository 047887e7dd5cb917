/*
 * Judges a type 2 header or message that was already read, and puts its findings into words.
 * Judging only sets bits and writes nothing; the caller then hands the bits back one at a time for
 * the wording, which takes lengths and header zones again from the same structures. The zones of
 * the INTL line are parsed while judging, so the Type2IntlZones filled there has to be passed on
 * to the wording.
 */
#include "pakpeek/type2_findings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pakpeek/charset.h"

namespace {

// Whether a run of 8 bytes holds a byte below 0x20 (the subtraction borrows
// into a clear high bit) or 0x7F (0 after the XOR).
inline bool controlIn(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  const uint64_t del = v ^ (0x7F * kOnes);
  // 0x1F - 0x20 leaves a high bit set that 0x1F itself lacks, a hit; 0xA0 - 0x20 sets it too, but
  // ~v drops it, so bytes from 0x80 up do not count. A borrow can mark the next byte wrongly, but
  // it starts only at a real hit, so the answer holds for the word and not for a single byte.
  return ((((v - 0x20 * kOnes) & ~v) | ((del - kOnes) & ~del)) & kHighBits) != 0;
}

// A byte below 0x20 or DEL, 8 bytes at a time: the whole words, then the
// word that ends the text (its bytes before were looked at already, and
// looking again changes nothing); a text under 8 bytes one byte at a time.
bool hasControl(const char* text, size_t length) {
  uint64_t v;
  if (length >= 8) {
    bool found = false;
    for (size_t i = 0; i + 8 <= length; i += 8) {
      std::memcpy(&v, text + i, sizeof v);
      found |= controlIn(v);
    }
    // For 13 bytes the loop reads 0 to 7 and this word 5 to 12. It needs the length of at least 8
    // tested above, or the offset would wrap.
    std::memcpy(&v, text + length - 8, sizeof v);
    return found || controlIn(v);
  }
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for one below 0x20.
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// What the kludge lines at the start of a text say about the findings, in
// one pass over them: a CHRS or CHARSET line's name not known, and the
// zones of the first INTL line (destination first).
struct HeadKludges {
  bool unknownCharset = false;
  bool intl = false;
  uint16_t intlTo = 0, intlFrom = 0;
};

// Whether the kludge named by the `nameLength` bytes after the SOH is `name`.
template <size_t N>
bool isKludge(const uint8_t* line, size_t nameLength, const char (&name)[N]) {
  // N counts the literal's NUL, so "CHRS" has N 5 and matches a name of 4 bytes only; "CHRSX"
  // fails on the length.
  return nameLength == N - 1 && std::memcmp(line + 1, name, N - 1) == 0;
}

// The value of a kludge line after its name, a colon if any and spaces.
const uint8_t* kludgeValue(const uint8_t* line, size_t length, size_t nameLength, size_t* valueLength) {
  // The name must end within the line, as the value's length is an unsigned difference. For "CHRS:
  // CP437" after the SOH, the colon is at 5 and the value starts at 7. A line with nothing more
  // gives length 0.
  size_t at = 1 + nameLength;
  if (at < length && line[at] == ':') ++at;
  while (at < length && line[at] == ' ') ++at;
  *valueLength = length - at;
  return line + at;
}

// Takes the digits before the first colon of each address: "2:250/20 1:250/10" gives to 2 and from
// 1. On false the outputs may be partly written.
bool readIntl(const uint8_t* value, size_t length, uint16_t* to, uint16_t* from) {
  const auto zone = [&](size_t at, uint16_t* z) {
    uint32_t v = 0;
    size_t i = at;
    // Stopping once v is past 0xFFFF keeps it within 32 bits however many digits follow; 65536
    // ends the loop and is then refused below, before its cut value counts.
    for (; i < length && value[i] >= '0' && value[i] <= '9' && v <= 0xFFFF; ++i) v = v * 10 + (value[i] - '0');
    *z = static_cast<uint16_t>(v);
    return i > at && i < length && value[i] == ':' && v <= 0xFFFF;
  };
  const void* space = std::memchr(value, ' ', length);
  if (!space) return false;
  // Exactly one space may part the addresses: after a second one, or at the end of the value, no
  // digit is found and the read fails.
  const size_t second = static_cast<size_t>(static_cast<const uint8_t*>(space) - value) + 1;
  return zone(0, to) && zone(second, from);
}

HeadKludges headKludges(const Type2Message* m) {
  HeadKludges k;
  bool seenIntl = false;
  for (size_t at = 0; at < m->textLength;) {
    const Type2Line line = type2LineAt(m->text, m->textLength, at, at == 0);
    // An AREA line is passed over, so kludges after it still count; the first line of another kind
    // ends the head.
    if (line.kind != TYPE2_LINE_KLUDGE && line.kind != TYPE2_LINE_AREA) break;
    at = line.next;
    if (line.kind != TYPE2_LINE_KLUDGE) continue;
    const uint8_t* l = m->text + line.start;
    const size_t name = type2KludgeNameLength(l, line.length);
    size_t length = 0;
    if (isKludge(l, name, "CHRS") || isKludge(l, name, "CHARSET")) {
      const uint8_t* value = kludgeValue(l, line.length, name, &length);
      size_t n = 0;
      while (n < length && value[n] != ' ') ++n;
      // Only the word before the first space is looked up: "LATIN-1 2" asks for "LATIN-1". One
      // unknown name is enough, and a later known one does not clear it.
      if (charsetByName(reinterpret_cast<const char*>(value), n) == CHARSET_NONE) k.unknownCharset = true;
    } else if (!seenIntl && isKludge(l, name, "INTL")) {
      // Set before the value is read, so a first INTL line that cannot be read is not replaced by
      // a later one.
      seenIntl = true;
      const uint8_t* value = kludgeValue(l, line.length, name, &length);
      k.intl = readIntl(value, length, &k.intlTo, &k.intlFrom);
    }
  }
  return k;
}

void putNumber(DumpOutput& out, size_t value) { putDumpNumber(out, static_cast<long>(value)); }

void putHex4(DumpOutput& out, uint16_t value) {
  char digits[5];
  for (int i = 0; i < 4; ++i) digits[i] = "0123456789ABCDEF"[(value >> (12 - 4 * i)) & 0xF];
  digits[4] = '\0';
  putDumpText(out, digits);
}

}  // namespace

uint16_t type2MessageFindings(const Type2Header* header, const Type2Message* m, Type2IntlZones* intl) {
  uint16_t bits = 0;
  if (m->fromLength > kType2NameMax) bits |= T2_FROM_LONG;
  if (m->toLength > kType2NameMax) bits |= T2_TO_LONG;
  if (m->subjectLength > kType2SubjectMax) bits |= T2_SUBJECT_LONG;
  // Year 0 stands for a date that could not be read; the form is judged only for a readable one,
  // so at most one of the two bits is set.
  if (m->parsedDate.year == 0)
    bits |= T2_NO_DATE;
  else if (!m->dateStandard)
    bits |= T2_DATE_FORM;
  if (hasControl(m->fromName, m->fromLength) || hasControl(m->toName, m->toLength) ||
      hasControl(m->subject, m->subjectLength))
    bits |= T2_CONTROL;
  const HeadKludges k = headKludges(m);
  if (k.unknownCharset) bits |= T2_CHARSET;
  // A header zone of 0 is not compared here; type2HeaderFindings reports it. With 2 for both
  // header zones, an INTL line with destination 2 and origin 1 sets the bit.
  if (k.intl && ((header->fromAddr.zone != 0 && k.intlFrom != header->fromAddr.zone) ||
                 (header->toAddr.zone != 0 && k.intlTo != header->toAddr.zone)))
    bits |= T2_INTL_ZONE;
  // Filled even without a usable INTL line, so the zones mean something only together with
  // T2_INTL_ZONE.
  if (intl) *intl = Type2IntlZones{k.intlTo, k.intlFrom};
  return bits;
}

uint8_t type2HeaderFindings(const Type2Header* header) {
  uint8_t bits = 0;
  // Bit 0 makes the claim: 0001 with copy 0000 is a finding, 0002 with copy 0000 is not.
  if (header->type != TYPE2_PLUS && (header->capability & 1u) != 0 && header->capability != header->capabilityCopy)
    bits |= T2_CAPABILITY_COPY;
  if (header->fromAddr.zone == 0) bits |= T2_FROM_ZONE;
  if (header->toAddr.zone == 0) bits |= T2_TO_ZONE;
  return bits;
}

const char* type2HeaderUnfit(const Type2Header* header) {
  // The point is not looked at: an address with only a point still counts as none.
  const auto none = [](const NetAddress& a) { return a.zone == 0 && a.net == 0 && a.node == 0; };
  if (none(header->fromAddr)) return "no origin address";
  if (none(header->toAddr)) return "no destination address";
  return nullptr;
}

void putType2MessageFinding(DumpOutput& out, uint16_t bit, const Type2Header* header, const Type2Message* m,
                            const Type2IntlZones& intl) {
  // Takes a single bit; several joined together match no case and write nothing.
  switch (bit) {
    case T2_FROM_LONG:
    case T2_TO_LONG:
      putDumpText(out, bit == T2_FROM_LONG ? "from name of " : "to name of ");
      putNumber(out, bit == T2_FROM_LONG ? m->fromLength : m->toLength);
      putDumpText(out, " bytes, past 35");
      return;
    case T2_SUBJECT_LONG:
      putDumpText(out, "subject of ");
      putNumber(out, m->subjectLength);
      putDumpText(out, " bytes, past 71");
      return;
    case T2_NO_DATE:
      putDumpText(out, "date field that is no date");
      return;
    case T2_DATE_FORM:
      putDumpText(out, "date field not in the form \"DD Mon YY  HH:MM:SS\"");
      return;
    case T2_CONTROL:
      putDumpText(out, "control byte in a name or the subject");
      return;
    case T2_CHARSET:
      putDumpText(out, "unknown CHRS name");
      return;
    case T2_INTL_ZONE: {
      // The commonest finding of all, written in one piece.
      constexpr char kZones[] = "INTL zones ", kAnd[] = " and ", kHeaders[] = " disagree with the header's ";
      // Room for the longest text: each sizeof counts a NUL that is not copied, and a 16-bit
      // number has at most 5 digits of its 9 bytes. A longer wording must stay counted here, since
      // the pieces are copied without a check.
      char* at = reserveDumpOutput(out, sizeof kZones + sizeof kHeaders + 2 * sizeof kAnd + 4 * 9);
      const auto text = [&at](const char* piece, size_t size) {
        std::memcpy(at, piece, size - 1);
        at += size - 1;
      };
      text(kZones, sizeof kZones);
      at = writeDumpNumber16(at, intl.to);
      text(kAnd, sizeof kAnd);
      at = writeDumpNumber16(at, intl.from);
      text(kHeaders, sizeof kHeaders);
      at = writeDumpNumber16(at, header->toAddr.zone);
      text(kAnd, sizeof kAnd);
      at = writeDumpNumber16(at, header->fromAddr.zone);
      commitDumpOutput(out, at);
      return;
    }
    default:
      return;
  }
}

void putType2HeaderFinding(DumpOutput& out, uint8_t bit, const Type2Header* header) {
  if (bit == T2_CAPABILITY_COPY) {
    putDumpText(out, "capability word ");
    putHex4(out, header->capability);
    putDumpText(out, " without its copy");
  } else {
    // Any bit but the other two is worded as the destination's, so a new header finding needs its
    // own branch.
    putDumpText(out, bit == T2_FROM_ZONE ? "origin zone 0" : "destination zone 0");
  }
}

void putType2Trailing(DumpOutput& out, const Type2End* end) {
  putDumpNumber(out, static_cast<long>(end->trailingBytes));
  putDumpText(out, end->trailingBytes == 1 ? " byte after the end of the packet at offset "
                                           : " bytes after the end of the packet at offset ");
  putDumpNumber(out, static_cast<long>(end->endOffset));
}

void putType2Address(DumpOutput& out, const NetAddress& a) {
  if (a.domain[0] != '\0') {
    putDumpField(out, a.domain);
    putDumpText(out, "#");
  }
  putDumpAddressNumbers(out, a);
}

const char* walkResultText(const WalkResult& result) {
  // Both formats share these result codes, so the format decides the words.
  if (result.format == 2 && result.code == RC_NOT_TYPE3) return "Not a type 2 packet";
  if (result.format == 2 && result.code == RC_BAD_CHUNK) return "Bad packed message";
  return resultText(result.code);
}
