// The built zeltrak run as a sysop runs it: in a directory of its own with a
// ZELTRAK.CTL and a T-Mail log, its console read from a pipe, and once from a
// pseudo-terminal for the colours.
#include <gtest/gtest.h>
#include <zlib.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/program_test_util.h"
#include "zeltrak_version.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exitCode = -1;
  std::string out;
};

int exitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program, or another that runs it (argv), in dir; its standard output read.
ProgramRun runIn(const fs::path& dir, std::vector<std::string> argv = {}) {
  ProgramRun run;
  if (argv.empty()) argv = {ZELTRAK_BINARY};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = exitCodeOf(status);
  return run;
}

// NO_COLOR and TERM as given (nullptr: unset), whatever the tests run under.
struct TerminalEnv {
  const char* noColor = nullptr;
  const char* term = "xterm-256color";
};

ProgramRun runOnTerminal(const fs::path& dir, const TerminalEnv& env = {}) {
  ProgramRun run;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : {std::pair{"NO_COLOR", env.noColor}, {"TERM", env.term}}) {
      if (value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value, 1);
      }
    }
    ::execl(ZELTRAK_BINARY, "zeltrak", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<std::size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = exitCodeOf(status);
  return run;
}

class TrackerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    do {
      dir_ = fs::temp_directory_path() /
             ("zeltrak-program-" + std::to_string(rd()) + std::to_string(rd()));
    } while (!fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  void control(const std::string& area, const std::string& log = "T-MAIL.LOG") {
    file("ZELTRAK.CTL", "; test node\r\nORIGIN Test Station\r\nVEXNODETIME 300\r\nANALYZELOG " +
                            log + "\r\n" + area + "\r\nHMBPATH ./hmb\r\n");
  }
  // Two sessions of one system two minutes apart, an outgoing call and a
  // failed one between them.
  void log() {
    file("T-MAIL.LOG",
         "22/12 10:00:00 Ring detected\r\n"
         "22/12 10:00:06 \xfeIncoming call: CONNECT 33600/ARQ/V34\r\n"
         "22/12 10:00:08 2:5020/1042@fidonet, using T-Mail 2609\r\n"
         "22/12 10:00:40 \xfe"
         "2:5020/1042, bytes 12345/678, time 0:00:34\r\n"
         "22/12 10:01:00 Calling 2:5025/2.0, [1] 52-2448\r\n"
         "22/12 10:01:31 Modem reports: <BUSY>\r\n"
         "22/12 10:01:50 \xfeIncoming call: CONNECT 2400/ARQ\r\n"
         "22/12 10:01:53 Handshake failure.\r\n"
         "22/12 10:02:10 \xfeIncoming call: CONNECT 33600/ARQ/V34\r\n"
         "22/12 10:02:12 2:5020/1042@fidonet, using T-Mail 2609\r\n"
         "22/12 10:02:40 \xfe"
         "2:5020/1042, bytes 100/0, time 0:00:30\r\n"
         "22/12 10:02:41 Exiting with errorlevel 3\r\n");
  }

  fs::path dir_;
};

const std::string kBanner =
    "Zeltrak v" + std::string(zeltrak::kVersion) + "/DOS          T-Mail Automatic Vexnode Tracker\n"
    "Linux release, December 2026. Freeware for FidoNet nodes.\n"
    "\n";

TEST_F(TrackerProgramTest, NormalRun) {
  control("AREA HMB 7 2:5020/9999");
  log();
  fs::create_directory(dir_ / "hmb");
  const ProgramRun run = runIn(dir_);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kBanner +
                         "Analyzing log file...\n"
                         "Tracking vexnodes...\n"
                         "Generating report...\n"
                         "\n"
                         "All done, 1 vexnodes tracked, have a nice day, or two!\n");
}

