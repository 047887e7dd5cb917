#include <cstdio>

#include "pakpeek/viewer.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  consoleOpenStandardDescriptors();
  // A dump is mostly long runs of bytes: a larger buffer means fewer writes,
  // and a larger pipe lets the dump run ahead of its reader by more.
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  consoleWidenPipe(1 << 20);
  return pakpeekMain(argc, argv);
}
