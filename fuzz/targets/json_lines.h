// The check of pakpeek --json's output that the JSON targets share: JSON
// Lines, one object a line, each with its line end and in valid UTF-8; the
// objects in the order of the output (at most one packet object first,
// then the message objects, then the end object, the last line), each
// naming its packet file; the end object with the run's status.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/targets/harness.h"

namespace fuzzharness {

/// Aborts (fail) when `out`, the --json output of a run on `file` that
/// ended with `status`, is not as above.
inline void checkJsonLines(const std::string& out, int status, const std::string& file) {
  size_t start = 0;
  nlohmann::json last;
  std::string before;  // the kind of the line before
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    if (end == std::string::npos) fail("a JSON line without its line end at %zu", start);
    if (before == "end") fail("a line after the end object at %zu", start);
    // No exceptions: a line that is no JSON (or holds invalid UTF-8) comes
    // back discarded.
    last = nlohmann::json::parse(out.begin() + static_cast<long>(start), out.begin() + static_cast<long>(end), nullptr,
                                 false);
    if (last.is_discarded() || !last.is_object()) fail("line at %zu is no JSON object", start);
    const auto kind = last.find("kind");
    if (kind == last.end() || !kind->is_string()) fail("line at %zu has no kind", start);
    const std::string k = kind->get<std::string>();
    const bool inOrder = k == "end" || (k == "message" && before != "end") || (k == "packet" && before.empty());
    if (!inOrder) fail("a %s object at %zu after a %s line", k.c_str(), start, before.empty() ? "no" : before.c_str());
    const auto named = last.find("file");
    if (named == last.end() || *named != file) fail("the %s object at %zu does not name the file", k.c_str(), start);
    before = k;
    start = end + 1;
  }
  if (before != "end") fail("the output does not close with an end object");
  if (last["status"] != status)
    fail("the end object says status %d, the run ended with %d", last["status"].get<int>(), status);
}

}  // namespace fuzzharness
