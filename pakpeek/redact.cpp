// --redact's walk of a type 3 packet: the chunk framing read over the bytes
// in hand, each chunk's data masked by its type (redact.h).
#include "pakpeek/redact.h"

#include "pakpeek/redact_mask.h"
#include "reader/packet.h"

namespace {

using namespace redactmask;

uint16_t wordAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The data [data, next) of one chunk of type `type`.
void maskChunk(Masker& m, Type3Redaction* r, uint16_t type, size_t data, size_t next) {
  const size_t count = next - data;
  if (type == CT_MESSAGE) {
    endText(m, r->lines);
    r->inMessage = true;
    maskText(m, data, next, next);
    return;
  }
  switch (type) {
    case CT_FROM:
    case CT_TO:
      maskNameField(m, data, count, !r->inMessage);
      break;
    case CT_MSGID:
    case CT_DATE:
    case CT_ATTRIBUTES:
    case CT_PRODUCT:
    case CT_AREA:
      break;
    case CT_REPLY:
      maskText(m, data + (count < 4 ? count : 4), next, next);
      break;
    case CT_PASSWORD:
      maskPassword(m, data, count);
      break;
    case CT_TEXT:
      if (r->inMessage)
        maskTextChunk(m, r->lines, data, next);
      else
        maskText(m, data, next, next);
      break;
    default:  // subject, aux text, listed and skipped chunks
      maskText(m, data, next, next);
      break;
  }
}

}  // namespace

void startType3Redaction(Type3Redaction* r, uint64_t key) {
  *r = Type3Redaction();
  r->key = key;
}

size_t redactType3Step(Type3Redaction* r, uint8_t* bytes, size_t filled, bool atEnd) {
  Masker m = {bytes, filled, r->base, KeyStream{r->key}};
  TextLines& lines = r->lines;
  size_t at = r->resume;
  if (!r->started) {
    if (filled == 0) return 0;
    r->started = true;
    at = 1;  // the version byte
  }
  while (!r->raw && at < filled) {
    // The words of a chunk cut short are kept as they are; what follows a
    // bad length word, a cut chunk or the end chunk is no structure.
    if (filled - at < 4) {
      if (!atEnd) break;
      at = filled;
      break;
    }
    const auto lengthWord = static_cast<int16_t>(wordAt(bytes + at));
    if (lengthWord < 2) {
      r->raw = true;
      at += 2;
      break;
    }
    const uint16_t type = wordAt(bytes + at + 2);
    const size_t data = at + 4;
    const size_t count = static_cast<size_t>(lengthWord) - 2;
    if (count > filled - data) {
      if (!atEnd) break;
      r->raw = true;
      at = data;
      break;
    }
    const size_t next = data + count;
    if (type == CT_END) {
      r->raw = true;
      at = data;
      break;
    }
    maskChunk(m, r, type, data, next);
    at = next;
  }
  if (r->raw) {
    endText(m, lines);
    // A UTF-8 sequence is judged whole: up to three bytes wait for the next
    // block.
    const size_t held = atEnd ? 0 : filled - at < 3 ? filled - at : 3;
    at = maskText(m, at, filled - held, filled);
  } else if (atEnd) {
    endText(m, lines);
  }
  r->resume = at;
  // The bytes of a kept line's start that is still being matched may be
  // masked yet.
  return lines.state == LINE_PREFIX && lines.matched > 0 && lines.pending[0] < at ? lines.pending[0] : at;
}

void dropType3Redacted(Type3Redaction* r, size_t count) {
  r->base += count;
  r->resume -= count;
  for (size_t k = 0; k < r->lines.matched; ++k) r->lines.pending[k] -= count;
}

void redactType3Packet(uint8_t* bytes, size_t length, uint64_t key) {
  Type3Redaction r;
  startType3Redaction(&r, key);
  redactType3Step(&r, bytes, length, true);
}
