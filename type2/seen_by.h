// The SEEN-BY line of an echomail message in a type 2 packet (its rules
// at the top of seen_by.cpp).
#pragma once

#include <cstddef>

#include "reader/packet.h"

/// The longest SEEN-BY line: "\rSEEN-BY: " and five entries of
/// "65535/65535", with their separating spaces and the closing "\r".
constexpr size_t kSeenByLineMax = 10 + 11 + 4 * 12 + 1;

/// Writes the SEEN-BY line of an echomail message into `line` (room for
/// kSeenByLineMax bytes; no NUL is added) and returns its length.
size_t formatSeenByLine(const PacketHeader* header, const MessageRecord* message, const NetAddress* toAddress,
                        char* line);
