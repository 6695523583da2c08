// The built zeltrak-dump as a sysop or a script runs it, on areas of each
// format written through the library: its JSON read back by Python's json, the
// read-only looking on files an ordinary user may not write, the check and
// repair, a damaged index that leads a walk to one header twice, and the exit
// status it shares with zeltrak for an area that cannot be opened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../msgbase/message_base.h"
#include "../support/charset.h"
#include "../support/fido_address.h"
#include "../testing/program_test_util.h"
#include "testing/formats.h"

namespace zeltrak {
namespace {

using namespace program_test;

using testing::Format;
using testing::formatOf;
using testing::formats;

std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// Python reads the document with its strict json module (a control byte left
// in a string, a second document or trailing bytes fail it) and prints the
// fields one a line.
const char* kReadBack = R"(
import json, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
print('area', d['area'])
for m in d['messages']:
    print('message', m['number'], m['from'], m['to'], m['subject'], m['orig'], m['dest'],
          ' '.join(m['attributes']), sep='|')
    if 'control' in m:
        print('control', *m['control'], sep='|')
        print('text', repr(m['text']))
print('repeated', *d['repeated'])
)";

class DumpProgramTest : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    std::random_device rd;
    do {
      dir_ = fs::temp_directory_path() /
             ("zeltrak-dump-" + std::to_string(rd()) + std::to_string(rd()));
    } while (!fs::create_directory(dir_));
    fs::permissions(dir_, fs::perms::all);
    fs::create_directory(dir_ / "base");
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  AreaId areaId() const {
    return GetParam().areaId((dir_ / "base").string(), "area", 5);
  }
  void postTwo() {
    MessageBaseHandle base;
    ASSERT_TRUE(createMessageBase(base, areaId()));
    ASSERT_EQ(base->create(0, 0), 0);
    disposeMessageBase(base);
    ASSERT_TRUE(openMessageBase(base, areaId()));
    base->startNewMessage();
    base->writeLine("\x01MSGID: 2:5020/1 12345678");
    base->writeLine("\x8f\xe0\xa8\xa2\xa5\xe2, \"\xac\xa8\xe0\"!");  // Привет, "мир"!
    base->writeLine("");
    base->writeText("tab\there");
    base->setFromName("\x8f\xa5\xe2\xe0 \x88\xa2\xa0\xad\xae\xa2");  // Петр Иванов
    base->setToName("\x82\xe1\xa5\xac");                             // Всем
    base->setSubject("\x92\xa5\xe1\xe2 \\ 1");                       // Тест \ 1
    base->setDateText("12-21-26");
    base->setTimeText("09:05:00");
    base->setLocal(true);
    base->setOrigAddr(FidoAddress{2, 5020, 1, 0});
    base->setDestAddr(FidoAddress{2, 5020, 2, 0});
    base->setMailType(MsgKind::kEchomail);
    ASSERT_EQ(base->saveMessage(), 0);
    base->startNewMessage();
    base->writeLine("Second");
    base->setFromName("Sysop");
    base->setToName("All");
    base->setSubject("Two");
    base->setDateText("12-22-26");
    base->setTimeText("23:59:00");
    base->setMailType(MsgKind::kEchomail);
    ASSERT_EQ(base->saveMessage(), 0);
    ASSERT_TRUE(closeMessageBase(base));
  }
  std::vector<std::int32_t> numbers() {
    std::vector<std::int32_t> n;
    MessageBaseHandle base;
    if (!openMessageBaseReadOnly(base, areaId())) return n;
    for (base->seekFirst(1); base->seekFound() && n.size() < 10; base->seekNext()) {
      base->readHeader();
      n.push_back(base->getMsgNum());
    }
    (void)closeMessageBase(base);
    return n;
  }
  RunResult dump(std::vector<std::string> args, std::optional<User> as = std::nullopt) {
    args.insert(args.begin(), ZELTRAK_DUMP_BINARY);
    return runProgram(dir_, args, as);
  }
  // The JSON of a run, read back by Python; empty when Python is missing.
  std::vector<std::string> readBack(const std::string& json) {
    const std::string python = findProgram("python3");
    if (python.empty()) return {};
    writeWhole(dir_ / "out.json", json);
    writeWhole(dir_ / "read.py", kReadBack);
    const RunResult run = runProgram(dir_, {python, "read.py", "out.json"});
    EXPECT_EQ(run.exitCode, 0) << run.err << json;
    // What is the format's own is made alike: whether an echomail message is
    // marked for export, and whether a last line left open is stored with a CR.
    std::vector<std::string> lines = linesOf(run.out);
    for (std::string& line : lines) {
      if (line.starts_with("message|")) {
        const std::size_t bar = line.rfind('|');
        line = line.substr(0, bar + 1) + (line.find("Loc", bar) != std::string::npos ? "Loc" : "");
      }
      if (line.ends_with("there\\n'")) line = line.substr(0, line.size() - 3) + "'";
    }
    return lines;
  }

