// --json: the packet as JSON Lines, one object per line.
//
// Schema 2, in key order (every key is always there; null where the
// packet has nothing). A type 3 packet:
//
//   {"kind":"packet","schema":2,"file":S,"format":"type3","header_type":null,
//    "from":ADDRESS,"to":ADDRESS,"area":S,"product":S,"attributes":N,
//    "password":BOOL,"chunks":[CHUNK],"damaged":[S],"charset":S}
//   {"kind":"message","file":S,"index":N,"offset":N,"from":PARTY,
//    "to":PARTY,"subject":S,"date":DATE,"msgid":S,"reply":REPLY,"area":S,
//    "own_area":S,"attributes":N,"aux":S,"text":S,"chunks":[CHUNK],
//    "kludges":null,"seen_by":null,"path":null,"damaged":[S],"charset":S}
//   {"kind":"end","file":S,"messages":N,"status":N,"error":ERROR}
//
// A type 2 packet (json_type2.cpp), its end object the same:
//
//   {"kind":"packet","schema":2,"file":S,"format":"type2","header_type":S,
//    "from":ADDRESS,"to":ADDRESS,"date":DATE,"product_code":N,
//    "revision":S,"capability":N,"password":BOOL,"damaged":[S]}
//   {"kind":"message","file":S,"index":N,"offset":N,"from":PARTY,
//    "to":PARTY,"subject":S,"date":DATE,"date_text":S,"area":S,"msgid":S,
//    "reply":S,"attributes":N,"cost":N,"text":S,"kludges":[S],
//    "seen_by":[S],"path":[S],"damaged":[S],"charset":S}
//
// Schema 1 had no "file" in message objects, no "format" and
// "header_type", and "msgid" as a number; its other keys keep their
// meaning.
//
//   ADDRESS  {"domain":S,"zone":N,"net":N,"node":N,"point":N}, null for none
//   PARTY    {"name":S,"address":ADDRESS}
//   DATE     {"year":N,"month":N,"day":N,"hour":N,"minute":N,"second":N,
//             "zone":N}, the zone null when none is given; null for no date
//   REPLY    {"id":N,"text":S}, null when the message answers none
//   CHUNK    {"type":N,"offset":N,"length":N,"data":S}: the data in base64;
//            null for a message's text (it is in "text") and a password
//   ERROR    {"code":N,"text":S,"errno":N,"offset":N,"message":N}: the
//            failure's byte offset in the input (null where it lies at no
//            place of it) and the message it fell in (null in the header)
//
// A packet's password is never written: "password" only says whether the
// header has one.
#include <cstdio>
#include <cstring>

#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/json_pieces.h"
#include "pakpeek/json_text.h"
#include "pakpeek/modes.h"
#include "pakpeek/type2_findings.h"

