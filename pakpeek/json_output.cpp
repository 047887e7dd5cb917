// --json: the packet as JSON Lines, one object per line.
//
// Schema 1, in key order (every key is always there; null where the
// packet has nothing):
//
//   {"kind":"packet","schema":1,"file":S,"from":ADDRESS,"to":ADDRESS,
//    "area":S,"product":S,"attributes":N,"password":BOOL,"chunks":[CHUNK],
//    "damaged":[S],"charset":S}
//   {"kind":"message","index":N,"offset":N,"from":PARTY,"to":PARTY,
//    "subject":S,"date":DATE,"msgid":N,"reply":REPLY,"area":S,
//    "own_area":S,"attributes":N,"aux":S,"text":S,"chunks":[CHUNK],
//    "damaged":[S],"charset":S}
//   {"kind":"end","file":S,"messages":N,"status":N,"error":ERROR}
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
#include <cstring>

#include "pakpeek/damage.h"
#include "pakpeek/dump_output.h"
#include "pakpeek/json_text.h"
#include "pakpeek/modes.h"

namespace {

struct JsonRun {
  int64_t messages;  ///< messages written so far
  Charset named;     ///< the set the user named, CHARSET_NONE for none
};

// A file name is no text of the packet: it is read as UTF-8.
constexpr Charset kFileNameSet = CHARSET_UTF8;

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

// The inside of a string, in pieces that one reservation holds.
void putJsonChars(const uint8_t* data, size_t length, Charset set) {
  constexpr size_t kPiece = kDumpMaxReserve / kJsonCharsGrowth;
  while (length > 0) {
    const size_t piece = length < kPiece ? length : kPiece;
    commitDumpOutput(writeJsonChars(reserveDumpOutput(kJsonCharsGrowth * piece), data, piece, set));
    data += piece;
    length -= piece;
  }
}

void putJsonString(const char* text, Charset set) {
  if (!text) {
    putDumpText("null");
    return;
  }
  putDumpText("\"");
  putJsonChars(reinterpret_cast<const uint8_t*>(text), std::strlen(text), set);
  putDumpText("\"");
}

void putJsonAddress(const NetAddress& a, Charset set) {
  if (a.zone == 0) {
    putDumpText("null");
    return;
  }
  putDumpText("{\"domain\":");
  putJsonString(a.domain, set);
  putDumpText(",\"zone\":");
  putDumpNumber(a.zone);
  putDumpText(",\"net\":");
  putDumpNumber(a.net);
  putDumpText(",\"node\":");
  putDumpNumber(a.node);
  putDumpText(",\"point\":");
  putDumpNumber(a.point);
  putDumpText("}");
}

// An offset, or null for none known.
void putJsonOffset(int64_t offset) {
  if (offset >= 0)
    putDumpNumber(static_cast<long>(offset));
  else
    putDumpText("null");
}

// A number, or null for 0 (absent).
void putJsonCount(unsigned long value) {
  if (value == 0)
    putDumpText("null");
  else
    putDumpNumber(static_cast<long>(value));
}

void putJsonChunks(const ChunkNode* chunks, bool textInline) {
  putDumpText("[");
  for (const ChunkNode* node = chunks; node; node = node->next) {
    putDumpText(node == chunks ? "{\"type\":" : ",{\"type\":");
    putDumpNumber(node->type);
    putDumpText(",\"offset\":");
    putJsonOffset(node->offset);
    putDumpText(",\"length\":");
    putDumpNumber(node->length);
    if (node->type == CT_PASSWORD || (textInline && node->type == CT_TEXT)) {
      putDumpText(",\"data\":null}");
      continue;
    }
    putDumpText(",\"data\":\"");
    const size_t length = node->length > 0 ? static_cast<size_t>(node->length) : 0;
    if (length > 0) commitDumpOutput(writeBase64(reserveDumpOutput(base64Size(length)), node->data, length));
    putDumpText("\"}");
  }
  putDumpText("]");
}

void putJsonDamage(uint8_t bits) {
  putDumpText("[");
  bool first = true;
  for (const DamageName& d : kDamageNames) {
    if (!(bits & d.bit)) continue;
    putDumpText(first ? "\"" : ",\"");
    putDumpText(d.name);
    putDumpText("\"");
    first = false;
  }
  putDumpText("]");
}

int16_t jsonHeader(void* context, const char* fileName, const PacketHeader* header, WalkResult*) {
  const auto& run = *static_cast<JsonRun*>(context);
  const Charset set = headerCharset(header, run.named);
  putDumpText("{\"kind\":\"packet\",\"schema\":1,\"file\":");
  putJsonString(fileName, kFileNameSet);
  putDumpText(",\"from\":");
  putJsonAddress(header->fromAddr, set);
  putDumpText(",\"to\":");
  putJsonAddress(header->toAddr, set);
  putDumpText(",\"area\":");
  putJsonString(header->area, set);
  putDumpText(",\"product\":");
  putJsonString(header->product, set);
  putDumpText(",\"attributes\":");
  putJsonCount(header->attributes);
  putDumpText(header->password ? ",\"password\":true,\"chunks\":" : ",\"password\":false,\"chunks\":");
  putJsonChunks(header->chunks, false);
  putDumpText(",\"damaged\":");
  putJsonDamage(headerDamage(header));
  putDumpText(",\"charset\":\"");
  putDumpText(charsetName(set));
  putDumpText("\"");
  putDumpText("}\n");
  return 0;
}

void putJsonParty(const char* name, const NetAddress& address, Charset set) {
  putDumpText("{\"name\":");
  putJsonString(name, set);
  putDumpText(",\"address\":");
  putJsonAddress(address, set);
  putDumpText("}");
}

// The message text: its CT_TEXT chunks one after the other, each up to its
// first NUL, as the dump shows it; null when it has none.
void putJsonText(const ChunkNode* chunks, Charset set) {
  bool any = false;
  for (const ChunkNode* node = chunks; node; node = node->next) {
    if (node->type != CT_TEXT) continue;
    if (!any) putDumpText("\"");
    any = true;
    if (node->length <= 0) continue;
    const size_t length = static_cast<size_t>(node->length);
    const void* nul = std::memchr(node->data, 0, length);
    putJsonChars(node->data, nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - node->data) : length, set);
  }
  putDumpText(any ? "\"" : "null");
}

