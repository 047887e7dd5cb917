// Fuzz target: pakpeek over the input bytes as its packet file. The exit
// status must be one of the result codes 0 to 8, nothing may reach standard
// error, the run must leave no heap block or file handle behind, and a
// second run over the same input must print the same dump: nothing kept from
// one run may change the next. A third dump, escaped as for a terminal, may
// hold no byte that steers a terminal: no control byte but TAB, LF, BEL (the
// header reader's own) and a CR with a line break after it, and no DEL. A
// fourth dump, recoded as for a terminal under the C locale, may hold none of
// them either, and no byte from 0x80 up.
#include <cstdlib>

#include "fuzz/targets/harness.h"
#include "pakpeek/escape_mode.h"
#include "tests/support/in_process.h"

namespace {

int runViewer(const std::string& input, std::string* console) {
  return fuzzharness::runWatched([&] { return callPakpeek({input}); }, console);
}

// The dump with escaping on, as --escape=always sets it.
void dumpEscaped(const std::string& input, std::string* console) {
  fuzzharness::runWatched([&] { return callPakpeekEscaping(input, ESCAPE_ALWAYS); }, console);
}

// A run with --recode=always under LC_ALL=C (the controls escaped by the
// recoding, not by --escape).
void runRecodedForAscii(const std::string& input, std::string* console) {
  setenv("LC_ALL", "C", 1);
  fuzzharness::runWatched([&] { return callPakpeek({"--recode=always", "--escape=never", "--", input}); }, console);
  unsetenv("LC_ALL");
}

void checkTerminalSafe(const std::string& out) {
  const size_t i = firstTerminalUnsafeByte(out);
  if (i != std::string::npos)
    fuzzharness::fail("the escaped dump holds byte 0x%02X at %zu", static_cast<unsigned char>(out[i]), i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = fuzzharness::writeInput(data, size);
  std::string first, second, escaped;
  int status = runViewer(input, &first);
  if (status < 0 || status > 8) fuzzharness::fail("pakpeek ended with status %d", status);
  fuzzharness::checkNothingLeft();
  if (runViewer(input, &second) != status || second != first) fuzzharness::fail("a second run printed another dump");
  fuzzharness::checkNothingLeft();
  dumpEscaped(input, &escaped);
  checkTerminalSafe(escaped);
  fuzzharness::checkNothingLeft();
  std::string recoded;
  runRecodedForAscii(input, &recoded);
  checkTerminalSafe(recoded);
  for (size_t i = 0; i < recoded.size(); ++i)
    if (static_cast<unsigned char>(recoded[i]) >= 0x80)
      fuzzharness::fail("the recoded dump holds byte 0x%02X at %zu", static_cast<unsigned char>(recoded[i]), i);
  fuzzharness::checkNothingLeft();
  return 0;
}
