// --add-chrs: the CHRS line of a message whose text is UTF-8 but says not.
//
// Readers of a message base fall back to their own default set (CP437,
// mostly) for a message that declares none, which garbles UTF-8 text. A
// message gets "\1CHRS: UTF-8 4\r" when
//   - no kludge line among those at the start of its text declares a set
//     (a CHRS, CHARSET or CODEPAGE line, whatever name it gives: a name the
//     converter does not know is still the writer's word), and
//   - its text, as it goes into the packed message (its NUL bytes left
//     out), is valid UTF-8 and holds a byte 0x80 or above: pure ASCII needs
//     no line, and text in an 8-bit set is almost never valid UTF-8.
#include <cstddef>
#include <cstdint>

#include "pakdown/convert_context.h"
#include "type2/kludge_scan.h"

namespace {

// Whether the text chunks, NUL bytes left out, are valid UTF-8 (no
// overlong form, surrogate or code point past U+10FFFF) with a byte 0x80
// or above. A sequence may run across chunks.
bool utf8WithHighBytes(const ChunkNode* chunks) {
  bool high = false;
  int needed = 0;  // continuation bytes still to come
  uint32_t codePoint = 0, least = 0;
  for (const ChunkNode* node = chunks; node; node = node->next) {
    if (node->type != CT_TEXT || !node->data || node->length <= 0) continue;
    for (int i = 0; i < node->length; ++i) {
      const uint8_t byte = node->data[i];
      if (byte == 0x00) continue;
      if (needed == 0) {
        if (byte < 0x80) continue;
        high = true;
        if (byte >= 0xC2 && byte <= 0xDF) {
          needed = 1, codePoint = byte & 0x1Fu, least = 0x80;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
          needed = 2, codePoint = byte & 0x0Fu, least = 0x800;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
          needed = 3, codePoint = byte & 0x07u, least = 0x10000;
        } else {
          return false;
        }
        continue;
      }
      if ((byte & 0xC0u) != 0x80u) return false;
      codePoint = codePoint << 6 | (byte & 0x3Fu);
      if (--needed == 0 && (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)))
        return false;
    }
  }
  return needed == 0 && high;
}

}  // namespace

bool wantsUtf8ChrsLine(const MessageRecord* message) {
  return !textDeclaresSet(message->chunks) && utf8WithHighBytes(message->chunks);
}