  fs::path dir_;
};

TEST_P(DumpProgramTest, JsonReadsBackWithCyrillicNames) {
  postTwo();
  const std::vector<std::int32_t> n = numbers();
  ASSERT_EQ(n.size(), 2u);
  if (findProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string first = std::to_string(n[0]);
  const std::string second = std::to_string(n[1]);
  const std::string firstLine =
      "message|" + first + "|Петр Иванов|Всем|Тест \\ 1|2:5020/1|2:5020/2|Loc";

  const RunResult list = dump({"--json", areaId().str()});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(
      readBack(list.out),
      (std::vector<std::string>{"area " + areaId().str(), firstLine,
                                "message|" + second + "|Sysop|All|Two|0:0/0|0:0/0|", "repeated"}));

  // Every format hands the text back with its line ends; what trails the last
  // line (a NUL, nothing) is the format's own and left out.
  const std::string text = "text 'Привет, \"мир\"!\\n\\ntab\\there'";
  const RunResult all = dump({"--all", "-j", areaId().str()});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(readBack(all.out),
            (std::vector<std::string>{"area " + areaId().str(), firstLine,
                                      "control|MSGID: 2:5020/1 12345678", text,
                                      "message|" + second + "|Sysop|All|Two|0:0/0|0:0/0|",
                                      "control", "text 'Second\\n'", "repeated"}));

  const RunResult one = dump({"--json", "--show", first, areaId().str()});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(readBack(one.out),
            (std::vector<std::string>{"area " + areaId().str(), firstLine,
                                      "control|MSGID: 2:5020/1 12345678", text, "repeated"}));

  const RunResult none = dump({"--json", "--show", "99", areaId().str()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "zeltrak-dump: no message 99\n");
}

// Looking needs read permission only and changes nothing: files without write
// permission in a directory without it, looked at by an ordinary user.
TEST_P(DumpProgramTest, LooksIntoAnAreaItMayNotWrite) {
  postTwo();
  const std::string first = std::to_string(numbers().at(0));
  const std::optional<User> as = ordinaryUser();
  if (!as) GTEST_SKIP() << "no ordinary user to run as";
  for (const auto& e : fs::directory_iterator(dir_ / "base"))
    fs::permissions(e.path(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
  fs::permissions(dir_ / "base",
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const Snapshot before = snapshot(dir_ / "base");
  for (const std::vector<std::string>& args : {std::vector<std::string>{areaId().str()},
                                               {"--show", first, areaId().str()},
                                               {"--all", areaId().str()},
                                               {"--json", "--all", areaId().str()}}) {
    SCOPED_TRACE(args[0]);
    const RunResult run = dump(args, as);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Петр Иванов"), std::string::npos) << run.out;
  }
  const RunResult check = dump({"--check", areaId().str()}, as);
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(changes(before, snapshot(dir_ / "base")), "");
}

// An area the user may not read, or a directory it may not write an area
// into: the identifier and the system's reason, as every Linux tool says it,
// and the status zeltrak gives the same failure.
TEST_P(DumpProgramTest, RefusalsAreToldInTheSystemsWords) {
  postTwo();
  const std::optional<User> as = ordinaryUser();
  if (!as || ::geteuid() != 0) GTEST_SKIP() << "needs root to keep the files from another user";
  for (const auto& e : fs::directory_iterator(dir_ / "base"))
    fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{areaId().str()}, {"--show", "1", areaId().str()},
        {"--json", "--all", areaId().str()}, {"--check", areaId().str()},
        {"--repair", areaId().str()}}) {
    SCOPED_TRACE(args[0]);
    const RunResult run = dump(args, as);
    EXPECT_EQ(run.exitCode, 73);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zeltrak-dump: " + areaId().str() + ": Permission denied\n");
  }
  fs::create_directory(dir_ / "closed");
  fs::permissions(dir_ / "closed", fs::perms::owner_all | fs::perms::others_read |
                                       fs::perms::others_exec, fs::perm_options::replace);
  const AreaId closed = GetParam().areaId((dir_ / "closed").string(), "area", 5);
  const RunResult create = dump({"--create", closed.str()}, as);
  EXPECT_EQ(create.exitCode, 73);
  EXPECT_EQ(create.err, "zeltrak-dump: " + closed.str() + ": Permission denied\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "closed"));
}

// Each message is shown in the set its CHRS line names, its header with it:
// UTF-8 as it is, others through the C library's converters, code page 866
// without a CHRS line or with one no converter knows.
TEST_P(DumpProgramTest, TextsAreShownInTheSetTheirChrsLineNames) {
  struct Sample {
    std::string chrs;     // the kludge line, or none
    std::string subject;  // as stored
    std::string body;     // as stored
    std::string shownSubject, shownBody;
  };
  const Sample samples[] = {
      {"\x01" "CHRS: UTF-8 4", "Привет", "Всем привет", "Привет", "Всем привет"},
      {"\x01" "CHRS: LATIN-1 2", "Gr\xfc\xdf" "e", "Caf\xe9", "Grüße", "Café"},
      {"\x01" "CHRS: KOI8-R 2", "\xf0\xd2\xc9\xd7\xc5\xd4", "\xed\xc9\xd2", "Привет", "Мир"},
      {"\x01" "CHRS: IBMPC 2", "\x82t\x82", "\xdb", "été", "█"},
      {"", "\x8f\xe0\xa8\xa2\xa5\xe2", "\x8c\xa8\xe0", "Привет", "Мир"},
      {"\x01" "CHRS: NO-SUCH-SET 2", "\x8c\xa8\xe0", "\x8c\xa8\xe0", "Мир", "Мир"},
  };
  MessageBaseHandle base;
  ASSERT_TRUE(createMessageBase(base, areaId()));
  ASSERT_EQ(base->create(0, 0), 0);
  disposeMessageBase(base);
  ASSERT_TRUE(openMessageBase(base, areaId()));
  for (const Sample& m : samples) {
    base->startNewMessage();
    base->writeLine("\x01MSGID: 2:5020/1 12345678");
    if (!m.chrs.empty()) base->writeLine(m.chrs);
    base->writeLine(m.body);
    base->setFromName("Sysop");
    base->setToName("All");
    base->setSubject(m.subject);
    base->setMailType(MsgKind::kEchomail);
    ASSERT_EQ(base->saveMessage(), 0);
  }
  ASSERT_TRUE(closeMessageBase(base));
  const std::vector<std::int32_t> n = numbers();
  ASSERT_EQ(n.size(), std::size(samples));

  const std::vector<std::string> listed = linesOf(dump({areaId().str()}).out);
  const RunResult json = dump({"--json", "--all", areaId().str()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    const Sample& m = samples[i];
    SCOPED_TRACE(m.chrs.empty() ? "(no CHRS)" : m.chrs.substr(1));
    const std::vector<std::string> shown =
        linesOf(dump({"--show", std::to_string(n[i]), areaId().str()}).out);
    ASSERT_GE(shown.size(), 9u);
    EXPECT_EQ(shown[3], "Subject: " + m.shownSubject);
    EXPECT_EQ(shown[m.chrs.empty() ? 8 : 9], m.shownBody);
    ASSERT_EQ(listed.size(), std::size(samples));
    EXPECT_NE(listed[i].find(": " + m.shownSubject + "  ["), std::string::npos) << listed[i];
    EXPECT_NE(json.out.find("\"subject\":\"" + m.shownSubject + "\""), std::string::npos);
    EXPECT_NE(json.out.find("\"text\":\"" + m.shownBody + "\\n"), std::string::npos);
  }
  EXPECT_TRUE(isValidUtf8(json.out));
  if (findProgram("python3").empty()) return;
  const std::vector<std::string> read = readBack(json.out);
  EXPECT_FALSE(read.empty()) << "Python reads the document";
}

// A bad option: what was wrong and the way to the usage, at most three lines.
TEST_P(DumpProgramTest, BadOptionIsToldInAtMostThreeLines) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus", "J/x"}, "zeltrak-dump: unknown option '--bogus'\n"},
      {{}, "zeltrak-dump: no area identifier\n"},
      {{"--show", "x\ny", "J/x"}, "zeltrak-dump: not a message number: 'x?y'\n"},
  };
  for (const auto& [args, first] : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    const RunResult run = dump(args);
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, first + "Try 'zeltrak-dump --help'.\n");
  }
}

// The attribute that the interface calls the audit request is shown under the
// name the format gives its bit: JAM's asks for a confirmation receipt.
TEST_P(DumpProgramTest, AttributeNamesAreTheFormats) {
  MessageBaseHandle base;
  ASSERT_TRUE(createMessageBase(base, areaId()));
  ASSERT_EQ(base->create(0, 0), 0);
  disposeMessageBase(base);
  ASSERT_TRUE(openMessageBase(base, areaId()));
  base->startNewMessage();
  base->writeLine("Body");
  base->setFromName("Sysop");
  base->setToName("All");
  base->setAuditRequest(true);
  base->setMailType(MsgKind::kNetmail);
  ASSERT_EQ(base->saveMessage(), 0);
  ASSERT_TRUE(closeMessageBase(base));
  const RunResult all = dump({"--all", areaId().str()});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const bool jam = GetParam().letter == 'J';
  EXPECT_EQ(all.out.find("CFM") != std::string::npos, jam) << all.out;
  if (all.out.find("ARq") == std::string::npos && all.out.find("CFM") == std::string::npos)
    return;  // a format without that bit stores nothing to name
  EXPECT_EQ(all.out.find("ARq") != std::string::npos, !jam) << all.out;
}

TEST_P(DumpProgramTest, CheckAndRepairOfASoundArea) {
  postTwo();
  const RunResult check = dump({"--check", areaId().str()});
  const RunResult repair = dump({"--repair", areaId().str()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "No problems found.\n");
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.out, "Nothing to mend.\n");
  EXPECT_EQ(numbers().size(), 2u);
}

// An area that cannot be opened has the status zeltrak gives it, 73, whatever
// zeltrak-dump was to do with it; so has an area --create cannot make. (The
// area's directory is a file, so no format can make the area there either.)
TEST_P(DumpProgramTest, AreaThatCannotBeOpenedIsTheTrackersStatusToo) {
  const std::string missing = (dir_ / "notadir").string();
  writeWhole(missing, "a file\n");
  const std::string id = GetParam().areaId(missing, "area", 5).str();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{id}, {"--show", "1", id}, {"--all", id}, {"--json", id},
        {"--check", id}, {"--repair", id}, {"X/nowhere"}, {"--create", "X/nowhere"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult run = dump(args);
    EXPECT_EQ(run.exitCode, 73) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("zeltrak-dump: ")) << run.err;
  }
  EXPECT_EQ(dump({"--create", areaId().str()}).exitCode, 0);
  const RunResult again = dump({"--create", areaId().str()});
  EXPECT_EQ(again.exitCode, 73);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;

  // The tracker, told to post into the same area.
  const Format& f = GetParam();
  const std::string area = std::string(f.typeWord) + (f.boards ? " 5" : " area") + " 2:1/1\r\n" +
                           f.pathKey + " " + missing;
  writeWhole(dir_ / "ZELTRAK.CTL",
             "ORIGIN Test\r\nVEXNODETIME 60\r\nANALYZELOG t-mail.log\r\nAREA " + area + "\r\n");
  writeWhole(dir_ / "t-mail.log", "22/12 10:00:00 Start\r\n");
  const RunResult tracker = runProgram(dir_, {ZELTRAK_BINARY});
  EXPECT_EQ(tracker.exitCode, 73) << tracker.out;
  EXPECT_NE(tracker.out.find("Unable to open msg base: " + std::string(1, f.letter) +
                             (f.boards ? "005" : "") + missing),
            std::string::npos)
      << tracker.out;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DumpProgramTest);
INSTANTIATE_TEST_SUITE_P(Formats, DumpProgramTest, ::testing::ValuesIn(formats()),
                         [](const auto& p) { return std::string(p.param.name); });

// A JAM base whose counter of active messages another program left one low
// (the library tossers link writes back a header it read at open): --check
// names it, --repair recounts it, and the area is sound again.
class JamDumpTest : public DumpProgramTest {};

void patchLe32(const fs::path& file, std::size_t offset, std::uint32_t value) {
  std::string bytes = readWhole(file);
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  writeWhole(file, bytes);
}
std::uint32_t le32(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return v;
}

TEST_P(JamDumpTest, CountLeftWrongIsFoundAndMended) {
  postTwo();
  const fs::path jhr = dir_ / "base" / "area.jhr";
  // The base header: signature, creation date, change counter, then the
  // number of active messages at offset 12.
  ASSERT_EQ(le32(readWhole(jhr), 12), 2u);
  patchLe32(jhr, 12, 1);
  const RunResult check = dump({"--check", areaId().str()});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  EXPECT_FALSE(check.out.empty());
  EXPECT_EQ(check.out.find("No problems found."), std::string::npos);

  const RunResult repair = dump({"--repair", areaId().str()});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("activeMsgs"), std::string::npos) << repair.out;
  EXPECT_EQ(le32(readWhole(jhr), 12), 2u);
  const RunResult after = dump({"--check", areaId().str()});
  EXPECT_EQ(after.exitCode, 0) << after.out;
  EXPECT_EQ(after.out, "No problems found.\n");
}

