// What the converter drops or changes when it writes a packet as a type 2
// packet, as --check notes it and --json lists it (internal to pakpeek).
//
// A type 2 packed message has room for names of 35 bytes and a subject of
// 71, a date of the form "DD Mon YY  HH:MM:SS", the private flag of the
// attributes and a text that ends at its first NUL; the packet header has a
// password of 8 bytes and no kept chunks. Everything else of a message is
// carried (REPLY, MSGID and AREA lines, the text) or is lost on purpose by
// the format (the time zone, the product text). Each note is one short
// line of plain ASCII, which holds numbers of the packet but none of its
// text, so that it is safe on any output.
#pragma once

#include <cstddef>

#include "reader/packet.h"

/// The most notes of one header or message.
constexpr size_t kMaxConversionNotes = 20;

/// The longest note, with its NUL.
constexpr size_t kConversionNoteSize = 96;

/// The notes of one header or message, in the order in which they are
/// reported.
struct ConversionNotes {
  size_t count;
  char text[kMaxConversionNotes][kConversionNoteSize];
};

/// The notes of the packet header: a password cut to 8 bytes, kept header
/// chunks dropped.
void headerConversionNotes(const PacketHeader* header, ConversionNotes* notes);

/// The notes of one message as the converter writes it under `header`. The
/// message may be read whole or with text chunks only (WalkSteps): the
/// chunks dropped are those listed besides its text and those counted as
/// left out.
void messageConversionNotes(const PacketHeader* header, const MessageRecord* message, ConversionNotes* notes);
