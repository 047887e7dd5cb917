// --json: the packet as JSON Lines, one object per line.
//
// Schema 2, in key order (every key is always there; null where the
// packet has nothing). A type 3 packet:
//
//   {"kind":"packet","schema":2,"file":S,"format":"type3","header_type":null,
//    "from":ADDRESS,"to":ADDRESS,"area":S,"product":S,"attributes":N,
//    "password":BOOL,"chunks":[CHUNK],"damaged":[S],"charset":S,
//    "conversion":[S]}
//   {"kind":"message","file":S,"index":N,"offset":N,"from":PARTY,
//    "to":PARTY,"subject":S,"date":DATE,"msgid":S,"reply":REPLY,"area":S,
//    "own_area":S,"attributes":N,"aux":S,"text":S,"chunks":[CHUNK],
//    "kludges":null,"seen_by":null,"path":null,"damaged":[S],"charset":S,
//    "conversion":[S]}
//   {"kind":"end","file":S,"messages":N,"status":N,"error":ERROR}
//
// A type 2 packet (json_type2.cpp), its end object the same:
//
//   {"kind":"packet","schema":2,"file":S,"format":"type2","header_type":S,
//    "from":ADDRESS,"to":ADDRESS,"date":DATE,"product_code":N,
//    "revision":S,"capability":N,"password":BOOL,"damaged":[S],
//    "conversion":null}
//   {"kind":"message","file":S,"index":N,"offset":N,"from":PARTY,
//    "to":PARTY,"subject":S,"date":DATE,"date_text":S,"area":S,"msgid":S,
//    "reply":S,"attributes":N,"cost":N,"text":S,"kludges":[S],
//    "seen_by":[S],"path":[S],"damaged":[S],"charset":S,"conversion":null}
//
//   ADDRESS  {"domain":S,"zone":N,"net":N,"node":N,"point":N}, null for none
//   PARTY    {"name":S,"address":ADDRESS}
//   DATE     {"year":N,"month":N,"day":N,"hour":N,"minute":N,"second":N,
//             "zone":N}, the zone null when none is given; null for no date
//   REPLY    {"id":N,"text":S}, null when the message answers none
//   CHUNK    {"type":N,"offset":N,"length":N,"data":S}: the data in base64;
//            null for a password
//   ERROR    {"code":N,"text":S,"errno":N,"offset":N,"message":N}: the
//            failure's byte offset in the input (null where it lies at no
//            place of it) and the message it fell in (null in the header)
//
// "conversion" holds what the converter drops or changes, one note a
// string, as --check prints them (conversion.h).
//
// A message's "text" is the bytes of its text chunks, one after the other,
// whole: a NUL among them is "\u0000", and what follows it is kept (the dump
// shows a text chunk up to its first NUL; the converter leaves the NULs out
// and keeps the rest).
//
// Schema 2 added "conversion", "file" in message objects, "format",
// "header_type", "kludges", "seen_by" and "path", made "text" whole, gave
// the text chunks their data (schema 1 cut each text chunk at its first NUL
// and gave text chunks none) and made "msgid" the string of 8 hex digits
// that the dump shows; the other keys of schema 1 keep their meaning.
//
// A packet's password is never written: "password" only says whether the
// header has one.
#include <cstdio>
#include <cstring>

#include "pakpeek/base64.h"
#include "pakpeek/conversion.h"
#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/json_pieces.h"
#include "pakpeek/json_text.h"
#include "pakpeek/modes.h"
#include "pakpeek/type2_findings.h"

namespace {

// How many of the `length` bytes at `data` go into a piece of at most
// `room`: in UTF-8 a piece ends between two characters, so that no
// character is cut in two and taken for bytes that are none.
size_t jsonPiece(const uint8_t* data, size_t length, size_t room, Charset set) {
  if (length <= room) return length;
  size_t end = room;
  if (set == CHARSET_UTF8)
    for (int back = 0; back < 3 && (data[end] & 0xC0) == 0x80; ++back) --end;
  return end;
}

}  // namespace

void putJsonChars(DumpOutput& out, const uint8_t* data, size_t length, Charset set) {
  constexpr size_t kPiece = kDumpMaxReserve / kJsonCharsGrowth;
  while (length > 0) {
    const size_t piece = jsonPiece(data, length, kPiece, set);
    commitDumpOutput(out, writeJsonChars(reserveDumpOutput(out, kJsonCharsGrowth * piece), data, piece, set));
    data += piece;
    length -= piece;
  }
}