// An index whose second record points at the first message's header: the walk
// shows that header once, names the second number as a repeat, and says
// the area is damaged.
TEST_P(JamDumpTest, HeaderReachedTwiceIsShownOnce) {
  postTwo();
  {
    MessageBaseHandle base;
    ASSERT_TRUE(openMessageBase(base, areaId()));
    base->seekFirst(1);
    base->readHeader();
    const std::int64_t where = base->storedLocation();
    (void)closeMessageBase(base);
    ASSERT_GE(where, 0);
  }
  const fs::path jdx = dir_ / "base" / "area.jdx";
  // Index records of 8 bytes: the receiver's name CRC, then the header offset.
  const std::string index = readWhole(jdx);
  ASSERT_EQ(index.size(), 16u);
  patchLe32(jdx, 12, le32(index, 4));
  const RunResult all = dump({"--all", areaId().str()});
  EXPECT_EQ(all.exitCode, 1) << all.err;
  EXPECT_EQ(linesOf(all.out).front().rfind("Message ", 0), 0u) << all.out;
  std::size_t shown = 0;
  for (const std::string& line : linesOf(all.out)) shown += line.rfind("Message ", 0) == 0;
  EXPECT_EQ(shown, 1u) << all.out;
  EXPECT_NE(all.err.find("not shown again"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("is damaged; run zeltrak-dump --check " + areaId().str()),
            std::string::npos)
      << all.err;
  if (findProgram("python3").empty()) return;
  const std::vector<std::string> json = readBack(dump({"--json", "--all", areaId().str()}).out);
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back().rfind("repeated", 0), 0u);
  EXPECT_NE(json.back(), "repeated") << "the second number is named";
}

