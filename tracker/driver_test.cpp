// The driver in process, with the report phase replaced by a stand-in and the
// console captured: the probe's decisions, the sequence of the run, and the
// failures that the file system cannot produce.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <iterator>
#include <string>
#include <vector>

#include "../support/files/dos_file.h"
#include "../support/platform.h"
#include "testing/fault_platform.h"
#include "console.h"
#include "tracker.h"
#include "zeltrak_version.h"

namespace zeltrak {

namespace {

struct ReportStandIn {
  ReportOutcome result = ReportOutcome::kPosted;
  int calls = 0;
  int previews = 0;
  std::string areaSeen;  // the control file is still loaded during the report
  std::size_t offendersSeen = 0;
  std::string periodSeen;  // first and last dates
  std::vector<std::string> listed;  // the offender list: date and address

  // The report phase replaced: what it was handed, and the console lines of
  // the outcome it is told to give.
  ReportPhase phase() {
    ReportPhase p;
    p.post = [this](const TrackerState& state) {
      ++calls;
      areaSeen = controlValue(state.control, "AREA").str();
      offendersSeen = state.offenders.size();
      periodSeen = std::string(state.scan.firstLogDate.view()) + "-" +
                   std::string(state.scan.lastLogDate.view());
      listed.clear();
      for (const CallRecord& o : state.offenders)
        listed.push_back(std::string(o.date.view()) + " " + std::string(o.address.view()));
      if (result == ReportOutcome::kNotSaved)
        writeColouredLine(12, "\r\n\r\nError saving message");
      if (result == ReportOutcome::kAreaNotOpened)
        writeConsoleFailure("Unable to open msg base: JV\r\n");
      return result;
    };
    p.preview = [this](const TrackerState& state) {
      ++previews;
      areaSeen = controlValue(state.control, "AREA").str();
      writeConsole("(preview)\r\n");
    };
    return p;
  }
};

TEST(WindowsProbe, VersionWordsAndOutcomes) {
  struct Case {
    std::uint16_t r4680, r1600;
    bool present, win95;
  };
  const Case cases[] = {
      {0x4680, 0x0004, true, true},    // 4.00
      {0x4680, 0x0A04, true, true},    // 4.10
      {0x4680, 0x0003, true, true},    // 3.00: minor 0
      {0x4680, 0x0A03, true, false},   // 3.10
      {0x4680, 0x0B03, true, false},   // 3.11
      {0x0000, 0x1600, true, false},   // real or standard mode: 1600h left alone
      {0x4680, 0x1600, false, false},  // nothing answers: no Windows
      {0x4680, 0x1680, false, false},  // AL 80h: no Windows
      {0x4680, 0x0000, false, false}, {0x0000, 0x0004, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.r4680 << " " << c.r1600);
    EXPECT_EQ(windowsPresent(c.r4680, c.r1600), c.present);
    EXPECT_EQ(isWindows95(c.r4680, c.r1600), c.win95);
    EXPECT_EQ(windowsVersion(c.r1600), c.r1600);
  }
  // Without the multiplex interrupt the probe finds nothing.
  const WindowsProbe none = probeWindows();
  EXPECT_FALSE(windowsPresent(none.result4680, none.result1600));
}

class CaptureSink : public ConsoleSink {
 public:
  bool isTerminal() override { return false; }
  void write(std::string_view bytes) override { out.append(bytes); }
  std::string out;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    do {
      dir_ = std::filesystem::temp_directory_path() /
             ("zeltrak-driver-" + std::to_string(rd()) + std::to_string(rd()));
    } while (!std::filesystem::create_directory(dir_));
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    report = ReportStandIn{};
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
    resetWindowsProbe();
  }
  static void file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string readWhole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  int run(const RunOptions& options = RunOptions{}) {
    CaptureSink sink;
    CaptureSink errors;
    setConsoleSink(&sink);
    setErrorSink(&errors);
    const int code = runTracker(options, state, report.phase());
    setConsoleSink(nullptr);
    setErrorSink(nullptr);
    setConsoleQuiet(false);
    out = sink.out;
    err = errors.out;
    return code;
  }
  void normalNode() {
    file("ZELTRAK.CTL",
         "ORIGIN Test\r\nVEXNODETIME 60\r\nANALYZELOG t-mail.log\r\nAREA JAM V 2:1/1\r\n");
    file("t-mail.log",
         "22/12 10:00:00 2:1/1@fidonet, using T-Mail\r\n22/12 10:00:30 \xfe"
         "2:1/1\r\n"
         "22/12 10:00:40 2:1/1@fidonet, using T-Mail\r\n22/12 10:01:00 \xfe"
         "2:1/1\r\n");
  }

