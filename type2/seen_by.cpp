// The SEEN-BY line of an echomail message.
//
// The line starts with "\rSEEN-BY: " and the net/node of the packet
// header's fromAddr (the carriage return ends the last text line), then one
// " net/node" entry per candidate, in this order, and a closing "\r":
//
//   candidate                 present when  left out when it equals (net and node) any of
//   message fromAddr          always        header fromAddr
//   message toAddr            zone != 0     header fromAddr, message fromAddr
//   header toAddr             zone != 0     ... and message toAddr
//   the <to_address>          zone != 0     ... and header toAddr
//
// The comparison uses the earlier addresses as they stand, also those that
// were not written themselves. Only net and node are written.
//
// The line stands right behind the message text, and the NUL that ends the
// text behind it.
#include "type2/seen_by.h"

#include <cstring>

#include "type2/number_text.h"

namespace {

bool sameNetNode(const NetAddress& a, const NetAddress& b) { return a.net == b.net && a.node == b.node; }

// "net/node"
char* putNetNode(char* at, const NetAddress& address) {
  at = putDecimal(at, address.net);
  *at++ = '/';
  return putDecimal(at, address.node);
}

}  // namespace

size_t formatSeenByLine(const PacketHeader* header, const MessageRecord* message, const NetAddress* toAddress,
                        char* line) {
  // In candidate order; each is compared with every address before it.
  const NetAddress* addresses[] = {&header->fromAddr, &message->fromAddr, &message->toAddr, &header->toAddr, toAddress};
  constexpr size_t kCount = sizeof addresses / sizeof addresses[0];

  char* end = line;
  std::memcpy(end, "\rSEEN-BY: ", 10);
  end = putNetNode(end + 10, *addresses[0]);
  for (size_t i = 1; i < kCount; ++i) {
    const NetAddress& candidate = *addresses[i];
    bool present = i == 1 || candidate.zone != 0;
    bool repeat = false;
    for (size_t j = 0; j < i && !repeat; ++j) repeat = sameNetNode(candidate, *addresses[j]);
    if (present && !repeat) {
      *end++ = ' ';
      end = putNetNode(end, candidate);
    }
  }
  *end++ = '\r';
  return static_cast<size_t>(end - line);
}