// A lost sector took message 2's header's first bytes, and the text file
// lost the end of message 3's text. Every look shows what it can trust (the
// walk passes over message 2 and goes on to message 3, whose text ends where
// the file does), then exits 1 with one line on standard error pointing at
// --check; a look that met no damage exits 0.
TEST_P(JamDumpTest, ALookThatMeetsDamageShowsWhatItCanAndSaysSo) {
  postTwo();
  {
    MessageBaseHandle base;
    ASSERT_TRUE(openMessageBase(base, areaId()));
    base->startNewMessage();
    base->writeLine("The third, whose end is lost");
    base->setFromName("Sysop");
    base->setToName("All");
    base->setSubject("Three");
    ASSERT_EQ(base->saveMessage(), 0);
    ASSERT_TRUE(closeMessageBase(base));
  }
  const fs::path jdx = dir_ / "base" / "area.jdx";
  const fs::path jhr = dir_ / "base" / "area.jhr";
  const fs::path jdt = dir_ / "base" / "area.jdt";
  patchLe32(jhr, le32(readWhole(jdx), 12), 0);
  fs::resize_file(jdt, fs::file_size(jdt) - 6);
  const std::string pointer =
      "zeltrak-dump: " + areaId().str() + " is damaged; run zeltrak-dump --check " + areaId().str() + "\n";

  const RunResult list = dump({areaId().str()});
  EXPECT_EQ(list.exitCode, 1) << list.err;
  ASSERT_EQ(linesOf(list.out).size(), 2u) << list.out;
  EXPECT_EQ(linesOf(list.out)[0].rfind("     1  ", 0), 0u) << list.out;
  EXPECT_EQ(linesOf(list.out)[1].rfind("     3  ", 0), 0u) << list.out;
  EXPECT_EQ(list.err, pointer);

  const RunResult all = dump({"--all", areaId().str()});
  EXPECT_EQ(all.exitCode, 1) << all.err;
  EXPECT_NE(all.out.find("Message 3\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("\nThe third, whose end is\n----\n"), std::string::npos) << all.out;
  EXPECT_EQ(all.err, pointer);

  const RunResult two = dump({"--show", "2", areaId().str()});
  EXPECT_EQ(two.exitCode, 1);
  EXPECT_EQ(two.err, "zeltrak-dump: no message 2\n" + pointer);
  const RunResult three = dump({"--show", "3", areaId().str()});
  EXPECT_EQ(three.exitCode, 1);
  EXPECT_EQ(three.err, pointer);
  const RunResult one = dump({"--show", "1", areaId().str()});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.err, "");

  const RunResult json = dump({"--json", "--all", areaId().str()});
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_EQ(json.err, pointer);
  if (findProgram("python3").empty()) return;
  const std::vector<std::string> read = readBack(json.out);
  ASSERT_GE(read.size(), 3u);
  std::size_t messages = 0;
  for (const std::string& line : read) messages += line.rfind("message|", 0) == 0;
  EXPECT_EQ(messages, 2u);
}

INSTANTIATE_TEST_SUITE_P(Jam, JamDumpTest, ::testing::Values(formatOf('J')),
                         [](const auto& p) { return std::string(p.param.name); });

// A Squish area whose index records another writer zeroed (smapi does with
// two writers at once): the repair rebuilds the index from the frame chain,
// says what it mended and that nothing is left, and every message is listed
// again.
class SquishDumpTest : public DumpProgramTest {
 protected:
  void post(int n) {
    MessageBaseHandle base;
    ASSERT_TRUE(createMessageBase(base, areaId()));
    ASSERT_EQ(base->create(0, 0), 0);
    disposeMessageBase(base);
    ASSERT_TRUE(openMessageBase(base, areaId()));
    for (int i = 1; i <= n; ++i) {
      base->startNewMessage();
      base->writeLine(Text("Text " + std::to_string(i)));
      base->setFromName("Sysop");
      base->setToName("All");
      base->setSubject(Text("Subject " + std::to_string(i)));
      base->setMailType(MsgKind::kEchomail);
      ASSERT_EQ(base->saveMessage(), 0);
    }
    ASSERT_TRUE(closeMessageBase(base));
  }
  void zeroIndex() {
    const fs::path sqi = dir_ / "base" / "area.sqi";
    writeWhole(sqi, std::string(readWhole(sqi).size(), '\0'));
  }
  // The subjects the listing shows; a listing of a damaged area (damaged
  // true) exits 1 with the one line pointing at --check, and shows no
  // message dated 00-00-80, which is the date of bytes that are no message.
  std::vector<std::string> subjectsListed(bool damaged = false) {
    const RunResult list = dump({areaId().str()});
    EXPECT_EQ(list.exitCode, damaged ? 1 : 0) << list.err;
    if (damaged) {
      EXPECT_EQ(list.err, "zeltrak-dump: " + areaId().str() +
                              " is damaged; run zeltrak-dump --check " + areaId().str() + "\n");
    }
    EXPECT_EQ(list.out.find("00-00-80"), std::string::npos) << list.out;
    std::vector<std::string> subjects;
    for (const std::string& line : linesOf(list.out)) {
      const std::size_t at = line.find("Subject ");
      if (at != std::string::npos) subjects.push_back(line.substr(at, line.find("  [") - at));
    }
    return subjects;
  }
};

TEST_P(SquishDumpTest, ZeroedIndexIsRebuiltAndTheRepairSaysAllIsMended) {
  constexpr int kMessages = 8;
  post(kMessages);
  std::vector<std::string> want;
  for (int i = 1; i <= kMessages; ++i) want.push_back("Subject " + std::to_string(i));
  ASSERT_EQ(subjectsListed(), want);
  zeroIndex();
  EXPECT_EQ(subjectsListed(true), want);
  const RunResult check = dump({"--check", areaId().str()});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("index entry 6 names frame 0"), std::string::npos) << check.out;

  const RunResult repair = dump({"--repair", areaId().str()});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.err, "");
  EXPECT_EQ(repair.out.find("not mended"), std::string::npos) << repair.out;
  EXPECT_NE(repair.out.find("index entry 6 names frame 0, which holds no message: dropped"),
            std::string::npos)
      << repair.out;
  EXPECT_NE(repair.out.find("index rebuilt from the message chain: 8 entries"), std::string::npos)
      << repair.out;
  EXPECT_EQ(subjectsListed(), want);
  const RunResult after = dump({"--check", areaId().str()});
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_EQ(after.out, "No problems found.\n");
  const RunResult again = dump({"--repair", areaId().str()});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "Nothing to mend.\n");
}

