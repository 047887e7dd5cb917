// The kludge lines at the start of a message's text, where a message
// declares its character set ("\x01CHRS: CP866 2", "\x01CHARSET: LATIN-1",
// "\x01CODEPAGE: 866").
//
// A kludge line begins with SOH (0x01) at a line start and ends at CR or
// LF; the LF of a CR LF line end, and an empty line's LF, are passed over.
// The kludge lines are over at the first line that does not begin with
// SOH. A text may come in pieces (a type 3 message's text chunks), and a
// line may run from one piece into the next.
//
// A NUL byte is read by one of two rules: the converter leaves NULs out of
// the packed message, so to it a NUL is no byte at all; the viewer shows a
// text up to its first NUL, so to it the text ends there, and a kludge line
// cut by that NUL ends with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/packet.h"

/// How the scan reads a NUL byte.
enum KludgeNulRule : uint8_t {
  KLUDGE_NUL_LEFT_OUT = 0,  ///< passed over, as the converter writes the text
  KLUDGE_NUL_ENDS_TEXT,     ///< the end of the text, as the viewer shows it
};

/// The first bytes of a kludge line that a scan keeps: room for a keyword
/// and a character set's name.
constexpr size_t kKludgeLineRoom = 64;

/// A scan under way. `line` holds the first kKludgeLineRoom bytes of the
/// kludge line last found, without its SOH and its line end.
struct KludgeScan {
  KludgeNulRule nulRule;
  bool atLineStart;
  bool inKludge;
  bool over;  ///< the kludge lines are over (another line, or the NUL that ends the text)
  size_t lineLength;
  char line[kKludgeLineRoom];
};

/// A scan at the start of a text.
KludgeScan startKludgeScan(KludgeNulRule nulRule);

/// Reads `data[*at]` on, up to `length`, to the end of the next kludge line:
/// true with that line in `scan->line` and `*at` behind its end; false when
/// the piece is read to its end (the next piece goes on from there) or the
/// kludge lines are over (`scan->over`).
bool nextKludgeLine(KludgeScan* scan, const uint8_t* data, size_t length, size_t* at);

/// At the end of the text: true with the kludge line that the text ends
/// inside, when there is one.
bool endKludgeScan(KludgeScan* scan);

/// Where the kludge lines of a type 2 message's text begin: behind the AREA
/// line of echomail (its first line, "AREA:TAG"), else at 0.
size_t type2KludgeStart(const uint8_t* text, size_t length);

/// Whether a kludge line (without its SOH) declares a character set: it
/// begins with "CHRS:", "CHARSET:" or "CODEPAGE:", in any case, whatever
/// name follows (a name no reader knows is still the writer's word).
bool kludgeLineDeclaresSet(const char* line, size_t length);

/// Whether a kludge line among those at the start of a type 3 message's
/// text chunks, read as the text goes into the packed message (its NULs
/// left out), declares a character set. The converter passes such a line
/// on as it stands.
bool textDeclaresSet(const ChunkNode* chunks);
