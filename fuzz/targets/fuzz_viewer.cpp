// Fuzz target: pakpeek over the input bytes as its packet file. The exit
// status must be one of the result codes 0 to 8, nothing may reach standard
// error, the run must leave no heap block or file handle behind, and a
// second run over the same input must print the same dump: nothing kept from
// one run may change the next.
#include "fuzz/targets/harness.h"
#include "tests/support/in_process.h"

namespace {

int runViewer(const std::string& input, std::string* console) {
  return fuzzharness::runWatched([&] { return callPakpeek({input}); }, console);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = fuzzharness::writeInput(data, size);
  std::string first, second;
  int status = runViewer(input, &first);
  if (status < 0 || status > 8) fuzzharness::fail("pakpeek ended with status %d", status);
  fuzzharness::checkNothingLeft();
  if (runViewer(input, &second) != status || second != first) fuzzharness::fail("a second run printed another dump");
  fuzzharness::checkNothingLeft();
  return 0;
}
