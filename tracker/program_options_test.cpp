// The built zeltrak with its options, as a sysop runs it: in a node directory
// of its own, from a shell, cron or a systemd timer; where permissions matter,
// as an ordinary user.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "../msgbase/message_base.h"
#include "../testing/program_test_util.h"
#include "zeltrak_version.h"

namespace zeltrak {
namespace {

using namespace program_test;

const std::string kBanner =
    "Zeltrak v" + std::string(kVersion) + "/DOS          T-Mail Automatic Vexnode Tracker\n"
    "Linux release, December 2026. Freeware for FidoNet nodes.\n"
    "\n";

// 2:5020/1042 three times (ends 120, 150 and 30 seconds apart), 2:463/68.1
// twice (240 seconds), 2:5030/77 once: four entries with VEXNODETIME 300.
const std::string kLog =
    "22/12 09:59:58 \xfeIncoming call: CONNECT 33600/ARQ/V34\r\n"
    "22/12 10:00:08 2:5020/1042@fidonet, using T-Mail 2609\r\n"
    "22/12 10:00:40 \xfe"
    "2:5020/1042, bytes 12345/678, time 0:00:34\r\n"
    "22/12 10:02:12 2:5020/1042@fidonet, using T-Mail 2609\r\n"
    "22/12 10:02:40 \xfe"
    "2:5020/1042, bytes 100/0, time 0:00:30\r\n"
    "22/12 10:03:00 2:5020/1042@fidonet, using T-Mail 2609\r\n"
    "22/12 10:03:10 \xfe"
    "2:5020/1042, bytes 0/0, time 0:00:10\r\n"
    "22/12 10:59:00 2:463/68.1@fidonet, using T-Mail 2609\r\n"
    "22/12 11:00:00 \xfe"
    "2:463/68.1, bytes 0/0, time 0:01:00\r\n"
    "22/12 11:03:00 2:463/68.1@fidonet, using T-Mail 2609\r\n"
    "22/12 11:04:00 \xfe"
    "2:463/68.1, bytes 0/0, time 0:01:00\r\n"
    "22/12 12:00:00 2:5030/77@fidonet, using T-Mail 2609\r\n"
    "22/12 12:00:30 \xfe"
    "2:5030/77, bytes 0/0, time 0:00:30\r\n";

class ProgramOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    do {
      dir_ = fs::temp_directory_path() /
             ("zeltrak-options-" + std::to_string(rd()) + std::to_string(rd()));
    } while (!fs::create_directory(dir_));
    fs::permissions(dir_, fs::perms::all);  // an ordinary user runs in here too
    fs::create_directory(dir_ / "jam");
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::string jamArea() const { return "J" + (dir_ / "jam").string() + "\\VEXNODES"; }
  void node(const std::string& area = "JAM VEXNODES 2:5020/9999") {
    writeWhole(dir_ / "ZELTRAK.CTL",
               "ORIGIN Test Station\r\nVEXNODETIME 300\r\n"
               "ANALYZELOG T-MAIL.LOG\r\nAREA " +
                   area + "\r\nJAMPATH " + (dir_ / "jam").string() + "\r\nHMBPATH " +
                   (dir_ / "hmb").string() + "\r\n");
    writeWhole(dir_ / "T-MAIL.LOG", kLog);
  }
  void createJam() {
    MessageBaseHandle base;
    ASSERT_TRUE(createMessageBase(base, AreaId(jamArea())));
    ASSERT_EQ(base->create(0, 0), 0);
    disposeMessageBase(base);
  }
  std::int32_t messagesIn(const std::string& area) {
    MessageBaseHandle base;
    if (!openMessageBase(base, AreaId(area))) return -1;
    std::int32_t n = 0;
    for (base->seekFirst(1); base->seekFound(); base->seekNext()) ++n;
    (void)closeMessageBase(base);
    return n;
  }
  RunResult zeltrak(const std::vector<std::string>& args, std::optional<User> as = std::nullopt) {
    std::vector<std::string> argv = {ZELTRAK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(dir_, argv, as);
  }

  fs::path dir_;
};

TEST_F(ProgramOptionsTest, HelpAndVersionRunNothing) {
  // An empty directory: no control file is looked for.
  for (const char* option : {"-h", "--help"}) {
    const RunResult run = zeltrak({option});
    EXPECT_EQ(run.exitCode, 0) << option;
    EXPECT_TRUE(run.out.starts_with("usage: zeltrak [-n] [-q] [-c FILE]\n")) << run.out;
    EXPECT_EQ(run.err, "");
  }
  for (const char* option : {"-V", "--version"}) {
    const RunResult run = zeltrak({option});
    EXPECT_EQ(run.exitCode, 0) << option;
    EXPECT_EQ(run.out, "zeltrak " + std::string(kVersion) + "\n");
    EXPECT_EQ(run.err, "");
  }
}

// A mistake on the command line: the usage on standard error, status 64, and
// nothing read or posted, however good the node is.
TEST_F(ProgramOptionsTest, BadUsageIsRefusedBeforeAnything) {
  createJam();
  node();
  const Snapshot before = snapshot(dir_);
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-x"}, {"ZELTRAK.CTL"}, {"-c"}, {"--config"}, {"-n", "extra"}, {"--help", "-z"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    const RunResult run = zeltrak(args);
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("zeltrak: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\nTry 'zeltrak --help'.\n")) << run.err;
  }
  EXPECT_EQ(changes(before, snapshot(dir_)), "");
}

