#include "pakpeek/recode.h"

#include <array>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>

#include "cli/terminal_text.h"
#include "pakpeek/terminal_escape.h"
#include "pakpeek/text_scan.h"
#include "pakpeek/utf8_run.h"
#include "pakpeek/vector_paths.h"
#include "platform/console.h"

#if PAK_VECTOR_X86 && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A NUL never reaches a table in message text, which ends before it.
using Piece = RecodePiece;
constexpr uint32_t kPieceDecode = 8;

constexpr Piece escapePiece(uint8_t byte) { return {byteEscape(byte), 4}; }

enum Form : uint8_t { FORM_TEXT = 0, FORM_FIELD = 1 };

// The row of the tables for the bytes as they stand (no recoding), with the
// C1 rule of a terminal; the rows before it are the character sets.
constexpr int kRawRow = CHARSET_COUNT;

// A character as the locale writes it, at `out` (room for 4 bytes): its
// size, or 0 when the locale's set cannot show it, or shows it only with a
// control byte or as a single byte from 0x80 to 0x9F (a C1 control to an
// 8-bit terminal).
size_t encodeForLocale(const DumpRecoding& state, char* out, uint32_t codePoint) {
  if (state.localeUtf8) return static_cast<size_t>(putUtf8(out, codePoint) - out);
  if (codePoint < 0x80) {
    *out = static_cast<char>(codePoint);
    return 1;
  }
  if (!state.localeWide) return 0;
  char bytes[MB_LEN_MAX];
  std::mbstate_t shift{};
  const size_t size = std::wcrtomb(bytes, static_cast<wchar_t>(codePoint), &shift);
  if (size == static_cast<size_t>(-1) || size == 0 || size > 4) return 0;
  for (size_t i = 0; i < size; ++i)
    if (static_cast<uint8_t>(bytes[i]) < 0x20 || bytes[i] == 0x7F) return 0;
  if (size == 1 && static_cast<uint8_t>(bytes[0]) <= 0x9F) return 0;
  std::memcpy(out, bytes, size);
  return size;
}

void makeTable(const DumpRecoding& state, Piece* table, int row, Form form) {
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    Piece& piece = table[b];
    if (byte < 0x80) {
      if (form == FORM_TEXT && byte == 0x0D)
        piece = {{'\r', '\n', 0, 0}, 2};
      else if (form == FORM_TEXT && byte == 0x0A)
        piece = {{'\n', 0, 0, 0}, 1};
      else if (escapeTextByte(byte))
        piece = escapePiece(byte);
      else
        piece = {{static_cast<char>(byte), 0, 0, 0}, 1};
      continue;
    }
    if (row == kRawRow) {
      // A byte 0x80 to 0x9F that begins no UTF-8 character is a C1 control
      // raw to any terminal; in a UTF-8 locale a lead byte opens a character
      // that decodeSlow judges whole, and any other byte stands.
      const bool lead = state.localeUtf8 && byte >= 0xC2 && byte <= 0xF4;
      piece = byte <= 0x9F ? escapePiece(byte) : Piece{{static_cast<char>(byte), 0, 0, 0}, lead ? kPieceDecode : 1};
      continue;
    }
    if (row == CHARSET_UTF8) {
      piece = {{0, 0, 0, 0}, kPieceDecode};
      continue;
    }
    size_t at = 0;
    const int32_t codePoint = decodeCharacter(static_cast<Charset>(row), &byte, 1, &at);
    piece = escapePiece(byte);
    if (codePoint < 0 || isSteeringCharacter(static_cast<uint32_t>(codePoint))) continue;
    char text[4] = {};
    const size_t size = encodeForLocale(state, text, static_cast<uint32_t>(codePoint));
    if (size == 0) continue;
    std::memcpy(piece.text.data(), text, 4);
    piece.size = static_cast<uint32_t>(size);
  }
}

const Piece* tableFor(DumpRecoding& state, int row, Form form) {
  if (!state.tableMade[row][form]) {
    makeTable(state, state.tables[row][form], row, form);
    state.tableMade[row][form] = true;
  }
  return state.tables[row][form];
}

char* putEscapes(char* out, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Piece piece = escapePiece(data[i]);
    std::memcpy(out, piece.text.data(), 4);
    out += 4;
  }
  return out;
}

