// Reading type 2 packets: the packet header in its three layouts, the
// packed messages and the parts of a message's text.
//
// A type 2 packet is a 58-byte header (header.cpp draws its layouts),
// zero or more packed messages (packed_message.cpp draws one) and a word 0.
//
// There is no length word: each field ends at its NUL, and a field that
// never ends runs to the end of the file. The reader holds one message at a
// time, in one buffer that grows to the largest message and serves the
// next; a field that runs to the end of the file is read in the memory
// budget of the walk (platform/memory_rules.h, rule 3) and ends the walk as
// cut short (RC_READ_ERROR with errno 0). Every read goes through the file
// layer and every block through the reader's allocator. A read that brings
// fewer bytes than asked for is read on, in every part, as a read from a
// pipe must be: only a failed read or the end of the input ends one.
//
// The header layouts are told apart as the type 2 documents give them: 2+
// (FSC-0039/FSC-0048) when the capability word has bit 0 set and equals its
// byte-swapped copy; else 2.2 (FSC-0045) when the sub-version is 2; else
// plain type 2 (FTS-0001). A 2+ header's zones at 46/48 win over the copies
// at 34/36 where they are set, and an origin net 0xFFFF takes the aux net
// (FSC-0048).
//
// The password (8 bytes at 26) is never kept: the header says only whether
// one is set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/packet.h"

/// The layout a header was read in.
enum Type2HeaderType : uint8_t {
  TYPE2_PLAIN = 0,  ///< FTS-0001
  TYPE2_PLUS,       ///< FSC-0039/FSC-0048
  TYPE2_22,         ///< FSC-0045
};

/// "2", "2+" or "2.2".
const char* type2HeaderTypeName(Type2HeaderType type);

/// The bytes that tell a type 2 packet from a type 3 one: a header and the
/// word behind it.
constexpr size_t kType2RecognitionSize = 60;

/// Whether a file that begins with `bytes` (`count` of them, all there are
/// when fewer than kType2RecognitionSize) is read as a type 2 packet: at
/// least 60 bytes, the word 2 at offset 18, and the word at 58 either 2 (a
/// packed message) or 0 (the end of an empty packet); but not a file that
/// begins with the version byte 3 and is framed as type 3 chunks over its
/// first 60 bytes (every length word from 2 to 32767, one chunk ending
/// among them), which is a type 3 packet.
bool looksLikeType2Packet(const uint8_t* bytes, size_t count);

struct Type2Header {
  Type2HeaderType type;
  NetAddress fromAddr;  ///< zone 0 where the header gives none
  NetAddress toAddr;
  PacketDate date;  ///< when the packet was made (plain and 2+); year 0 for none
  uint16_t baud;    ///< plain and 2+
  uint16_t productCode;
  uint8_t revisionMajor;
  uint8_t revisionMinor;    ///< 2+ only
  uint16_t capability;      ///< the capability word at 44 (2+ and plain)
  uint16_t capabilityCopy;  ///< the word at 40, byte-swapped back (2+ and plain)
  bool auxNet;              ///< the origin net came from the aux net at 38 (FSC-0048)
  bool password;            ///< a password is set
  uint32_t productData;     ///< the 4 bytes at 54, little-endian
};

/// A packed message as read. The texts point into the reader's buffer, or
/// for a text that the read-ahead block holds whole into that block
/// (platform/memory_rules.h, rule 2), and are good only during the message
/// step, which must make no call on the input; none of them holds a NUL, and
/// the names, subject and a text kept whole are each followed by one.
struct Type2Message {
  int64_t offset;  ///< where its type word lies in the file; -1 when not known
  uint16_t origNode, destNode, origNet, destNet;
  uint16_t attributes;
  uint16_t cost;
  const char* date;  ///< the date field up to its NUL (at most 20 bytes)
  size_t dateLength;
  PacketDate parsedDate;  ///< the date as read (readType2Date); year 0 when it cannot be read
  bool dateStandard;      ///< the field is in the FTS-0001 form, "DD Mon YY  HH:MM:SS"
  const char* toName;
  size_t toLength;
  const char* fromName;
  size_t fromLength;
  const char* subject;
  size_t subjectLength;
  const uint8_t* text;  ///< the whole text field, CR line ends (its head with Type2WalkSteps::textHead)
  size_t textLength;
  size_t textFullLength;  ///< the length of the whole text field
};

/// How a type 2 walk ended behind its last message.
struct Type2End {
  bool endMark;           ///< the word 0 was read
  int64_t endOffset;      ///< where the end mark lies; -1 when not known or not read
  int64_t trailingBytes;  ///< bytes after the end mark (0 when none or not known)
};

