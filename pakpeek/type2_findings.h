// What is wrong with a type 2 packet that a reader still reads (internal to
// pakpeek): the one statement of the findings that the dump shows as
// damage lines, --check as warnings and --json by name.
//
// A message: a from or to name past 35 bytes or a subject past 71 (what the
// fields of FTS-0001 hold with their NUL), a date field that cannot be read
// or is not in the FTS-0001 form "DD Mon YY  HH:MM:SS", a control byte in a
// name or the subject, a CHRS or CHARSET name that is not known, an INTL
// line whose zones disagree with the header's. A header: a capability word
// that claims 2+ without its byte-swapped copy, a zone 0, and the rule of
// a header fit to read (an origin and a destination with a net or node).
#pragma once

#include <cstdint>

#include "pakpeek/dump_output.h"
#include "type2/packet_read.h"

enum : uint16_t {
  T2_FROM_LONG = 1,
  T2_TO_LONG = 2,
  T2_SUBJECT_LONG = 4,
  T2_NO_DATE = 8,     ///< the date field cannot be read as a date
  T2_DATE_FORM = 16,  ///< readable, but not in the FTS-0001 form
  T2_CONTROL = 32,    ///< a control byte in a name or the subject
  T2_CHARSET = 64,    ///< a CHRS or CHARSET name not known
  T2_INTL_ZONE = 128,
};

enum : uint8_t {
  T2_CAPABILITY_COPY = 1,  ///< a capability word with bit 0 set, without its copy
  T2_FROM_ZONE = 2,        ///< the origin zone is 0
  T2_TO_ZONE = 4,          ///< the destination zone is 0
};

/// The longest names and subject of FTS-0001.
inline constexpr size_t kType2NameMax = 35;
inline constexpr size_t kType2SubjectMax = 71;

/// A finding's bit and its name in --json.
struct Type2FindingName {
  uint16_t bit;
  const char* name;
};
inline constexpr Type2FindingName kType2MessageFindings[] = {
    {T2_FROM_LONG, "from_length"}, {T2_TO_LONG, "to_length"},   {T2_SUBJECT_LONG, "subject_length"},
    {T2_NO_DATE, "date"},          {T2_DATE_FORM, "date_form"}, {T2_CONTROL, "control"},
    {T2_CHARSET, "charset"},       {T2_INTL_ZONE, "intl_zone"},
};
inline constexpr Type2FindingName kType2HeaderFindings[] = {
    {T2_CAPABILITY_COPY, "capability_copy"},
    {T2_FROM_ZONE, "from_zone"},
    {T2_TO_ZONE, "to_zone"},
};

/// The zones of a message's INTL line (destination first), as its finding
/// T2_INTL_ZONE names them.
struct Type2IntlZones {
  uint16_t to = 0;
  uint16_t from = 0;
};

/// The findings of a message; with `intl`, the zones of its INTL line too
/// (for putType2MessageFinding).
uint16_t type2MessageFindings(const Type2Header* header, const Type2Message* message, Type2IntlZones* intl = nullptr);

/// The findings of a header.
uint8_t type2HeaderFindings(const Type2Header* header);

/// Why a header is unfit to read (none when it is fit): no origin or no
/// destination, zone, net and node all 0.
const char* type2HeaderUnfit(const Type2Header* header);

/// A message's finding in words ("from name of 56 bytes, past 35"); `intl`
/// as type2MessageFindings gave it.
void putType2MessageFinding(DumpOutput& out, uint16_t bit, const Type2Header* header, const Type2Message* message,
                            const Type2IntlZones& intl);

/// A header's finding in words ("capability word 0001 without its copy").
void putType2HeaderFinding(DumpOutput& out, uint8_t bit, const Type2Header* header);

/// "N bytes after the end of the packet at offset M".
void putType2Trailing(DumpOutput& out, const Type2End* end);

/// A type 2 address: "zone:net/node.point", with "domain#" in front where
/// there is a domain.
void putType2Address(DumpOutput& out, const NetAddress& address);

/// The text of a walk's failure for the lines of --check and --json: the
/// reader's text (resultText), but for a type 2 packet "Not a type 2
/// packet" and "Bad packed message".
const char* walkResultText(const WalkResult& result);