// The byte at data[*at] of a kPieceDecode piece, and what follows it as
// far as it belongs to it; *at is moved past what was used. What it writes
// is at most 4 bytes for each byte used.
char* decodeSlow(const DumpRecoding& state, char* out, const uint8_t* data, size_t length, size_t* at, int row) {
  const size_t start = *at;
  if (row == kRawRow) {
    // A lead byte in a UTF-8 locale: the character it opens stands unless
    // it steers the terminal; a lead that opens none stands alone, and the
    // bytes after it go through the table.
    size_t size = 1;
    const size_t escaped = steeringBytesAt(data + start, length - start, &size);
    *at += size;
    if (escaped > 0) return putEscapes(out, data + start, escaped);
    std::memcpy(out, data + start, size);
    return out + size;
  }
  const int32_t codePoint = decodeCharacter(CHARSET_UTF8, data, length, at);
  const size_t size = *at - start;
  if (codePoint < 0 || isSteeringCharacter(static_cast<uint32_t>(codePoint)))
    return putEscapes(out, data + start, size);
  if (state.localeUtf8) {
    std::memcpy(out, data + start, size);
    return out + size;
  }
  const size_t written = encodeForLocale(state, out, static_cast<uint32_t>(codePoint));
  return written ? out + written : putEscapes(out, data + start, size);
}

// True when none of the 8 bytes of `v` is below 0x20 or above 0x7E: such a
// run is written as it stands. (v + 0x01 per byte) carries into the next
// byte only from a byte 0xFF, which the top bit of v already shows.
inline bool eightPlain(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  return ((((v - 0x20 * kOnes) & ~v) | (v + kOnes) | v) & kHighBits) == 0;
}

// One byte through the table: its piece is copied as 4 bytes, and the end
// moves on by its real size.
inline char* putPiece(char* out, const Piece& piece) {
  std::memcpy(out, piece.text.data(), 4);
  return out + piece.size;
}

// The walk for a table whose every piece is 1 to 4 bytes (a single-byte
// set, or the bytes as they stand outside a UTF-8 locale; message text cut
// at its NUL first): runs of plain bytes are copied as they stand, and a run
// with any other byte goes through the table byte by byte with no branch on
// the bytes. On x86 the runs are 16 bytes, elsewhere 8. A store of 16 bytes
// stays inside the room, as 16 bytes of input are left, with 4 bytes of room
// each.
char* recodeByTable(const Piece* table, char* out, const uint8_t* data, size_t length) {
  size_t i = 0;
#if PAK_VECTOR_X86 && defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  const __m128i lowestPlain = _mm_set1_epi8(0x20);
  for (; length - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Plain when the byte one above, as a signed number, is above 0x20.
    const int plain = _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(bytes, one), lowestPlain));
    if (plain == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
      out += 16;
      continue;
    }
    for (size_t k = 0; k < 16; ++k) out = putPiece(out, table[data[i + k]]);
  }
#endif
  for (; length - i >= 8; i += 8) {
    uint64_t v;
    std::memcpy(&v, data + i, 8);
    if (eightPlain(v)) {
      std::memcpy(out, &v, 8);
      out += 8;
      continue;
    }
    for (size_t k = 0; k < 8; ++k) out = putPiece(out, table[data[i + k]]);
  }
  for (; i < length; ++i) out = putPiece(out, table[data[i]]);
  return out;
}

// The walk for a table with kPieceDecode pieces (UTF-8 text, or the bytes as
// they stand in a UTF-8 locale): runs of 8 plain bytes are copied, the other
// bytes go through the table, and a byte of kPieceDecode through
// decodeSlow.
char* recodeByDecoding(const DumpRecoding& state, const Piece* table, int row, char* out, const uint8_t* data,
                       size_t length) {
  // UTF-8 text, or the bytes as they stand, in a UTF-8 locale: long runs of
  // valid characters that steer nothing are copied.
  const bool copyRuns = state.localeUtf8;
  size_t i = 0;
  while (i < length) {
    if (copyRuns) {
      const size_t run = utf8PlainRun(data + i, length - i);
      std::memcpy(out, data + i, run);
      out += run;
      i += run;
      if (i >= length) break;
    }
    if (length - i >= 8) {
      uint64_t v;
      std::memcpy(&v, data + i, 8);
      if (eightPlain(v)) {
        std::memcpy(out, &v, 8);
        out += 8;
        i += 8;
        continue;
      }
    }
    const Piece& piece = table[data[i]];
    if (piece.size - 1u < 4u) {
      out = putPiece(out, piece);
      ++i;
    } else {
      out = decodeSlow(state, out, data, length, &i, row);
    }
  }
  return out;
}