void putJsonString(DumpOutput& out, const char* text, Charset set) {
  if (!text) {
    putDumpText(out, "null");
    return;
  }
  putDumpText(out, "\"");
  putJsonChars(out, reinterpret_cast<const uint8_t*>(text), std::strlen(text), set);
  putDumpText(out, "\"");
}

void putJsonAddress(DumpOutput& out, const NetAddress& a, Charset set) {
  if (a.zone == 0)
    putDumpText(out, "null");
  else
    putJsonAddressObject(out, a, set);
}

void putJsonAddressObject(DumpOutput& out, const NetAddress& a, Charset set) {
  putDumpText(out, "{\"domain\":");
  putJsonString(out, a.domain, set);
  putDumpText(out, ",\"zone\":");
  putDumpNumber(out, a.zone);
  putDumpText(out, ",\"net\":");
  putDumpNumber(out, a.net);
  putDumpText(out, ",\"node\":");
  putDumpNumber(out, a.node);
  putDumpText(out, ",\"point\":");
  putDumpNumber(out, a.point);
  putDumpText(out, "}");
}

void putJsonOffset(DumpOutput& out, int64_t offset) {
  if (offset >= 0)
    putDumpNumber(out, static_cast<long>(offset));
  else
    putDumpText(out, "null");
}

void putJsonCount(DumpOutput& out, unsigned long value) {
  if (value == 0)
    putDumpText(out, "null");
  else
    putDumpNumber(out, static_cast<long>(value));
}

void putJsonMessageHead(JsonRun& run, int64_t offset) {
  DumpOutput& out = *run.out;
  ++run.messages;
  putDumpText(out, "{\"kind\":\"message\",\"file\":");
  putJsonString(out, run.fileName, kFileNameSet);
  putDumpText(out, ",\"index\":");
  putDumpNumber(out, static_cast<long>(run.messages));
  putDumpText(out, ",\"offset\":");
  putJsonOffset(out, offset);
}

