#include <array>
#include <cstdio>

#include "viewer.h"

namespace {

constexpr bool isPlain(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// The escape "[XX]" of every byte value, uppercase hexadecimal.
constexpr std::array<std::array<char, 4>, 256> makeEscapes() {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<std::array<char, 4>, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = {'[', kHex[b >> 4], kHex[b & 0xF], ']'};
  return table;
}
constexpr auto kEscapes = makeEscapes();

// Message text: written as it stands up to the first NUL, with a line break
// added after every CR. Each run between CRs goes out in one write.
void dumpText(const uint8_t* data, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == 0x00) {
      length = i;
      break;
    }
    if (data[i] == 0x0D) {
      std::fwrite(data + start, 1, i - start, stdout);
      std::fwrite("\r\n", 1, 2, stdout);
      start = i + 1;
    }
  }
  if (length > start) std::fwrite(data + start, 1, length - start, stdout);
}

// Any other chunk: runs of printable bytes as they stand, every other byte
// as its escape; the escapes of a run of unprintable bytes are gathered and
// written together.
void dumpBytes(const uint8_t* data, size_t length) {
  char escapes[256];
  size_t i = 0;
  while (i < length) {
    size_t start = i;
    while (i < length && isPlain(data[i])) ++i;
    if (i > start) std::fwrite(data + start, 1, i - start, stdout);
    size_t used = 0;
    while (i < length && !isPlain(data[i])) {
      const auto& escape = kEscapes[data[i++]];
      for (char c : escape) escapes[used++] = c;
      if (used == sizeof escapes) {
        std::fwrite(escapes, 1, used, stdout);
        used = 0;
      }
    }
    if (used) std::fwrite(escapes, 1, used, stdout);
  }
}

}  // namespace

void dumpChunkData(const uint8_t* data, int16_t length, uint16_t type) {
  if (!data || length <= 0) return;
  if (type == CT_TEXT)
    dumpText(data, static_cast<size_t>(length));
  else
    dumpBytes(data, static_cast<size_t>(length));
}

void dumpChunkList(const ChunkNode* chunks, const char* textNote) {
  for (const ChunkNode* node = chunks; node; node = node->next) {
    std::printf("\n ** Chunk type #%u  Length %d", static_cast<unsigned>(node->type), static_cast<int>(node->length));
    if (node->type == CT_TEXT) std::fputs(textNote, stdout);
    if (node->length == 0) continue;
    std::fputs("  Data:\n", stdout);
    // A password is never shown, wherever it was kept; its length stays.
    if (node->type == CT_PASSWORD)
      std::fputs(kMaskedPassword, stdout);
    else
      dumpChunkData(node->data, node->length, node->type);
  }
}
