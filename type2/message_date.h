// The date text of a packed message (its rules at the top of
// message_date.cpp).
#pragma once

#include <cstddef>

#include "reader/packet.h"

/// The size of the date field of a packed message: 19 characters and a NUL.
constexpr size_t kMessageDateSize = 20;

/// Writes the 19-character date text of a packed message and its NUL into
/// `text` (kMessageDateSize bytes) and returns it. No date (year 0), a month
/// outside 1 to 12 or a day outside 1 to 31 gives the placeholder
/// "01 Jan 80  00:00:00"; an hour, minute or second of 100 or more is shown
/// by its last two digits.
char* formatMessageDate(const PacketDate* date, char* text);
