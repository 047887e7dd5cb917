// Fuzz target: pakpeek's type 2 reading over the input bytes as the packet
// file: --json, --check and the dump with --format=2, and --json as auto
// reads the file. Every line of the JSON output must be one valid JSON
// object, the last one the end object with the run's status; --check must
// end with a status of its table (0 whole, 1 no memory, 2 cut short, 6 no
// type 2 packet, 7 a packed message of another type, 8 a header unfit to
// read) and, but for 8, with the status of --json; nothing may reach
// standard error or be left behind.
#include <nlohmann/json.hpp>

#include "fuzz/targets/harness.h"
#include "tests/support/in_process.h"

namespace {

void checkJsonLines(const std::string& out, int status) {
  size_t start = 0;
  nlohmann::json last;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    if (end == std::string::npos) fuzzharness::fail("a JSON line without its line end at %zu", start);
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
  const int status = runWatched([&] { return callPakpeek({"--json", "--format=2", input}); }, &out);
  checkNothingLeft();
  checkJsonLines(out, status);

  const int check = runWatched([&] { return callPakpeek({"--check", "-q", "--format=2", input}); });
  checkNothingLeft();
  if (check != 0 && check != 1 && check != 2 && check != 6 && check != 7 && check != 8)
    fail("--check ended with %d, a status outside its table", check);
  if (check != 8 && check != status) fail("--check ended with %d, --json with %d", check, status);

  const int dump = runWatched([&] { return callPakpeek({"--format=2", input}); });
  checkNothingLeft();
  if (dump != status) fail("the dump ended with %d, --json with %d", dump, status);

  const int automatic = runWatched([&] { return callPakpeek({"--json", input}); }, &out);
  checkNothingLeft();
  checkJsonLines(out, automatic);
  return 0;
}