/// A program's steps over a type 2 packet, as WalkSteps are for type 3.
/// Each step returns 0 to let the walk go on; `endStep` may be none and is
/// called once when the packet was read to its end mark.
struct Type2WalkSteps {
  int16_t (*headerStep)(void* context, const char* fileName, const Type2Header* header, WalkResult* result);
  int16_t (*messageStep)(void* context, const Type2Header* header, const Type2Message* message, WalkResult* result);
  void (*endStep)(void* context, const Type2Header* header, const Type2End* end);
  /// When not 0, a message's text is kept only up to this many bytes (its
  /// kludge lines at the start, for a step that looks at nothing else),
  /// back to the end of its last whole line; the rest is read and passed
  /// over without a copy.
  size_t textHead = 0;
  /// The input is read ahead while the steps work (fileReadAhead).
  bool readAhead = false;
};

/// Reads the packet on `handle`, from its start, with the steps. Returns
/// the number of messages whose step returned 0. The result: RC_OK for a
/// packet read to its end mark; RC_NOT_TYPE3 for a file too short for a
/// header or without the packet type 2 at 18; RC_READ_ERROR for a packet
/// cut short (errno 0: a missing end mark, a message or field that runs to
/// the end of the file) or a read that failed; RC_BAD_CHUNK for a packed
/// message whose type word is neither 2 nor 0 (its offset, the word in
/// lengthWord); RC_NO_MEMORY. The handle stays open. The walk holds what
/// the memory budget of type 3 walks allows.
int64_t walkType2Packet(void* context, int16_t handle, const char* fileName, WalkResult* result,
                        const Type2WalkSteps* steps);

/// Reads a date field, "DD Mon YY  HH:MM:SS" (a 2-digit year is 1980 to
/// 2079), into `date` (no time zone). Returns true when the text is in that
/// form exactly; a text that is not is still read where it can be (the day,
/// month and year of its first three words, then the time), and leaves
/// year 0 where it cannot.
bool readType2Date(const char* text, size_t length, PacketDate* date);

// ---------------------------------------------------------------------------
// The text of a packed message

/// What a line of the text is.
enum Type2LineKind : uint8_t {
  TYPE2_LINE_TEXT = 0,
  TYPE2_LINE_AREA,     ///< "AREA:TAG", the first line of echomail
  TYPE2_LINE_KLUDGE,   ///< SOH and a kludge
  TYPE2_LINE_SEEN_BY,  ///< "SEEN-BY: ..."
  TYPE2_LINE_PATH,     ///< SOH "PATH: ..."
};

/// One line of a text: `length` bytes from `start`, its CR not counted;
/// `next` is where the following line starts.
struct Type2Line {
  size_t start;
  size_t length;
  size_t next;
  Type2LineKind kind;
};

/// The parts of a text: the kludge lines and the AREA line at its start
/// (`head`), the body, and the SEEN-BY, PATH and other kludge lines at its
/// end (`tail`), each as a range of bytes of the text.
struct Type2TextParts {
  size_t headEnd;    ///< the body starts here
  size_t tailStart;  ///< the body ends here, the tail starts here
};

/// Splits a text (see Type2TextParts): the head holds a first AREA line and
/// every SOH line before the first other line; the tail the last run of
/// lines that are SEEN-BY lines, SOH lines or empty lines, begun by a
/// SEEN-BY or SOH line.
Type2TextParts splitType2Text(const uint8_t* text, size_t length);

/// The line of `text` that starts at `at` (below `length`), with its kind;
/// `first` says whether it is the first line of the text (where an AREA
/// line may be).
Type2Line type2LineAt(const uint8_t* text, size_t length, size_t at, bool first);

/// The kludge's name: the bytes of a kludge line after its SOH up to the
/// first space or colon.
size_t type2KludgeNameLength(const uint8_t* line, size_t length);

/// The addresses of a message's sender and addressee as its text gives them:
/// for netmail (no AREA line) the INTL line's zone:net/node and the FMPT and
/// TOPT points; for echomail the sender's from the MSGID line, else the
/// origin line. Net and node come from the packed message, the zone from
/// the header where the text gives none; 2.2 headers give the domain.
void type2MessageAddresses(const Type2Header* header, const Type2Message* message, NetAddress* from, NetAddress* to);

/// The AREA tag of an echomail message (after "AREA:" and any spaces), or
/// none for netmail.
const char* type2Area(const Type2Message* message, size_t* length);

/// The text of the first kludge line named `name` (after its name, a colon
/// if any and the spaces), or none.
const uint8_t* type2Kludge(const Type2Message* message, const char* name, size_t* length);

// ---------------------------------------------------------------------------
// Either format

/// How a program reads its input: auto takes a file that
/// looksLikeType2Packet as a type 2 packet and every other one as type 3.
enum PacketFormat : uint8_t {
  PACKET_FORMAT_AUTO = 0,
  PACKET_FORMAT_TYPE3,
  PACKET_FORMAT_TYPE2,
};

/// Opens the packet (standard input for "-"), reads it in `format` with the
/// steps of that format, and closes it. Without `type2Steps` (the
/// converter), a file that auto takes for type 2 is refused with
/// RC_NOT_TYPE3 and `result->type2Input` set. Returns the messages counted.
int64_t walkPacketOfFormat(PacketFormat format, void* context, const char* fileName, WalkResult* result,
                           const WalkSteps* type3Steps, const Type2WalkSteps* type2Steps);