// -c names the control file; relative paths inside it still start from the
// current directory, not from the control file's.
TEST_F(ProgramOptionsTest, ControlFileNamedByOption) {
  createJam();
  fs::create_directory(dir_ / "etc");
  writeWhole(dir_ / "etc" / "node.ctl",
             "ORIGIN Test Station\r\nVEXNODETIME 300\r\nANALYZELOG T-MAIL.LOG\r\n"
             "AREA JAM VEXNODES 2:5020/9999\r\nJAMPATH ./jam\r\n");
  writeWhole(dir_ / "T-MAIL.LOG", kLog);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "etc/node.ctl"},
        {"--config=etc/node.ctl"},
        {"--config", (dir_ / "etc" / "node.ctl").string()}}) {
    SCOPED_TRACE(args[0]);
    const RunResult run = zeltrak(args);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.out.ends_with("All done, 4 vexnodes tracked, have a nice day, or two!\n"));
  }
  EXPECT_EQ(messagesIn("J" + (dir_ / "jam").string() + "/VEXNODES"), 3);

  const RunResult missing = zeltrak({"-c", "etc/none.ctl"});
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_EQ(missing.out, kBanner + "Config file not found! Aborting...\n");
  // Without the option, ZELTRAK.CTL of the current directory is wanted.
  EXPECT_EQ(zeltrak({}).exitCode, 66);
}

