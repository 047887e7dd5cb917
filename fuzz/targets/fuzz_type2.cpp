// Fuzz target: pakpeek's type 2 reading over the input bytes as the packet
// file: --json, --check and the dump with --format=2, and --json as auto
// reads the file. The JSON output must be JSON Lines as json_lines.h
// checks them; --check must end with a status of its table (0 whole, 1 no
// memory, 2 cut short, 6 no type 2 packet, 7 a packed message of another
// type, 8 a header unfit to read) and, but for 8, with the status of
// --json; nothing may reach standard error or be left behind.
#include "fuzz/targets/harness.h"
#include "fuzz/targets/json_lines.h"
#include "tests/support/in_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzharness;
  const std::string input = writeInput(data, size);
  std::string out;
  const int status = runWatched([&] { return callPakpeek({"--json", "--format=2", input}); }, &out);
  checkNothingLeft();
  checkJsonLines(out, status, input);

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
  checkJsonLines(out, automatic, input);
  return 0;
}
