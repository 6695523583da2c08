// ZELTRAK.CTL: keyword lines kept as (key, value) pairs and looked up by key;
// a file in UTF-8 is told by its bytes.
#include <cstdio>

#include "../mailer_logs/log_blocks.h"
#include "../support/exit_status.h"
#include "control_file.h"

namespace zeltrak {
namespace {

constexpr std::size_t kKeyWidth = 16;
constexpr std::size_t kValueMax = 82;
constexpr std::size_t kMaxNumber = 255;  // numbered keys run from 000 to 255
constexpr std::size_t kReadBlock = 64 * 1024;

Text cutTo(Text t, std::size_t n) {
  t.cut(n);
  return t;
}

// Exact comparison of two normalised keys.
Text valueOfNormalised(const ControlFile& table, const Text& key) {
  Text result;
  for (const ControlEntry& e : table.entries)
    if (e.key.view() == key.view()) result = e.value;
  return result;
}

// Appends one entry; false when the table is full.
bool append(ControlFile& table, const Text& key, const Text& value) {
  if (table.entries.size() >= kMaxControlEntries) return false;
  ControlEntry e;
  e.key = key;
  e.value = value;
  table.entries.push_back(e);
  return true;
}

// Stores a pair by the rule for repeated keys; false when the load must end
// because the table or the numbers of one key are used up.
bool store(ControlFile& table, const Text& key, const Text& value) {
  if (!valueOfNormalised(table, key).empty()) {
    // The second occurrence: every earlier one becomes 000, the new one 001.
    const Text first = numberedKey(key, 0);
    const Text second = numberedKey(key, 1);
    const std::size_t stored = table.entries.size();
    for (std::size_t i = 0; i < stored; ++i) {
      if (table.entries[i].key.view() != key.view()) continue;
      table.entries[i].key = first;
      if (!append(table, second, value)) return false;
    }
    return true;
  }
  if (!valueOfNormalised(table, numberedKey(key, 0)).empty()) {
    for (std::size_t k = 1; k <= kMaxNumber; ++k) {
      const Text numbered = numberedKey(key, static_cast<std::uint8_t>(k));
      if (valueOfNormalised(table, numbered).empty()) return append(table, numbered, value);
    }
    return false;  // 000 to 255 all taken: no number is left for this one
  }
  return append(table, key, value);
}

// The value's cut, once the file's set is known.
void cutValue(ControlEntry& e, Charset charset) {
  std::string_view v = e.value.view();
  if (charset != Charset::kUtf8) {
    e.value = Text(v.substr(0, kValueMax));
    return;
  }
  v = utf8Prefix(v, kValueMax);
  // A line the reader cut may end inside a character.
  while (!isValidUtf8(v)) v.remove_suffix(1);
  e.value = Text(v);
}

int load(const Text& path, ControlFile& table, std::vector<ControlLine>* lines) {
  table.entries.clear();
  table.charset = Charset::kCp866;
  if (lines) lines->clear();
  LogBlocks reader(kReadBlock);
  if (!reader.open(path)) return exit_status::kControlFileUnreadable;
  std::string_view line;
  Text key, value;
  CharsetDetector detector;
  std::size_t number = 0;
  while (reader.nextLine(line)) {
    detector.add(line, line.size() == kLogLineMax);
    if (lines) lines->push_back(ControlLine{++number, std::string(line)});
    if (!parseControlLine(Text(line), key, value)) continue;
    if (!store(table, key, value)) break;  // a full table ends the load with what it holds
  }
  table.charset = detector.charset();
  for (ControlEntry& e : table.entries) cutValue(e, table.charset);
  if (reader.error() != 0) return reader.error();
  if (!reader.close()) return lastFileErrorOr(dos::kReadFault);
  return 0;
}

}  // namespace

// The cleaning steps of one line; false when the line holds no pair.
bool parseControlLine(const Text& text, Text& key, Text& value) {
  Text line = text;
  line = trimBlanks(line);
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '\t') line[i] = ' ';
  if (const std::size_t semi = line.find(';'); semi != Text::npos) line.cut(semi);
  if (line.empty() || line[0] == '%') return false;
  if (line.find(' ') == Text::npos) return false;
  // The first "=" goes wherever it stands, also inside the value.
  if (const std::size_t eq = line.find('='); eq != Text::npos)
    line = line.substr(0, eq) + line.substr(eq + 1).view();
  const std::size_t at = line.find(' ');
  key = normaliseKey(trimBlanks(line.substr(0, at + 1)));
  value = trimBlanks(line.substr(at + 1));
  return true;
}

Text normaliseKey(const Text& s) {
  Text k = cutTo(s, kKeyWidth);
  while (k.size() < kKeyWidth) k.push_back(' ');
  for (std::size_t i = 0; i < kKeyWidth; ++i) k[i] = k[i] == ' ' ? '_' : upperCaseChar(k[i]);
  return k;
}

Text numberedKey(const Text& s, std::uint8_t n) {
  Text k = normaliseKey(s);
  char digits[12];  // room for any int, so no truncation is possible
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(n));
  k[13] = digits[0];
  k[14] = digits[1];
  k[15] = digits[2];
  return k;
}

int loadControlFile(const Text& path, ControlFile& table) {
  return load(path, table, nullptr);
}

int loadControlFile(const Text& path, ControlFile& table, std::vector<ControlLine>& lines) {
  return load(path, table, &lines);
}

Text controlValue(const ControlFile& table, const Text& key) {
  return valueOfNormalised(table, normaliseKey(key));
}

Text controlText(const ControlFile& table, const Text& key, Charset to) {
  const std::string text = convertText(controlValue(table, key).view(), table.charset, to);
  return Text(std::string_view(text).substr(
      0, to == Charset::kUtf8 ? utf8Fit(text, Text::kMax) : Text::kMax));
}

std::vector<Text> controlValues(const ControlFile& table, const Text& key) {
  const Text plain = normaliseKey(key);
  const Text first = numberedKey(key, 0);
  const std::string_view stem = first.view().substr(0, kKeyWidth - 3);
  const auto isNumbered = [&](std::string_view k) {
    if (!k.starts_with(stem)) return false;
    int n = 0;
    for (char c : k.substr(kKeyWidth - 3)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return n <= static_cast<int>(kMaxNumber);
  };
  std::vector<Text> values;
  for (const ControlEntry& e : table.entries)
    if (e.key.view() == plain.view() || isNumbered(e.key.view())) values.push_back(e.value);
  return values;
}

void releaseControlFile(ControlFile& table) {
  table.entries.clear();
  table.entries.shrink_to_fit();
}

}  // namespace zeltrak
