// --redact: a copy of a packet with the mail masked and the structure kept
// (internal to pakpeek).
//
// The copy has the size of the original, and every byte that a reader's
// decisions or a fault can depend on is the original's:
//
//   kept     the version byte and every chunk's length and type words;
//            NUL, CR, LF and every other control byte (0x00 to 0x1F, 0x7F),
//            and punctuation and spaces; addresses (the header's From and
//            To, the part of a name field from its '@' on); area tags,
//            products, message IDs, reply IDs, dates and attributes; in
//            message text the kludge names and the whole CHRS, CHARSET,
//            CODEPAGE, INTL, FMPT, TOPT, MSGID and PATH lines, SEEN-BY
//            lines and a first line "AREA:"
//   masked   the letters and digits of names (before the '@'), subjects,
//            the other lines of message text and the other kludge values,
//            aux and reply texts, the data of listed and skipped chunks and
//            everything past the point where the structure fails (a bad
//            length word, a chunk cut short, the end chunk); every byte of
//            a password but its NUL bytes
//
// A letter becomes another letter of its case, a digit another digit,
// never itself. A byte from 0x80 up becomes one of its kind in the string
// it is in (a name, a subject, one text chunk), so that the character set
// a reader finds and every length in characters stay: a valid UTF-8
// sequence becomes another of its length (a letter; controls such as the
// C1 set, the bidirectional marks and the line separators stay), and a
// byte that is part of no valid sequence becomes one of the bytes that
// never is (0xC0, 0xC1, 0xF5 to 0xFF).
//
// The replacements are drawn from a key made from the packet's first block
// and its size, so the same packet gives the same copy; the key mixes in
// the mail that the copy masks, so a copy tells nothing of the bytes it
// replaced but their kind.
#pragma once

#include <cstddef>
#include <cstdint>

/// The block in which --redact passes a packet: far more than the largest
/// chunk, so that each block holds whole chunks.
constexpr size_t kRedactBlockSize = size_t{1} << 20;

/// The key of a packet's copy: a hash of its first bytes (`bytes`, up to a
/// block of the copy) and of its size (`size`, 0 when not known).
uint64_t redactionKey(const uint8_t* bytes, size_t length, uint64_t size);

/// The state of a line of message text being masked, carried from one text
/// chunk to the next: a kludge line keeps its name, and the whole line when
/// it carries the character set or addresses; SEEN-BY lines and a first
/// line "AREA:" stay too; every other line is masked.
enum LineState : uint8_t { LINE_START, LINE_KLUDGE_NAME, LINE_KEPT, LINE_MASKED, LINE_PREFIX };

struct TextLines {
  LineState state = LINE_START;
  bool firstLine = true;
  char name[16] = {};  ///< the kludge name so far
  size_t nameLength = 0;
  const char* prefix = nullptr;  ///< LINE_PREFIX: the start of a kept line being matched
  size_t pending[8] = {};        ///< where its bytes matched so far lie in the bytes in hand
  size_t matched = 0;
};

/// A copy being made block by block: the packet's bytes pass through a
/// buffer, whose front is final once masked and may then be written and
/// dropped.
struct Type3Redaction {
  uint64_t key = 0;
  uint64_t base = 0;     ///< the packet's offset of the first byte in hand
  size_t resume = 0;     ///< where the walk goes on, in the bytes in hand
  bool started = false;  ///< past the version byte
  bool raw = false;      ///< past the structure: everything is text
  bool inMessage = false;
  TextLines lines;
};

/// Begins a copy with `key`.
void startType3Redaction(Type3Redaction* r, uint64_t key);

/// Masks what the `filled` bytes in hand (the packet from r->base on) hold
/// whole; with `atEnd` they are the rest of the packet. Returns how many of
/// them, from the front, are final.
size_t redactType3Step(Type3Redaction* r, uint8_t* bytes, size_t filled, bool atEnd);

/// The `count` final bytes at the front were dropped from the bytes in hand.
void dropType3Redacted(Type3Redaction* r, size_t count);

/// Masks a type 3 binary packet (a version byte 3 first) held whole in
/// `bytes`, in place.
void redactType3Packet(uint8_t* bytes, size_t length, uint64_t key);

/// Masks a type 2 packet held whole in `bytes`, in place: its header's
/// password, and in each packed message the names, the subject and the text
/// as a type 3 message's (the lines that carry addresses, an origin line's
/// address too, kept); the fixed parts and the dates stay.
void redactType2Packet(uint8_t* bytes, size_t length, uint64_t key);
