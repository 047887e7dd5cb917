// The one rule of what a terminal is never sent as it stands, whatever
// brought it: a file name, an argument or the text of a packet. Such text
// comes from a peer (a glob over an inbound folder, a remote node's mail)
// and may hold bytes that a terminal takes as commands: to set its title,
// clear the screen, move the cursor over a line printed before, or, with the
// bidirectional controls, show a line in another order than it holds. Both
// programs show each such byte as "[XX]" instead, with its value in two
// uppercase hexadecimal digits.
//
// Steering characters: the C0 controls (U+0000 to U+001F; whoever applies
// the rule says which of TAB, CR and LF stay in its line), DEL and the C1
// controls (U+007F to U+009F), the bidirectional embeddings, overrides and
// isolates (U+202A to U+202E, U+2066 to U+2069) and the Unicode line and
// paragraph separators (U+2028, U+2029), which readers of text and of JSON
// take as line ends.
//
// As bytes: a C1 control reaches a terminal raw (a byte 0x80 to 0x9F, which
// an 8-bit terminal takes as a control and no UTF-8 character begins with)
// or encoded as UTF-8 (0xC2 then 0x80 to 0x9F); the other steering
// characters as their UTF-8 forms.
#pragma once

#include <cstddef>
#include <cstdint>

/// True for a steering character (above).
constexpr bool isSteeringCharacter(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

/// The length of the valid UTF-8 character at `data` (`left` bytes there,
/// at least 1), 1 for a byte below 0x80, or 0 when the bytes are no UTF-8
/// character (a stray continuation byte, an overlong form, a surrogate, a
/// value above U+10FFFF, a cut sequence); the character in *codePoint.
constexpr size_t utf8CharacterLength(const uint8_t* data, size_t left, uint32_t* codePoint) {
  const uint8_t lead = data[0];
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  size_t size = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (left < size || data[1] < low || data[1] > high) return 0;
  value = (value << 6) | (data[1] & 0x3Fu);
  for (size_t i = 2; i < size; ++i) {
    if ((data[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (data[i] & 0x3Fu);
  }
  *codePoint = value;
  return size;
}

/// How many bytes at `data` (`left` bytes there, at least 1, the first from
/// 0x80 up) a terminal must be shown as escapes: the whole UTF-8 form of a
/// steering character, one raw byte 0x80 to 0x9F that begins no UTF-8
/// character, or 0 for bytes that may stand. *size is the length of what was
/// judged (a character, or the one byte that begins none).
constexpr size_t steeringBytesAt(const uint8_t* data, size_t left, size_t* size) {
  uint32_t c = 0;
  const size_t length = utf8CharacterLength(data, left, &c);
  if (length == 0) {
    *size = 1;
    return data[0] <= 0x9F ? 1 : 0;
  }
  *size = length;
  return isSteeringCharacter(c) ? length : 0;
}