  std::string out;
  std::string err;
  ReportStandIn report;
  TrackerState state;  // what the last run found
  std::filesystem::path dir_, saved_;
};

const std::string kBanner =
    "Zeltrak v" + std::string(kVersion) + "/DOS          T-Mail Automatic Vexnode Tracker\n"
    "Linux release, December 2026. Freeware for FidoNet nodes.\n\n";

TEST_F(DriverTest, NormalRunCallsThePhasesInOrder) {
  normalNode();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(out, kBanner +
                     "Analyzing log file...\nTracking vexnodes...\nGenerating report...\n\n"
                     "All done, 1 vexnodes tracked, have a nice day, or two!\n");
  EXPECT_EQ(report.calls, 1);
  EXPECT_EQ(report.areaSeen, "JAM V 2:1/1");
  EXPECT_EQ(report.offendersSeen, 1u);
  EXPECT_EQ(controlValue(state.control, "AREA"), "");  // released after the report
  EXPECT_EQ(state.platformTag, "DOS  ");
  EXPECT_EQ(state.settings.vexnodeTime, "60");
}

TEST_F(DriverTest, FailedSaveEndsTheRunWithoutTheClosingLine) {
  normalNode();
  report.result = ReportOutcome::kNotSaved;
  EXPECT_EQ(run(), 75);
  EXPECT_EQ(out, kBanner +
                     "Analyzing log file...\nTracking vexnodes...\nGenerating report...\n\n"
                     "Error saving message\n");
  EXPECT_EQ(controlValue(state.control, "AREA"), "");
}

TEST_F(DriverTest, AreaThatDoesNotOpenStillEndsWithTheClosingLine) {
  normalNode();
  report.result = ReportOutcome::kAreaNotOpened;
  EXPECT_EQ(run(), 73);
  EXPECT_EQ(out, kBanner +
                     "Analyzing log file...\nTracking vexnodes...\n"
                     "Generating report...Unable to open msg base: JV\n\n\n"
                     "All done, 1 vexnodes tracked, have a nice day, or two!\n");
}

TEST_F(DriverTest, ControlFileNamedOnTheCommandLine) {
  normalNode();
  std::filesystem::rename("ZELTRAK.CTL", "other.ctl");
  RunOptions options;
  options.controlFile = "other.ctl";
  EXPECT_EQ(run(options), 0);
  EXPECT_EQ(report.areaSeen, "JAM V 2:1/1");
  EXPECT_EQ(run(), 66) << "without it the current directory's ZELTRAK.CTL is wanted";
  EXPECT_EQ(out, kBanner + "Config file not found! Aborting...\n");
  options.controlFile = "missing.ctl";
  EXPECT_EQ(run(options), 66);
  EXPECT_EQ(report.calls, 1);
}

TEST_F(DriverTest, DryRunPreviewsInsteadOfPosting) {
  normalNode();
  RunOptions options;
  options.dryRun = true;
  EXPECT_EQ(run(options), 0);
  EXPECT_EQ(report.calls, 0);
  EXPECT_EQ(report.previews, 1);
  EXPECT_EQ(report.areaSeen, "JAM V 2:1/1");
  EXPECT_EQ(out, kBanner +
                     "Analyzing log file...\nTracking vexnodes...\n(preview)\n"
                     "All done, 1 vexnodes tracked, have a nice day, or two!\n");
}

// Quiet: the console gets nothing, failures go to the error sink as plain lines.
TEST_F(DriverTest, QuietRunWritesOnlyFailures) {
  RunOptions quiet;
  quiet.quiet = true;
  struct Case {
    const char* name;
    ReportOutcome outcome;
    bool withLog;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"posted", ReportOutcome::kPosted, true, 0, ""},
      {"not saved", ReportOutcome::kNotSaved, true, 75, "Error saving message\n"},
      {"area not opened", ReportOutcome::kAreaNotOpened, true, 73, "Unable to open msg base: JV\n"},
      {"no log", ReportOutcome::kPosted, false, 66,
       "Log file not found! Aborting...\nzeltrak: t-mail.log: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    normalNode();
    if (!c.withLog) std::filesystem::remove("t-mail.log");
    report.result = c.outcome;
    EXPECT_EQ(run(quiet), c.exitCode);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.err);
  }
  // A warning that something was left out or looks wrong is still told: a
  // binkd log read as T-Mail's, which then stops the run.
  normalNode();
  file("t-mail.log", "+ 25 Dec 10:00:00 [7] incoming session with 10.0.0.1\n");
  report.result = ReportOutcome::kPosted;
  EXPECT_EQ(run(quiet), 65);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "No T-Mail calls found, but this looks like a binkd log (LOGFORMAT BINKD?)\n"
            "No T-Mail log lines found! Aborting...\n");

  // A plain run after a quiet one talks again.
  normalNode();
  report.result = ReportOutcome::kPosted;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(out.starts_with(kBanner)) << out;
  EXPECT_EQ(err, "");
}

