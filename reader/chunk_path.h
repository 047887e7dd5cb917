// The per-chunk work of the readers, inline (internal to the reader).
//
// A message of many small chunks costs a chunk read for every chunk, and for
// a kept chunk a node; as calls, the calling would cost about as much as the
// work. The common case takes a whole chunk in place from the read-ahead
// block with one bounds test and no call: the length word is read from the
// block first (the block may always be read that far, see fileAhead), and
// the chunk is taken when the block holds all of it. Every other case (a
// chunk across the end of the block, the end of the file, a bad length word,
// the test seam) takes the checked way, with the reads, the position query
// and the step back that the chunk format describes.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "reader/alloc.h"
#include "reader/bytes.h"
#include "reader/chunk_store.h"
#include "reader/packet.h"

namespace chunk_path {

/// Puts in force a memory budget that follows the size of the input
/// `handle` (platform/memory_rules.h, rule 3), until allocEndBudget(budget).
void beginInputBudget(MemoryBudget* budget, int16_t handle);

/// Raises the limit of the budget in force, when it follows `handle`, by
/// what was read of it.
void noteInputRead(int16_t handle);

/// Reads and drops `count` data bytes of a chunk that is not kept. Returns
/// RC_OK or RC_READ_ERROR.
ResultCode dropData(int16_t handle, size_t count);

/// Reads the length and type words of a chunk the checked way. Sets errno
/// to 0 first, so that a failure that no call reported shows 0.
inline ResultCode readWords(int16_t handle, int16_t* length, uint16_t* type) {
  errno = 0;
  uint8_t word[2];
  if (fileRead(handle, word, 2) != 2) return RC_READ_ERROR;
  *length = static_cast<int16_t>(loadLE16(word));
  if (*length < 2) return RC_BAD_CHUNK;
  if (fileRead(handle, word, 2) != 2) return RC_READ_ERROR;
  *type = loadLE16(word);
  return RC_OK;
}

/// Takes a whole chunk in place when the block holds it: its words and, in
/// `*data`, its data (none when it has none). Consumes the chunk only when
/// `consume` accepts its type. False when the chunk must take the checked
/// way.
template <typename Accept>
inline bool takeInPlace(int16_t handle, Chunk* chunk, Accept consume) {
  // The words are read before it is known that the block holds them: the
  // margin allows it (platform/memory_rules.h, rule 1). The data taken stays
  // valid until the next refill (rule 2).
  static_assert(kShortMove >= 4, "the length and type words may be read ahead");
  long ahead;
  const uint8_t* at = fileAhead(handle, &ahead);
  const int16_t word = static_cast<int16_t>(loadLE16(at));
  if (word < 2 || word + 2L > ahead) return false;
  chunk->type = loadLE16(at + 2);
  chunk->length = static_cast<int16_t>(word - 2);
  chunk->data = word > 2 ? const_cast<uint8_t*>(at + 4) : nullptr;
  if (consume(chunk->type)) fileConsume(handle, word + 2L);
  return true;
}

}  // namespace chunk_path
