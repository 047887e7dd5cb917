// The masking of --redact's copies (internal to pakpeek): the random bytes
// drawn for each position of a packet, and the masking of text, names,
// passwords and message text lines over the bytes in hand, for the walks of
// both packet formats (redact.h gives the rules).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pakpeek/redact.h"

namespace redactmask {

// The finalizer of splitmix64: every bit of the result depends on every bit
// of `x`.
inline uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The word of the key's stream for the positions 8 * b to 8 * b + 7: the
// block number spread by one multiplication and folded by another, which
// is plenty for drawing letters (the key already mixes the packet in).
inline uint64_t wordOf(uint64_t key, uint64_t b) {
  uint64_t x = key ^ (b * 0x9E3779B97F4A7C15ull);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 32);
}

// The random bytes of a copy, one for each position of the packet, eight
// from each word of the key's stream.
struct KeyStream {
  uint64_t key;
  size_t block = SIZE_MAX;
  uint64_t word = 0;

  uint8_t at(size_t position) {
    const size_t b = position >> 3;
    if (b != block) {
      block = b;
      word = wordOf(key, b);
    }
    return static_cast<uint8_t>(word >> ((position & 7) * 8));
  }
};

// The bytes in hand, from the packet's offset `base` on.
struct Masker {
  uint8_t* bytes;
  size_t length;
  uint64_t base;
  KeyStream keys;
  uint8_t key(size_t i) { return keys.at(static_cast<size_t>(base + i)); }
};

/// The bytes [from, to) as text, in a string that ends at `end` (to <=
/// end): letters, digits and bytes from 0x80 up masked, every other byte
/// kept. With `lineEnds`, it stops at a CR or LF; returns where it stopped.
size_t maskText(Masker& m, size_t from, size_t to, size_t end, bool lineEnds = false);

/// A From or To chunk of `count` bytes: the name before the first '@'
/// masked, the address from the '@' on kept. A text without '@' is an
/// address in the header and kept there; in a message it is no field and
/// masked.
void maskNameField(Masker& m, size_t from, size_t count, bool inHeader);

/// A password: every byte but the NUL bytes becomes a letter.
void maskPassword(Masker& m, size_t from, size_t count);

/// The bytes [from, end) of message text, the lines read across the calls
/// by `t` (redact.h).
void maskTextChunk(Masker& m, TextLines& t, size_t from, size_t end);

/// The end of a message's text: a kept line's start not yet whole is
/// masked, and `t` begins anew.
void endText(Masker& m, TextLines& t);

}  // namespace redactmask