// ANALYZELOG given more than once: the logs are read in order, as one; one
// that is missing is skipped with a warning, on standard error in a quiet run.
TEST_F(DriverTest, SeveralLogsAndOneMissing) {
  file("ZELTRAK.CTL",
       "ORIGIN Test\r\nVEXNODETIME 60\r\nANALYZELOG t-mail.log.1\r\nANALYZELOG gone.log\r\n"
       "ANALYZELOG t-mail.log\r\nAREA JAM V 2:1/1\r\n");
  file("t-mail.log.1", "22/12 10:00:00 2:1/1@fidonet, using T-Mail\r\n");
  file("t-mail.log", "22/12 10:00:30 \xfe"
                     "2:1/1\r\n"
                     "22/12 10:00:40 2:1/1@fidonet, using T-Mail\r\n22/12 10:01:00 \xfe"
                     "2:1/1\r\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(out, kBanner +
                     "Log file gone.log not found, skipped.\n"
                     "Analyzing log file...\nTracking vexnodes...\nGenerating report...\n\n"
                     "All done, 1 vexnodes tracked, have a nice day, or two!\n");
  EXPECT_EQ(err, "zeltrak: gone.log: No such file or directory\n");
  EXPECT_EQ(state.settings.logPaths.size(), 3u);
  ASSERT_EQ(state.scan.calls.size(), 2u);
  EXPECT_EQ(state.scan.calls[0].endSecond, "30") << "the call ended in the next log";
  RunOptions quiet;
  quiet.quiet = true;
  EXPECT_EQ(run(quiet), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "Log file gone.log not found, skipped.\nzeltrak: gone.log: No such file or directory\n");
}

TEST_F(DriverTest, WindowsProbeOutcomes) {
  normalNode();
  setWindowsProbe({0x4680, 0x0B03});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(out, "This program will not work under Windows 3.1(1), Win-OS/2 etc!\n");
  EXPECT_EQ(report.calls, 0);

  setWindowsProbe({0x0000, 0x1600});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(out, "This program will not work under Windows 3.1(1), Win-OS/2 etc!\n");

  setWindowsProbe({0x4680, 0x0A04});
  EXPECT_EQ(run(), 0);
  const std::string head = "Zeltrak v" + std::string(kVersion) + "/Win95 ";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(state.platformTag, "Win95");
  EXPECT_EQ(report.calls, 1);
}

// Lets the existence test's open through but refuses the control file's open
// for reading that follows it, or its reads: faults a real file system cannot
// give.
class ControlFileFaults : public PlatformWrapper {
 public:
  ControlFileFaults(bool refuseOpen) : PlatformWrapper(posixPlatform()), refuseOpen_(refuseOpen) {}
  std::uint16_t open(const std::string& p, OpenKind k, int& fd) override {
    const bool control = p.ends_with("ZELTRAK.CTL") && k == OpenKind::kReadOnly;
    if (control && refuseOpen_ && ++controlOpens_ > 1) return dos::kAccessDenied;
    const std::uint16_t code = target().open(p, k, fd);
    if (control && code == 0) controlFd_ = fd;
    return code;
  }
  std::uint16_t readAt(int fd, std::int64_t pos, void* b, std::size_t n,
                       std::size_t& got) override {
    if (fd == controlFd_) {
      got = 0;
      return dos::kReadFault;
    }
    return target().readAt(fd, pos, b, n, got);
  }

 private:
  bool refuseOpen_;
  int controlOpens_ = 0;
  int controlFd_ = -1;
};

TEST_F(DriverTest, ControlFileThatCannotBeReadEndsWithItsCode) {
  normalNode();
  {
    ControlFileFaults faults(true);
    ScopedPlatform scoped(faults);
    EXPECT_EQ(run(), 27);
  }
  EXPECT_EQ(out, kBanner);
  {
    ControlFileFaults faults(false);
    ScopedPlatform scoped(faults);
    EXPECT_EQ(run(), 100);
  }
  EXPECT_EQ(out, kBanner);
  EXPECT_EQ(report.calls, 0);
}

