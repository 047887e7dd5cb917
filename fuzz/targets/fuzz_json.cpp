// Fuzz target: pakpeek --json and --check over the input bytes as the
// packet file. The JSON output must be JSON Lines as json_lines.h checks
// them; --check must end with the status pakdown ends with on the same
// packet, unless pakpeek reads it as a type 2 packet, which pakdown refuses
// as no type 3 packet; nothing may reach standard error or be left behind.
#include <algorithm>

#include "fuzz/targets/harness.h"
#include "fuzz/targets/json_lines.h"
#include "tests/support/in_process.h"
#include "type2/packet_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzharness;
  const std::string input = writeInput(data, size);
  std::string out;
  const int status = runWatched([&] { return callPakpeek({"--json", input}); }, &out);
  checkNothingLeft();
  checkJsonLines(out, status, input);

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