// Index entries another writer zeroed here and there (smapi does with two
// writers at once): the listing shows every message, none made of the
// zeroed bytes, and says the area is damaged.
TEST_P(SquishDumpTest, ListingAPeerZeroedIndexShowsEveryMessageAndSaysSo) {
  constexpr int kMessages = 40;
  post(kMessages);
  const std::vector<std::string> want = subjectsListed();
  ASSERT_EQ(want.size(), static_cast<std::size_t>(kMessages));
  const fs::path sqi = dir_ / "base" / "area.sqi";
  std::string index = readWhole(sqi);
  for (std::size_t k = 0; k < kMessages; k += 6) index.replace(k * 12, 12, std::string(12, '\0'));
  writeWhole(sqi, index);
  EXPECT_EQ(subjectsListed(true), want);
}

// A base header zeroed, the index emptied, the frames intact: the repair finds
// the chain again in the data file, cuts nothing, says where the copy of what
// it overwrote went, and a second repair has nothing to do.
TEST_P(SquishDumpTest, ZeroedBaseHeaderKeepsItsMessagesAndTheCopyIsNamed) {
  post(4);
  const std::vector<std::string> want = subjectsListed();
  ASSERT_EQ(want.size(), 4u);
  const fs::path sqd = dir_ / "base" / "area.sqd";
  const fs::path sqi = dir_ / "base" / "area.sqi";
  std::string data = readWhole(sqd);
  const std::string zeroed(256, '\0');
  data.replace(0, 256, zeroed);
  writeWhole(sqd, data);
  writeWhole(sqi, "");

  const RunResult repair = dump({"--repair", areaId().str()});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.out.find("data file cut"), std::string::npos) << repair.out;
  EXPECT_EQ(repair.out.find("not mended"), std::string::npos) << repair.out;
  std::vector<std::string> copies;
  for (const std::string& line : linesOf(repair.out)) {
    const std::size_t at = line.find(" set aside in ");
    if (at != std::string::npos) copies.push_back(line.substr(at + 14));
  }
  ASSERT_EQ(copies.size(), 1u) << repair.out;  // the index was empty: only the header
  EXPECT_EQ(readWhole(copies[0]), zeroed);
  EXPECT_EQ(fs::path(copies[0]).parent_path(), dir_ / "base");
  EXPECT_EQ(readWhole(sqd).size(), data.size());
  EXPECT_EQ(subjectsListed(), want);
  EXPECT_EQ(dump({"--check", areaId().str()}).out, "No problems found.\n");
  const RunResult again = dump({"--repair", areaId().str()});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "Nothing to mend.\n");
}