// Reads of the log fail: the run stops before the report.
class LogReadFault : public PlatformWrapper {
 public:
  LogReadFault() : PlatformWrapper(posixPlatform()) {}
  std::uint16_t open(const std::string& p, OpenKind k, int& fd) override {
    const std::uint16_t code = target().open(p, k, fd);
    if (code == 0 && k == OpenKind::kReadOnly && p.ends_with("t-mail.log")) logFd_ = fd;
    return code;
  }
  std::uint16_t readAt(int fd, std::int64_t pos, void* b, std::size_t n,
                       std::size_t& got) override {
    if (fd == logFd_) {
      got = 0;
      return dos::kReadFault;
    }
    return target().readAt(fd, pos, b, n, got);
  }

 private:
  int logFd_ = -1;
};

TEST_F(DriverTest, LogReadErrorStopsBeforeTheReport) {
  normalNode();
  LogReadFault faults;
  ScopedPlatform scoped(faults);
  EXPECT_EQ(run(), 74);
  EXPECT_EQ(out, kBanner + "Analyzing log file...\nError reading log file! Aborting...\n");
  EXPECT_EQ(report.calls, 0);
  EXPECT_EQ(controlValue(state.control, "AREA"), "");
}

TEST_F(DriverTest, LogFormats) {
  file("ZELTRAK.CTL",
       "ORIGIN Test\r\nVEXNODETIME 60\r\nANALYZELOG t-mail.log\r\nAREA JAM V 2:1/1\r\n"
       "LOGFORMAT Binkd\r\n");
  file("t-mail.log",
       "\n+ 25 Dec 10:00:00 [7] incoming session with 10.0.0.1\n"
       "+ 25 Dec 10:00:01 [7] addr: 2:1/1@fidonet\n"
       "+ 25 Dec 10:00:02 [8] incoming session with 10.0.0.1\n"
       "+ 25 Dec 10:00:02 [8] addr: 2:1/1@fidonet\n"
       "+ 25 Dec 10:00:30 [7] done (from 2:1/1@fidonet, OK, S/R: 0/0 (0/0 bytes))\n"
       "+ 25 Dec 10:00:50 [8] done (from 2:1/1@fidonet, OK, S/R: 0/0 (0/0 bytes))\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(out, kBanner +
                     "Analyzing log file...\nTracking vexnodes...\nGenerating report...\n\n"
                     "All done, 1 vexnodes tracked, have a nice day, or two!\n");
  EXPECT_EQ(state.scan.firstLogDate, "25/12");

  // Any other value stops the run after the log's existence test; the log is
  // never read (a read would fail here).
  file("ZELTRAK.CTL",
       "ORIGIN Test\r\nVEXNODETIME 60\r\nANALYZELOG t-mail.log\r\nAREA JAM V 2:1/1\r\n"
       "LOGFORMAT  FrontDoor 2 ; a comment\r\n");
  {
    LogReadFault faults;
    ScopedPlatform scoped(faults);
    EXPECT_EQ(run(), 78);
  }
  EXPECT_EQ(out, kBanner + "Unknown log format \"FrontDoor 2\"! Aborting...\n");
  EXPECT_EQ(report.calls, 1);  // only the first run's
  EXPECT_EQ(controlValue(state.control, "AREA"), "");

  file("ZELTRAK.CTL", "ANALYZELOG missing.log\r\nLOGFORMAT FrontDoor\r\n");
  EXPECT_EQ(run() == 78, false);
  EXPECT_EQ(out, kBanner + "Log file not found! Aborting...\n");
}

