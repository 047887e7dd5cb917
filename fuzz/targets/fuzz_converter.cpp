// Fuzz target: pakdown from the input bytes into a scratch output file.
//
// The exit status must be one of the result codes 0 to 8 (the command line
// is valid), nothing may reach standard error, nothing may be left behind,
// an output file, once made, is a well-formed type 2 packet holding exactly
// the messages that the count line reports, and a second run over the same
// input gives the same output: nothing kept from one run may change the next.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets/harness.h"
#include "tests/support/in_process.h"
#include "tests/support/type2_packet.h"

namespace {

struct Conversion {
  int status;
  std::string console;
  bool made;         // an output file exists
  std::string file;  // its bytes
};

Conversion convert(const std::string& input) {
  using namespace fuzzharness;
  std::string output = path("out.pkt");
  std::remove(output.c_str());
  Conversion c;
  c.status = runWatched([&] { return callPakdown({input, output, "othernet#1:1/1"}); }, &c.console);
  c.made = readScratch(output, &c.file);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzharness;
  std::string input = writeInput(data, size);
  const Conversion c = convert(input);
  if (c.status < 0 || c.status > 8) fail("pakdown ended with status %d", c.status);

  const char* label = "\n\n ** Converted ";
  size_t at = c.console.rfind(label);
  if (at == std::string::npos) fail("no count line");
  long converted = std::strtol(c.console.c_str() + at + std::strlen(label), nullptr, 10);
  if (c.made) {
    const expect::Type2Read read = expect::readType2(c.file);
    if (read.fault) fail("the output is no type 2 packet: %s", read.fault);
    const long messages = static_cast<long>(read.ends.size());
    if (messages != converted) fail("the output holds %ld messages, the count line says %ld", messages, converted);
  } else if (converted != 0) {
    fail("%ld messages converted, but no output file", converted);
  }
  checkNothingLeft();

  const Conversion again = convert(input);
  if (again.status != c.status || again.console != c.console || again.made != c.made || again.file != c.file)
    fail("a second run gave another result");
  checkNothingLeft();
  return 0;
}
