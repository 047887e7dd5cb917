// pakdown: converts a type 3 binary packet into a type 2 packet.
#include "pakdown/converter.h"

int main(int argc, char** argv) { return pakdownMain(argc, argv); }