// Started with standard output and error closed (a scheduler, "2>&- >&-"),
// the repair's lines must not land in the base files that took those numbers:
// its many lines leave stdio's buffer while the files are open.
TEST_P(SquishDumpTest, RepairWithItsOutputClosedWritesNothingIntoTheBase) {
  constexpr int kMessages = 150;
  post(kMessages);
  zeroIndex();
  const RunResult repair = runProgram(dir_, {ZELTRAK_DUMP_BINARY, "--repair", areaId().str()},
                                      std::nullopt, [] {
                                        ::close(1);
                                        ::close(2);
                                      });
  EXPECT_EQ(repair.exitCode, 0);
  EXPECT_EQ(repair.out, "");
  for (const auto& e : fs::directory_iterator(dir_ / "base")) {
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(readWhole(e.path()).find("index entry"), std::string::npos);
  }
  const RunResult after = dump({"--check", areaId().str()});
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_EQ(subjectsListed().size(), static_cast<std::size_t>(kMessages));
}

INSTANTIATE_TEST_SUITE_P(Squish, SquishDumpTest, ::testing::Values(formatOf('S')),
                         [](const auto& p) { return std::string(p.param.name); });

// A Hudson base whose recipient file lost its last entry: the base no longer
// opens, and --repair, which is for exactly such a base, mends it anyway.
class HudsonDumpTest : public DumpProgramTest {};

