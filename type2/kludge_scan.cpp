// The kludge lines at the start of a text (see kludge_scan.h).
#include "type2/kludge_scan.h"

#include <cstring>

namespace {

// Whether the kludge line `line` (without its 0x01) begins with `key`,
// letters compared without regard to case.
bool startsWithKey(const char* line, size_t length, const char* key) {
  for (size_t i = 0; key[i] != '\0'; ++i) {
    // A line shorter than the key fails here before it is read past its end: "CHRS" against
    // "CHRS:" stops at i = 4.
    if (i == length) return false;
    char c = line[i];
    // Only the line's letters are raised, so `key` must be given in capitals.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != key[i]) return false;
  }
  return true;
}

}  // namespace

KludgeScan startKludgeScan(KludgeNulRule nulRule) {
  KludgeScan scan{};
  scan.nulRule = nulRule;
  scan.atLineStart = true;
  return scan;
}

bool nextKludgeLine(KludgeScan* scan, const uint8_t* data, size_t length, size_t* at) {
  if (scan->over) return false;
  for (size_t i = *at; i < length; ++i) {
    const uint8_t byte = data[i];
    if (byte == 0x00) {
      // Skipped before the line start test, so a NUL neither ends the kludge lines nor splits a
      // key: 0x01 "CH" NUL "RS:" is kept as "CHRS:".
      if (scan->nulRule == KLUDGE_NUL_LEFT_OUT) continue;
      *at = i + 1;
      scan->over = true;
      return endKludgeScan(scan);
    }
    if (scan->atLineStart) {
      if (byte == 0x0A) continue;  // the LF of a CR LF line end
      if (byte != 0x01) {
        *at = i;
        scan->over = true;
        return false;
      }
      scan->atLineStart = false;
      scan->inKludge = true;
      // Reset at the SOH, not at the line end, so the caller can still read the line just found
      // until the next call.
      scan->lineLength = 0;
      continue;
    }
    if (byte == 0x0D || byte == 0x0A) {
      scan->atLineStart = true;
      scan->inKludge = false;
      *at = i + 1;
      return true;
    }
    // Bytes beyond the room are dropped, but the line is still read to its end.
    if (scan->lineLength < kKludgeLineRoom) scan->line[scan->lineLength++] = static_cast<char>(byte);
  }
  *at = length;
  return false;
}

bool endKludgeScan(KludgeScan* scan) {
  const bool cut = scan->inKludge;
  // Cleared so that a second call cannot report the same cut line again.
  scan->inKludge = false;
  scan->over = true;
  return cut;
}

size_t type2KludgeStart(const uint8_t* text, size_t length) {
  if (length < 5 || std::memcmp(text, "AREA:", 5) != 0) return 0;
  const void* cr = std::memchr(text, '\r', length);
  // "AREA:X\r" has its CR at 6 and gives 7; without a CR the whole text is the AREA line.
  return cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - text) + 1 : length;
}

bool kludgeLineDeclaresSet(const char* line, size_t length) {
  return startsWithKey(line, length, "CHRS:") || startsWithKey(line, length, "CHARSET:") ||
         startsWithKey(line, length, "CODEPAGE:");
}

bool textDeclaresSet(const ChunkNode* chunks) {
  KludgeScan scan = startKludgeScan(KLUDGE_NUL_LEFT_OUT);
  for (const ChunkNode* node = chunks; node && !scan.over; node = node->next) {
    if (node->type != CT_TEXT || !node->data || node->length <= 0) continue;
    // Each chunk is read from 0, while `scan` carries a half-read line over from the chunk before.
    size_t at = 0;
    while (nextKludgeLine(&scan, node->data, static_cast<size_t>(node->length), &at))
      if (kludgeLineDeclaresSet(scan.line, scan.lineLength)) return true;
  }
  // The last kludge line may lack its CR, so the loop has not returned it.
  return endKludgeScan(&scan) && kludgeLineDeclaresSet(scan.line, scan.lineLength);
}
