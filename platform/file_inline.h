// The inline part of the file handle layer (included by file.h; the state
// is shared with the implementation and is not for other use).
//
// The common cases are served here: a read that the read-ahead block holds,
// the position query and the end-of-file test inside the block, while no
// fault is set and calls are not counted. The chunk reader makes a few reads,
// a test and a query for every chunk, and a call for each would cost more
// than the work itself. Every other case goes to the out-of-line calls.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/memory_rules.h"

namespace file_detail {

constexpr int kMaxHandles = 8;

// One handle. The logical position is always `base + at`, with `at` between
// 0 and `length`: the block holds the `length` bytes of the file from `base`
// on. Reads up to `limit` are served inline; `limit` is `length` while the
// handle is open, no fault is set and calls are not counted, and -1
// otherwise, so that a closed handle, the test seam and an exhausted block
// all fail the same one test and go to the calls below. `block` always
// points at the handle's own block, open or not, so that it may be read for
// kShortMove bytes at `at` at any time.
struct HandleState {
  long at = 0;
  long limit = -1;
  unsigned char* block = nullptr;  // this handle's read-ahead block
  long base = 0;
  long length = 0;
  long seqPos = 0;  // for unseekable files: bytes consumed from the fd
  long extent = 0;  // see fileExtent
  int fd = -1;
  bool writer = false;
  bool seekable = false;
  bool readAhead = false;  // see fileReadAhead
};

extern HandleState handles[kMaxHandles];

long readSlowly(int16_t handle, void* buffer, size_t count);
long tellSlowly(int16_t handle);
int eofSlowly(int16_t handle);

// The handle, when its block holds the next `count` bytes and they may be
// read inline; none otherwise.
inline HandleState* inlineReadable(int16_t handle, size_t count) {
  if (static_cast<uint16_t>(handle) >= kMaxHandles) return nullptr;
  HandleState& h = handles[handle];
  const long left = h.limit - h.at;
  return left >= 0 && count <= static_cast<unsigned long>(left) ? &h : nullptr;
}

// What fileAhead offers for a handle that is no handle at all.
extern const uint8_t kNoBytes[kShortMove];

}  // namespace file_detail

inline long fileRead(int16_t handle, void* buffer, size_t count) {
  if (file_detail::HandleState* h = file_detail::inlineReadable(handle, count)) {
    std::memcpy(buffer, h->block + h->at, count);
    h->at += static_cast<long>(count);
    return static_cast<long>(count);
  }
  return file_detail::readSlowly(handle, buffer, count);
}

inline long fileReadInto(int16_t handle, void* buffer, size_t count, size_t room) {
  assert(room >= count);
  if (count <= kShortMove && room >= kShortMove) {
    if (file_detail::HandleState* h = file_detail::inlineReadable(handle, count)) {
      // One fixed-size move, whatever the count: no branch on the count. The
      // block has kShortMove spare bytes after its end (memory_rules.h, rule 1).
      std::memcpy(buffer, h->block + h->at, kShortMove);
      h->at += static_cast<long>(count);
      return static_cast<long>(count);
    }
  }
  return fileRead(handle, buffer, count);
}

inline const uint8_t* fileAhead(int16_t handle, long* count) {
  using namespace file_detail;
  if (static_cast<uint16_t>(handle) >= kMaxHandles) {
    *count = -1;
    return kNoBytes;
  }
  HandleState& h = handles[handle];
  *count = h.limit - h.at;
  return h.block + h.at;
}

inline void fileConsume(int16_t handle, long count) {
  file_detail::HandleState& h = file_detail::handles[handle];
  // Only what fileAhead offered (a handle whose limit is -1 offers nothing).
  assert(count >= 0 && count <= h.limit - h.at);
  h.at += count;
}

inline long fileTell(int16_t handle) {
  using namespace file_detail;
  if (static_cast<uint16_t>(handle) < kMaxHandles) {
    HandleState& h = handles[handle];
    if (h.limit >= 0) {
      return h.base + h.at;
    }
  }
  return tellSlowly(handle);
}

inline int fileEof(int16_t handle) {
  using namespace file_detail;
  if (static_cast<uint16_t>(handle) < kMaxHandles) {
    HandleState& h = handles[handle];
    if (h.at < h.limit) {
      return 0;
    }
  }
  return eofSlowly(handle);
}
