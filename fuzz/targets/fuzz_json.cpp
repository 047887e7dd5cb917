// Fuzz target: pakpeek --json and --check over the input bytes as the
// packet file. Every line of the JSON output must be one valid JSON object
// (strings in valid UTF-8), the last one the end object with the run's
// status, with nothing after it; --check must end with the status pakdown
// ends with on the same packet, unless pakpeek reads it as a type 2 packet,
// which pakdown refuses as no type 3 packet; nothing may reach standard
// error or be left behind.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "fuzz/targets/harness.h"
#include "tests/support/in_process.h"
#include "type2/packet_read.h"

namespace {

void checkJsonLines(const std::string& out, int status) {
  size_t start = 0;
  nlohmann::json last;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    if (end == std::string::npos) fuzzharness::fail("a JSON line without its line end at %zu", start);
    // No exceptions: a line that is no JSON (or holds invalid UTF-8) comes
    // back discarded.
    last = nlohmann::json::parse(out.begin() + static_cast<long>(start), out.begin() + static_cast<long>(end), nullptr,
                                 false);
    if (last.is_discarded() || !last.is_object()) fuzzharness::fail("line at %zu is no JSON object", start);
    start = end + 1;
  }
  if (last.is_null() || last["kind"] != "end") fuzzharness::fail("the output does not close with an end object");
  if (last["status"] != status)
    fuzzharness::fail("the end object says status %d, the run ended with %d", last["status"].get<int>(), status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzharness;
  const std::string input = writeInput(data, size);
  std::string out;
  const int status = runWatched([&] { return callPakpeek({"--json", input}); }, &out);
  checkNothingLeft();
  checkJsonLines(out, status);

  const int check = runWatched([&] { return callPakpeek({"--check", "-q", input}); });
  checkNothingLeft();
  const std::string output = path("out.pkt");
  const int convert = runWatched([&] { return callPakdown({input, output, "othernet#1:1/1"}); });
  std::remove(output.c_str());
  checkNothingLeft();
  const bool type2 = looksLikeType2Packet(data, std::min(size, kType2RecognitionSize));
  if (type2 && convert != RC_NOT_TYPE3) fail("pakdown ended with %d on a type 2 packet", convert);
  if (!type2 && check != convert) fail("--check ended with %d, pakdown with %d", check, convert);
  return 0;
}