char* recodeWith(DumpRecoding& state, int row, Form form, char* out, const uint8_t* data, size_t length) {
  if (form == FORM_TEXT) {
    const void* nul = std::memchr(data, 0, length);
    if (nul) length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
  }
  const Piece* table = tableFor(state, row, form);
  const bool decoding = row == CHARSET_UTF8 || (row == kRawRow && state.localeUtf8);
  return decoding ? recodeByDecoding(state, table, row, out, data, length) : recodeByTable(table, out, data, length);
}

int rowOf(Charset set) { return set > CHARSET_NONE && set < CHARSET_COUNT ? set : CHARSET_CP437; }

}  // namespace

bool setDumpRecodeMode(DumpRecoding* recoding, RecodeMode mode, Charset named, bool escaping) {
  DumpRecoding& state = *recoding;
  const bool terminal = mode != RECODE_NEVER && consoleIsTerminal();
  state.localeUtf8 = false;
  state.localeWide = false;
  state.current = CHARSET_CP437;
  state.header = CHARSET_CP437;
  state.named = named;
  state.recoding = mode == RECODE_ALWAYS || (mode == RECODE_AUTO && terminal);
  // Escaping without recoding keeps the bytes but for those that steer a
  // terminal, in a pipe (--escape=always) as on a terminal: which bytes
  // those are depends on the locale's set.
  state.rawC1 = !state.recoding && escaping;
  std::memset(state.tableMade, 0, sizeof state.tableMade);
  if (!state.recoding && !state.rawC1) return escaping;
  // The locale's set; an environment that names no locale this system has
  // leaves the C locale, ASCII.
  std::setlocale(LC_CTYPE, "");
#if defined(__STDC_ISO_10646__)
  state.localeWide = true;
  char euro[MB_LEN_MAX];
  std::mbstate_t shift{};
  state.localeUtf8 =
      std::wcrtomb(euro, static_cast<wchar_t>(0x20AC), &shift) == 3 && std::memcmp(euro, "\xE2\x82\xAC", 3) == 0;
#endif
  // Recoding escapes what it cannot show.
  return true;
}

bool setListRecodeMode(DumpRecoding* recoding, RecodeMode mode, Charset named, bool escaping) {
  if (mode == RECODE_NEVER) return setDumpRecodeMode(recoding, mode, named, escaping);
  DumpRecoding& state = *recoding;
  state.current = CHARSET_CP437;
  state.header = CHARSET_CP437;
  state.named = named;
  state.recoding = true;
  state.rawC1 = false;
  state.localeUtf8 = true;
  state.localeWide = false;
  std::memset(state.tableMade, 0, sizeof state.tableMade);
  return true;
}

void useTextCharset(DumpRecoding* recoding, Charset set) {
  if (recoding->recoding) recoding->current = set;
}

bool dumpRecoding(const DumpRecoding* recoding) { return recoding->recoding; }

bool dumpLocaleIsUtf8(const DumpRecoding* recoding) { return recoding->localeUtf8; }

void useHeaderCharset(DumpRecoding* recoding, const PacketHeader* header) {
  if (!recoding->recoding) return;
  recoding->header = headerCharset(header, recoding->named);
  recoding->current = recoding->header;
}

void useMessageCharset(DumpRecoding* recoding, const MessageRecord* message) {
  if (recoding->recoding) recoding->current = messageCharset(message, recoding->named);
}

Charset localNameCharset(const char* name) {
  return looksLikeUtf8(reinterpret_cast<const uint8_t*>(name), std::strlen(name)) ? CHARSET_UTF8 : CHARSET_CP437;
}

Charset swapDumpCharset(DumpRecoding* recoding, Charset set) {
  const Charset previous = recoding->current;
  recoding->current = set;
  return previous;
}

Charset headerDumpCharset(const DumpRecoding* recoding) { return recoding->header; }

char* recodeText(DumpRecoding* recoding, char* out, const uint8_t* data, size_t length, Charset set) {
  return recodeWith(*recoding, rowOf(set), FORM_TEXT, out, data, length);
}

char* recodeField(DumpRecoding* recoding, char* out, const uint8_t* data, size_t length, Charset set) {
  return recodeWith(*recoding, rowOf(set), FORM_FIELD, out, data, length);
}

char* writeTextForTerminal(DumpRecoding* recoding, char* out, const uint8_t* data, size_t length) {
  if (recoding->recoding) return recodeText(recoding, out, data, length, recoding->current);
  return recodeWith(*recoding, kRawRow, FORM_TEXT, out, data, length);
}

char* writeFieldForTerminal(DumpRecoding* recoding, char* out, const uint8_t* data, size_t length) {
  if (recoding->recoding) return recodeField(recoding, out, data, length, recoding->current);
  return recodeWith(*recoding, kRawRow, FORM_FIELD, out, data, length);
}
