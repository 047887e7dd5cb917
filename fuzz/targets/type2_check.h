// Checks the converter's output file: a type 2 packet as every writer of the
// converter leaves it.
//
//   58-byte packet header
//   per message: word 2, 12 bytes of addresses, attributes and cost, a
//     20-byte date (19 characters and a NUL), to-name (at most 35
//     characters and a NUL), from-name (35 and a NUL), subject (71 and a
//     NUL), the text up to its NUL
//   the end mark: word 0, the last bytes of the file
//
// Returns the number of packed messages, or -1 (with `why` set) when the
// file is not such a packet.
#pragma once

#include <cstring>
#include <string>

namespace fuzzharness {

inline long countType2Messages(const std::string& file, const char** why) {
  const size_t n = file.size();
  size_t at = 58;
  long messages = 0;
  auto field = [&](size_t limit) {  // a NUL-terminated field of at most `limit` characters
    for (size_t i = 0; i <= limit && at + i < n; ++i)
      if (file[at + i] == '\0') {
        at += i + 1;
        return true;
      }
    return false;
  };
  if (n < 60) return *why = "shorter than a header and the end mark", -1;
  for (;;) {
    if (at + 2 > n) return *why = "no end mark", -1;
    unsigned type =
        static_cast<unsigned char>(file[at]) | static_cast<unsigned>(static_cast<unsigned char>(file[at + 1])) << 8;
    if (type == 0) {
      at += 2;
      if (at == n) return messages;
      return *why = "bytes after the end mark", -1;
    }
    if (type != 2) return *why = "a packed message without type 2", -1;
    at += 14;
    if (at + 20 > n || file[at + 19] != '\0' || std::strlen(file.c_str() + at) != 19)
      return *why = "a bad date field", -1;
    at += 20;
    if (!field(35)) return *why = "a bad to-name", -1;
    if (!field(35)) return *why = "a bad from-name", -1;
    if (!field(71)) return *why = "a bad subject", -1;
    const void* nul = at < n ? std::memchr(file.data() + at, '\0', n - at) : nullptr;
    if (!nul) return *why = "a text without its NUL", -1;
    at = static_cast<size_t>(static_cast<const char*>(nul) - file.data()) + 1;
    ++messages;
  }
}

}  // namespace fuzzharness
