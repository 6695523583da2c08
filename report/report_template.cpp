#include "report_template.h"

#include <cerrno>

#include "../mailer_logs/log_blocks.h"
#include "../support/files/dos_file.h"
#include "../support/platform.h"

namespace zeltrak {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool holdsOnlyList(std::string_view line) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  return line == "%LIST%";
}

// One line with its placeholders filled in; an unknown one stays as written.
std::string filled(std::string_view line, const TemplateValues& v) {
  struct Placeholder {
    std::string_view name;
    std::string value;
  };
  const Placeholder placeholders[] = {
      {"%%", "%"},
      {"%FROM%", v.from.str()},
      {"%TO%", v.to.str()},
      {"%COUNT%", std::to_string(v.count)},
  };
  std::string out;
  while (!line.empty()) {
    const std::size_t at = line.find('%');
    out.append(line.substr(0, at));
    if (at == std::string_view::npos) break;
    line.remove_prefix(at);
    bool replaced = false;
    for (const Placeholder& p : placeholders) {
      if (line.starts_with(p.name)) {
        out += p.value;
        line.remove_prefix(p.name.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back('%');
      line.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

Text lineIn(Charset charset, std::string_view s) {
  return Text(s.substr(0, charset == Charset::kUtf8 ? utf8Fit(s, Text::kMax) : Text::kMax));
}

bool readReportTemplate(const Text& path, Charset to, ReportTemplate& out, int& error) {
  out.lines.clear();
  error = 0;
  setLastSystemError(0);
  // Only a regular file: a FIFO would keep the run waiting for a writer.
  if (!fileExists(path)) {
    error = whyNoFile(path);
    return false;
  }
  LogBlocks reader(kReadBlock);
  if (!reader.open(path)) {
    error = lastSystemError();
    return false;
  }
  std::vector<std::string> lines;
  CharsetDetector detector;
  std::string_view line;
  while (reader.nextLine(line)) {
    detector.add(line, line.size() == kLogLineMax);
    lines.emplace_back(line);
  }
  const bool readWhole = reader.error() == 0;
  if (!readWhole) error = lastSystemError();
  if (!reader.close() && readWhole) {
    error = lastSystemError();
    return false;
  }
  if (!readWhole) return false;
  const Charset from = detector.charset();
  for (const std::string& l : lines) {
    std::string_view text = l;
    // A long line the reader cut may end inside a character.
    while (from == Charset::kUtf8 && !isValidUtf8(text)) text.remove_suffix(1);
    const std::string converted = convertText(text, from, to);
    out.lines.push_back(lineIn(to, converted).str());
  }
  return true;
}

std::vector<BodyLine> expandTemplate(const ReportTemplate& t, const TemplateValues& values,
                                     Charset charset) {
  std::vector<BodyLine> body;
  body.reserve(t.lines.size());
  for (const std::string& l : t.lines) {
    BodyLine b;
    if (holdsOnlyList(l)) {
      b.list = true;
    } else {
      b.text = lineIn(charset, filled(l, values));
    }
    body.push_back(b);
  }
  return body;
}

}  // namespace zeltrak
