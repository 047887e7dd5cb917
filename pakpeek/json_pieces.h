// The pieces of pakpeek's JSON objects that both formats' objects share
// (internal to pakpeek; json_output.cpp gives the schema).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pakpeek/charset.h"
#include "pakpeek/dump_output.h"
#include "reader/packet.h"
#include "type2/packet_read.h"

/// A file name is no text of the packet: it is read as UTF-8.
inline constexpr Charset kFileNameSet = CHARSET_UTF8;

/// The inside of a string, decoded from `set`, in pieces that one
/// reservation holds.
void putJsonChars(DumpOutput& out, const uint8_t* data, size_t length, Charset set);

/// A NUL-terminated text as a string; null for none.
void putJsonString(DumpOutput& out, const char* text, Charset set);

/// An address as {"domain","zone","net","node","point"}; null for zone 0.
void putJsonAddress(DumpOutput& out, const NetAddress& address, Charset set);

/// The same object whatever its zone: a type 2 packet may give none (0)
/// where its net and node are there.
void putJsonAddressObject(DumpOutput& out, const NetAddress& address, Charset set);

/// An offset, or null for none known.
void putJsonOffset(DumpOutput& out, int64_t offset);

/// A number, or null for 0 (absent).
void putJsonCount(DumpOutput& out, unsigned long value);

/// A date as {"year",...,"zone"}; null for none (year 0).
void putJsonDate(DumpOutput& out, const PacketDate& date);

/// The state of one packet's JSON Lines: the walk's context for the steps
/// of both formats.
struct JsonRun {
  DumpOutput* out;
  int64_t messages;      ///< messages written so far
  Charset named;         ///< the set the user named, CHARSET_NONE for none
  const char* fileName;  ///< the packet's name, which every object carries
};

/// The head of a message object, the same in both formats: its kind, the
/// packet's file, its index (the message is counted here) and its offset
/// (null for none known); the caller goes on with the next key.
void putJsonMessageHead(JsonRun& run, int64_t offset);

/// The steps over a type 2 packet (json_type2.cpp).
extern const Type2WalkSteps kJsonType2Steps;
