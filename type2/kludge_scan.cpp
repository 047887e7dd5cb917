// The kludge lines at the start of a text (see kludge_scan.h).
#include "type2/kludge_scan.h"

#include <cstring>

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
      scan->lineLength = 0;
      continue;
    }
    if (byte == 0x0D || byte == 0x0A) {
      scan->atLineStart = true;
      scan->inKludge = false;
      *at = i + 1;
      return true;
    }
    if (scan->lineLength < kKludgeLineRoom) scan->line[scan->lineLength++] = static_cast<char>(byte);
  }
  *at = length;
  return false;
}

bool endKludgeScan(KludgeScan* scan) {
  const bool cut = scan->inKludge;
  scan->inKludge = false;
  scan->over = true;
  return cut;
}

size_t type2KludgeStart(const uint8_t* text, size_t length) {
  if (length < 5 || std::memcmp(text, "AREA:", 5) != 0) return 0;
  const void* cr = std::memchr(text, '\r', length);
  return cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - text) + 1 : length;
}
