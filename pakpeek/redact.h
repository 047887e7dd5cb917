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
// The replacements are drawn from a key made from the whole packet, so the
// same packet gives the same copy, and a copy tells nothing of the bytes
// it replaced but their kind.
#pragma once

#include <cstddef>
#include <cstdint>

/// The key of a packet's copy: a hash of all its bytes.
uint64_t redactionKey(const uint8_t* bytes, size_t length);

/// Masks a type 3 binary packet (a version byte 3 first) held whole in
/// `bytes`, in place.
void redactType3Packet(uint8_t* bytes, size_t length, uint64_t key);
