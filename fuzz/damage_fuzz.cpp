// A damaged base of one format, its files made from the fuzzer's bytes, and
// what the programs do to it, each held to what it promises (a broken promise
// is reported on standard error and aborts, so that libFuzzer keeps the
// input). The first byte picks one of two:
// - the repair, as zeltrak-dump --repair runs it: it ends; the base opens
//   afterwards; a check then lists exactly what the repair said it left; no
//   message listed before it is missing or different after it (a text may
//   read on past where it stopped, and a repair that sets the base's frame
//   header size back, which every message is read through, may show each
//   otherwise, but no fewer); and a second repair mends nothing and changes
//   no byte;
// - a post, as the tracker makes it (openMessageBase, compose, saveMessage,
//   close, with Full durability): a save that succeeds is listed whole,
//   loses or changes no message listed before it, and leaves no problem a
//   check would not find (in kind: numbers aside, or another wording of
//   what was wrong with the same message) once the next writer's lock alone
//   had been and gone; one that fails leaves the files as that lock alone
//   leaves them. A Squish area's message limit is set aside for the post:
//   the oldest messages it removes are the save's to remove.
// Built once per format (ZELTRAK_FUZZ_FORMAT: "J", "S" or "H").
//
// ZELTRAK_FUZZ_KNOWN may name broken promises already reported (their
// phrases, as this target prints them, separated by "|"): an input that
// breaks one of them is told once and not counted, so that a run goes on
// to look for others. ZELTRAK_FUZZ_ONLY names the one promise whose breach
// counts, so that minimising an input keeps to that one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "msgbase/message_base.h"
#include "testing/formats.h"

#ifndef ZELTRAK_FUZZ_FORMAT
#error "ZELTRAK_FUZZ_FORMAT names the format"
#endif

