// Fuzz target: pakdown from the input bytes into a scratch output file. The
// exit status must be one of the result codes 0 to 8 (the command line is
// valid), nothing may reach standard error, nothing may be left behind, and
// an output file, once made, is a terminated type 2 packet: at least its
// 58-byte header and three zero bytes, and ending in three zero bytes (the
// NUL that ends the last text, or the filler after the header, and the end
// mark).
#include <sys/stat.h>

#include <cstdio>

#include "converter.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzzharness::fail;
  std::string input = fuzzharness::writeInput(data, size);
  std::string output = fuzzharness::path("out.pkt");
  std::remove(output.c_str());
  int status = fuzzharness::withStderrWatched([&] {
    resetConverterState();
    char program[] = "pakdown";
    char address[] = "othernet#1:1/1";
    char* argv[] = {program, input.data(), output.data(), address, nullptr};
    return pakdownMain(4, argv);
  });
  if (status < 0 || status > 8) fail("pakdown ended with status %d", status);

  if (FILE* f = std::fopen(output.c_str(), "rb")) {
    unsigned char tail[3] = {1, 1, 1};
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    if (length >= 3 && std::fseek(f, length - 3, SEEK_SET) == 0) {
      if (std::fread(tail, 1, 3, f) != 3) tail[0] = 1;
    }
    std::fclose(f);
    if (length < 61) fail("output of %ld bytes", length);
    if (tail[0] != 0 || tail[1] != 0 || tail[2] != 0) fail("output does not end with three zero bytes");
  }
  fuzzharness::checkNothingLeft();
  return 0;
}
