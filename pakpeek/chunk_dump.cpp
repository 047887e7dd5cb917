// The chunk lines of a record's kept chunks, and their data.
#include <cstring>

#include "pakpeek/byte_escape.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/recode.h"
#include "pakpeek/text_scan.h"
#include "pakpeek/viewer.h"

void dumpChunkData(DumpOutput& out, const uint8_t* data, int16_t length, uint16_t type) {
  if (!data || length <= 0) return;
  const size_t count = static_cast<size_t>(length);
  if (type != CT_TEXT) {
    // Printable bytes as they stand, every other byte as its escape (see
    // byte_escape.h).
    commitDumpOutput(out, escapeBytesAt(out.escapeLevel, reserveDumpOutput(out, 4 * count), data, count));
  } else if (!out.escaping) {
    commitDumpOutput(out, writeText(reserveDumpOutput(out, 2 * count), data, count));
  } else {
    commitDumpOutput(out, writeTextForTerminal(out.recoding, reserveDumpOutput(out, 4 * count), data, count));
  }
}

void dumpChunkList(DumpOutput& dump, const ChunkNode* chunks, const char* textNote) {
  static constexpr char kChunkLine[] = "\n ** Chunk type #";
  static constexpr char kLengthLabel[] = "  Length ";
  static constexpr char kDataLabel[] = "  Data:\n";
  // The note is copied as a fixed run of kNoteRoom bytes from a padded copy,
  // and the data label always, each then kept or not by how far the end
  // moves: a long list of short chunks of mixed types costs no branch on
  // the type or the length here.
  constexpr size_t kNoteRoom = 32;
  const size_t noteLength = std::strlen(textNote);
  char note[kNoteRoom] = {};
  std::memcpy(note, textNote, noteLength < kNoteRoom ? noteLength : kNoteRoom);
  for (const ChunkNode* node = chunks; node; node = node->next) {
    // "\n ** Chunk type #%u  Length %d", the note, "  Data:\n": written in
    // place, as most chunks of a long list are short.
    char* out = reserveDumpOutput(
        dump, sizeof kChunkLine + sizeof kLengthLabel + sizeof kDataLabel + 2 * 9 + kNoteRoom + noteLength);
    std::memcpy(out, kChunkLine, sizeof kChunkLine - 1);
    out = writeDumpNumber16(out + sizeof kChunkLine - 1, node->type);
    std::memcpy(out, kLengthLabel, sizeof kLengthLabel - 1);
    out = writeDumpNumber16(out + sizeof kLengthLabel - 1, node->length);
    const bool isText = node->type == CT_TEXT;
    if (noteLength <= kNoteRoom) {
      std::memcpy(out, note, kNoteRoom);
      out += isText ? noteLength : 0;
    } else if (isText) {
      std::memcpy(out, textNote, noteLength);
      out += noteLength;
    }
    std::memcpy(out, kDataLabel, sizeof kDataLabel - 1);
    out += node->length != 0 ? sizeof kDataLabel - 1 : 0;
    commitDumpOutput(dump, out);
    if (node->length == 0) continue;
    // A password is never shown, wherever it was kept; its length stays.
    if (node->type == CT_PASSWORD)
      putDumpBytes(dump, kMaskedPassword, sizeof kMaskedPassword - 1);
    else
      dumpChunkData(dump, node->data, node->length, node->type);
  }
}
