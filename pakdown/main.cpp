// pakdown: converts a type 3 binary packet into a type 2 packet.
#include "pakdown/pakdown.h"
#include "platform/console.h"
#include "platform/file_signals.h"

int main(int argc, char** argv) {
  consoleOpenStandardDescriptors();
  fileStopOnSignals();
  return pakdownMain(argc, argv);
}
