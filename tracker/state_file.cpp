#include "state_file.h"

#include <cstdio>

#include "../support/files/dos_file.h"

namespace zeltrak {
namespace {

constexpr std::string_view kMagic = "zeltrak-state ";
constexpr int kVersion = 1;
constexpr std::size_t kMaxStateBytes = 4096;

bool digitsAt(std::string_view s, std::size_t at, std::size_t n, int& v) {
  v = 0;
  if (s.size() < at + n) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS", a real date and time of day.
bool parseMoment(std::string_view s, LogStamp& out) {
  int y, mo, d, h, mi, sec;
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':' || !digitsAt(s, 0, 4, y) || !digitsAt(s, 5, 2, mo) || !digitsAt(s, 8, 2, d) ||
      !digitsAt(s, 11, 2, h) || !digitsAt(s, 14, 2, mi) || !digitsAt(s, 17, 2, sec))
    return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59)
    return false;
  out = logStampOf(y, mo, d, h * 3600 + mi * 60 + sec);
  return true;
}

}  // namespace

std::string reasonOf(std::uint16_t code, int error) {
  return error != 0 ? systemErrorText(error) : reasonOf(code);
}

std::string reasonOf(std::uint16_t code) {
  switch (code) {
    case dos::kFileNotFound:
      return "no such file or directory";
    case dos::kPathNotFound:
      return "no such directory";
    case dos::kTooManyOpenFiles:
      return "too many open files";
    case dos::kAccessDenied:
      return "permission denied";
    case dos::kFileExists:
      return "file exists";
    case dos::kReadFault:
      return "read error";
    case dos::kWriteFault:
      return "write error or disk full";
    default:
      return "I/O error " + std::to_string(code);
  }
}

bool parseStateText(std::string_view text, TrackerStateFile& out, std::string& reason) {
  TrackerStateFile state;
  bool header = false, covered = false;
  int number = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!header) {
      int version = 0;
      if (!line.starts_with(kMagic) || line.size() == kMagic.size() ||
          line.size() > kMagic.size() + 6 ||
          !digitsAt(line, kMagic.size(), line.size() - kMagic.size(), version)) {
        reason = "not a zeltrak state file";
        return false;
      }
      if (version != kVersion) {
        reason = "unknown version " + std::string(line.substr(kMagic.size()));
        return false;
      }
      header = true;
      continue;
    }
    if (line.starts_with("covered ") && !covered && parseMoment(line.substr(8), state.covered)) {
      covered = state.covers = true;
      continue;
    }
    reason = "line " + std::to_string(number) + " makes no sense";
    return false;
  }
  if (!header) {
    reason = "empty";
    return false;
  }
  if (!covered) {
    reason = "no covered line";
    return false;
  }
  out = state;
  return true;
}

std::string stateText(const TrackerStateFile& state) {
  const LogStamp s = state.covered;
  char line[64];
  std::snprintf(line, sizeof line, "covered %04lld-%02lld-%02lld %02lld:%02lld:%02lld\n",
                static_cast<long long>(s / 10000000000), static_cast<long long>(s / 100000000 % 100),
                static_cast<long long>(s / 1000000 % 100), static_cast<long long>(s / 10000 % 100),
                static_cast<long long>(s / 100 % 100), static_cast<long long>(s % 100));
  return "zeltrak-state " + std::to_string(kVersion) + "\n" + line;
}

StateFileResult readStateFile(const Text& path) {
  StateFileResult r;
  const EntryInfo info = platform().stat(resolvePath(path.view()));
  if (!info.exists) return r;  // the first run
  if (!info.isRegular) {
    r.outcome = StateFileRead::kNotOpened;
    r.reason = "not a file";
    return r;
  }
  DosFile f;
  setLastSystemError(0);
  if (!assignFile(f, path) || !openFile(f, 1, OpenKind::kReadOnly)) {
    r.outcome = StateFileRead::kNotOpened;
    r.reason = reasonOf(lastFileErrorOr(dos::kAccessDenied), lastSystemError());
    return r;
  }
  std::string text(kMaxStateBytes + 1, '\0');
  std::size_t got = 0;
  const bool read = readRecords(f, text.data(), text.size(), got);
  const std::uint16_t code = lastFileErrorOr(dos::kReadFault);
  const int error = lastSystemError();
  (void)closeFile(f);  // read only: nothing to lose
  if (!read) {
    r.outcome = StateFileRead::kReadError;
    r.reason = reasonOf(code, error);
    return r;
  }
  text.resize(got);
  if (got > kMaxStateBytes) {
    r.outcome = StateFileRead::kNonsense;
    r.reason = "too long";
    return r;
  }
  if (!parseStateText(text, r.state, r.reason)) {
    r.outcome = StateFileRead::kNonsense;
    return r;
  }
  r.outcome = StateFileRead::kRead;
  return r;
}

std::uint16_t writeStateFile(const Text& path, const TrackerStateFile& state) {
  return replaceFileContents(path, stateText(state));
}

}  // namespace zeltrak