TEST_P(HudsonDumpTest, BaseThatNoLongerOpensIsRepaired) {
  postTwo();
  const fs::path toIdx = dir_ / "base" / "msgtoidx.bbs";
  std::string bytes = readWhole(toIdx);
  ASSERT_EQ(bytes.size() % 36, 0u);
  bytes.resize(bytes.size() - 36);
  writeWhole(toIdx, bytes);
  {
    MessageBaseHandle base;
    ASSERT_FALSE(openMessageBase(base, areaId()));
  }
  const RunResult check = dump({"--check", areaId().str()});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  const RunResult repair = dump({"--repair", areaId().str()});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_FALSE(repair.out.empty());
  EXPECT_EQ(dump({"--check", areaId().str()}).exitCode, 0);
  EXPECT_EQ(numbers().size(), 2u);
}

// Five empty files: the open that the repair runs first finishes the base's
// making, and the repair says so rather than that there was nothing to mend.
TEST_P(HudsonDumpTest, FiveEmptyFilesAreMadeABaseAndTheRepairSaysSo) {
  for (const char* name :
       {"msginfo.bbs", "msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs", "msgtxt.bbs"}) {
    writeWhole(dir_ / "base" / name, "");
  }
  const RunResult repair = dump({"--repair", areaId().str()});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out, "Nothing to mend.\n");
  EXPECT_NE(repair.out.find("making"), std::string::npos) << repair.out;
  EXPECT_EQ(dump({"--check", areaId().str()}).out, "No problems found.\n");
  const RunResult again = dump({"--repair", areaId().str()});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "Nothing to mend.\n");
}

