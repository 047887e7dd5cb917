// Where a conversion's packet goes: a named file that it replaces as a
// whole, or a new file without a name in a folder, which the batch form
// names once it is complete and on the disk.
//
// The target decides what may be written and what becomes of the file:
// a name that must not be replaced is refused before anything is touched;
// an old file under the name goes when the packet cannot make a type 2
// packet, as a new one would have replaced it; a replacement that failed
// part of the way keeps its whole messages and is put in place, where a new
// file of the batch form is all or nothing.
#pragma once

#include <cstdint>

#include "platform/file_replace.h"

/// What kind of output a conversion writes.
enum OutputKind : uint8_t {
  OUTPUT_REPLACE = 0,    ///< replaces the file of a name, renamed over it when complete
  OUTPUT_NEW_IN_FOLDER,  ///< a new unnamed file in a folder, parked for the batch to name
};

/// Why the target refused to be written.
enum OutputFault : uint8_t {
  OUTPUT_FIT = 0,
  OUTPUT_IS_INPUT,            ///< the output name is the input, under whatever name
  OUTPUT_TEMPORARY_IS_INPUT,  ///< the output's temporary file is the input
  OUTPUT_NOT_REGULAR,         ///< a directory, device, FIFO or socket, or a link to one
  OUTPUT_IS_LINK,             ///< a symbolic link to a regular file or to nothing
  OUTPUT_IS_PACKET,           ///< an existing file that is a type 3 packet, no old output
  OUTPUT_NOT_OPENED,          ///< the file could not be created (errno)
};

/// One conversion's output.
struct OutputTarget {
  OutputKind kind;
  const char* name;     ///< the name replaced, or the folder of the new file (not copied)
  bool sync;            ///< a replacement is synced before its rename and its folder after it
  int16_t handle;       ///< the file being written; -1 while none is open
  int parked;           ///< the new file once complete and parked (file_batch.h), else -1
  OutputFault fault;    ///< why it was refused
  FileRefusal refusal;  ///< OUTPUT_NOT_OPENED: why the replacement was refused, in words; empty for errno
};

/// The target that replaces the file `name`.
OutputTarget replacingOutput(const char* name, bool sync);

/// The target of a new file in `folder`; its syncs are the batch's.
OutputTarget newOutputIn(const char* folder);

/// Refuses a name that must not be replaced: the input itself (under any
/// name), a device, FIFO or directory, or a link to one, or a type 3 packet
/// (a glob that matched two packets names an input as the output). Returns
/// the fault (also kept in the target) and leaves in `sysErrno` the errno
/// that tells why. A new file replaces none and is never refused here.
OutputFault refuseOutput(OutputTarget* target, int* sysErrno);

/// The packet cannot be converted: a replaced name loses its old file, as
/// the new one would have replaced it (under the locks of a replacement, so
/// that a file that another run writes or has just put in place is left).
void discardOutput(OutputTarget* target);

/// Creates the file of the target. False (the fault OUTPUT_NOT_OPENED and
/// its errno in `sysErrno`) when it cannot.
bool openOutput(OutputTarget* target, int* sysErrno);

/// Whether a file that a write failed in keeps its whole messages (a
/// replacement) rather than going (a new file of the batch).
inline bool outputKeepsPart(const OutputTarget* target) { return target->kind == OUTPUT_REPLACE; }

/// Puts the complete file in place: a replacement is synced (unless the
/// target says not to), renamed over its name and its folder synced; a new
/// file is parked for the batch to name. Returns 0; 1 when a replacement is
/// in place but its folder's sync failed; -1 when the file is not in place
/// (errno set for both).
int commitOutput(OutputTarget* target);

/// Closes the file, if one is open; a replacement that was not put in place
/// and a new file that was not parked go with it. Returns 0, or -1 (errno
/// set) when the close failed.
int closeOutput(OutputTarget* target);
