// Fuzz target: pakpeek over the input bytes as its packet file. The exit
// status must be one of the result codes 0 to 8, nothing may reach standard
// error, and the run must leave no heap block or file handle behind.
#include "harness.h"
#include "viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = fuzzharness::writeInput(data, size);
  int status = fuzzharness::runWatched([&] {
    resetViewerState();
    char program[] = "pakpeek";
    char* argv[] = {program, input.data(), nullptr};
    return pakpeekMain(2, argv);
  });
  if (status < 0 || status > 8) fuzzharness::fail("pakpeek ended with status %d", status);
  fuzzharness::checkNothingLeft();
  return 0;
}
