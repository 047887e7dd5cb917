// Fuzz target: parseNetAddress and parseCommandLineAddress on arbitrary text
// (the input up to its first NUL, in a block of exactly that size so that any
// read past the end shows). What the strict parse accepts, written back in
// the first form, the lenient parse reads the same way.
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz/targets/harness.h"
#include "reader/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzzharness::fail;
  const void* nul = std::memchr(data, '\0', size);
  size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  std::unique_ptr<char[]> text(new char[length + 1]);
  std::memcpy(text.get(), data, length);
  text[length] = '\0';

  NetAddress a;
  std::memset(&a, 0x5A, sizeof a);
  int16_t rc = parseNetAddress(text.get(), &a);
  if (rc != 0 && rc != -1) fail("result %d", rc);
  if (std::memchr(a.domain, '\0', sizeof a.domain) == nullptr) fail("domain not terminated");
  if (std::strchr(a.domain, '#') || std::strchr(a.domain, '.')) fail("domain \"%s\" holds '#' or '.'", a.domain);
  if (rc == 0 && (a.zone == 0 || a.net == 0 || a.domain[0] == '\0'))
    fail("accepted an address without zone, net or domain");
  if (rc == 0 && !std::strchr(text.get(), '#')) fail("accepted a text without '#'");
  if (netAddressValidSpan(text.get(), text.get() + length) != (rc == 0)) fail("judgement differs from the parse");

  // The parse depends on its text alone.
  NetAddress again;
  std::memset(&again, 0, sizeof again);
  if (parseNetAddress(text.get(), &again) != rc || std::memcmp(&a, &again, sizeof a) != 0) fail("parse not repeatable");

  NetAddress strict;
  std::memset(&strict, 0x5A, sizeof strict);
  AddressFault fault = ADDRESS_EMPTY;
  const int16_t strictRc = parseCommandLineAddress(text.get(), &strict, &fault);
  if ((strictRc == 0) != (fault == ADDRESS_VALID)) fail("result %d with the fault %d", strictRc, fault);
  if (addressFaultText(fault) == nullptr) fail("no text for the fault %d", fault);
  const NetAddress zero = {};
  if (strictRc == -1) {
    if (std::memcmp(&strict, &zero, sizeof strict) != 0) fail("a refused address left fields filled");
    return 0;
  }
  if (strictRc != 0) fail("strict result %d", strictRc);
  char written[64];
  std::snprintf(written, sizeof written, "%s#%u:%u/%u.%u", strict.domain, strict.zone, strict.net, strict.node,
                strict.point);
  NetAddress lenient;
  if (parseNetAddress(written, &lenient) != 0 || std::memcmp(&strict, &lenient, sizeof strict) != 0)
    fail("\"%s\" accepted as %s, which the lenient parse reads otherwise", text.get(), written);
  return 0;
}