// No line of the chosen format in the logs: an empty log, another mailer's,
// one of the two read as the other. Nothing is posted.
TEST_F(DriverTest, LogsWithoutALineOfTheirFormat) {
  const std::string binkd = "+ 25 Dec 10:00:00 [7] incoming session with 10.0.0.1\n"
                            "+ 25 Dec 10:00:01 [7] addr: 2:1/1@fidonet\n"
                            "+ 25 Dec 10:00:09 [7] done (from 2:1/1@fidonet, OK)\n";
  const std::string tmail = "22/12 10:00:00 2:1/1@fidonet, using T-Mail\r\n22/12 10:00:30 \xfe"
                            "2:1/1\r\n";
  struct Case {
    const char* name;
    const char* format;
    std::string log;
    std::string said;
  };
  const Case cases[] = {
      {"an empty log", "TMAIL", "", "\nNo T-Mail log lines found! Aborting...\n"},
      {"empty lines only", "TMAIL", "\r\n\r\n\n", "\nNo T-Mail log lines found! Aborting...\n"},
      {"an empty log read as binkd's", "BINKD", "", "\nNo binkd log lines found! Aborting...\n"},
      {"binkd's log read as T-Mail's", "TMAIL", binkd,
       " No T-Mail calls found, but this looks like a binkd log (LOGFORMAT BINKD?)"
       "\nNo T-Mail log lines found! Aborting...\n"},
      {"T-Mail's log read as binkd's", "BINKD", tmail, "\nNo binkd log lines found! Aborting...\n"},
      {"another program's lines", "TMAIL", "Dec 25 10:00:00 host cron[1]: job, using x\n",
       "\nNo T-Mail log lines found! Aborting...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file("ZELTRAK.CTL", std::string("ORIGIN Test\r\nVEXNODETIME 60\r\nANALYZELOG t-mail.log\r\n"
                                    "AREA JAM V 2:1/1\r\nLOGFORMAT ") + c.format + "\r\n");
    file("t-mail.log", c.log);
    report = ReportStandIn{};
    EXPECT_EQ(run(), 65);
    EXPECT_EQ(out, kBanner + "Analyzing log file..." + c.said);
    EXPECT_EQ(report.calls, 0);
    EXPECT_EQ(controlValue(state.control, "AREA"), "");
  }
  // A log with lines of its format but no call keeps its report.
  normalNode();
  file("t-mail.log", "22/12 10:00:00 Ring detected\r\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(report.calls, 1);
  EXPECT_EQ(state.scan.firstLogDate, "22/12");
}

// The log passes the test for it, but its open for the scan fails (EIO): a
// read error, not an empty log.
TEST_F(DriverTest, ScanOpenFailingIsAReadError) {
  normalNode();
  testing::FaultPlatform faults;
  faults.refuseOpens("t-mail.log", dos::kGeneralFailure, testing::kAlways, OpenKind::kReadOnly,
                     /*skip=*/1);
  ScopedPlatform scoped(faults);
  EXPECT_EQ(run(), 74);
  EXPECT_EQ(out, kBanner + "Analyzing log file...\nError reading log file! Aborting...\n");
  EXPECT_EQ(report.calls, 0);
}

