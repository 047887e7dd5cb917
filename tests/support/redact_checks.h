// What a masked copy of a packet (pakpeek --redact) must keep of the
// original, for the tests and the fuzz target: the JSON shape of --json,
// and the words of the texts it masks.
#pragma once

#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace redactchecks {

using nlohmann::json;

// Characters of a UTF-8 string: the bytes that are no continuation byte.
inline size_t characters(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The strings that the copy keeps as they are.
const std::set<std::string> kKeptKeys = {"kind", "charset", "domain", "area", "own_area", "product", "conversion"};

/// Where two JSON values differ in shape, or "" for none: the same objects,
/// keys, numbers, nulls and booleans, and strings of the same length in
/// characters (the kept ones the same strings).
inline std::string shapeDifference(const json& a, const json& b, const std::string& key, const std::string& where) {
  if (a.type() != b.type()) return where + ": " + a.dump() + " against " + b.dump();
  if (a.is_object()) {
    if (a.size() != b.size()) return where + ": other keys";
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key())) return where + ": no key " + it.key();
      std::string r = shapeDifference(it.value(), b[it.key()], it.key(), where + "." + it.key());
      if (!r.empty()) return r;
    }
    return {};
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return where + ": " + a.dump() + " against " + b.dump();
    for (size_t i = 0; i < a.size(); ++i) {
      std::string r = shapeDifference(a[i], b[i], key, where + "[" + std::to_string(i) + "]");
      if (!r.empty()) return r;
    }
    return {};
  }
  if (a.is_string()) {
    const std::string x = a.get<std::string>(), y = b.get<std::string>();
    if (kKeptKeys.count(key) ? x != y : characters(x) != characters(y))
      return where + ": " + a.dump() + " against " + b.dump();
    return {};
  }
  if (a != b) return where + ": " + a.dump() + " against " + b.dump();
  return {};
}

/// The JSON lines of an output, each file name made "in"; a line that is no
/// JSON is a null.
inline std::vector<json> jsonLines(const std::string& out) {
  std::vector<json> lines;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    json j = json::parse(out.substr(start, end - start), nullptr, false);
    if (j.is_discarded()) j = nullptr;
    if (j.is_object() && j.contains("file")) j["file"] = "in";
    lines.push_back(j);
    start = end + 1;
  }
  return lines;
}

/// The words of four characters or more (letters and digits, and every
/// character from U+0080 up but U+FFFD) of a text, each with the character
/// it starts at, without its kludge lines (those that start with 0x01 or
/// hold one), SEEN-BY lines and a first AREA line, which the copy keeps.
/// U+FFFD stands for a byte that is no character of the text's set, which
/// the copy masks with another such byte: it shows as U+FFFD in both, and
/// tells nothing of the original.
inline std::vector<std::pair<std::string, size_t>> words(const std::string& text, bool messageText) {
  std::vector<std::pair<std::string, size_t>> found;
  size_t lineStart = 0;
  bool firstLine = true;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    std::string line = text.substr(lineStart, i - lineStart);
    const size_t lineAt = lineStart;
    lineStart = i + 1;
    const bool kept = messageText && (line.find('\x01') != std::string::npos || line.rfind("SEEN-BY", 0) == 0 ||
                                      (firstLine && line.rfind("AREA:", 0) == 0));
    firstLine = false;
    if (kept) continue;
    std::string word;
    size_t count = 0;
    for (size_t k = 0; k <= line.size(); ++k) {
      const bool replacement = line.compare(k, 3, "\xEF\xBF\xBD") == 0;
      const unsigned char c = k < line.size() && !replacement ? static_cast<unsigned char>(line[k]) : ' ';
      if (std::isalnum(c) || c >= 0x80) {
        word += static_cast<char>(c);
        count += (c & 0xC0) != 0x80;
        continue;
      }
      if (count >= 4) found.emplace_back(word, characters(text.substr(0, lineAt + k - word.size())));
      word.clear();
      count = 0;
      if (replacement) k += 2;
    }
  }
  return found;
}

/// The texts of a message object that the copy masks, each with whether it
/// is message text (whose kept lines are left out of its words).
inline std::vector<std::pair<std::string, bool>> maskedFields(const json& message) {
  std::vector<std::pair<std::string, bool>> fields;
  // A key of either format's objects, or null where the object has none.
  auto at = [](const json& object, const char* key) { return object.is_object() ? object.value(key, json()) : json(); };
  auto add = [&fields](const json& j, bool text) {
    if (j.is_string()) fields.emplace_back(j.get<std::string>(), text);
  };
  add(at(at(message, "from"), "name"), false);
  add(at(at(message, "to"), "name"), false);
  add(at(message, "subject"), false);
  add(at(message, "aux"), false);
  add(at(at(message, "reply"), "text"), false);
  add(at(message, "text"), true);
  return fields;
}

/// The `count` characters of `s` from its character `first` on.
inline std::string charactersFrom(const std::string& s, size_t first, size_t count) {
  size_t start = std::string::npos, seen = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == first) start = i;
    if (seen == first + count) break;
    ++seen;
  }
  return start == std::string::npos ? std::string() : s.substr(start, i - start);
}

/// Where the copy's JSON lines differ from the original's in shape, or a
/// masked text of the copy holds a word of the original's where the
/// original has it (every string keeps its length in characters, so the
/// places are the same): "" for none.
inline std::string copyDifference(const std::string& originalJson, const std::string& copyJson) {
  const std::vector<json> original = jsonLines(originalJson), masked = jsonLines(copyJson);
  if (masked.size() != original.size()) return "another number of JSON lines";
  for (size_t i = 0; i < original.size(); ++i) {
    std::string d = shapeDifference(original[i], masked[i], "", "line " + std::to_string(i));
    if (!d.empty()) return d;
    if (!original[i].is_object() || original[i]["kind"] != "message") continue;
    const auto before = maskedFields(original[i]), after = maskedFields(masked[i]);
    if (before.size() != after.size()) return "line " + std::to_string(i) + ": other texts";
    for (size_t f = 0; f < before.size(); ++f)
      for (const auto& [word, at] : words(before[f].first, before[f].second))
        if (charactersFrom(after[f].first, at, characters(word)) == word)
          return "line " + std::to_string(i) + " keeps the word " + word;
  }
  return {};
}

}  // namespace redactchecks
