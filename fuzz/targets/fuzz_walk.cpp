// Fuzz target: the packet walk with steps that read every field of every
// record, so that a record with a bad text, node or address shows up under
// the sanitizers, and that check what a record can hold.
#include <cstring>

#include "fuzz/targets/harness.h"
#include "reader/packet.h"

namespace {

using fuzzharness::fail;

// Reads every byte of the text; a present text is never empty.
void checkText(const char* text, const char* what) {
  if (text && std::strlen(text) == 0) fail("%s is present but empty", what);
}

void checkAddress(const NetAddress& a, const char* what) {
  if (std::memchr(a.domain, '\0', sizeof a.domain) == nullptr) fail("%s domain is not terminated", what);
}

unsigned checkChunks(const ChunkNode* node, const char* what) {
  unsigned sum = 0;
  for (; node; node = node->next) {
    if (node->length < 0 || node->length > 32765) fail("%s node of length %d", what, node->length);
    if ((node->length == 0) != (node->data == nullptr))
      fail("%s node data does not match length %d", what, node->length);
    if (isSkippedChunkType(node->type) || node->type == CT_END || node->type == CT_MESSAGE)
      fail("%s node of type %u kept", what, node->type);
    for (int16_t i = 0; i < node->length; ++i) sum += node->data[i];
  }
  return sum;
}

int16_t onHeader(void* context, const char*, const PacketHeader* h, ResultCode* result) {
  *result = RC_OK;
  checkAddress(h->fromAddr, "header from");
  checkAddress(h->toAddr, "header to");
  checkText(h->password, "password");
  checkText(h->area, "header area");
  checkText(h->product, "product");
  *static_cast<unsigned*>(context) += checkChunks(h->chunks, "header");
  return 0;
}

int16_t onMessage(void* context, const PacketHeader*, const MessageRecord* m, ResultCode* result) {
  *result = RC_OK;
  checkText(m->fromName, "fromName");
  checkText(m->toName, "toName");
  checkText(m->subject, "subject");
  checkText(m->area, "area");
  checkText(m->auxText, "auxText");
  checkText(m->replyText, "replyText");
  if (m->fromName && std::strchr(m->fromName, '@')) fail("fromName holds '@'");
  if (m->toName && std::strchr(m->toName, '@')) fail("toName holds '@'");
  if (m->fromName && m->fromAddr.zone == 0) fail("a sender name without a parsed address");
  checkAddress(m->fromAddr, "from");
  checkAddress(m->toAddr, "to");
  *static_cast<unsigned*>(context) += checkChunks(m->chunks, "message");
  return 0;
}

const WalkSteps kSteps = {onHeader, onMessage, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = fuzzharness::writeInput(data, size);
  unsigned sum = 0;
  ResultCode result = -99;
  int32_t count = 0;
  fuzzharness::runWatched([&] {
    count = walkPacket(&sum, input.c_str(), &result, &kSteps);
    return 0;
  });
  if (result < RC_OK || result > RC_BAD_CHUNK || result == RC_WRITE_ERROR || result == RC_OPEN_ERROR)
    fail("walk ended with result %d", result);
  if (count < 0 || static_cast<size_t>(count) > size / 4) fail("walk counted %d messages in %zu bytes", count, size);
  fuzzharness::checkNothingLeft();
  return 0;
}