// STATEFILE over daily runs as cron makes them, across the end of a year and
// a rotation of the log: each run reports only the repeat calls it has not
// reported before, an old call still counting as the earlier one of a pair.
TEST_F(DriverTest, StateAcrossRunsTheYearEndAndARotation) {
  const auto call = [](const char* date, const char* begin, const char* end, const char* who) {
    return std::string(date) + " " + begin + " " + who + "@fidonet, using T-Mail\r\n" + date + " " +
           end + " \xfe" + who + "\r\n";
  };
  file("ZELTRAK.CTL",
       "ORIGIN Test\r\nVEXNODETIME 120\r\nANALYZELOG t-mail.log.1\r\nANALYZELOG t-mail.log\r\n"
       "STATEFILE state\r\nAREA JAM V 2:1/1\r\n");
  testing::FaultPlatform clock;
  ScopedPlatform scoped(clock);
  const auto runOn = [&](int y, int m, int d, int h) {
    clock.setClock({y, m, d, h, 0, 0, 0});
    return run();
  };
  std::string log = "30/12 09:00:00 Ring detected\r\n" +
                    call("31/12", "11:00:00", "11:01:00", "2:1/1") +
                    call("31/12", "11:02:00", "11:02:30", "2:1/1");  // a pair
  file("t-mail.log", log);
  ASSERT_EQ(runOn(2026, 12, 31, 12), 0);
  EXPECT_EQ(report.listed, (std::vector<std::string>{"31/12 2:1/1"}));
  EXPECT_EQ(report.periodSeen, "30/12-31/12") << "the first run reports the whole log";
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2026-12-31 11:02:00\n");

  // The next run, after midnight: an old call of 31/12 is the earlier call of
  // a new pair, and a pair in the new year.
  log += call("31/12", "11:03:00", "11:04:00", "2:1/1") +  // pairs with both before
         call("01/01", "00:10:00", "00:11:00", "2:1/2") + call("01/01", "00:12:00", "00:12:30", "2:1/2");
  file("t-mail.log", log);
  ASSERT_EQ(runOn(2027, 1, 1, 0), 0);
  EXPECT_EQ(report.listed,
            (std::vector<std::string>{"31/12 2:1/1", "01/01 2:1/2"}))
      << "11:02 against 11:03 only: 11:00 against 11:02 was reported";
  EXPECT_EQ(report.periodSeen, "31/12-01/01");
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2027-01-01 00:12:00\n");

  // Rotated: the old log is t-mail.log.1, a session begins there and ends in
  // the new one; its pair's earlier call is in the rotated log.
  file("t-mail.log.1", log + "01/01 00:13:00 2:1/2@fidonet, using T-Mail\r\n");
  file("t-mail.log", "01/01 00:13:40 \xfe" "2:1/2\r\n01/01 08:00:00 Ring detected\r\n");
  ASSERT_EQ(runOn(2027, 1, 1, 23), 0);
  EXPECT_EQ(report.listed, (std::vector<std::string>{"01/01 2:1/2"}));
  EXPECT_EQ(report.periodSeen, "01/01-01/01");
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2027-01-01 00:13:00\n");

  // Nothing new: nothing posted, the state as it was.
  const int calls = report.calls;
  ASSERT_EQ(runOn(2027, 1, 2, 23), 0);
  EXPECT_EQ(report.calls, calls);
  EXPECT_EQ(out, kBanner +
                     "Analyzing log file...\n"
                     "No new calls since the last report: nothing to post.\n"
                     "All done, 0 vexnodes tracked, have a nice day, or two!\n");
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2027-01-01 00:13:00\n");

  // New calls but no new vexnode: the usual report of none, for the new period.
  file("t-mail.log", "01/01 00:13:40 \xfe" "2:1/2\r\n" + call("02/01", "10:00:00", "10:01:00", "2:1/3"));
  ASSERT_EQ(runOn(2027, 1, 2, 23), 0);
  EXPECT_EQ(report.calls, calls + 1);
  EXPECT_TRUE(report.listed.empty());
  EXPECT_EQ(report.periodSeen, "01/01-02/01") << "from the first line after 00:13:00";
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2027-01-02 10:00:00\n");

  // A dry run reads the state and never writes it.
  file("t-mail.log", "01/01 00:13:40 \xfe" "2:1/2\r\n" + call("02/01", "10:00:00", "10:01:00", "2:1/3") +
                         call("02/01", "10:02:00", "10:02:10", "2:1/3"));
  RunOptions dry;
  dry.dryRun = true;
  ASSERT_EQ(run(dry), 0);
  EXPECT_EQ(report.previews, 1);
  EXPECT_EQ(state.offenders.size(), 1u);
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2027-01-02 10:00:00\n");
}

TEST_F(DriverTest, DryRunLeavesTheStateFileAlone) {
  normalNode();
  file("ZELTRAK.CTL", "ORIGIN Test\r\nVEXNODETIME 60\r\nANALYZELOG t-mail.log\r\n"
                      "STATEFILE state\r\nAREA JAM V 2:1/1\r\n");
  RunOptions dry;
  dry.dryRun = true;
  ASSERT_EQ(run(dry), 0);
  EXPECT_FALSE(std::filesystem::exists("state"));
  file("state", "zeltrak-state 1\ncovered 2000-01-01 00:00:00\n");
  const auto mtime = std::filesystem::last_write_time("state");
  ASSERT_EQ(run(dry), 0);
  EXPECT_EQ(state.offenders.size(), 1u);
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2000-01-01 00:00:00\n");
  EXPECT_EQ(std::filesystem::last_write_time("state"), mtime);
}