TEST_F(TrackerProgramTest, ReaderThatGoesAwayDoesNotStopTheReport) {
  control("AREA HMB 7 2:5020/9999");
  log();
  fs::create_directory(dir_ / "hmb");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads the console
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    ::execl(ZELTRAK_BINARY, "zeltrak", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(exitCodeOf(status), 0);
  std::error_code ec;
  EXPECT_GT(fs::file_size(dir_ / "hmb" / "msghdr.bbs", ec), 0u) << ec.message();
}

TEST_F(TrackerProgramTest, BaseThatCannotBeOpenedStillEndsWithTheCount) {
  control("AREA FOO 7 2:5020/9999");
  log();
  const ProgramRun run = runIn(dir_);
  EXPECT_EQ(run.exitCode, 73);
  EXPECT_EQ(run.out, kBanner +
                         "Analyzing log file...\n"
                         "Tracking vexnodes...\n"
                         "Generating report...Unable to open msg base: \n"
                         "\n"
                         "\n"
                         "All done, 1 vexnodes tracked, have a nice day, or two!\n");
}

TEST_F(TrackerProgramTest, MissingControlFile) {
  log();
  const ProgramRun run = runIn(dir_);
  EXPECT_EQ(run.exitCode, 66);
  EXPECT_EQ(run.out, kBanner + "Config file not found! Aborting...\n");
}

TEST_F(TrackerProgramTest, LogThatCannotBeOpened) {
  struct Case {
    const char* name;
    const char* logKey;
  };
  const Case cases[] = {
      {"missing", "NOSUCH.LOG"},
      {"empty ANALYZELOG", ""},
      {"a directory", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log();
    control("AREA HMB 7 2:5020/9999", c.logKey);
    const ProgramRun run = runIn(dir_);
    EXPECT_EQ(run.exitCode, 66);
    EXPECT_EQ(run.out, kBanner + "Log file not found! Aborting...\n");
  }
}

// strace makes every read of the log fail with EIO, as a failing disk would,
// on every thread (-f: the log is read ahead on a thread of its own).
TEST_F(TrackerProgramTest, LogReadErrorPostsNothing) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  control("AREA HMB 7 2:5020/9999");
  log();
  fs::create_directory(dir_ / "hmb");
  const ProgramRun run = runIn(dir_, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                      "T-MAIL.LOG", "-e", "trace=pread64", "-e",
                                      "inject=pread64:error=EIO",
                                      // LeakSanitizer cannot run under a tracer.
                                      "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
                                      ZELTRAK_BINARY});
  if (run.exitCode != 74 && run.out.empty()) GTEST_SKIP() << "strace cannot trace here";
  EXPECT_EQ(run.exitCode, 74);
  EXPECT_EQ(run.out, kBanner + "Analyzing log file...\nError reading log file! Aborting...\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "hmb"));
}

// strace fails the second open of the log (the first is the test that it is
// there): the scan's own open failing is a read error, nothing is posted.
TEST_F(TrackerProgramTest, ScanOpenFailingPostsNothing) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  control("AREA HMB 7 2:5020/9999");
  log();
  fs::create_directory(dir_ / "hmb");
  const ProgramRun run = runIn(dir_, {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P",
                                      "T-MAIL.LOG", "-e", "trace=openat", "-e",
                                      "inject=openat:error=EIO:when=2",
                                      "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
                                      ZELTRAK_BINARY});
  if (run.exitCode != 74 && run.out.empty()) GTEST_SKIP() << "strace cannot trace here";
  EXPECT_EQ(run.exitCode, 74);
  EXPECT_EQ(run.out, kBanner + "Analyzing log file...\nError reading log file! Aborting...\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "hmb"));
}

// STATEFILE as a daily run uses it: the second run on the same log posts
// nothing; a dry run leaves the state alone; a state that cannot be written
// after the report is told on standard error, with 73.
TEST_F(TrackerProgramTest, StateFileAcrossRuns) {
  control("AREA HMB 7 2:5020/9999\r\nSTATEFILE ./zeltrak.state");
  log();
  fs::create_directory(dir_ / "hmb");
  namespace pt = zeltrak::program_test;
  const pt::RunResult dry = pt::runProgram(dir_, {ZELTRAK_BINARY, "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir_ / "zeltrak.state"));
  EXPECT_TRUE(fs::is_empty(dir_ / "hmb"));

  const pt::RunResult first = pt::runProgram(dir_, {ZELTRAK_BINARY});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(first.out.ends_with("All done, 1 vexnodes tracked, have a nice day, or two!\n"));
  const std::string written = pt::readWhole(dir_ / "zeltrak.state");
  EXPECT_TRUE(written.starts_with("zeltrak-state 1\ncovered 20")) << written;
  EXPECT_TRUE(written.ends_with("-12-22 10:02:12\n")) << written;
  const pt::Snapshot posted = pt::snapshot(dir_);

  const pt::RunResult second = pt::runProgram(dir_, {ZELTRAK_BINARY, "-q"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(pt::changes(posted, pt::snapshot(dir_)), "") << "nothing posted, the state as it was";

  file("ZELTRAK.CTL", "ORIGIN Test Station\r\nVEXNODETIME 300\r\nANALYZELOG T-MAIL.LOG\r\n"
                      "AREA HMB 7 2:5020/9999\r\nHMBPATH ./hmb\r\nSTATEFILE ./no/such/dir/state\r\n");
  const pt::RunResult unwritable = pt::runProgram(dir_, {ZELTRAK_BINARY, "-q"});
  EXPECT_EQ(unwritable.exitCode, 73);
  EXPECT_EQ(unwritable.out, "");
  EXPECT_EQ(unwritable.err,
            "State file ./no/such/dir/state not written: No such file or directory; the report is posted, "
            "the next run reports its calls again\n");

  file("zeltrak.state", "zeltrak-state 1\ncovered 2026-12-22 10:99:00\n");
  control("AREA HMB 7 2:5020/9999\r\nSTATEFILE ./zeltrak.state");
  const pt::RunResult bad = pt::runProgram(dir_, {ZELTRAK_BINARY});
  EXPECT_EQ(bad.exitCode, 65);
  EXPECT_EQ(bad.out, kBanner + "Bad state file ./zeltrak.state: line 2 makes no sense! Aborting...\n");
}

// IGNORE: the calls of the systems named are dropped before the detection,
// so they appear nowhere; the dry run's table says how many there were.
TEST_F(TrackerProgramTest, IgnoredSystemsAppearNowhere) {
  namespace pt = zeltrak::program_test;
  const std::string hubPolls = "22/12 11:00:00 2:5020/1@fidonet, using binkd\r\n"
                               "22/12 11:00:10 \xfe" "2:5020/1\r\n"
                               "22/12 11:01:00 2:5020/1@fidonet, using binkd\r\n"
                               "22/12 11:01:10 \xfe" "2:5020/1\r\n";
  log();
  file("T-MAIL.LOG", pt::readWhole(dir_ / "T-MAIL.LOG") + hubPolls);
  control("AREA HMB 7 2:5020/9999");
  pt::RunResult run = pt::runProgram(dir_, {ZELTRAK_BINARY, "--dry-run"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.ends_with("All done, 2 vexnodes tracked, have a nice day, or two!\n"))
      << run.out;
  EXPECT_EQ(run.out.find("left out"), std::string::npos) << "no IGNORE, no line";

  control("AREA HMB 7 2:5020/9999\r\nIGNORE 1:1/1 2:5020/1.*\r\nIGNORE 2:5020/1042.1");
  run = pt::runProgram(dir_, {ZELTRAK_BINARY, "--dry-run"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("\nCalls of systems IGNORE names, left out: 2\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("2:5020/1 "), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("All done, 1 vexnodes tracked, have a nice day, or two!\n"))
      << "2:5020/1042 is a node, not the point .1";

  control("AREA HMB 7 2:5020/9999\r\nIGNORE 2:5020/1 2:5020/*x");
  run = pt::runProgram(dir_, {ZELTRAK_BINARY});
  EXPECT_EQ(run.exitCode, 78);
  EXPECT_EQ(run.out, kBanner + "Bad IGNORE address \"2:5020/*x\"! Aborting...\n");
}

// No line of the chosen format: nothing posted, 65.
TEST_F(TrackerProgramTest, LogOfAnotherFormatPostsNothing) {
  const std::string binkd = "+ 25 Dec 10:00:00 [7] incoming session with 10.0.0.1\n"
                            "+ 25 Dec 10:00:01 [7] addr: 2:1/1@fidonet\n"
                            "+ 25 Dec 10:00:09 [7] done (from 2:1/1@fidonet, OK)\n";
  struct Case {
    const char* name;
    const char* format;
    std::string log;
    std::string said;
  };
  const Case cases[] = {
      {"an empty log", "TMAIL", "", "\nNo T-Mail log lines found! Aborting...\n"},
      {"binkd's log read as T-Mail's", "TMAIL", binkd,
       " No T-Mail calls found, but this looks like a binkd log (LOGFORMAT BINKD?)\n"
       "No T-Mail log lines found! Aborting...\n"},
      {"T-Mail's log read as binkd's", "BINKD", "", "\nNo binkd log lines found! Aborting...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control(std::string("AREA HMB 7 2:5020/9999\r\nLOGFORMAT ") + c.format);
    if (c.log.empty() && std::string(c.format) == "BINKD") {
      log();
    } else {
      file("T-MAIL.LOG", c.log);
    }
    fs::create_directory(dir_ / "hmb");
    const ProgramRun run = runIn(dir_);
    EXPECT_EQ(run.exitCode, 65);
    EXPECT_EQ(run.out, kBanner + "Analyzing log file..." + c.said);
    EXPECT_TRUE(fs::is_empty(dir_ / "hmb"));
  }
}

// The control file and the log are only read: files without write permission
// serve, and the run posts its report as usual.
TEST_F(TrackerProgramTest, ReadOnlyControlFileAndLogAreRead) {
  control("AREA HMB 7 2:5020/9999");
  log();
  fs::create_directory(dir_ / "hmb");
  fs::permissions(dir_ / "ZELTRAK.CTL", fs::perms::owner_read);
  fs::permissions(dir_ / "T-MAIL.LOG", fs::perms::owner_read | fs::perms::group_read);
  const ProgramRun run = runIn(dir_);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.ends_with("All done, 1 vexnodes tracked, have a nice day, or two!\n"))
      << run.out;
}

TEST_F(TrackerProgramTest, ColoursOnATerminal) {
  control("AREA FOO 7 2:5020/9999");
  log();
  const ProgramRun run = runOnTerminal(dir_);
  EXPECT_EQ(run.exitCode, 73);
  const std::string expected =
      "\x1b[0;97mZeltrak v" + std::string(zeltrak::kVersion) + "/DOS  "
      "\x1b[0;96;40m        T-Mail Automatic Vexnode Tracker\x1b[0;97m\r\n"
      "\x1b[0;93;40mLinux release, December 2026. Freeware for FidoNet nodes.\x1b[0;97m\r\n"
      "\r\n"
      "\x1b[0;37mAnalyzing log file...\r\n"
      "Tracking vexnodes...\r\n"
      "Generating report...Unable to open msg base: \r\n"
      "\r\n"
      "\r\n"
      "\x1b[0;97;40mAll done, 1 vexnodes tracked, have a nice day, or two!\x1b[0;37m\r\n"
      "\x1b[0m";
  EXPECT_EQ(run.out, expected);
}

// Colours only where they are wanted: NO_COLOR set to anything (empty is
// unset, as no-color.org says now) or a dumb terminal gets the plain text.
TEST_F(TrackerProgramTest, NoColoursWhereTheyAreNotWanted) {
  control("AREA FOO 7 2:5020/9999");
  log();
  const std::string plain = kBanner +
                            "Analyzing log file...\n"
                            "Tracking vexnodes...\n"
                            "Generating report...Unable to open msg base: \n"
                            "\n"
                            "\n"
                            "All done, 1 vexnodes tracked, have a nice day, or two!\n";
  std::string onTerminal;  // a terminal turns each line end into CR LF
  for (char c : plain) onTerminal += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    TerminalEnv env;
    bool colours;
  };
  const Case cases[] = {
      {"NO_COLOR=1", {"1", "xterm-256color"}, false},
      {"NO_COLOR=0", {"0", "xterm"}, false},
      {"NO_COLOR empty", {"", "xterm"}, true},
      {"TERM=dumb", {nullptr, "dumb"}, false},
      {"TERM unset", {nullptr, nullptr}, true},
      {"TERM=linux", {nullptr, "linux"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runOnTerminal(dir_, c.env);
    EXPECT_EQ(run.exitCode, 73);
    EXPECT_EQ(run.out.find('\x1b') != std::string::npos, c.colours) << run.out;
    if (!c.colours) {
      EXPECT_EQ(run.out, onTerminal);
    }
  }
}

std::string gzipped(const std::string& bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The rotated log, gzipped, then the current one: read in that order as one
// log, so that the session that began before the rotation ends after it, and
// its repeat call is found. A named log that is not there is skipped.
TEST_F(TrackerProgramTest, SeveralLogsReadAsOne) {
  file("ZELTRAK.CTL",
       "ORIGIN Test Station\r\nVEXNODETIME 300\r\nANALYZELOG T-MAIL.LOG.2.gz\r\n"
       "ANALYZELOG T-MAIL.LOG.1\r\nANALYZELOG T-MAIL.LOG\r\nAREA FOO 7 2:5020/9999\r\n");
  file("T-MAIL.LOG.2.gz", gzipped("22/12 10:00:08 2:5020/1042@fidonet, using T-Mail 2609\r\n"
                                  "22/12 10:00:40 \xfe"
                                  "2:5020/1042, bytes 12345/678\r\n"
                                  "22/12 10:02:12 2:5020/1042@fidonet, using T-Mail 2609\r\n"));
  file("T-MAIL.LOG", "22/12 10:02:40 \xfe"
                     "2:5020/1042, bytes 100/0\r\n"
                     "22/12 10:02:41 Exiting with errorlevel 3\r\n");
  const ProgramRun run = runIn(dir_);
  EXPECT_EQ(run.exitCode, 73);
  EXPECT_EQ(run.out, kBanner +
                         "Log file T-MAIL.LOG.1 not found, skipped.\n"
                         "Analyzing log file...\n"
                         "Tracking vexnodes...\n"
                         "Generating report...Unable to open msg base: \n"
                         "\n"
                         "\n"
                         "All done, 1 vexnodes tracked, have a nice day, or two!\n");

  // None there: the one abort line, no warnings.
  fs::remove(dir_ / "T-MAIL.LOG.2.gz");
  fs::remove(dir_ / "T-MAIL.LOG");
  const ProgramRun none = runIn(dir_);
  EXPECT_EQ(none.exitCode, 66);
  EXPECT_EQ(none.out, kBanner + "Log file not found! Aborting...\n");
}

// A gzipped log cut short or corrupt is a read error: nothing is posted.
TEST_F(TrackerProgramTest, CutOrCorruptGzipLogPostsNothing) {
  control("AREA HMB 7 2:5020/9999", "T-MAIL.LOG.gz");
  fs::create_directory(dir_ / "hmb");
  std::string log;
  for (int i = 0; i < 2000; ++i)
    log += "22/12 10:00:08 2:5020/" + std::to_string(i) + "@fidonet, using T-Mail\r\n"
           "22/12 10:00:40 \xfe"
           "done\r\n";
  const std::string gz = gzipped(log);
  std::string corrupt = gz;
  corrupt[gz.size() / 2] = static_cast<char>(corrupt[gz.size() / 2] ^ 0x40);
  for (const std::string& bytes : {gz.substr(0, gz.size() - 100), corrupt}) {
    file("T-MAIL.LOG.gz", bytes);
    const ProgramRun run = runIn(dir_);
    EXPECT_EQ(run.exitCode, 74);
    EXPECT_EQ(run.out, kBanner + "Analyzing log file...\nError reading log file! Aborting...\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "hmb"));
  }
  file("T-MAIL.LOG.gz", gz);
  const ProgramRun whole = runIn(dir_);
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_FALSE(fs::is_empty(dir_ / "hmb"));
}

TEST_F(TrackerProgramTest, DemoNodes) {
  const std::pair<const char*, int> demos[] = {{"/demo", 3}, {"/binkd", 4}};
  for (const auto& [name, vexnodes] : demos) {
    SCOPED_TRACE(name);
    fs::copy(std::string(ZELTRAK_EXAMPLES_DIR) + name, dir_,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const ProgramRun run = runIn(dir_);
    EXPECT_EQ(run.exitCode, 73) << "the demos' JAM areas are made by scripts/demo, not here";
    EXPECT_TRUE(run.out.starts_with(kBanner + "Analyzing log file...\nTracking vexnodes...\n"));
    EXPECT_TRUE(run.out.ends_with("\nAll done, " + std::to_string(vexnodes) +
                                  " vexnodes tracked, have a nice day, or two!\n"))
        << run.out;
  }
}

}  // namespace
