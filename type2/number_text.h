// Numbers and cut texts for the fields and lines of a type 2 packet,
// without the cost of a formatted print per field: unsigned decimal, and
// capital hexadecimal, both without leading zeros (0 is the single digit 0).
// No NUL is written.
#pragma once

#include <cstddef>
#include <cstdint>

/// Writes `value` in decimal at `at`; returns the end (at most 20 digits).
inline char* putDecimal(char* at, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

/// Writes `value` in capital hexadecimal at `at`; returns the end (at most 8).
inline char* putHex(char* at, uint32_t value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

/// The length of a text, but at most `limit` (reads no further than that).
inline size_t boundedLength(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}