// A state file that is there but cannot be read stops the run before the
// report; one that cannot be written after a posted report is told on
// standard error, and the run ends with 73.
TEST_F(DriverTest, StateFileThatCannotBeReadOrWritten) {
  normalNode();
  file("ZELTRAK.CTL", "ORIGIN Test\r\nVEXNODETIME 60\r\nANALYZELOG t-mail.log\r\n"
                      "STATEFILE state\r\nAREA JAM V 2:1/1\r\n");
  file("state", "zeltrak-state 7\ncovered 2026-12-22 10:00:00\n");
  EXPECT_EQ(run(), 65);
  EXPECT_EQ(out, kBanner + "Bad state file state: unknown version 7! Aborting...\n");
  file("state", "zeltrak-state 1\ncovered yesterday\n");
  EXPECT_EQ(run(), 65);
  EXPECT_EQ(out, kBanner + "Bad state file state: line 2 makes no sense! Aborting...\n");
  EXPECT_EQ(report.calls, 0);

  file("state", "zeltrak-state 1\ncovered 2000-01-01 00:00:00\n");
  {
    testing::FaultPlatform refusing;
    refusing.refuseOpens("state", dos::kAccessDenied, testing::kAlways, OpenKind::kReadOnly);
    ScopedPlatform scoped(refusing);
    EXPECT_EQ(run(), 66);
  }
  EXPECT_EQ(out, kBanner + "State file state cannot be read: permission denied! Aborting...\n");
  {
    testing::FaultPlatform failing;
    failing.failReads({[](const std::string& p, std::int64_t, std::size_t) {
      return p.ends_with("state");
    }});
    ScopedPlatform scoped(failing);
    EXPECT_EQ(run(), 66);
  }
  EXPECT_EQ(out, kBanner + "State file state cannot be read: read error! Aborting...\n");
  EXPECT_EQ(report.calls, 0);
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2000-01-01 00:00:00\n");

  // Each step of the write failing: the report is posted, the state stays.
  for (std::size_t step = 1; step <= 5; ++step) {
    SCOPED_TRACE(step);
    testing::FaultPlatform faulty;
    faulty.arm(step, testing::kEio);
    ScopedPlatform scoped(faulty);
    const int code = run();
    EXPECT_EQ(code, 73);
    EXPECT_TRUE(err.starts_with("State file state not written: ")) << err;
    EXPECT_TRUE(err.ends_with("; the report is posted, the next run reports its calls again\n")) << err;
    EXPECT_TRUE(out.ends_with("All done, 1 vexnodes tracked, have a nice day, or two!\n")) << out;
    const std::string now = readWhole("state");
    EXPECT_TRUE(now == "zeltrak-state 1\ncovered 2000-01-01 00:00:00\n" ||
                (step == 5 && now == "zeltrak-state 1\ncovered 2026-12-22 10:00:40\n"))
        << now;
    file("state", "zeltrak-state 1\ncovered 2000-01-01 00:00:00\n");
  }
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readWhole("state"), "zeltrak-state 1\ncovered 2026-12-22 10:00:40\n");
}

// The control file and the log are only read: read permission is enough.
TEST_F(DriverTest, CanOpenFileWantsRead) {
  file("rw", "x");
  file("ro", "x");
  std::filesystem::permissions("ro", std::filesystem::perms::owner_read);
  std::filesystem::create_directory("dir");
  EXPECT_TRUE(canOpenFile("rw"));
  EXPECT_TRUE(canOpenFile("RW"));  // names are found whatever their case
  EXPECT_TRUE(canOpenFile("ro"));
  EXPECT_FALSE(canOpenFile("dir"));
  EXPECT_FALSE(canOpenFile("missing"));
  EXPECT_FALSE(canOpenFile(""));
  EXPECT_EQ(lastFileError, 0);
  // And why not, in the system's words.
  const std::pair<const char*, int> reasons[] = {
      {"rw", 0}, {"dir", EISDIR}, {"missing", ENOENT}, {"rw/x", ENOTDIR}, {"", 0}};
  for (const auto& [name, error] : reasons) {
    int reason = -1;
    EXPECT_EQ(canOpenFile(name, reason), std::string(name) == "rw") << name;
    EXPECT_EQ(reason, error) << name;
  }
}