int16_t jsonMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult*) {
  auto& run = *static_cast<JsonRun*>(context);
  const Charset set = jsonMessageCharset(message, run.named);
  ++run.messages;
  putDumpText("{\"kind\":\"message\",\"index\":");
  putDumpNumber(static_cast<long>(run.messages));
  putDumpText(",\"offset\":");
  putJsonOffset(message->offset);
  putDumpText(",\"from\":");
  putJsonParty(message->fromName, message->fromAddr, set);
  putDumpText(",\"to\":");
  putJsonParty(message->toName, message->toAddr, set);
  putDumpText(",\"subject\":");
  putJsonString(message->subject, set);
  putDumpText(",\"date\":");
  const PacketDate& d = message->date;
  if (d.year == 0) {
    putDumpText("null");
  } else {
    putDumpText("{\"year\":");
    putDumpNumber(d.year);
    putDumpText(",\"month\":");
    putDumpNumber(d.month);
    putDumpText(",\"day\":");
    putDumpNumber(d.day);
    putDumpText(",\"hour\":");
    putDumpNumber(d.hour);
    putDumpText(",\"minute\":");
    putDumpNumber(d.minute);
    putDumpText(",\"second\":");
    putDumpNumber(d.second);
    putDumpText(",\"zone\":");
    if (d.timeZone == kNoTimeZone)
      putDumpText("null");
    else
      putDumpNumber(d.timeZone);
    putDumpText("}");
  }
  putDumpText(",\"msgid\":");
  putJsonCount(message->msgId);
  putDumpText(",\"reply\":");
  if (!message->replyText) {
    putDumpText("null");
  } else {
    putDumpText("{\"id\":");
    putDumpNumber(static_cast<long>(message->replyId));
    putDumpText(",\"text\":");
    putJsonString(message->replyText, set);
    putDumpText("}");
  }
  // The header's area makes every message of the packet echomail.
  putDumpText(",\"area\":");
  putJsonString(header->area ? header->area : message->area, set);
  putDumpText(",\"own_area\":");
  putJsonString(message->area, set);
  putDumpText(",\"attributes\":");
  putJsonCount(message->attributes);
  putDumpText(",\"aux\":");
  putJsonString(message->auxText, set);
  putDumpText(",\"text\":");
  putJsonText(message->chunks, set);
  putDumpText(",\"chunks\":");
  putJsonChunks(message->chunks, true);
  putDumpText(",\"damaged\":");
  putJsonDamage(messageDamage(header, message));
  putDumpText(",\"charset\":\"");
  putDumpText(charsetName(set));
  putDumpText("\"");
  putDumpText("}\n");
  return 0;
}

const WalkSteps kJsonSteps = {jsonHeader, jsonMessage, nullptr, false, nullptr};

}  // namespace

ResultCode jsonPacket(const char* fileName, Charset named) {
  JsonRun run = {0, named};
  WalkResult result;
  walkPacket(&run, fileName, &result, &kJsonSteps);
  putDumpText("{\"kind\":\"end\",\"file\":");
  putJsonString(fileName, kFileNameSet);
  putDumpText(",\"messages\":");
  putDumpNumber(static_cast<long>(run.messages));
  putDumpText(",\"status\":");
  putDumpNumber(result.code);
  if (result.code == RC_OK) {
    putDumpText(",\"error\":null}\n");
  } else {
    putDumpText(",\"error\":{\"code\":");
    putDumpNumber(result.code);
    putDumpText(",\"text\":");
    putJsonString(resultText(result.code), kFileNameSet);
    putDumpText(",\"errno\":");
    putDumpNumber(result.sysErrno);
    putDumpText(",\"offset\":");
    putJsonOffset(result.offset);
    putDumpText(",\"message\":");
    putJsonCount(static_cast<unsigned long>(result.message));
    putDumpText("}}\n");
  }
  return result.code;
}
