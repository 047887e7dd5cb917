// pakdown: converts type 3 binary packets into type 2 packets.
#pragma once

/// The converter's command line: pakdown [options] <type3bpacket>
/// <type2packet> <to_address>, or the batch form pakdown [options] -d DIR
/// -a <to_address> <type3bpacket>... Returns the exit status: 0 after
/// --help or --version, -1 for a usage or address error, else the result
/// code (0 on success). Can be called again in one process; the running
/// count of each run starts at 1.
int pakdownMain(int argc, char** argv);