namespace zeltrak::fuzz {
namespace {

namespace fs = std::filesystem;

const testing::Format& format() {
  static const testing::Format& f = testing::formatOf(ZELTRAK_FUZZ_FORMAT[0]);
  return f;
}

// Bounded, since a damaged base may lead a walk round in a circle.
constexpr int kMaxSteps = 300;
constexpr std::size_t kMaxLines = 200;

// A broken promise: told, then the process ends, unless it is a known one.
// Returns false for a known one, which ends the input's checks.
bool broken(const char* promise, const std::string& detail = {}) {
  static const std::vector<std::string> known = [] {
    std::vector<std::string> out;
    const char* env = std::getenv("ZELTRAK_FUZZ_KNOWN");
    std::string_view list = env != nullptr ? env : "";
    while (!list.empty()) {
      const std::size_t bar = list.find('|');
      out.emplace_back(list.substr(0, bar));
      list = bar == std::string_view::npos ? std::string_view{} : list.substr(bar + 1);
    }
    return out;
  }();
  static const char* only = std::getenv("ZELTRAK_FUZZ_ONLY");
  if (only != nullptr && *only != '\0' && std::string_view(only) != promise) return false;
  static std::set<std::string> told;
  if (std::find(known.begin(), known.end(), promise) != known.end()) {
    if (told.insert(promise).second) {
      std::fprintf(stderr, "damage fuzz: known finding met: %s\n", promise);
    }
    return false;
  }
  std::fprintf(stderr, "damage fuzz: finding: %s\n", promise);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// One message as zeltrak-dump lists and shows it.
struct Listed {
  std::int32_t number = 0;
  std::string to, from, subject, date, time;
  bool priv = false;
  std::vector<std::string> lines;
  bool sameContent(const Listed& o) const {
    return to == o.to && from == o.from && subject == o.subject && date == o.date &&
           time == o.time && priv == o.priv && lines == o.lines;
  }
};

// Control bytes and NULs as \xNN, so that the whole text reaches the log.
std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string describe(const Listed& m) {
  std::string s = "message " + std::to_string(m.number) + ": to \"" + shown(m.to) + "\", from \"" +
                  shown(m.from) + "\", subject \"" + shown(m.subject) + "\", " + shown(m.date) +
                  " " + shown(m.time) + ", " + std::to_string(m.lines.size()) + " lines";
  for (const std::string& l : m.lines) s += "\n  | " + shown(l);
  return s;
}

// What the listing shows, as zeltrak-dump walks it: a header reached a
// second time is not shown again, and a walk that turns back stops.
std::vector<Listed> listing(const AreaId& id) {
  std::vector<Listed> out;
  MessageBaseHandle b;
  if (!openMessageBaseReadOnly(b, id)) return out;
  std::unordered_set<std::int64_t> seenAt;
  int steps = 0;
  for (b->seekFirst(1); b->seekFound() && steps < kMaxSteps; b->seekNext(), ++steps) {
    b->readHeader();
    if (b->lastStatus() != 0) continue;
    if (const std::int64_t where = b->storedLocation(); where >= 0) {
      if (!seenAt.insert(where).second) continue;
    }
    Listed m;
    m.number = b->getMsgNum();
    if (!out.empty() && m.number <= out.back().number) break;
    m.to = b->getToName().str();
    m.from = b->getFromName().str();
    m.subject = b->getSubject().str();
    m.date = b->getDateText().str();
    m.time = b->getTimeText().str();
    m.priv = b->isPrivate();
    b->rewindText();
    while (!b->endOfText() && m.lines.size() < kMaxLines) m.lines.push_back(b->readLine(79).str());
    out.push_back(std::move(m));
  }
  (void)closeMessageBase(b);
  return out;
}

// The same message, its text reading on past where it stopped before: a
// repair that gives a frame back the bytes of its text loses none of it.
// What was shown is the start of what is, line by line but for the last
// line shown, which may now go on and be wrapped elsewhere (a line is cut at
// 79 characters), and empty lines after it.
bool readsOn(const Listed& before, const Listed& after) {
  if (before.to != after.to || before.from != after.from || before.subject != after.subject ||
      before.date != after.date || before.time != after.time || before.priv != after.priv) {
    return false;
  }
  std::size_t shown = before.lines.size();
  while (shown > 0 && before.lines[shown - 1].empty()) --shown;
  if (shown == 0) return true;
  if (after.lines.size() < shown) return false;
  for (std::size_t i = 0; i + 1 < shown; ++i) {
    if (after.lines[i] != before.lines[i]) return false;
  }
  std::string rest;
  for (std::size_t i = shown - 1; i < after.lines.size() && rest.size() < 4096; ++i) {
    rest += after.lines[i];
  }
  return rest.starts_with(before.lines[shown - 1]);
}

// The first message of before that after does not hold, each of after's
// standing for one of before's; null when every one is there. Numbers may
// change: a repair that finds a lost message gives it its place.
const Listed* missing(const std::vector<Listed>& before, const std::vector<Listed>& after,
                      bool textsMayReadOn = false) {
  std::vector<bool> used(after.size(), false);
  for (const Listed& m : before) {
    bool found = false;
    for (std::size_t i = 0; i < after.size() && !found; ++i) {
      if (!used[i] && after[i].sameContent(m)) found = used[i] = true;
    }
    for (std::size_t i = 0; textsMayReadOn && i < after.size() && !found; ++i) {
      if (!used[i] && readsOn(m, after[i])) found = used[i] = true;
    }
    if (!found) return &m;
  }
  return nullptr;
}

// The repair said it set the frame header size back: every message is read
// anew through it, so what was shown through the damaged size is no witness.
bool frameHeaderSizeSetBack(const std::vector<std::string>& mends) {
  return std::any_of(mends.begin(), mends.end(), [](const std::string& m) {
    return m.starts_with("frameHeaderSize ") && m.find(" set to ") != std::string::npos;
  });
}

// A missing message, and what stands under its number after.
std::string describeMissing(const Listed& m, const std::vector<Listed>& after) {
  std::string s = describe(m) + "\nunder its number after:";
  for (const Listed& a : after) {
    if (a.number == m.number) return s + "\n" + describe(a);
  }
  return s + " nothing";
}

// The check's lines, and whether the area opened to read (with the open's
// status when it did not).
// What a problem is about, as the check begins its line ("message 3",
// "record 2 (message 3)"); empty for a line about the base as a whole.
std::string subjectOf(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return {};
  const std::string s = line.substr(0, colon);
  return s.find_first_of("0123456789") != std::string::npos ? s : std::string();
}

std::vector<std::string> checked(const AreaId& id, bool& opened, std::string& why) {
  std::vector<std::string> problems;
  MessageBaseHandle b;
  opened = createMessageBase(b, id);
  const MsgBaseStatus status = opened ? b->openReadOnly() : 0;
  opened = opened && status == 0;
  if (opened) (void)b->checkStructure(problems);
  why = "the open's status " + std::to_string(status);
  (void)closeMessageBase(b);
  return problems;
}

// A problem as the check words it, without its numbers: a save moves the
// ends of files and raises counts, and a stale counter stays as stale.
std::string withoutNumbers(const std::string& line) {
  std::string out;
  for (const char c : line) {
    if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != '#') out.push_back('#');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::map<std::string, std::string> filesIn(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    out[e.path().filename().string()] = fileBytes(e.path());
  }
  return out;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + shown(l) + "\n";
  return s;
}

struct RepairRun {
  bool ran = false;  // the repair was made (the area opened, or a format mends it unopened)
  MsgBaseStatus status = 0;
  std::vector<std::string> mends, left;
};

// As zeltrak-dump --repair: an area whose open fails is handed to the
// repair unopened.
RepairRun repair(const AreaId& id) {
  RepairRun r;
  MessageBaseHandle b;
  if (!createMessageBase(b, id) || !b->exists()) return r;
  if (b->open() != 0) {
    disposeMessageBase(b);
    if (!createMessageBase(b, id)) return r;
    r.status = b->repairStructure(r.mends, r.left);
    r.ran = r.status == 0;
  } else {
    r.status = b->repairStructure(r.mends, r.left);
    r.ran = true;
  }
  (void)closeMessageBase(b);
  return r;
}

void checkRepair(const AreaId& id, const fs::path& dir) {
  const std::vector<Listed> before = listing(id);
  const RepairRun first = repair(id);
  if (!first.ran) return;  // past what a repair is for: it says so and changes nothing
  if (first.status != 0) {
    if (!broken("the repair of an area that opened failed",
                "status " + std::to_string(first.status))) {
      return;
    }
  }
  {
    MessageBaseHandle b;
    if (!openMessageBase(b, id)) {
      if (!broken("the repaired area does not open", "mends:\n" + joinedLines(first.mends))) return;
    }
    (void)closeMessageBase(b);
  }
  bool opened = false;
  std::string why;
  const std::vector<std::string> problems = checked(id, opened, why);
  if (!opened) {
    if (!broken("the repaired area does not open to read", why)) return;
  }
  if (problems != first.left) {
    if (!broken("a check after the repair lists other than what it left",
                "mends:\n" + joinedLines(first.mends) + "left:\n" + joinedLines(first.left) +
                    "the check:\n" + joinedLines(problems))) {
      return;
    }
  }
  const std::vector<Listed> after = listing(id);
  if (frameHeaderSizeSetBack(first.mends)) {
    if (after.size() < before.size()) {
      if (!broken("a message listed before the repair is missing or different after it",
                  std::to_string(before.size()) + " messages listed before, " +
                      std::to_string(after.size()) + " after\nmends:\n" +
                      joinedLines(first.mends))) {
        return;
      }
    }
  } else if (const Listed* m = missing(before, after, true)) {
    if (!broken("a message listed before the repair is missing or different after it",
                describeMissing(*m, after) + "\nmends:\n" + joinedLines(first.mends))) {
      return;
    }
  }
  const auto once = filesIn(dir);
  const RepairRun second = repair(id);
  if (!second.mends.empty() || second.left != first.left) {
    if (!broken("a second repair mends something",
                "first:\n" + joinedLines(first.mends) + "second:\n" + joinedLines(second.mends))) {
      return;
    }
  }
  if (filesIn(dir) != once) {
    if (!broken("a second repair changed a byte", "first:\n" + joinedLines(first.mends))) return;
  }
}

// The tracker's report, in short: its kludges, lines and header fields, and
// lines of the fuzzer's text.
void compose(MessageBase& b, std::string_view text) {
  b.startNewMessage();
  b.writeLine("\x01MSGID: 2:5020/9999 0badcafe");
  b.writeLine("\x01PID: Zeltrak");
  b.writeLine("Hello, all!");
  b.writeLine("");
  for (std::size_t i = 0; i < text.size() && i < 3000; ++i) {
    const char c = text[i];
    b.writeChar(c == '\x01' ? ' ' : c);  // a control line of its own would move
  }
  b.setFromName("automatic vexnode tracker");
  b.setToName("all");
  b.setSubject("badasses list");
  b.setDateText("12-25-26");
  b.setTimeText("07:00");
  b.setLocal(true);
  b.setOrigAddr(FidoAddress{2, 5020, 9999, 0});
  b.setMailType(MsgKind::kEchomail);
  b.writeLine("");
  b.writeLine("--- Zeltrak");
  b.writeLine(" * Origin: Here (2:5020/9999)");
}

void checkPost(const AreaId& refId, const fs::path& refDir, const AreaId& id, const fs::path& dir,
               const AreaId& freshId, std::string_view text) {
  // The next writer's lock alone, on a copy: what a post must not add to.
  {
    MessageBaseHandle b;
    if (openMessageBase(b, refId)) {
      if (b->lock()) (void)b->unlock();
      (void)closeMessageBase(b);
    }
  }
  bool refOpened = false;
  std::string why;
  std::vector<std::string> refProblems = checked(refId, refOpened, why);
  std::multiset<std::string> unexplained;  // by kind
  std::multiset<std::string> named;        // by what each is about
  for (const std::string& p : refProblems) {
    unexplained.insert(withoutNumbers(p));
    if (!subjectOf(p).empty()) named.insert(subjectOf(p));
  }
  const auto refFiles = filesIn(refDir);
  const std::vector<Listed> refListed = listing(refId);

  MessageBaseHandle b;
  if (!openMessageBase(b, id)) return;
  b->setDurability(Durability::kFull);
  compose(*b, text);
  const MsgBaseStatus saved = b->saveMessage();
  if (saved != 0) {
    // As the tracker leaves it: the object goes without a close.
    disposeMessageBase(b);
    if (filesIn(dir) != refFiles) {
      (void)broken("a failed save left something of it stored",
                   "status " + std::to_string(saved));
    }
    return;
  }
  (void)closeMessageBase(b);

  // What the same post reads as in a fresh area.
  std::vector<Listed> fresh;
  {
    MessageBaseHandle f;
    if (createMessageBase(f, freshId) && f->create(0, 0) == 0 && f->open() == 0) {
      f->setDurability(Durability::kNone);
      compose(*f, text);
      if (f->saveMessage() == 0) (void)closeMessageBase(f);
    }
    disposeMessageBase(f);
    fresh = listing(freshId);
  }
  bool opened = false;
  const std::vector<std::string> problems = checked(id, opened, why);
  if (!opened) {
    if (!broken("the area a save succeeded in does not open to read", why)) return;
  }
  // Each problem after it is one of those before, in kind, or another
  // wording of what was wrong with the same message before.
  for (const std::string& p : problems) {
    const auto it = unexplained.find(withoutNumbers(p));
    if (it != unexplained.end()) {
      unexplained.erase(it);
      continue;
    }
    const auto same = named.find(subjectOf(p));
    if (same != named.end()) {
      named.erase(same);
      continue;
    }
    if (!broken("a save that succeeded left a problem the lock alone does not",
                p + "\nbefore it:\n" + joinedLines(refProblems))) {
      return;
    }
    break;
  }
  const std::vector<Listed> after = listing(id);
  if (fresh.size() == 1 && missing(fresh, after) != nullptr) {
    std::string listed;
    for (std::size_t i = 0; i < after.size() && i < 4; ++i) listed += "\n" + describe(after[i]);
    if (!broken("a save that succeeded is not listed whole",
                describe(fresh[0]) + "\nlisted:" + listed)) {
      return;
    }
  }
  if (const Listed* m = missing(refListed, after)) {
    if (!broken("a save that succeeded lost or changed a message listed before it",
                describeMissing(*m, after))) {
      return;
    }
  }
}

// A Squish base header's maxMessages (at 124) made 0.
void setMessageLimitAside(const std::string& name, std::string& bytes) {
  if (format().letter != 'S' || !name.ends_with(".sqd") || bytes.size() < 128) return;
  bytes.replace(124, 4, 4, '\0');
}

}  // namespace
}  // namespace zeltrak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeltrak;
  using namespace zeltrak::fuzz;
  FuzzInput in(data, size);
  const bool post = (in.byte() & 1) != 0;
  const int board = in.byte() % 200 + 1;
  const auto& scratch = scratchDir();
  emptyDir(scratch);
  const fs::path dir = scratch / "area";
  const fs::path refDir = scratch / "lock";
  const fs::path freshDir = scratch / "fresh";
  for (const fs::path& d : {dir, refDir, freshDir}) fs::create_directories(d);
  for (const std::string& name : format().fileNames()) {
    if (const auto part = in.part()) {
      std::string bytes(*part);
      if (post) setMessageLimitAside(name, bytes);
      putFile(dir / name, bytes);
      if (post) putFile(refDir / name, bytes);
    }
  }
  const AreaId id = format().areaId(dir.string(), "area", board);
  if (!post) {
    checkRepair(id, dir);
  } else {
    checkPost(format().areaId(refDir.string(), "area", board), refDir, id, dir,
              format().areaId(freshDir.string(), "area", board), in.rest());
  }
  return 0;
}
