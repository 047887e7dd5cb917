// The byte shuffles of the vector walks that gather, of a group of lanes,
// the bytes each lane keeps (internal to pakpeek).
#pragma once

#include <cstdint>

/// Fills `shuffle` (lanes * width bytes) with the byte shuffle that gathers
/// to its front the bytes kept of `lanes` lanes of `width` bytes each: of
/// lane k, its first `keptIfSet` bytes when bit k of `pattern` is set, else
/// its first `keptIfClear`. The places after them take 0x80, which a
/// shuffle makes a zero byte. Returns how many bytes are kept.
constexpr int keepShuffle(uint8_t* shuffle, unsigned pattern, int lanes, int width, int keptIfSet, int keptIfClear) {
  int at = 0;
  for (int lane = 0; lane < lanes; ++lane) {
    const int kept = (pattern >> lane) & 1 ? keptIfSet : keptIfClear;
    for (int k = 0; k < kept; ++k) shuffle[at++] = static_cast<uint8_t>(width * lane + k);
  }
  const int size = at;
  while (at < lanes * width) shuffle[at++] = 0x80;
  return size;
}