namespace {

// Whether a text holds a byte from 0x80 up.
bool highText(const char* text) {
  return text && hasHighByte(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// The set of a message, as messageCharset chooses it. Most mail is ASCII
// throughout, and then the guess can only come to CP437: one quick look for
// a byte from 0x80 up saves the guess its walk over every character.
Charset jsonMessageCharset(const MessageRecord* message, Charset named) {
  const Charset declared = declaredCharset(message->chunks);
  if (declared != CHARSET_NONE) return declared;
  if (named != CHARSET_NONE) return named;
  bool high = highText(message->fromName) || highText(message->toName) || highText(message->subject) ||
              highText(message->area) || highText(message->replyText);
  for (const ChunkNode* node = message->chunks; node && !high; node = node->next)
    if (node->type == CT_TEXT && node->length > 0) high = hasHighByte(node->data, static_cast<size_t>(node->length));
  return high ? messageCharset(message, named) : CHARSET_CP437;
}

}  // namespace

void putJsonChars(DumpOutput& out, const uint8_t* data, size_t length, Charset set) {
  constexpr size_t kPiece = kDumpMaxReserve / kJsonCharsGrowth;
  while (length > 0) {
    const size_t piece = length < kPiece ? length : kPiece;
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
  if (a.zone == 0) {
    putDumpText(out, "null");
    return;
  }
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

namespace {

void putJsonChunks(DumpOutput& out, const ChunkNode* chunks, bool textInline) {
  putDumpText(out, "[");
  for (const ChunkNode* node = chunks; node; node = node->next) {
    putDumpText(out, node == chunks ? "{\"type\":" : ",{\"type\":");
    putDumpNumber(out, node->type);
    putDumpText(out, ",\"offset\":");
    putJsonOffset(out, node->offset);
    putDumpText(out, ",\"length\":");
    putDumpNumber(out, node->length);
    if (node->type == CT_PASSWORD || (textInline && node->type == CT_TEXT)) {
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
  putJsonChunks(out, header->chunks, false);
  putDumpText(out, ",\"damaged\":");
  putJsonDamage(out, headerDamage(header));
  putDumpText(out, ",\"charset\":\"");
  putDumpText(out, charsetName(set));
  putDumpText(out, "\"");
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

// The message text: its CT_TEXT chunks one after the other, each up to its
// first NUL, as the dump shows it; null when it has none.
void putJsonText(DumpOutput& out, const ChunkNode* chunks, Charset set) {
  bool any = false;
  for (const ChunkNode* node = chunks; node; node = node->next) {
    if (node->type != CT_TEXT) continue;
    if (!any) putDumpText(out, "\"");
    any = true;
    if (node->length <= 0) continue;
    const size_t length = static_cast<size_t>(node->length);
    const void* nul = std::memchr(node->data, 0, length);
    putJsonChars(out, node->data, nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - node->data) : length,
                 set);
  }
  putDumpText(out, any ? "\"" : "null");
}

int16_t jsonMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult*) {
  auto& run = *static_cast<JsonRun*>(context);
  DumpOutput& out = *run.out;
  const Charset set = jsonMessageCharset(message, run.named);
  ++run.messages;
  putDumpText(out, "{\"kind\":\"message\",\"file\":");
  putJsonString(out, run.fileName, kFileNameSet);
  putDumpText(out, ",\"index\":");
  putDumpNumber(out, static_cast<long>(run.messages));
  putDumpText(out, ",\"offset\":");
  putJsonOffset(out, message->offset);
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
  putJsonChunks(out, message->chunks, true);
  putDumpText(out, ",\"kludges\":null,\"seen_by\":null,\"path\":null,\"damaged\":");
  putJsonDamage(out, messageDamage(header, message));
  putDumpText(out, ",\"charset\":\"");
  putDumpText(out, charsetName(set));
  putDumpText(out, "\"");
  putDumpText(out, "}\n");
  return 0;
}

const WalkSteps kJsonSteps = {jsonHeader, jsonMessage, nullptr, false, nullptr};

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
  putDumpText(out, "{\"kind\":\"end\",\"file\":");
  putJsonString(out, fileName, kFileNameSet);
  putDumpText(out, ",\"messages\":");
  putDumpNumber(out, static_cast<long>(run.messages));
  putDumpText(out, ",\"status\":");
  putDumpNumber(out, result.code);
  if (result.code == RC_OK) {
    putDumpText(out, ",\"error\":null}\n");
  } else {
    putDumpText(out, ",\"error\":{\"code\":");
    putDumpNumber(out, result.code);
    putDumpText(out, ",\"text\":");
    putJsonString(out, walkResultText(result), kFileNameSet);
    putDumpText(out, ",\"errno\":");
    putDumpNumber(out, result.sysErrno);
    putDumpText(out, ",\"offset\":");
    putJsonOffset(out, result.offset);
    putDumpText(out, ",\"message\":");
    putJsonCount(out, static_cast<unsigned long>(result.message));
    putDumpText(out, "}}\n");
  }
  return result;
}

void printJsonEndUnread(const char* fileName, const WalkResult& result) {
  // The name in pieces that one buffer of the stack holds (a path is
  // rarely longer than one).
  constexpr size_t kPiece = 4096;
  char piece[kJsonCharsGrowth * kPiece];
  std::fputs("{\"kind\":\"end\",\"file\":\"", stdout);
  const uint8_t* name = reinterpret_cast<const uint8_t*>(fileName);
  for (size_t length = std::strlen(fileName); length > 0;) {
    const size_t n = length < kPiece ? length : kPiece;
    const char* end = writeJsonChars(piece, name, n, kFileNameSet);
    std::fwrite(piece, 1, static_cast<size_t>(end - piece), stdout);
    name += n;
    length -= n;
  }
  std::printf(
      "\",\"messages\":0,\"status\":%d,\"error\":{\"code\":%d,\"text\":\"%s\",\"errno\":%d,\"offset\":null,"
      "\"message\":null}}\n",
      result.code, result.code, resultText(result.code), result.sysErrno);
}
