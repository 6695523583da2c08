#include "config_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "../../mailer_logs/log_scanner.h"
#include "../../report/report_writer.h"
#include "../../support/charset.h"
#include "../../support/exit_status.h"
#include "../../support/fido_address.h"
#include "../../support/files/dos_file.h"
#include "../../support/platform.h"
#include "../control_file.h"
#include "../driver.h"
#include "../report_phase.h"

namespace zeltrak {
namespace {

constexpr std::size_t kValueMax = 82;
constexpr std::size_t kIdentifierMax = 80;

// What a second line of a key does.
enum class Repeated {
  kReadsAsMissing,  // both go to numbered entries; the key reads as missing
  kLastCounts,      // read through every value, the last one kept
  kEachCounts,      // every line counts
};

struct KnownKey {
  const char* name;
  Repeated repeated;
};

// Every key that some part of zeltrak reads.
constexpr KnownKey kKnownKeys[] = {
    {"ORIGIN", Repeated::kReadsAsMissing},      {"VEXNODETIME", Repeated::kReadsAsMissing},
    {"ANALYZELOG", Repeated::kEachCounts},      {"LOGFORMAT", Repeated::kReadsAsMissing},
    {"AREA", Repeated::kReadsAsMissing},        {"HMBPATH", Repeated::kReadsAsMissing},
    {"SQUPATH", Repeated::kReadsAsMissing},     {"JAMPATH", Repeated::kReadsAsMissing},
    {"STATEFILE", Repeated::kLastCounts},       {"IGNORE", Repeated::kEachCounts},
    {"CHARSET", Repeated::kReadsAsMissing},     {"SUBJECT", Repeated::kReadsAsMissing},
    {"FROMNAME", Repeated::kReadsAsMissing},    {"TONAME", Repeated::kReadsAsMissing},
    {"TEMPLATE", Repeated::kReadsAsMissing},    {"TEMPLATENONE", Repeated::kReadsAsMissing},
};

const KnownKey* knownKey(const Text& normalised) {
  for (const KnownKey& k : kKnownKeys)
    if (normaliseKey(k.name) == normalised) return &k;
  return nullptr;
}

// The key of the base directory that an AREA value's type needs.
const char* pathKeyOf(const Text& area) {
  const Text type = upperCaseText(splitFirstWord(area, 80, 80).first);
  if (type == "JAM") return "JAMPATH";
  if (type == "SQU") return "SQUPATH";
  if (type == "HMB") return "HMBPATH";
  return nullptr;
}

std::string quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

class Checker {
 public:
  Checker(const ControlFile& table, std::vector<ConfigProblem>& problems)
      : table_(table), problems_(problems) {}

  void line(const ControlLine& l);
  void missingKeys();

 private:
  // A text of the file, for the sysop's terminal.
  std::string shown(std::string_view s) const {
    return table_.charset == Charset::kUtf8 ? sanitizedUtf8(s) : cp866ToUtf8(s);
  }
  void problem(std::size_t line, std::string_view key, std::string what) {
    problems_.push_back(ConfigProblem{line, shown(key), std::move(what)});
  }
  void value(std::size_t line, const std::string& key, const Text& normalised, const Text& v);
  void area(std::size_t line, const std::string& key, const Text& v);
  void readableFile(std::size_t line, const std::string& key, const Text& path);
  void directory(std::size_t line, const std::string& key, const Text& path, const char* of);