TEST_F(ProgramOptionsTest, QuietPrintsNothingButFailures) {
  createJam();
  node();
  const RunResult posted = zeltrak({"--quiet"});
  EXPECT_EQ(posted.exitCode, 0);
  EXPECT_EQ(posted.out, "");
  EXPECT_EQ(posted.err, "");
  EXPECT_EQ(messagesIn(jamArea()), 1);

  struct Case {
    const char* name;
    std::string area;
    bool removeLog;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"no log", "JAM VEXNODES 2:5020/9999", true, 66,
       "Log file not found! Aborting...\nzeltrak: T-MAIL.LOG: No such file or directory\n"},
      {"no area", "JAM NOSUCH 2:5020/9999", false, 73,
       "Unable to open msg base: J" + (dir_ / "jam").string() + "\\NOSUCH\nzeltrak: J" +
           (dir_ / "jam").string() + "\\NOSUCH: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node(c.area);
    if (c.removeLog) fs::remove(dir_ / "T-MAIL.LOG");
    const RunResult run = zeltrak({"-q"});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  fs::remove(dir_ / "ZELTRAK.CTL");
  const RunResult noControl = zeltrak({"-q"});
  EXPECT_EQ(noControl.exitCode, 66);
  EXPECT_EQ(noControl.out, "");
  EXPECT_EQ(noControl.err,
            "Config file not found! Aborting...\nzeltrak: ZELTRAK.CTL: No such file or directory\n");
}

TEST_F(ProgramOptionsTest, QuietFailedSaveIsToldOnStandardError) {
  createJam();
  node();
  const RunResult run = runProgram(dir_, {ZELTRAK_BINARY, "-q"}, std::nullopt, [] {
    // A disk that takes no more than a few lines: the report's text does not
    // fit, the lines on standard error (a file here) do.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {256, 256};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.exitCode, 75);
  EXPECT_EQ(run.out, "");
  // The reason is the system's: a full disk, a failing one and a file past
  // its limit are all DOS's 101.
  EXPECT_EQ(run.err, "Error saving message\nzeltrak: " + jamArea() + ": File too large\n");
  EXPECT_EQ(messagesIn(jamArea()), 0) << "nothing of it stored";
}

// The report text as it would be posted, then the table: the system with the
// most repeat calls first, and the least gap of its pairs.
TEST_F(ProgramOptionsTest, DryRunShowsTheReportAndTheSystems) {
  createJam();
  node();
  const RunResult run = zeltrak({"--dry-run"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 32u) << run.out;
  EXPECT_EQ(run.out.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(lines[3], "Analyzing log file...");
  EXPECT_EQ(lines[4], "Tracking vexnodes...");
  EXPECT_EQ(lines[5], "Dry run, nothing posted. The report for " + jamArea() + ":");
  EXPECT_EQ(lines[6], "");
  EXPECT_TRUE(std::regex_match(lines[7], std::regex("\x01MSGID: 2:5020/9999 [0-9a-f]{8}")))
      << lines[7];
  const std::vector<std::string> text = {
      "\x01PID: Zeltrak " + std::string(kVersion) + "/DOS  ",
      "\x01" "CHRS: CP866 2",
      "\x01TZUTC: " + tzutcNow(),
      "Привет!",
      "",
      "За отчетный период с 22/12 по 22/12 было обнаружено 4 векснодов(ок).",
      "",
      "Вот их список: ",
      "",
      "22/12 2:5020/1042",
      "22/12 2:5020/1042",
      "22/12 2:5020/1042",
      "22/12 2:463/68.1",
      "",
      "Засим позвольте раскланяться. Зельтракер.",
      "",
      "--- Zeltrak " + std::string(kVersion) + "/DOS  ",
      " * Origin: Test Station (2:5020/9999)",
      "",
      "Address      Repeat calls  Dates  Shortest gap (s)",
      "2:5020/1042             3  22/12                30",
      "2:463/68.1              1  22/12               240",
      "",
      "All done, 4 vexnodes tracked, have a nice day, or two!",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()), text);
}

// What a real run would refuse before opening anything, a dry run names.
TEST_F(ProgramOptionsTest, DryRunNamesAnAreaThatWouldNotOpen) {
  struct Case {
    std::string area;
    std::string line;
  };
  const Case cases[] = {
      {"FOO VEXNODES 2:5020/9999",
       "Dry run, nothing posted. AREA names no message area; the "
       "report would be:"},
      {"HMB 1000 2:5020/9999", "Dry run, nothing posted. The area H1000" + (dir_ / "hmb").string() +
                                   "\\ would not open; the report would be:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    node(c.area);
    const RunResult run = zeltrak({"-n"});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GT(lines.size(), 7u) << run.out;
    EXPECT_EQ(lines[5], c.line);
    EXPECT_EQ(lines.back(), "All done, 4 vexnodes tracked, have a nice day, or two!");
  }
}

// A dry run opens no message base: every file of a JAM area keeps its bytes
// and times, and a Hudson base that does not exist yet is not made, also when
// the directories may not be written (an ordinary user's run, so that the
// permissions hold).
TEST_F(ProgramOptionsTest, DryRunLeavesEveryBaseFileAlone) {
  createJam();
  node();
  ASSERT_EQ(zeltrak({"-q"}).exitCode, 0);  // one message in it, to have bytes to keep
  fs::create_directory(dir_ / "hmb");
  const Snapshot jamBefore = snapshot(dir_ / "jam");

  struct Case {
    const char* area;
    bool readOnly;
  };
  for (const Case c : {Case{"JAM VEXNODES 2:5020/9999", false}, Case{"HMB 7 2:5020/9999", false},
                       Case{"JAM VEXNODES 2:5020/9999", true}, Case{"HMB 7 2:5020/9999", true}}) {
    SCOPED_TRACE(std::string(c.area) + (c.readOnly ? ", read-only" : ""));
    node(c.area);
    std::optional<User> as;
    if (c.readOnly) {
      as = ordinaryUser();
      if (!as) GTEST_SKIP() << "no ordinary user to run as";
      for (const char* d : {"jam", "hmb"}) {
        for (const auto& e : fs::directory_iterator(dir_ / d))
          fs::permissions(e.path(),
                          fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(dir_ / d, fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
      }
    }
    const RunResult run = zeltrak({"-n"}, as);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Dry run, nothing posted."), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("All done, 4 vexnodes tracked, have a nice day, or two!\n"));
    EXPECT_TRUE(fs::is_empty(dir_ / "hmb")) << "no Hudson base made";
    EXPECT_EQ(changes(jamBefore, snapshot(dir_ / "jam")), "");
  }
}

// The log only needs to be readable by the user that runs zeltrak: one that
// the mailer's user owns and the sysop's group may read is read; one the
// sysop may not read at all is "not found", with its status.
TEST_F(ProgramOptionsTest, LogReadableByTheGroupOnly) {
  const std::optional<User> as = ordinaryUser();
  if (!as || ::geteuid() != 0) GTEST_SKIP() << "needs root to hand the files to two users";
  node("HMB 7 2:5020/9999");
  fs::create_directory(dir_ / "hmb");
  ASSERT_EQ(::chown((dir_ / "hmb").c_str(), as->uid, as->gid), 0);
  const fs::path log = dir_ / "T-MAIL.LOG";
  ASSERT_EQ(::chown(log.c_str(), 0, as->gid), 0);  // the mailer's (root's) file, our group
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  fs::permissions(dir_ / "ZELTRAK.CTL", fs::perms::owner_read | fs::perms::others_read,
                  fs::perm_options::replace);

  const RunResult readable = zeltrak({}, as);
  EXPECT_EQ(readable.exitCode, 0) << readable.out;
  EXPECT_TRUE(readable.out.ends_with("All done, 4 vexnodes tracked, have a nice day, or two!\n"))
      << readable.out;
  EXPECT_EQ(messagesIn("H007" + (dir_ / "hmb").string() + "/"), 1);

  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const RunResult unreadable = zeltrak({}, as);
  const RunResult checked = zeltrak({"-t"}, as);
  EXPECT_EQ(checked.exitCode, 78);
  EXPECT_EQ(checked.out, "ZELTRAK.CTL:3: ANALYZELOG: \"T-MAIL.LOG\": Permission denied\n");
  EXPECT_EQ(unreadable.exitCode, 66);
  EXPECT_EQ(unreadable.out, kBanner + "Log file not found! Aborting...\n");
  // The line is the one it always was; the reason, the real one, follows.
  EXPECT_EQ(unreadable.err, "zeltrak: T-MAIL.LOG: Permission denied\n");
  fs::permissions(dir_ / "ZELTRAK.CTL", fs::perms::owner_read, fs::perm_options::replace);
  const RunResult noControl = zeltrak({}, as);
  EXPECT_EQ(noControl.exitCode, 66);
  EXPECT_EQ(noControl.out, kBanner + "Config file not found! Aborting...\n");
  EXPECT_EQ(noControl.err, "zeltrak: ZELTRAK.CTL: Permission denied\n");
}

// zeltrak -t: one line a problem, naming the line and the key; 78 with
// problems, 0 and one line without; no base opened or made.
TEST_F(ProgramOptionsTest, CheckConfigNamesEveryProblem) {
  createJam();
  fs::create_directory(dir_ / "hmb");
  writeWhole(dir_ / "T-MAIL.LOG", kLog);
  writeWhole(dir_ / "report.txt", "%COUNT%\n");
  const std::string jam = (dir_ / "jam").string();
  const std::vector<std::string> good = {
      "ORIGIN Test Station",        "VEXNODETIME 300",     "ANALYZELOG T-MAIL.LOG",
      "AREA JAM VEXNODES 2:5020/9999", "JAMPATH " + jam,  "TEMPLATE report.txt"};
  struct Case {
    const char* kind;
    std::size_t line;  // the line replaced (1-based); past the end: added
    std::string text;  // empty: the line removed
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"a key no part reads", 7, "LOGFORMT BINKD", {"ZELTRAK.CTL:7: LOGFORMT: unknown key"}},
      {"KEY=value without a blank", 2, "VEXNODETIME=300",
       {"ZELTRAK.CTL:2: VEXNODETIME: written without a blank, so the line is ignored; write "
        "\"VEXNODETIME = 300\"",
        "ZELTRAK.CTL: VEXNODETIME: missing; no vexnodes would be found"}},
      {"a key given twice", 7, "ORIGIN Another Station",
       {"ZELTRAK.CTL:7: ORIGIN: given again (first on line 1); a key given twice reads as "
        "missing"}},
      {"VEXNODETIME not a number", 2, "VEXNODETIME 5m",
       {"ZELTRAK.CTL:2: VEXNODETIME: \"5m\" is not a number of seconds from 1 to 32767"}},
      {"VEXNODETIME out of range", 2, "VEXNODETIME 40000",
       {"ZELTRAK.CTL:2: VEXNODETIME: \"40000\" is not a number of seconds from 1 to 32767"}},
      {"an unknown area type", 4, "AREA FOO VEXNODES 2:5020/9999",
       {"ZELTRAK.CTL:4: AREA: unknown area type \"FOO\"; JAM, SQU or HMB"}},
      {"an area without the address", 4, "AREA JAM VEXNODES",
       {"ZELTRAK.CTL:4: AREA: no node address after the area name"}},
      {"an address that is none", 4, "AREA JAM VEXNODES node-9999",
       {"ZELTRAK.CTL:4: AREA: \"node-9999\" is not a FidoNet address"}},
      {"the base directory missing from the file", 5, "",
       {"ZELTRAK.CTL:4: AREA: JAMPATH is missing"}},
      {"the base directory missing from the disk", 5, "JAMPATH " + jam + "/none",
       {"ZELTRAK.CTL:5: JAMPATH: directory \"" + jam + "/none\": No such file or directory"}},
      {"an unknown log format", 7, "LOGFORMAT FrontDoor",
       {"ZELTRAK.CTL:7: LOGFORMAT: unknown log format \"FrontDoor\"; TMAIL or BINKD"}},
      {"a log that does not exist", 3, "ANALYZELOG NOSUCH.LOG",
       {"ZELTRAK.CTL:3: ANALYZELOG: \"NOSUCH.LOG\": No such file or directory"}},
      {"no log at all", 3, "", {"ZELTRAK.CTL: ANALYZELOG: missing; there is no log to read"}},
      {"a template that does not exist", 6, "TEMPLATE none.txt",
       {"ZELTRAK.CTL:6: TEMPLATE: \"none.txt\": No such file or directory"}},
      {"a state file without its directory", 7, "STATEFILE state/zeltrak.state",
       {"ZELTRAK.CTL:7: STATEFILE: directory of the state file \"state/\": No such file or "
        "directory"}},
      {"a state file given twice", 7, "STATEFILE a.state\r\nSTATEFILE b.state",
       {"ZELTRAK.CTL:8: STATEFILE: given again (first on line 7); only the last one counts"}},
      {"an IGNORE address that is none", 7, "IGNORE 2:5020/* hub",
       {"ZELTRAK.CTL:7: IGNORE: \"hub\" is not an address or a mask of one"}},
      {"an unknown character set", 7, "CHARSET KOI8-R",
       {"ZELTRAK.CTL:7: CHARSET: unknown character set \"KOI8-R\"; CP866 or UTF-8"}},
      {"a line that begins with a tab", 7, "\tSUBJECT Vexnodes",
       {"ZELTRAK.CTL:7: SUBJECT: the line begins with a tab, so its key is empty and nothing "
        "reads it"}},
      {"a value that is cut", 1, "ORIGIN " + std::string(83, 'x'),
       {"ZELTRAK.CTL:1: ORIGIN: value longer than 82 characters; it is cut"}},
      {"no area", 4, "", {"ZELTRAK.CTL: AREA: missing; the report has nowhere to go"}},
      // What may repeat, and the other keys, are no problem.
      {"two logs", 7, "ANALYZELOG T-MAIL.LOG", {}},
      {"the words of the report", 7, "CHARSET utf-8\r\nSUBJECT Vexnodes\r\nIGNORE 2:5020/*\r\n"
                                     "IGNORE 2:463/*\r\nTEMPLATENONE report.txt\r\nSTATEFILE zt.state",
       {}},
      {"a Hudson board", 4, "AREA HMB 7 2:5020/9999\r\nHMBPATH " + (dir_ / "hmb").string(), {}},
  };
  const Snapshot before = snapshot(dir_ / "jam");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> lines = good;
    if (c.line > lines.size()) {
      lines.push_back(c.text);
    } else if (c.text.empty()) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(c.line - 1));
    } else {
      lines[c.line - 1] = c.text;
    }
    std::string control;
    for (const std::string& l : lines) control += l + "\r\n";
    writeWhole(dir_ / "ZELTRAK.CTL", control);
    for (const char* option : {"-t", "--check-config"}) {
      const RunResult run = zeltrak({option});
      EXPECT_EQ(run.err, "");
      if (c.out.empty()) {
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "ZELTRAK.CTL: no problems found\n");
      } else {
        EXPECT_EQ(run.exitCode, 78);
        EXPECT_EQ(linesOf(run.out), c.out);
      }
    }
  }
  EXPECT_EQ(changes(before, snapshot(dir_ / "jam")), "") << "no base opened";
  EXPECT_TRUE(fs::is_empty(dir_ / "hmb")) << "no Hudson base made";

  // -c names the file, whose name the lines carry; one that cannot be read
  // is told on standard error.
  fs::create_directory(dir_ / "etc");
  writeWhole(dir_ / "etc" / "node.ctl", "ORIGIN x\r\nBOGUS 1\r\n");
  const RunResult named = zeltrak({"-t", "-c", "etc/node.ctl"});
  EXPECT_EQ(named.exitCode, 78);
  EXPECT_EQ(linesOf(named.out), (std::vector<std::string>{
                                    "etc/node.ctl:2: BOGUS: unknown key",
                                    "etc/node.ctl: ANALYZELOG: missing; there is no log to read",
                                    "etc/node.ctl: VEXNODETIME: missing; no vexnodes would be found",
                                    "etc/node.ctl: AREA: missing; the report has nowhere to go"}));
  const RunResult none = zeltrak({"--check-config", "--config", "etc/none.ctl"});
  EXPECT_EQ(none.exitCode, 66);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "zeltrak: etc/none.ctl: No such file or directory\n");
}

// Bad options: what was wrong and the way to the usage, never more than three
// lines, whatever the argument held; nothing read or posted.
TEST_F(ProgramOptionsTest, BadOptionIsToldInAtMostThreeLines) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "zeltrak: unknown option '--bogus'\n"},
      {{"-x"}, "zeltrak: unknown option '-x'\n"},
      {{"-c"}, "zeltrak: option -c needs a file name\n"},
      {{"--check-config=yes"}, "zeltrak: option --check-config takes no value\n"},
      {{"stray\nline\x1b[2J"}, "zeltrak: unexpected argument 'stray?line?[2J'\n"},
  };
  for (const auto& [args, first] : cases) {
    SCOPED_TRACE(args[0]);
    const RunResult run = zeltrak(args);
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, first + "Try 'zeltrak --help'.\n");
    EXPECT_LE(linesOf(run.err).size(), 3u);
  }
}

}  // namespace
}  // namespace zeltrak
