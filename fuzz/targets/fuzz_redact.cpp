// Fuzz target: pakpeek --redact=FILE over the input bytes as the packet
// file. A type 3 packet (or a type 2 one, as auto reads it) gets a copy of
// its size, on which --check prints what it prints on the original and ends
// with the same status, and whose --json has the original's shape and none
// of the words of the texts it masks where the original has them; any other
// input is refused with status 6 and no copy. Nothing may be left behind.
#include <cstdio>

#include "fuzz/targets/harness.h"
#include "tests/support/in_process.h"
#include "tests/support/redact_checks.h"
#include "type2/packet_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzharness;
  const std::string input = writeInput(data, size);
  const std::string copy = path("copy.3bt");
  const int status = runWatched([&] { return callPakpeek({"--redact=" + copy, input}); });
  checkNothingLeft();
  std::string masked;
  const bool written = readScratch(copy, &masked);
  if (!looksLikeType2Packet(data, size) && (size == 0 || data[0] != 3)) {
    if (status != 6 || written)
      fail("an input that is no packet gave status %d and %s copy", status, written ? "a" : "no");
    return 0;
  }
  if (status != 0 || !written) fail("the copy was not written (status %d)", status);
  if (masked.size() != size) fail("the copy has %zu bytes, the packet %zu", masked.size(), size);

  std::string check, copyCheck;
  const int checkStatus = runWatched([&] { return callPakpeek({"--check", input}); }, &check);
  const int copyCheckStatus = runWatched([&] { return callPakpeek({"--check", copy}); }, &copyCheck);
  checkNothingLeft();
  if (check != copyCheck || checkStatus != copyCheckStatus)
    fail("--check of the copy differs:\n%s(%d)\n%s(%d)", check.c_str(), checkStatus, copyCheck.c_str(),
         copyCheckStatus);

  std::string json, copyJson;
  runWatched([&] { return callPakpeek({"--json", input}); }, &json);
  runWatched([&] { return callPakpeek({"--json", copy}); }, &copyJson);
  checkNothingLeft();
  const std::string difference = redactchecks::copyDifference(json, copyJson);
  if (!difference.empty()) fail("the copy's JSON: %s", difference.c_str());
  std::remove(copy.c_str());
  return 0;
}