namespace {

void putJsonChunks(DumpOutput& out, const ChunkNode* chunks) {
  putDumpText(out, "[");
  for (const ChunkNode* node = chunks; node; node = node->next) {
    putDumpText(out, node == chunks ? "{\"type\":" : ",{\"type\":");
    putDumpNumber(out, node->type);
    putDumpText(out, ",\"offset\":");
    putJsonOffset(out, node->offset);
    putDumpText(out, ",\"length\":");
    putDumpNumber(out, node->length);
    if (node->type == CT_PASSWORD) {
      putDumpText(out, ",\"data\":null}");
      continue;
    }
    putDumpText(out, ",\"data\":\"");
    const size_t length = node->length > 0 ? static_cast<size_t>(node->length) : 0;
    if (length > 0) commitDumpOutput(out, writeBase64(reserveDumpOutput(out, base64Size(length)), node->data, length));
    putDumpText(out, "\"}");
  }
  putDumpText(out, "]");
}

void putJsonDamage(DumpOutput& out, uint8_t bits) {
  putDumpText(out, "[");
  bool first = true;
  for (const DamageName& d : kDamageNames) {
    if (!(bits & d.bit)) continue;
    putDumpText(out, first ? "\"" : ",\"");
    putDumpText(out, d.name);
    putDumpText(out, "\"");
    first = false;
  }
  putDumpText(out, "]");
}

// The notes of what the converter drops or changes (conversion.h): plain
// ASCII without quotes or backslashes, written as they stand.
void putJsonConversion(DumpOutput& out, const ConversionNotes& notes) {
  putDumpText(out, ",\"conversion\":[");
  for (size_t i = 0; i < notes.count; ++i) {
    putDumpText(out, i == 0 ? "\"" : ",\"");
    putDumpText(out, notes.text[i]);
    putDumpText(out, "\"");
  }
  putDumpText(out, "]");
}

int16_t jsonHeader(void* context, const char* fileName, const PacketHeader* header, WalkResult*) {
  const auto& run = *static_cast<JsonRun*>(context);
  DumpOutput& out = *run.out;
  const Charset set = headerCharset(header, run.named);
  putDumpText(out, "{\"kind\":\"packet\",\"schema\":2,\"file\":");
  putJsonString(out, fileName, kFileNameSet);
  putDumpText(out, ",\"format\":\"type3\",\"header_type\":null");
  putDumpText(out, ",\"from\":");
  putJsonAddress(out, header->fromAddr, set);
  putDumpText(out, ",\"to\":");
  putJsonAddress(out, header->toAddr, set);
  putDumpText(out, ",\"area\":");
  putJsonString(out, header->area, set);
  putDumpText(out, ",\"product\":");
  putJsonString(out, header->product, set);
  putDumpText(out, ",\"attributes\":");
  putJsonCount(out, header->attributes);
  putDumpText(out, header->password ? ",\"password\":true,\"chunks\":" : ",\"password\":false,\"chunks\":");
  putJsonChunks(out, header->chunks);
  putDumpText(out, ",\"damaged\":");
  putJsonDamage(out, headerDamage(header));
  putDumpText(out, ",\"charset\":\"");
  putDumpText(out, charsetName(set));
  putDumpText(out, "\"");
  ConversionNotes notes;
  headerConversionNotes(header, &notes);
  putJsonConversion(out, notes);
  putDumpText(out, "}\n");
  return 0;
}

void putJsonParty(DumpOutput& out, const char* name, const NetAddress& address, Charset set) {
  putDumpText(out, "{\"name\":");
  putJsonString(out, name, set);
  putDumpText(out, ",\"address\":");
  putJsonAddress(out, address, set);
  putDumpText(out, "}");
}

// The message text: its CT_TEXT chunks one after the other, whole (a NUL
// as \u0000); null when it has none.
void putJsonText(DumpOutput& out, const ChunkNode* chunks, Charset set) {
  bool any = false;
  for (const ChunkNode* node = chunks; node; node = node->next) {
    if (node->type != CT_TEXT) continue;
    if (!any) putDumpText(out, "\"");
    any = true;
    if (node->length <= 0) continue;
    putJsonChars(out, node->data, static_cast<size_t>(node->length), set);
  }
  putDumpText(out, any ? "\"" : "null");
}

int16_t jsonMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult*) {
  auto& run = *static_cast<JsonRun*>(context);
  DumpOutput& out = *run.out;
  const Charset set = messageCharset(message, run.named);
  putJsonMessageHead(run, message->offset);
  putDumpText(out, ",\"from\":");
  putJsonParty(out, message->fromName, message->fromAddr, set);
  putDumpText(out, ",\"to\":");
  putJsonParty(out, message->toName, message->toAddr, set);
  putDumpText(out, ",\"subject\":");
  putJsonString(out, message->subject, set);
  putDumpText(out, ",\"date\":");
  putJsonDate(out, message->date);
  // The ID as the dump shows it, 8 hex digits.
  putDumpText(out, ",\"msgid\":");
  if (message->msgId != 0) {
    putDumpText(out, "\"");
    putDumpHex8(out, message->msgId);
    putDumpText(out, "\"");
  } else {
    putDumpText(out, "null");
  }
  putDumpText(out, ",\"reply\":");
  if (!message->replyText) {
    putDumpText(out, "null");
  } else {
    putDumpText(out, "{\"id\":");
    putDumpNumber(out, static_cast<long>(message->replyId));
    putDumpText(out, ",\"text\":");
    putJsonString(out, message->replyText, set);
    putDumpText(out, "}");
  }
  // The header's area makes every message of the packet echomail.
  putDumpText(out, ",\"area\":");
  putJsonString(out, header->area ? header->area : message->area, set);
  putDumpText(out, ",\"own_area\":");
  putJsonString(out, message->area, set);
  putDumpText(out, ",\"attributes\":");
  putJsonCount(out, message->attributes);
  putDumpText(out, ",\"aux\":");
  putJsonString(out, message->auxText, set);
  putDumpText(out, ",\"text\":");
  putJsonText(out, message->chunks, set);
  putDumpText(out, ",\"chunks\":");
  putJsonChunks(out, message->chunks);
  putDumpText(out, ",\"kludges\":null,\"seen_by\":null,\"path\":null,\"damaged\":");
  putJsonDamage(out, messageDamage(header, message));
  putDumpText(out, ",\"charset\":\"");
  putDumpText(out, charsetName(set));
  putDumpText(out, "\"");
  ConversionNotes notes;
  messageConversionNotes(header, message, &notes);
  putJsonConversion(out, notes);
  putDumpText(out, "}\n");
  return 0;
}

const WalkSteps kJsonSteps = {jsonHeader, jsonMessage, nullptr, false, nullptr, false, true};

