// The message steps: one packed message per input message (its layout in
// type2/packed_message.cpp), ended by the SEEN-BY line of echomail.
//
// The message is gathered with the others for the output (putOutput): its
// fixed part, its kludge lines, its text without NUL bytes (a type 2 text
// ends at its first NUL), then in appendSeenBy the SEEN-BY line of
// echomail and the NUL that closes the text, which ends the message.
#include "type2/packed_message.h"

#include <cstdio>
#include <cstring>

#include "pakdown/convert_context.h"
#include "type2/number_text.h"
#include "type2/seen_by.h"

namespace {

void put(ConvertContext* context, const void* bytes, size_t count) { putOutput(context, bytes, count); }

void putText(ConvertContext* context, const char* text) { put(context, text, std::strlen(text)); }

// Message text without its NUL bytes. A short run that fits is copied byte
// by byte, each byte stored and kept only when it is not NUL, so that short
// chunks cost no search and no branch on their bytes.
void putWithoutNuls(ConvertContext* context, const uint8_t* data, size_t count) {
  constexpr size_t kShortRun = 32;
  PacketOutput& out = context->output;
  if (count <= kShortRun && kOutputBufferSize - out.used >= count) {
    uint8_t* to = out.buffer + out.used;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      to[kept] = data[i];
      kept += data[i] != 0;
    }
    out.used += kept;
    return;
  }
  while (count > 0) {
    const void* nul = std::memchr(data, 0, count);
    size_t run = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : count;
    put(context, data, run);
    if (!nul) return;
    data += run + 1;
    count -= run + 1;
  }
}

}  // namespace

int16_t writePackedMessage(void* contextPointer, const PacketHeader* header, const MessageRecord* message,
                           WalkResult* result) {
  auto* context = static_cast<ConvertContext*>(contextPointer);
  // The SEEN-BY line of the previous message may have failed: stop here.
  if (context->writeFailure.code != RC_OK) {
    setFailure(result, context->writeFailure.code, context->writeFailure.sysErrno);
    return result->code;
  }

  const char* area = messageArea(header, message);
  uint8_t fixed[kPackedHeaderMax];
  put(context, fixed, formatPackedHeader(message, area ? &context->toAddress : &message->toAddr, fixed));

  if (area) {
    putText(context, "AREA: ");
    put(context, area, kludgeTextLength(area));
    putText(context, "\r");
  } else {
    char netmailLines[kNetmailLinesMax];
    put(context, netmailLines, formatNetmailLines(message, netmailLines));
  }
  char line[kMsgIdLineMax];
  put(context, line, formatMsgIdLine(message, line));
  const size_t replyLength = message->replyText ? kludgeTextLength(message->replyText) : 0;
  if (replyLength > 0) {
    putText(context, "\001REPLY: ");
    put(context, message->replyText, replyLength);
    // The reply text is the replied-to message's address; readers split the
    // kludge at a space, so the ID must not run into the address.
    char* end = line;
    if (message->replyText[replyLength - 1] != ' ') *end++ = ' ';
    end = putHex(end, message->replyId);
    *end++ = '\r';
    put(context, line, static_cast<size_t>(end - line));
  }
  // --add-chrs: undeclared UTF-8 text says what it is, among the kludges.
  if (context->addChrs && wantsUtf8ChrsLine(message)) put(context, kUtf8ChrsLine, sizeof kUtf8ChrsLine - 1);
  for (const ChunkNode* node = message->chunks; node; node = node->next) {
    if (node->type == CT_TEXT && node->length > 0 && node->data) {
      putWithoutNuls(context, node->data, static_cast<size_t>(node->length));
    }
  }
  // The NUL that ends the text follows in appendSeenBy, behind the SEEN-BY
  // line of echomail. A write of the gathered bytes may have failed.
  if (context->writeFailure.code != RC_OK) {
    setFailure(result, context->writeFailure.code, context->writeFailure.sysErrno);
    return result->code;
  }

  // The running count, as "%ld\r" prints it (it is never negative), without a
  // formatted print per message.
  ++context->messageCounter;
  if (context->quiet) return 0;
  char count[24];
  char* countEnd = putDecimal(count, static_cast<uint64_t>(context->messageCounter));
  *countEnd++ = '\r';
  std::fwrite(count, 1, static_cast<size_t>(countEnd - count), stdout);
  return 0;
}

void appendSeenBy(void* contextPointer, const PacketHeader* header, const MessageRecord* message) {
  auto* context = static_cast<ConvertContext*>(contextPointer);
  if (context->writeFailure.code != RC_OK) return;  // the conversion has stopped

  // Netmail ends with the NUL of its text alone.
  char bytes[kSeenByLineMax + 1];
  size_t length = messageArea(header, message) ? formatSeenByLine(header, message, &context->toAddress, bytes) : 0;
  bytes[length] = '\0';  // the end of the text
  putOutput(context, bytes, length + 1);
  endOutputMessage(context);
}