// The failure lines stay word for word; the system's reason follows on standard
// error, told apart where the DOS code is one for all (5: EACCES and EROFS).
TEST_F(DriverTest, FailuresAreFollowedByTheSystemsReason) {
  struct Case {
    const char* name;
    std::function<void(testing::FaultPlatform&)> fault;
    int exitCode;
    std::string out;
    std::string err;
  };
  const std::string templateLine = "TEMPLATE report.txt\r\n";
  const Case cases[] = {
      {"control file refused",
       [](testing::FaultPlatform& f) { f.refuseOpensWith("ZELTRAK.CTL", EACCES); }, 66,
       kBanner + "Config file not found! Aborting...\n",
       "zeltrak: ZELTRAK.CTL: Permission denied\n"},
      {"log refused", [](testing::FaultPlatform& f) { f.refuseOpensWith("t-mail.log", EACCES); },
       66, kBanner + "Log file not found! Aborting...\n",
       "zeltrak: t-mail.log: Permission denied\n"},
      {"log on a file system that is no more",
       [](testing::FaultPlatform& f) { f.refuseOpensWith("t-mail.log", ENODEV); }, 66,
       kBanner + "Log file not found! Aborting...\n", "zeltrak: t-mail.log: No such device\n"},
      {"log read fails",
       [](testing::FaultPlatform& f) {
         f.failReads({.match = [](const std::string& p, std::int64_t,
                                  std::size_t) { return p.ends_with("t-mail.log"); },
                      .code = dos::kReadFault,
                      .error = EIO});
       },
       74, kBanner + "Analyzing log file...\nError reading log file! Aborting...\n",
       "zeltrak: t-mail.log: Input/output error\n"},
      {"template refused",
       [](testing::FaultPlatform& f) { f.refuseOpensWith("report.txt", EROFS); }, 66,
       kBanner + "Analyzing log file...\nTracking vexnodes...\n"
                 "Template file cannot be read! Aborting...\n",
       "zeltrak: report.txt: Read-only file system\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    normalNode();
    file("ZELTRAK.CTL", "ANALYZELOG t-mail.log\r\nAREA JAM V 2:1/1\r\n" + templateLine);
    file("report.txt", "%COUNT% found\n");
    report = ReportStandIn{};
    testing::FaultPlatform faults;
    c.fault(faults);
    {
      ScopedPlatform scoped(faults);
      EXPECT_EQ(run(), c.exitCode);
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(report.calls, 0);
    // Quiet, the failure line joins its reason on standard error.
    RunOptions quiet;
    quiet.quiet = true;
    {
      ScopedPlatform scoped(faults);
      EXPECT_EQ(run(quiet), c.exitCode);
    }
    EXPECT_EQ(out, "");
    const std::string failure = c.out.substr(c.out.rfind('\n', c.out.size() - 2) + 1);
    EXPECT_EQ(err, failure + c.err);
  }
}

// Of several logs, the reason names the one that failed: each of them when
// none is there, the one whose read failed.
TEST_F(DriverTest, ReasonNamesTheLogThatFailed) {
  file("ZELTRAK.CTL",
       "VEXNODETIME 60\r\nANALYZELOG old.log\r\nANALYZELOG t-mail.log\r\nAREA JAM V 2:1/1\r\n");
  EXPECT_EQ(run(), 66);
  EXPECT_EQ(err,
            "zeltrak: old.log: No such file or directory\n"
            "zeltrak: t-mail.log: No such file or directory\n");
  file("old.log", "22/12 09:00:00 2:1/2@fidonet, using T-Mail\r\n");
  normalNode();
  file("ZELTRAK.CTL",
       "VEXNODETIME 60\r\nANALYZELOG old.log\r\nANALYZELOG t-mail.log\r\nAREA JAM V 2:1/1\r\n");
  testing::FaultPlatform faults;
  faults.failReads({.match = [](const std::string& p, std::int64_t,
                                std::size_t) { return p.ends_with("t-mail.log"); },
                    .code = dos::kReadFault,
                    .error = EIO});
  {
    ScopedPlatform scoped(faults);
    EXPECT_EQ(run(), 74);
  }
  EXPECT_EQ(err, "zeltrak: t-mail.log: Input/output error\n");
  EXPECT_EQ(report.calls, 0);
}

// A template that is there becomes the body the report phase is handed.
TEST_F(DriverTest, TemplatesAreReadBeforeTheReport) {
  normalNode();
  file("ZELTRAK.CTL",
       "ANALYZELOG t-mail.log\r\nAREA JAM V 2:1/1\r\nTEMPLATE a.txt\r\nTEMPLATENONE b.txt\r\n"
       "CHARSET UTF-8\r\n");
  file("a.txt", "\x8f\xe0\xa8\xa2\xa5\xe2 %COUNT%\r\n%LIST%\r\n");
  file("b.txt", "None.\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(report.calls, 1);
  ASSERT_TRUE(state.body && state.bodyNoneFound);
  EXPECT_EQ(state.body->lines, (std::vector<std::string>{"Привет %COUNT%", "%LIST%"}));
  EXPECT_EQ(state.bodyNoneFound->lines, std::vector<std::string>{"None."});
  std::filesystem::remove("b.txt");
  EXPECT_EQ(run(), 66);
  EXPECT_EQ(err, "zeltrak: b.txt: No such file or directory\n");
  EXPECT_EQ(report.calls, 1) << "no report without its text";
}

}  // namespace
}  // namespace zeltrak