// Where an end object goes: the run's gathered output, or standard output
// itself for a run that has none (its blocks could not be had).
struct JsonEndSink {
  DumpOutput* out;  ///< none: standard output
};

void putEnd(const JsonEndSink& sink, const char* bytes, size_t count) {
  if (sink.out)
    putDumpBytes(*sink.out, bytes, count);
  else
    std::fwrite(bytes, 1, count, stdout);
}

void putEnd(const JsonEndSink& sink, const char* text) { putEnd(sink, text, std::strlen(text)); }

void putEndNumber(const JsonEndSink& sink, long value) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%ld", value);
  putEnd(sink, digits, static_cast<size_t>(n));
}

// A string of UTF-8, in pieces that one buffer of the stack holds (a path
// is rarely longer than one).
void putEndString(const JsonEndSink& sink, const char* text) {
  if (!text) {
    putEnd(sink, "null");
    return;
  }
  constexpr size_t kPiece = 4096;
  char piece[kJsonCharsGrowth * kPiece];
  putEnd(sink, "\"");
  const auto* data = reinterpret_cast<const uint8_t*>(text);
  for (size_t length = std::strlen(text); length > 0;) {
    const size_t n = jsonPiece(data, length, kPiece, kFileNameSet);
    const char* end = writeJsonChars(piece, data, n, kFileNameSet);
    putEnd(sink, piece, static_cast<size_t>(end - piece));
    data += n;
    length -= n;
  }
  putEnd(sink, "\"");
}

// The end object of a packet: after its lines, or alone for a packet that
// was never read. Its numbers and texts as the other objects write them: an
// offset null for none, a message number null for 0.
void putJsonEnd(const JsonEndSink& sink, const char* fileName, int64_t messages, const WalkResult& result) {
  putEnd(sink, "{\"kind\":\"end\",\"file\":");
  putEndString(sink, fileName);
  putEnd(sink, ",\"messages\":");
  putEndNumber(sink, static_cast<long>(messages));
  putEnd(sink, ",\"status\":");
  putEndNumber(sink, result.code);
  if (result.code == RC_OK) {
    putEnd(sink, ",\"error\":null}\n");
    return;
  }
  putEnd(sink, ",\"error\":{\"code\":");
  putEndNumber(sink, result.code);
  putEnd(sink, ",\"text\":");
  putEndString(sink, walkResultText(result));
  putEnd(sink, ",\"errno\":");
  putEndNumber(sink, result.sysErrno);
  putEnd(sink, ",\"offset\":");
  if (result.offset >= 0)
    putEndNumber(sink, static_cast<long>(result.offset));
  else
    putEnd(sink, "null");
  putEnd(sink, ",\"message\":");
  if (result.message != 0)
    putEndNumber(sink, static_cast<long>(result.message));
  else
    putEnd(sink, "null");
  putEnd(sink, "}}\n");
}

}  // namespace

void putJsonDate(DumpOutput& out, const PacketDate& d) {
  if (d.year == 0) {
    putDumpText(out, "null");
    return;
  }
  putDumpText(out, "{\"year\":");
  putDumpNumber(out, d.year);
  putDumpText(out, ",\"month\":");
  putDumpNumber(out, d.month);
  putDumpText(out, ",\"day\":");
  putDumpNumber(out, d.day);
  putDumpText(out, ",\"hour\":");
  putDumpNumber(out, d.hour);
  putDumpText(out, ",\"minute\":");
  putDumpNumber(out, d.minute);
  putDumpText(out, ",\"second\":");
  putDumpNumber(out, d.second);
  putDumpText(out, ",\"zone\":");
  if (d.timeZone == kNoTimeZone)
    putDumpText(out, "null");
  else
    putDumpNumber(out, d.timeZone);
  putDumpText(out, "}");
}

WalkResult jsonPacket(DumpOutput& out, const char* fileName, Charset named, PacketFormat format) {
  JsonRun run = {&out, 0, named, fileName};
  WalkResult result;
  walkPacketOfFormat(format, &run, fileName, &result, &kJsonSteps, &kJsonType2Steps);
  putJsonEnd(JsonEndSink{&out}, fileName, run.messages, result);
  return result;
}

void printJsonEndUnread(const char* fileName, const WalkResult& result) {
  putJsonEnd(JsonEndSink{nullptr}, fileName, 0, result);
}
