// Where a conversion's packet goes (output_target.h).
#include "pakdown/output_target.h"

#include <cerrno>

#include "platform/file.h"
#include "platform/file_batch.h"
#include "platform/file_replace.h"

namespace {

// Whether an existing file is a type 3 packet rather than an old output: it
// begins with the version byte 3 and lacks the packet-type word 2 at offsets
// 18 and 19 that every type 2 packet holds. (A type 2 packet from node 3
// begins with the byte 3 too.) A file that cannot be read is not taken for
// a packet.
bool isType3Packet(const char* name) {
  uint8_t bytes[20] = {};
  const long got = fileReadStart(name, bytes, sizeof bytes);
  if (got < 1 || bytes[0] != 3) return false;
  return got < 20 || bytes[18] != 2 || bytes[19] != 0;
}

OutputFault refused(OutputTarget* target, OutputFault fault, int sysErrno, int* errnoOut) {
  target->fault = fault;
  *errnoOut = sysErrno;
  return fault;
}

}  // namespace

OutputTarget replacingOutput(const char* name, bool sync) {
  OutputTarget target = {};
  target.kind = OUTPUT_REPLACE;
  target.name = name;
  target.sync = sync;
  target.handle = -1;
  target.parked = -1;
  return target;
}

OutputTarget newOutputIn(const char* folder) {
  OutputTarget target = {};
  target.kind = OUTPUT_NEW_IN_FOLDER;
  target.name = folder;
  target.handle = -1;
  target.parked = -1;
  return target;
}

OutputFault refuseOutput(OutputTarget* target, int* sysErrno) {
  *sysErrno = 0;
  if (target->kind != OUTPUT_REPLACE) return OUTPUT_FIT;
  const int replaceable = fileCheckReplaceable(target->name);
  if (replaceable == -2) return refused(target, OUTPUT_IS_INPUT, errno, sysErrno);
  if (replaceable == -3) return refused(target, OUTPUT_TEMPORARY_IS_INPUT, errno, sysErrno);
  // A link, whatever it leads to: the new file would take the link's place
  // (/dev/stdout's, say).
  if (replaceable == -4) return refused(target, OUTPUT_IS_LINK, errno, sysErrno);
  if (replaceable != 0) return refused(target, OUTPUT_NOT_REGULAR, errno, sysErrno);
  if (isType3Packet(target->name)) return refused(target, OUTPUT_IS_PACKET, 0, sysErrno);
  return OUTPUT_FIT;
}

void discardOutput(OutputTarget* target) {
  // A failure (no such file) is no error.
  if (target->kind == OUTPUT_REPLACE) fileRemoveReplaced(target->name);
}

bool openOutput(OutputTarget* target, int* sysErrno) {
  // A replacement is written under a temporary name and takes the output
  // name when it is committed.
  target->handle =
      target->kind == OUTPUT_REPLACE ? fileOpenReplacement(target->name, &target->refusal) : fileOpenNew(target->name);
  if (target->handle >= 0) return true;
  *sysErrno = errno;
  target->handle = -1;
  target->fault = OUTPUT_NOT_OPENED;
  return false;
}

int commitOutput(OutputTarget* target) {
  if (target->kind == OUTPUT_NEW_IN_FOLDER) {
    target->parked = fileParkNew(target->handle);
    if (target->parked < 0) return -1;
    target->handle = -1;  // the parked file holds it now
    return 0;
  }
  // A packet that a crash could still take back must not end the run as a
  // success: until the sync the old output stays, and after the rename the
  // directory is synced too, or the new name may come back without it.
  if ((target->sync && fileSync(target->handle) != 0) || fileCommitReplacement(target->handle) != 0) return -1;
  if (target->sync && fileSyncDirectoryOf(target->name) != 0) return 1;
  return 0;
}

int closeOutput(OutputTarget* target) {
  if (target->handle == -1) return 0;
  const int closed = fileClose(target->handle);
  target->handle = -1;
  return closed;
}