// Message 1's header numbered 0 (the index still says 1) and the text file
// cut inside message 2's text: the listing shows both under their index
// numbers, then exits 1 with one line pointing at --check, which names both;
// the sound base's listing exits 0 and says nothing on standard error.
TEST_P(HudsonDumpTest, AListingThatMeetsDamageShowsEveryMessageAndSaysSo) {
  postTwo();
  const RunResult sound = dump({areaId().str()});
  EXPECT_EQ(sound.exitCode, 0) << sound.err;
  EXPECT_EQ(sound.err, "");
  ASSERT_EQ(linesOf(sound.out).size(), 2u) << sound.out;

  const fs::path hdr = dir_ / "base" / "msghdr.bbs";
  const fs::path txt = dir_ / "base" / "msgtxt.bbs";
  std::string headers = readWhole(hdr);
  headers[0] = '\0';
  headers[1] = '\0';
  writeWhole(hdr, headers);
  fs::resize_file(txt, fs::file_size(txt) - 256);
  const std::string pointer = "zeltrak-dump: " + areaId().str() +
                              " is damaged; run zeltrak-dump --check " + areaId().str() + "\n";
  const RunResult list = dump({areaId().str()});
  EXPECT_EQ(list.exitCode, 1) << list.err;
  ASSERT_EQ(linesOf(list.out).size(), 2u) << list.out;
  EXPECT_EQ(linesOf(list.out)[0].rfind("     1  ", 0), 0u) << list.out;
  EXPECT_EQ(linesOf(list.out)[1].rfind("     2  ", 0), 0u) << list.out;
  EXPECT_EQ(list.err, pointer);
  const RunResult all = dump({"--all", areaId().str()});
  EXPECT_EQ(all.exitCode, 1) << all.err;
  EXPECT_NE(all.out.find("Message 2\n"), std::string::npos) << all.out;
  EXPECT_EQ(all.err, pointer);

  const RunResult check = dump({"--check", areaId().str()});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("record 0 (message 0): MSGIDX.BBS gives number 1"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("record 1 (message 2): its text runs past the end of MSGTXT.BBS"),
            std::string::npos)
      << check.out;
}

INSTANTIATE_TEST_SUITE_P(Hudson, HudsonDumpTest, ::testing::Values(formatOf('H')),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zeltrak
