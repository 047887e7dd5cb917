#include <cstdio>

#include "viewer.h"

int main(int argc, char** argv) {
  // A dump is mostly long runs of bytes: a larger buffer means fewer writes.
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  return pakpeekMain(argc, argv);
}
