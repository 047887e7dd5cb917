#include "reader/record_reader.h"

#include "reader/alloc.h"

void record_reader::failHere(int16_t handle, WalkResult* result, ResultCode code, int sysErrno, long back) {
  const long at = fileTell(handle);
  failAt(result, code, sysErrno, at < 0 || at < back ? -1 : at - back);
}

ResultCode chunk_path::dropData(int16_t handle, size_t count) {
  long ahead;
  fileAhead(handle, &ahead);
  if (ahead >= static_cast<long>(count)) {
    fileConsume(handle, static_cast<long>(count));
    return RC_OK;
  }
  // The data of a chunk that is not kept, when it does not lie in the block:
  // read into scratch room of the call's own, the largest data a chunk has.
  uint8_t sink[32765];
  if (count > sizeof sink) return RC_READ_ERROR;
  return fileRead(handle, sink, count) == static_cast<long>(count) ? RC_OK : RC_READ_ERROR;
}
