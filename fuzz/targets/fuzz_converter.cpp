// Fuzz target: pakdown from the input bytes into a scratch output file.
//
// The exit status must be one of the result codes 0 to 8 (the command line
// is valid), nothing may reach standard error, nothing may be left behind,
// and an output file, once made, is a well-formed type 2 packet holding
// exactly the messages that the count line reports.
#include <cstdio>
#include <cstdlib>

#include "converter.h"
#include "harness.h"
#include "type2_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzharness;
  std::string input = writeInput(data, size);
  std::string output = path("out.pkt");
  std::remove(output.c_str());
  std::string console;
  int status = runWatched(
      [&] {
        resetConverterState();
        char program[] = "pakdown";
        char address[] = "othernet#1:1/1";
        char* argv[] = {program, input.data(), output.data(), address, nullptr};
        return pakdownMain(4, argv);
      },
      &console);
  if (status < 0 || status > 8) fail("pakdown ended with status %d", status);

  const char* label = "\n\n ** Converted ";
  size_t at = console.rfind(label);
  if (at == std::string::npos) fail("no count line");
  long converted = std::strtol(console.c_str() + at + std::strlen(label), nullptr, 10);
  std::string file;
  if (readScratch(output, &file)) {
    const char* why = "";
    long messages = countType2Messages(file, &why);
    if (messages < 0) fail("the output is no type 2 packet: %s", why);
    if (messages != converted) fail("the output holds %ld messages, the count line says %ld", messages, converted);
  } else if (converted != 0) {
    fail("%ld messages converted, but no output file", converted);
  }
  checkNothingLeft();
  return 0;
}
