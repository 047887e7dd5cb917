// Fuzz target: the packet walk with steps that read every field of every
// record, so that a record with a bad text, node or address shows up under
// the sanitizers, and that check what a record can hold. Each input is
// walked twice: as a file, and read in order as from a pipe, which must give
// the same walk.
#include <cstring>

#include "fuzz/targets/harness.h"
#include "platform/file_faults.h"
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

int16_t onHeader(void* context, const char*, const PacketHeader* h, WalkResult*) {
  checkAddress(h->fromAddr, "header from");
  checkAddress(h->toAddr, "header to");
  checkText(h->password, "password");
  checkText(h->area, "header area");
  checkText(h->product, "product");
  *static_cast<unsigned*>(context) += checkChunks(h->chunks, "header");
  return 0;
}

int16_t onMessage(void* context, const PacketHeader*, const MessageRecord* m, WalkResult*) {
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

// One walk over the input; a stream is read as from a pipe.
struct Walk {
  unsigned sum = 0;
  ResultCode result = -99;
  WalkResult where;
  int64_t count = 0;
};

Walk walk(const std::string& input, bool stream) {
  Walk w;
  fileReadAsStream(stream);
  fuzzharness::runWatched([&] {
    w.count = walkPacket(&w.sum, input.c_str(), &w.where, &kSteps);
    w.result = w.where.code;
    return 0;
  });
  fileReadAsStream(false);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = fuzzharness::writeInput(data, size);
  const Walk file = walk(input, false);
  if (file.result < RC_OK || file.result > RC_BAD_CHUNK || file.result == RC_WRITE_ERROR ||
      file.result == RC_OPEN_ERROR)
    fail("walk ended with result %d", file.result);
  if (file.count < 0 || static_cast<uint64_t>(file.count) > size / 4)
    fail("walk counted %lld messages in %zu bytes", static_cast<long long>(file.count), size);
  fuzzharness::checkNothingLeft();
  // Read in order, as from a pipe, the walk sees the same packet.
  const Walk stream = walk(input, true);
  if (stream.result != file.result || stream.count != file.count || stream.sum != file.sum)
    fail("as a stream the walk ended with %d after %lld messages, as a file with %d after %lld", stream.result,
         static_cast<long long>(stream.count), file.result, static_cast<long long>(file.count));
  // And it places a failure where the file does: the same offset, message,
  // errno and bad length word.
  if (stream.where.offset != file.where.offset || stream.where.message != file.where.message ||
      stream.where.sysErrno != file.where.sysErrno || stream.where.lengthWord != file.where.lengthWord)
    fail("as a stream the failure lies at offset %lld in message %lld, as a file at %lld in message %lld",
         static_cast<long long>(stream.where.offset), static_cast<long long>(stream.where.message),
         static_cast<long long>(file.where.offset), static_cast<long long>(file.where.message));
  if (file.result == RC_OK ? file.where.offset != -1
                           : file.where.offset < 0 || file.where.offset > static_cast<int64_t>(size))
    fail("a result of %d at offset %lld in %zu bytes", file.result, static_cast<long long>(file.where.offset), size);
  fuzzharness::checkNothingLeft();
  return 0;
}