  const ControlFile& table_;
  std::vector<ConfigProblem>& problems_;
  std::map<std::string, std::size_t> firstLine_;  // by normalised key
};

void Checker::line(const ControlLine& l) {
  // The load's first steps: blanks trimmed, tabs as blanks, the comment gone.
  Text text = trimBlanks(Text(l.text));
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\t') text[i] = ' ';
  if (const std::size_t semi = text.find(';'); semi != Text::npos) text.cut(semi);
  if (text.empty() || text[0] == '%') return;

  Text key, v;
  if (!parseControlLine(Text(l.text), key, v)) {
    // No blank anywhere: the line is skipped, however much it looks like a pair.
    const std::size_t eq = text.find('=');
    if (eq != Text::npos && eq > 0) {
      const std::string written = text.substr(0, eq).str();
      problem(l.number, written,
              "written without a blank, so the line is ignored; write " +
                  quoted(shown(written) + " = " + shown(text.substr(eq + 1).view())));
    }
    return;
  }
  if (text[0] == ' ') {
    problem(l.number, trimBlanks(text).view().substr(0, trimBlanks(text).find(' ')),
            "the line begins with a tab, so its key is empty and nothing reads it");
    return;
  }
  // The key as the file spells it, after the load has taken out the first "=".
  Text spelled = text;
  if (const std::size_t eq = spelled.find('='); eq != Text::npos)
    spelled = spelled.substr(0, eq) + spelled.substr(eq + 1).view();
  const std::string written = spelled.substr(0, spelled.find(' ')).str();

  const KnownKey* known = knownKey(key);
  if (known == nullptr) {
    problem(l.number, written, "unknown key");
    return;
  }
  const auto [first, fresh] = firstLine_.try_emplace(key.str(), l.number);
  if (!fresh && known->repeated != Repeated::kEachCounts) {
    // An empty first value is no entry that a second one renumbers.
    const bool missing = known->repeated == Repeated::kReadsAsMissing &&
                         controlValue(table_, key).empty();
    problem(l.number, written,
            "given again (first on line " + std::to_string(first->second) + "); " +
                (missing ? "a key given twice reads as missing" : "only the last one counts"));
  }
  value(l.number, written, key, v);
}

void Checker::value(std::size_t line, const std::string& key, const Text& normalised,
                    const Text& v) {
  const bool cut = table_.charset == Charset::kUtf8 ? utf8Prefix(v.view(), kValueMax).size() < v.size()
                                                    : v.size() > kValueMax;
  if (cut) problem(line, key, "value longer than 82 characters; it is cut");

  const auto is = [&](const char* name) { return normalised == normaliseKey(name); };
  if (is("VEXNODETIME")) {
    std::int32_t seconds = 0;
    if (v.empty()) {
      problem(line, key, "no value; no vexnodes would be found");
    } else if (!parseLong(trimBlanks(v).view(), seconds) || seconds < 1 || seconds > 32767) {
      problem(line, key, quoted(shown(v.view())) + " is not a number of seconds from 1 to 32767");
    }
  } else if (is("LOGFORMAT")) {
    LogFormat format = LogFormat::kTMail;
    if (!logFormatOf(v, format))
      problem(line, key, "unknown log format " + quoted(shown(v.view())) + "; TMAIL or BINKD");
  } else if (is("CHARSET")) {
    Charset charset = Charset::kCp866;
    if (!charsetOf(v, charset))
      problem(line, key, "unknown character set " + quoted(shown(v.view())) + "; CP866 or UTF-8");
  } else if (is("IGNORE")) {
    std::vector<AddressMask> masks;
    std::string bad;
    if (!parseAddressMasks(v.view(), masks, bad))
      problem(line, key, quoted(shown(bad)) + " is not an address or a mask of one");
  } else if (is("AREA")) {
    area(line, key, v);
  } else if (is("ANALYZELOG") || is("TEMPLATE") || is("TEMPLATENONE")) {
    readableFile(line, key, v);
  } else if (is("STATEFILE")) {
    if (v.empty()) {
      problem(line, key, "no file named");
    } else {
      // The state file is made by the first run; its directory must be there.
      const std::size_t slash = v.view().find_last_of("/\\");
      const Text dir = slash == std::string_view::npos ? Text(".") : v.substr(0, slash + 1);
      directory(line, key, dir, "of the state file ");
    }
  }
}

void Checker::area(std::size_t line, const std::string& key, const Text& v) {
  ReportInput in;
  in.area = v;
  in.hudsonPath = controlValue(table_, "HMBPATH");
  in.squishPath = controlValue(table_, "SQUPATH");
  in.jamPath = controlValue(table_, "JAMPATH");
  const SplitText typeAndRest = splitFirstWord(v, 80, 80);
  const SplitText nameAndAddress = splitFirstWord(typeAndRest.rest, 80, Text::kMax);
  const Text type = upperCaseText(typeAndRest.first);
  if (type.empty()) {
    problem(line, key, "needs a type (JAM, SQU or HMB), an area name and the node's address");
    return;
  }
  if (pathKeyOf(v) == nullptr) {
    problem(line, key, "unknown area type " + quoted(shown(typeAndRest.first.view())) +
                           "; JAM, SQU or HMB");
    return;
  }
  if (nameAndAddress.first.empty()) {
    problem(line, key, "no node address after the area name");
    return;
  }
  FidoAddress address;
  if (!parseAddress(nameAndAddress.rest, FidoAddress{}, address))
    problem(line, key, quoted(shown(nameAndAddress.rest.view())) + " is not a FidoNet address");
  const Text& name = nameAndAddress.first;
  if (type == "HMB") {
    std::int32_t board = 0;
    if (!parseLong(name.view(), board) || board < 1 || board > 200 || name.size() > 3)
      problem(line, key, "board " + quoted(shown(name.view())) + " is not a number from 1 to 200");
  }
  const report_detail::ReportTarget target = report_detail::reportTargetOf(in);
  if (target.cut)
    problem(line, key, "the area's identifier is longer than " +
                           std::to_string(kIdentifierMax) + " characters");
}

void Checker::readableFile(std::size_t line, const std::string& key, const Text& path) {
  if (path.empty()) {
    problem(line, key, "no file named");
    return;
  }
  int reason = 0;
  if (canOpenFile(path, reason)) return;
  problem(line, key,
          quoted(shown(path.view())) + ": " +
              (reason != 0 ? systemErrorText(reason) : std::string("not a file that can be read")));
}

void Checker::directory(std::size_t line, const std::string& key, const Text& path,
                        const char* of) {
  const EntryInfo e = platform().stat(resolvePath(path.view()));
  if (e.exists && e.isDirectory) return;
  problem(line, key,
          "directory " + std::string(of) + quoted(shown(path.view())) + ": " +
              systemErrorText(e.exists ? ENOTDIR : e.error));
}

void Checker::missingKeys() {
  struct Needed {
    const char* key;
    const char* what;
  };
  static constexpr Needed kNeeded[] = {
      {"ANALYZELOG", "missing; there is no log to read"},
      {"VEXNODETIME", "missing; no vexnodes would be found"},
      {"AREA", "missing; the report has nowhere to go"},
  };
  for (const Needed& n : kNeeded)
    if (!firstLine_.contains(normaliseKey(n.key).str())) problem(0, n.key, n.what);
  // The base directory that the area's type needs: given, and there.
  const auto areaLine = firstLine_.find(normaliseKey("AREA").str());
  if (areaLine == firstLine_.end()) return;
  const char* pathKey = pathKeyOf(controlValue(table_, "AREA"));
  if (pathKey == nullptr) return;
  const auto it = firstLine_.find(normaliseKey(pathKey).str());
  if (it == firstLine_.end()) {
    problem(areaLine->second, "AREA", std::string(pathKey) + " is missing");
  } else {
    directory(it->second, pathKey, controlValue(table_, pathKey), "");
  }
}

}  // namespace

ConfigCheck checkControlFileAt(const std::string& path) {
  ConfigCheck check;
  const Text name(path);
  int reason = 0;
  if (path.size() > Text::kMax || !canOpenFile(name, reason)) {
    check.unreadable = reason != 0 ? reason : -1;
    return check;
  }
  ControlFile table;
  std::vector<ControlLine> lines;
  setLastSystemError(0);
  if (loadControlFile(name, table, lines) != 0) {
    check.unreadable = lastSystemError() != 0 ? lastSystemError() : -1;
    return check;
  }
  Checker checker(table, check.problems);
  for (const ControlLine& l : lines) checker.line(l);
  checker.missingKeys();
  std::stable_sort(check.problems.begin(), check.problems.end(),
                   [](const ConfigProblem& a, const ConfigProblem& b) {
                     return (a.line == 0 ? SIZE_MAX : a.line) < (b.line == 0 ? SIZE_MAX : b.line);
                   });
  return check;
}

std::string problemLine(const std::string& file, const ConfigProblem& p) {
  std::string out = file + ":";
  if (p.line != 0) out += std::to_string(p.line) + ":";
  return out + " " + p.key + ": " + p.what;
}

int checkControlFile(const std::string& path) {
  const ConfigCheck check = checkControlFileAt(path);
  if (check.unreadable != 0) {
    const std::string why =
        check.unreadable > 0 ? systemErrorText(check.unreadable) : "cannot be read";
    std::fprintf(stderr, "zeltrak: %s: %s\n", path.c_str(), why.c_str());
    return exit_status::kNoInput;
  }
  for (const ConfigProblem& p : check.problems)
    std::fputs((problemLine(path, p) + "\n").c_str(), stdout);
  if (!check.problems.empty()) return exit_status::kConfig;
  std::fputs((path + ": no problems found\n").c_str(), stdout);
  return exit_status::kOk;
}

}  // namespace zeltrak
