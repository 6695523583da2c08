// The whole job as a sysop runs it: the built zeltrak in a temp directory with
// its ZELTRAK.CTL, a T-Mail log and a message area; then the stored report read
// back through the interface, by zeltrak-dump, and for JAM by an independent
// reader (the npm module fidonet-jam).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../msgbase/message_base.h"
#include "../support/charset.h"
#include "../support/datetime.h"
#include "../support/fido_address.h"
#include "report_test_text.h"
#include "testing/formats.h"
#include "testing/program_test_util.h"
#include "zeltrak_version.h"

namespace zeltrak {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output, a pipe: plain text without colours
  std::string err;
};

// A program started with its standard output on a pipe and its standard
// error in a file, so that neither stream can block the other.
struct Started {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  bool ended = false;
  int status = 0;
};

// prepareChild runs in the child just before exec (limits, signals).
Started startProgram(const fs::path& cwd, const std::vector<std::string>& args,
                     const std::function<void()>& prepareChild = {}) {
  Started p;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return p;
  char errName[] = "/tmp/zeltrak-stderr-XXXXXX";
  p.errFd = ::mkstemp(errName);
  if (p.errFd < 0) return p;
  ::unlink(errName);
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(p.errFd, 2);
    ::close(p.errFd);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (prepareChild) prepareChild();
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  p.outFd = pipeFds[0];
  return p;
}

bool stillRunning(Started& p) {
  if (!p.ended && ::waitpid(p.pid, &p.status, WNOHANG) == p.pid) p.ended = true;
  return !p.ended;
}

RunResult finishProgram(Started& p) {
  RunResult run;
  if (p.pid < 0) return run;
  char buf[4096];
  for (ssize_t n; (n = ::read(p.outFd, buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<std::size_t>(n));
  ::close(p.outFd);
  if (!p.ended) ::waitpid(p.pid, &p.status, 0);
  for (ssize_t n, at = 0; (n = ::pread(p.errFd, buf, sizeof buf, at)) > 0; at += n)
    run.err.append(buf, static_cast<std::size_t>(n));
  ::close(p.errFd);
  run.exitCode = WIFEXITED(p.status) ? WEXITSTATUS(p.status) : 128 + WTERMSIG(p.status);
  return run;
}

RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& args,
                     const std::function<void()>& prepareChild = {}) {
  Started p = startProgram(cwd, args, prepareChild);
  return finishProgram(p);
}

// Another program of the node (a tosser, say) holding the base's lock byte
// with an ordinary POSIX record lock until told to let go.
class LockHolder {
 public:
  LockHolder(const fs::path& file, off_t offset) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(file.c_str(), O_RDWR);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = offset;
      lock.l_len = 1;
      const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char c;
      (void)!::read(release[0], &c, 1);  // until told, or until the test ends
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd_ = release[1];
    char held = 'n';
    held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  bool held() const { return held_; }
  void release() {
    if (releaseFd_ < 0) return;
    (void)!::write(releaseFd_, "x", 1);
    ::close(releaseFd_);
    releaseFd_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool held_ = false;
};

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

[[maybe_unused]] std::string readWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using report_test::cp866;

// One T-Mail session: its opening line with the caller's address, a line in
// between, and the closing line with the square bullet in column 16.
std::string call(const char* date, const char* begin, const char* end, const char* address) {
  return std::string(date) + " " + begin + " " + address + "@fidonet, using T-Mail 2608\r\n" +
         date + " " + begin + "   Sysop: Somebody\r\n" + date + " " + end + " \xFE Session with " +
         address + " ended\r\n";
}

// Offenders with VEXNODETIME 60: 2:5020/1 once, 2:463/68.1 three times (the
// first of three calls twice); 2:5030/7 calls on two dates and 2:5020/2 too
// late, so neither counts.
std::string busyLog() {
  return "21/12 23:10:00 Started\r\n" + call("21/12", "23:58:00", "23:59:40", "2:5030/7") +
         call("22/12", "00:00:10", "00:00:20", "2:5030/7") +
         call("22/12", "09:59:00", "10:00:00", "2:5020/1") +
         call("22/12", "10:00:10", "10:00:45", "2:5020/1") +
         call("22/12", "11:00:00", "11:00:30", "2:5020/2") +
         call("22/12", "11:01:00", "11:01:31", "2:5020/2") +
         call("22/12", "11:59:00", "12:00:00", "2:463/68.1") +
         call("22/12", "12:00:10", "12:00:30", "2:463/68.1") +
         call("22/12", "12:00:40", "12:00:50", "2:463/68.1") + "22/12 13:00:00 Stopped\r\n";
}

std::string quietLog() {
  return "20/12 08:00:00 Started\r\n" + call("20/12", "08:01:00", "08:02:00", "2:5020/1") +
         call("21/12", "09:00:00", "09:05:00", "2:5020/1") + "21/12 10:00:00 Stopped\r\n";
}

// 25 calls from one system, each ending within a minute of all the others:
// every one of the 300 pairs counts, and the report's text runs past 4 KB.
std::string floodLog() {
  std::string log = "22/12 09:00:00 Started\r\n";
  for (int i = 0; i < 25; ++i) {
    char end[16];
    std::snprintf(end, sizeof end, "10:00:%02d", 2 * i);
    log += call("22/12", "09:59:00", end, "2:5020/1");
  }
  return log;
}

std::string floodFindings() {
  std::string f =
      cp866("За отчетный период с 22/12 по 22/12 было обнаружено 300 векснодов(ок).\r\r") +
      cp866("Вот их список: \r\r");
  for (int i = 0; i < 300; ++i) f += "22/12 2:5020/1\r";
  return f;
}

// The kludges after the PID line, in this process's time zone, which the
// programs it starts share.
std::string kludges(const std::string& chrs = "CP866 2") {
  return "\x01" "CHRS: " + chrs + "\r\x01TZUTC: " + program_test::tzutcNow() + "\r";
}

// What the report's text must be, the MSGID serial aside (it is random).
std::string expectedText(const std::string& address, const std::string& serial,
                         const std::string& findings, const std::string& origin) {
  return "\x01MSGID: " + address + " " + serial + "\r\x01PID: Zeltrak " + std::string(kVersion) + "/DOS  \r" +
         kludges() + cp866("Привет!") + "\r\r" + findings +
         cp866("\rЗасим позвольте раскланяться. Зельтракер.") +
         "\r\r--- Zeltrak " + std::string(kVersion) + "/DOS  \r * Origin: " + origin + " (" + address + ")\r";
}

const std::string kBusyFindings =
    cp866("За отчетный период с 21/12 по 22/12 было обнаружено 4 векснодов(ок).\r\r") +
    cp866("Вот их список: \r\r") +
    "22/12 2:5020/1\r22/12 2:463/68.1\r22/12 2:463/68.1\r22/12 2:463/68.1\r";
const std::string kQuietFindings =
    cp866("За отчетный период с 20/12 по 21/12 векснодов не обнаружено.\r");

const std::string kBanner =
    "Zeltrak v" + std::string(kVersion) + "/DOS          T-Mail Automatic Vexnode Tracker";

struct Stored {
  bool found = false;
  std::int32_t number = 0, high = 0, active = 0;
  std::string from, to, subject, date, time, text;
  FidoAddress orig, dest;
  bool local = false, priv = false, sent = false;
};

// The highest message of the area, read through the interface alone.
Stored readLastMessage(const AreaId& id) {
  Stored s;
  MessageBaseHandle base;
  if (!openMessageBase(base, id)) return s;
  s.high = base->getHighMsgNum();
  s.active = base->countActive();
  if (base->seekLast() != 0) {
    base->readHeader();
    s.found = true;
    s.number = base->getMsgNum();
    s.from = base->getFromName().str();
    s.to = base->getToName().str();
    s.subject = base->getSubject().str();
    s.date = base->getDateText().str();
    s.time = base->getTimeText().str();
    base->getOrigAddr(s.orig);
    base->getDestAddr(s.dest);
    s.local = base->isLocal();
    s.priv = base->isPrivate();
    s.sent = base->isSent();
    base->rewindText();
    for (int n = 0; !base->endOfText() && n < 100000; ++n) s.text += base->readChar();
  }
  (void)closeMessageBase(base);
  return s;
}

// The serial that the stored MSGID line carries, after "\x01MSGID: address ".
std::string serialIn(const std::string& text, const std::string& address) {
  const std::string prefix = "\x01MSGID: " + address + " ";
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size() + 8) return "";
  const std::string serial = text.substr(prefix.size(), 8);
  for (char c : serial)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  return serial;
}

using testing::Format;

// The area of every run: a base named "vexnodes", or Hudson's board 3.
constexpr const char* kAreaName = "vexnodes";
constexpr int kBoard = 3;

class ProgramTest : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zeltrak-program-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "base");
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  const Format& format() const { return GetParam(); }
  std::string baseDir() const { return (dir_ / "base").string(); }
  // The identifier exactly as the report writer builds it.
  AreaId areaId() const { return format().areaId(baseDir(), kAreaName, kBoard, '\\'); }
  // The area's name or board in AREA.
  std::string areaWord() const {
    return format().boards ? std::to_string(kBoard) : std::string(kAreaName);
  }

  void createArea() {
    MessageBaseHandle base;
    ASSERT_TRUE(createMessageBase(base, areaId()));
    ASSERT_EQ(base->create(0, 0), 0);
    disposeMessageBase(base);
  }

  void writeNode(const std::string& log, const std::string& areaValue) {
    const Format& f = format();
    std::ofstream(dir_ / "ZELTRAK.CTL", std::ios::binary)
        << "; the vexnode tracker of a test node\r\n"
        << "ORIGIN Vexnode Watch BBS\r\n"
        << "VEXNODETIME 60\r\n"
        << "ANALYZELOG " << (dir_ / "T-MAIL.LOG").string() << "\r\n"
        << "AREA " << areaValue << "\r\n"
        << f.pathKey << " " << baseDir() << "\r\n";
    std::ofstream(dir_ / "T-MAIL.LOG", std::ios::binary) << log;
  }
  std::string standardArea() const {
    return std::string(format().typeWord) + " " + areaWord() + " 2:345/6";
  }

  RunResult runTracker(const std::function<void()>& prepare = {}) {
    return runProgram(dir_, {ZELTRAK_BINARY}, prepare);
  }
  RunResult runDump(std::vector<std::string> args) {
    args.insert(args.begin(), ZELTRAK_DUMP_BINARY);
    return runProgram(dir_, args);
  }

  // Console lines 1 and 3 to 7 of a normal run; line 2 is the release notice.
  static void expectNormalTranscript(const RunResult& run, int count) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Analyzing log file...");
    EXPECT_EQ(lines[4], "Tracking vexnodes...");
    EXPECT_EQ(lines[5], "Generating report...");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7],
              "All done, " + std::to_string(count) + " vexnodes tracked, have a nice day, or two!");
  }

  void expectStoredReport(const std::string& findings, const Text& dateBefore,
                          const Text& timeBefore) {
    const Stored s = readLastMessage(areaId());
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.number, s.high);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.from, "automatic vexnode tracker");
    EXPECT_EQ(s.to, "all");
    EXPECT_EQ(s.subject, "badasses list");
    EXPECT_EQ(s.orig, (FidoAddress{2, 345, 6, 0}));
    EXPECT_EQ(s.dest, FidoAddress{});
    EXPECT_TRUE(s.local);
    EXPECT_FALSE(s.priv);
    EXPECT_FALSE(s.sent);
    // The run took place between the two readings of the clock.
    const Text dateAfter = dateTextOf(nowPacked());
    const Text timeAfter = timeTextOf(nowPacked());
    EXPECT_TRUE(s.date == dateBefore.str() || s.date == dateAfter.str()) << s.date;
    // Hours and minutes; a format may give the hour blank-filled or add seconds.
    std::string hhmm = s.time.substr(0, 5);
    if (!hhmm.empty() && hhmm[0] == ' ') hhmm[0] = '0';
    EXPECT_TRUE(hhmm == timeBefore.view().substr(0, 5) || hhmm == timeAfter.view().substr(0, 5))
        << s.time;
    const std::string serial = serialIn(s.text, "2:345/6");
    ASSERT_FALSE(serial.empty()) << s.text;
    EXPECT_EQ(s.text, expectedText("2:345/6", serial, findings, "Vexnode Watch BBS") +
                          std::string(format().nulAfterText ? 1 : 0, '\0'));
  }

  // A Hudson base lists what the tosser is to send in its echomail export
  // list: one 16-bit record number of the header file per saved message.
  void expectExportList(const std::string& words) {
    if (format().letter != 'H') return;
    EXPECT_EQ(readWhole(dir_ / "base" / "echomail.bbs"), words);
  }

  fs::path dir_;
  static inline int counter_ = 0;
};

TEST_P(ProgramTest, NoVexnodesPostsTheShortReport) {
  createArea();
  writeNode(quietLog(), standardArea());
  const Text dateBefore = dateTextOf(nowPacked());
  const Text timeBefore = timeTextOf(nowPacked());
  const RunResult run = runTracker();
  expectNormalTranscript(run, 0);
  expectStoredReport(kQuietFindings, dateBefore, timeBefore);
}

TEST_P(ProgramTest, SeveralVexnodesAreListedInOrder) {
  createArea();
  writeNode(busyLog(), standardArea());
  const Text dateBefore = dateTextOf(nowPacked());
  const Text timeBefore = timeTextOf(nowPacked());
  const RunResult run = runTracker();
  expectNormalTranscript(run, 4);
  expectStoredReport(kBusyFindings, dateBefore, timeBefore);
  expectExportList(std::string("\0\0", 2));
}

TEST_P(ProgramTest, LongReportIsStoredWhole) {
  createArea();
  writeNode(floodLog(), standardArea());
  const Text dateBefore = dateTextOf(nowPacked());
  const Text timeBefore = timeTextOf(nowPacked());
  expectNormalTranscript(runTracker(), 300);
  expectStoredReport(floodFindings(), dateBefore, timeBefore);
  // Nothing left behind in the current directory (JAM's overflow file).
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"T-MAIL.LOG", "ZELTRAK.CTL", "base"}));
}

// Three systems calling back sixty times each within the minute: 5310
// entries, some 80 KB of list. Hudson and Squish keep only so much text of a message
// and cut the rest, so there the list is shortened to what fits, and the
// stored report still ends with its tear and origin lines.
TEST_P(ProgramTest, ListTooLongForTheAreaIsShortenedNotCut) {
  createArea();
  std::string log = "22/12 09:00:00 Started\r\n";
  for (int system = 1; system <= 3; ++system)
    for (int i = 0; i < 60; ++i) {
      char end[16];
      std::snprintf(end, sizeof end, "1%d:00:%02d", system, i);
      log += call("22/12", "09:59:00", end, ("2:5020/" + std::to_string(system)).c_str());
    }
  writeNode(log, standardArea());
  const RunResult run = runTracker();
  EXPECT_EQ(run.exitCode, 0) << run.err;

  const Stored s = readLastMessage(areaId());
  ASSERT_TRUE(s.found);
  const std::string text = s.text.substr(0, s.text.size() - (format().nulAfterText ? 1 : 0));
  const std::string head = cp866("было обнаружено 5310 векснодов(ок).\r\rВот их список: \r\r");
  const std::string tail = cp866("\rЗасим позвольте раскланяться. Зельтракер.") +
                           "\r\r--- Zeltrak " + std::string(kVersion) + "/DOS  \r * Origin: Vexnode Watch BBS (2:345/6)\r";
  const std::size_t from = text.find(head);
  ASSERT_NE(from, std::string::npos);
  ASSERT_TRUE(text.ends_with(tail)) << text.substr(text.size() - 40);
  const std::string list =
      text.substr(from + head.size(), text.size() - tail.size() - from - head.size());
  const auto listed = static_cast<std::size_t>(std::count(list.begin(), list.end(), '\r'));
  // The first entries in the list's order: 2:5020/1's sixty calls come first.
  EXPECT_TRUE(list.starts_with("22/12 2:5020/1\r22/12 2:5020/1\r"));

  const std::size_t limit = format().textLimit;
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 8u) << run.out;
  if (limit == 0) {
    EXPECT_EQ(listed, 5310u);
    EXPECT_EQ(lines[5], "Generating report...");
  } else {
    EXPECT_LE(text.size(), limit);
    EXPECT_GT(text.size() + std::string("22/12 2:5020/1\r").size(), limit) << "as many as fit";
    EXPECT_EQ(lines[5], "Generating report... Report too long for the area: " +
                            std::to_string(5310 - listed) + " vexnodes not listed!");
  }
  EXPECT_EQ(lines[7], "All done, 5310 vexnodes tracked, have a nice day, or two!");
}

TEST_P(ProgramTest, SecondRunAddsASecondMessage) {
  createArea();
  writeNode(quietLog(), standardArea());
  ASSERT_EQ(runTracker().exitCode, 0);
  writeNode(busyLog(), standardArea());
  expectNormalTranscript(runTracker(), 4);
  const Stored s = readLastMessage(areaId());
  EXPECT_EQ(s.active, 2);
  EXPECT_EQ(s.number, s.high);
  EXPECT_NE(s.text.find(cp866("было обнаружено 4")), std::string::npos);
  expectExportList(std::string("\0\0\1\0", 4));
}

TEST_P(ProgramTest, FailedSaveEndsTheRunWithoutClosingLine) {
  createArea();
  writeNode(busyLog(), standardArea());
  // A disk that takes no more bytes: every write past the first few fails,
  // as on a full disk or a quota reached.
  const RunResult run = runTracker([] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.exitCode, 75) << "nothing stored: a retry later is safe";
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[5], "Generating report...");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "Error saving message");
  EXPECT_EQ(run.out.find("All done"), std::string::npos);
  EXPECT_EQ(readLastMessage(areaId()).active, 0) << "no message counted";
  expectExportList("");
}

// Started with standard output closed, as a scheduler may start it, the run
// must not print into the base file that took descriptor 1: the failed save's
// message used to overwrite the start of that file (a JAM header's signature).
TEST_P(ProgramTest, ClosedConsoleIsNotWrittenIntoTheBase) {
  createArea();
  writeNode(busyLog(), standardArea());
  const RunResult run = runTracker([] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::close(1);
  });
  EXPECT_EQ(run.exitCode, 75);
  // Only the reason goes to standard error, as much of it as the file may hold.
  EXPECT_EQ(run.err, ("zeltrak: " + areaId().str() + ": File too large\n").substr(0, 16));
  for (const auto& e : fs::directory_iterator(dir_ / "base")) {
    SCOPED_TRACE(e.path().filename().string());
    const std::string bytes = readWhole(e.path());
    EXPECT_EQ(bytes.find("Error"), std::string::npos);
  }
}

// A tosser's files keep their own spelling: the run finds them whatever the
// case of the name it is given, and makes no second base beside them.
TEST_P(ProgramTest, FindsTheAreaWhateverTheCaseOfItsFiles) {
  createArea();
  const fs::path base = dir_ / "base";
  std::string area = standardArea();
  if (!format().boards) {
    area = std::string(format().typeWord) + " VexNodes 2:345/6";
  } else {
    // A DOS tosser's Hudson base: every name in capitals.
    for (const auto& e : fs::directory_iterator(base)) {
      std::string upper = e.path().filename().string();
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      fs::rename(e.path(), base / upper);
    }
  }
  std::vector<std::string> before;
  for (const auto& e : fs::directory_iterator(base)) before.push_back(e.path().filename().string());
  std::sort(before.begin(), before.end());

  writeNode(quietLog(), area);
  expectNormalTranscript(runTracker(), 0);
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(base)) after.push_back(e.path().filename().string());
  std::sort(after.begin(), after.end());
  if (!format().boards) {
    EXPECT_EQ(after, before);
  } else {
    // The export list is new, spelt the Linux way; nothing else is.
    before.push_back("echomail.bbs");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(readLastMessage(areaId()).active, 1);
}

TEST_P(ProgramTest, SaveWaitsForAnotherProgramsLock) {
  createArea();
  writeNode(busyLog(), standardArea());
  const fs::path lockFile = dir_ / "base" / format().lockFileName(kAreaName);
  LockHolder tosser(lockFile, static_cast<off_t>(format().lockOffset));
  ASSERT_TRUE(tosser.held());
  Started run = startProgram(dir_, {ZELTRAK_BINARY});
  // Long enough for an unhindered run to end many times over, well inside the
  // retries of a refused lock.
  ::usleep(700 * 1000);
  EXPECT_TRUE(stillRunning(run)) << "the save must wait for the lock";
  tosser.release();
  const RunResult result = finishProgram(run);
  expectNormalTranscript(result, 4);
  EXPECT_EQ(readLastMessage(areaId()).active, 1);
}

TEST_P(ProgramTest, DumpListsAndShowsTheReport) {
  createArea();
  writeNode(busyLog(), standardArea());
  ASSERT_EQ(runTracker().exitCode, 0);
  const Stored s = readLastMessage(areaId());
  ASSERT_TRUE(s.found);

  const RunResult list = runDump({areaId().str()});
  EXPECT_EQ(list.exitCode, 0);
  const std::vector<std::string> listed = linesOf(list.out);
  ASSERT_EQ(listed.size(), 1u) << list.out;
  char number[16];
  std::snprintf(number, sizeof number, "%6d  ", s.number);
  EXPECT_EQ(listed[0], number + s.date + " " + s.time +
                           "  automatic vexnode tracker -> all: badasses list  [Loc Exp]");

  const RunResult show = runDump({"--show", std::to_string(s.number), areaId().str()});
  EXPECT_EQ(show.exitCode, 0);
  const std::string serial = serialIn(s.text, "2:345/6");
  const std::vector<std::string> shown = linesOf(show.out);
  ASSERT_GE(shown.size(), 7u) << show.out;
  EXPECT_EQ(shown[0], "Message " + std::to_string(s.number));
  EXPECT_EQ(shown[1], "From:    automatic vexnode tracker (2:345/6)");
  EXPECT_EQ(shown[2], "To:      all (0:0/0)");
  EXPECT_EQ(shown[3], "Subject: badasses list");
  EXPECT_EQ(shown[6], "----");
  const std::vector<std::string> body(shown.begin() + 7, shown.end());
  const std::vector<std::string> expectedBody = {
      "^AMSGID: 2:345/6 " + serial,
      "^APID: Zeltrak " + std::string(kVersion) + "/DOS  ",
      "^ACHRS: CP866 2",
      "^ATZUTC: " + program_test::tzutcNow(),
      "Привет!",
      "",
      "За отчетный период с 21/12 по 22/12 было обнаружено 4 векснодов(ок).",
      "",
      "Вот их список: ",
      "",
      "22/12 2:5020/1",
      "22/12 2:463/68.1",
      "22/12 2:463/68.1",
      "22/12 2:463/68.1",
      "",
      "Засим позвольте раскланяться. Зельтракер.",
      "",
      "--- Zeltrak " + std::string(kVersion) + "/DOS  ",
      " * Origin: Vexnode Watch BBS (2:345/6)",
      "----"};
  EXPECT_EQ(body, expectedBody);

  const RunResult all = runDump({"--all", areaId().str()});
  EXPECT_EQ(all.exitCode, 0);
  EXPECT_EQ(all.out, show.out);
  EXPECT_EQ(runDump({"--show", "999", areaId().str()}).exitCode, 1);
}

TEST_P(ProgramTest, DumpCreatesAnAreaThatTheTrackerPostsInto) {
  const RunResult create = runDump({"--create", areaId().str()});
  ASSERT_EQ(create.exitCode, 0);
  EXPECT_EQ(linesOf(runDump({areaId().str()}).out), std::vector<std::string>{"No messages."});
  writeNode(quietLog(), standardArea());
  expectNormalTranscript(runTracker(), 0);
  EXPECT_EQ(readLastMessage(areaId()).active, 1);
  // A second create leaves the area and its message alone.
  const RunResult again = runDump({"--create", areaId().str()});
  EXPECT_EQ(again.exitCode, 73);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(readLastMessage(areaId()).active, 1);
}

// The kludges after the PID line in every format: the character set, and the
// zone the machine is in when the report is written, west and east of
// Greenwich (POSIX zones, which need no zone database).
TEST_P(ProgramTest, KludgesNameTheSetAndTheZone) {
  createArea();
  const std::pair<const char*, const char*> zones[] = {
      {"ZLT+5", "-0500"}, {"ZLT-3", "0300"}, {"ZLT-5:30", "0530"}, {"ZLT+9:30", "-0930"},
      {"UTC0", "0000"}};
  for (const auto& [tz, tzutc] : zones) {
    SCOPED_TRACE(tz);
    writeNode(quietLog(), standardArea());
    const RunResult run = runTracker([tz = tz] { ::setenv("TZ", tz, 1); });
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Stored s = readLastMessage(areaId());
    std::vector<std::string> stored;  // a CR ends each stored line
    std::string cur;
    for (char c : s.text) {
      if (c == '\r') {
        stored.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    ASSERT_GE(stored.size(), 5u) << s.text;
    EXPECT_TRUE(stored[0].starts_with("\x01MSGID: 2:345/6 "));
    EXPECT_EQ(stored[1], "\x01PID: Zeltrak " + std::string(kVersion) + "/DOS  ");
    EXPECT_EQ(stored[2], "\x01" "CHRS: CP866 2");
    EXPECT_EQ(stored[3], std::string("\x01TZUTC: ") + tzutc);
    EXPECT_EQ(stored[4], cp866("Привет!"));
  }
}

// CHARSET UTF-8 in every format: the kludge, the Russian body in UTF-8, and
// header texts that the format's fields cut between two characters.
TEST_P(ProgramTest, Utf8ReportInEveryFormat) {
  createArea();
  writeNode(busyLog(), standardArea());
  {
    std::ofstream ctl(dir_ / "ZELTRAK.CTL", std::ios::binary | std::ios::app);
    ctl << "CHARSET UTF-8\n"
           "FROMNAME Автоматический следопыт векснодов\n"  // 64 bytes
           "TONAME Всем\n"
           "SUBJECT Список векснодов узла, составленный за отчётный период\n";
  }
  const RunResult run = runTracker();
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const Stored s = readLastMessage(areaId());
  const std::string from = "Автоматический следопыт векснодов";
  const std::string subject = "Список векснодов узла, составленный за отчётный период";
  EXPECT_TRUE(isValidUtf8(s.from)) << s.from;
  EXPECT_TRUE(from.starts_with(s.from));
  EXPECT_GE(s.from.size(), 33u) << "as much as the field holds, to its last whole letter";
  EXPECT_EQ(s.to, "Всем");
  EXPECT_TRUE(isValidUtf8(s.subject));
  EXPECT_TRUE(subject.starts_with(s.subject));
  EXPECT_GE(s.subject.size(), 70u);
  const std::string text = s.text.substr(0, s.text.size() - (format().nulAfterText ? 1 : 0));
  const std::string serial = serialIn(text, "2:345/6");
  EXPECT_EQ(text, "\x01MSGID: 2:345/6 " + serial + "\r\x01PID: Zeltrak " + std::string(kVersion) +
                      "/DOS  \r" + kludges("UTF-8 4") +
                      "Привет!\r\rЗа отчетный период с 21/12 по 22/12 было обнаружено 4 "
                      "векснодов(ок).\r\rВот их список: \r\r22/12 2:5020/1\r22/12 2:463/68.1\r"
                      "22/12 2:463/68.1\r22/12 2:463/68.1\r\rЗасим позвольте раскланяться. "
                      "Зельтракер.\r\r--- Zeltrak " +
                      std::string(kVersion) + "/DOS  \r * Origin: Vexnode Watch BBS (2:345/6)\r");
  // zeltrak-dump reads it by its CHRS line, header and all.
  const std::vector<std::string> shown =
      linesOf(runDump({"--show", std::to_string(s.number), areaId().str()}).out);
  ASSERT_GE(shown.size(), 12u);
  EXPECT_EQ(shown[1], "From:    " + s.from + " (2:345/6)");
  EXPECT_EQ(shown[3], "Subject: " + s.subject);
  EXPECT_EQ(shown[9], "^ACHRS: UTF-8 4");
  EXPECT_EQ(shown[11], "Привет!");
}

INSTANTIATE_TEST_SUITE_P(Formats, ProgramTest, ::testing::ValuesIn(testing::formats()),
                         [](const auto& p) { return std::string(p.param.name); });

// --- zeltrak-dump on messages that other programs wrote ---

class DumpTest : public ProgramTest {
 protected:
  // Two messages as an editor might write them, through the interface.
  void postTwo() {
    MessageBaseHandle base;
    ASSERT_TRUE(openMessageBase(base, areaId()));
    base->startNewMessage();
    // JAM keeps a kludge in a header subfield and gives it back as a control line.
    base->writeKludge("\x01PID: Editor 1.0");
    base->writeLine("\x01MSGID: 2:5020/1.3 12345678");
    base->writeLine("Hello \x8f\xe0\xa8\xa2\xa5\xe2, \x01within\x7f a line");
    base->writeText("left open");
    base->setFromName("Ivan Petrov");
    base->setToName("All");
    base->setSubject("First");
    base->setDateText("12-21-26");
    base->setTimeText("09:05");
    base->setLocal(true);
    base->setPrivate(true);
    base->setOrigAddr(FidoAddress{2, 5020, 1, 0});  // Hudson keeps no point
    base->setMailType(MsgKind::kEchomail);
    ASSERT_EQ(base->saveMessage(), 0);
    base->startNewMessage();
    base->writeLine("Second text");
    base->setFromName("\x8f\xa5\xe2\xe0");  // Петр
    base->setToName("Sysop");
    base->setSubject("Re: First");
    base->setDateText("12-22-26");
    base->setTimeText("23:59");
    base->setOrigAddr(FidoAddress{2, 5020, 2, 0});
    base->setMailType(MsgKind::kEchomail);
    ASSERT_EQ(base->saveMessage(), 0);
    ASSERT_TRUE(closeMessageBase(base));
  }
  struct Listed {
    std::int32_t number;
    std::string dateTime;  // as the format gives them back
  };
  std::vector<Listed> listed() {
    std::vector<Listed> n;
    MessageBaseHandle base;
    if (!openMessageBase(base, areaId())) return n;
    for (base->seekFirst(1); base->seekFound() && n.size() < 10; base->seekNext()) {
      base->readHeader();
      n.push_back({base->getMsgNum(), base->getDateText().str() + " " + base->getTimeText().str()});
    }
    (void)closeMessageBase(base);
    return n;
  }
};

TEST_P(DumpTest, ListsEveryMessageOnOneLine) {
  createArea();
  postTwo();
  const std::vector<Listed> n = listed();
  ASSERT_EQ(n.size(), 2u);
  // The time text's form is the format's own (" 9:05", "09:05", "09:05:00").
  EXPECT_EQ(n[0].dateTime.substr(0, 9), "12-21-26 ");
  EXPECT_EQ(n[1].dateTime.substr(0, 14), "12-22-26 23:59");
  const RunResult list = runDump({areaId().str()});
  EXPECT_EQ(list.exitCode, 0);
  const std::vector<std::string> lines = linesOf(list.out);
  ASSERT_EQ(lines.size(), 2u) << list.out;
  char number[16];
  std::snprintf(number, sizeof number, "%6d  ", n[0].number);
  const std::string first = number + n[0].dateTime + "  Ivan Petrov -> All: First  [Loc Pvt";
  EXPECT_EQ(lines[0].substr(0, first.size()), first);
  std::snprintf(number, sizeof number, "%6d  ", n[1].number);
  const std::string second = number + n[1].dateTime + "  Петр -> Sysop: Re: First  [";
  EXPECT_EQ(lines[1].substr(0, second.size()), second);
}

TEST_P(DumpTest, ShowsTheTextWithControlBytesVisible) {
  createArea();
  postTwo();
  const std::vector<Listed> n = listed();
  ASSERT_EQ(n.size(), 2u);
  const RunResult show = runDump({"--show", std::to_string(n[0].number), areaId().str()});
  EXPECT_EQ(show.exitCode, 0);
  const std::vector<std::string> expected = {"Message " + std::to_string(n[0].number),
                                             "From:    Ivan Petrov (2:5020/1)",
                                             "To:      All (0:0/0)",
                                             "Subject: First",
                                             "Date:    " + n[0].dateTime,
                                             "",  // attributes, format-dependent
                                             "----",
                                             "^APID: Editor 1.0",
                                             "^AMSGID: 2:5020/1.3 12345678",
                                             "Hello Привет, ^Awithin^? a line",
                                             "left open",
                                             "----"};
  std::vector<std::string> lines = linesOf(show.out);
  ASSERT_EQ(lines.size(), expected.size()) << show.out;
  EXPECT_EQ(lines[5].rfind("Attrs:   Loc Pvt", 0), 0u) << lines[5];
  lines[5] = "";
  EXPECT_EQ(lines, expected);

  const RunResult all = runDump({"--all", areaId().str()});
  const std::vector<std::string> allLines = linesOf(all.out);
  ASSERT_EQ(allLines.size(), expected.size() + 1 + 9) << all.out;
  EXPECT_EQ(allLines[expected.size()], "");
  EXPECT_EQ(allLines[expected.size() + 1], "Message " + std::to_string(n[1].number));
  EXPECT_EQ(allLines[expected.size() + 2], "From:    Петр (2:5020/2)");
  EXPECT_EQ(allLines[expected.size() + 8], "Second text");
}

TEST_P(DumpTest, RefusesWhatItCannotShow) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{}, 64},
      {{"--show"}, 64},
      {{"--show", "x", areaId().str()}, 64},
      {{"--show", "0", areaId().str()}, 64},
      {{"--bogus", areaId().str()}, 64},
      {{"X/nowhere"}, 73},
      {{areaId().str()}, 73},  // no base there yet
      {{"--check", areaId().str()}, 73},
      {{"--help"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const RunResult run = runDump(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.exitCode == 64) {
      EXPECT_TRUE(run.err.starts_with("zeltrak-dump: ")) << run.err;
      EXPECT_TRUE(run.err.ends_with("\nTry 'zeltrak-dump --help'.\n")) << run.err;
      EXPECT_LE(linesOf(run.err).size(), 3u);
    }
    if (c.exitCode == 73) {
      EXPECT_NE(run.err.find("zeltrak-dump: no "), std::string::npos);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "base")) << "looking creates no base";
}

INSTANTIATE_TEST_SUITE_P(Formats, DumpTest, ::testing::ValuesIn(testing::formats()),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Runs that depend on the control file rather than the format ---

class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zeltrak-run-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "jam");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void writeNode(const std::string& areaValue, const std::string& log = busyLog()) {
    std::ofstream(dir_ / "ZELTRAK.CTL", std::ios::binary)
        << "ORIGIN Vexnode Watch BBS\r\nVEXNODETIME 60\r\nANALYZELOG T-MAIL.LOG\r\n"
        << "AREA " << areaValue << "\r\nJAMPATH " << (dir_ / "jam").string() << "\r\n";
    std::ofstream(dir_ / "T-MAIL.LOG", std::ios::binary) << log;
  }
  fs::path dir_;
};

TEST_F(ProgramRunTest, MissingAreaIsReportedAndTheRunGoesOn) {
  struct Case {
    const char* area;
    std::string shownId;
  };
  const std::string jam = (dir_ / "jam").string();
  const Case cases[] = {
      {"JAM nosuch 2:345/6", "J" + jam + "\\nosuch"},
      {"FOO nosuch 2:345/6", ""},  // no such type: an empty identifier
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    writeNode(c.area);
    const RunResult run = runProgram(dir_, {ZELTRAK_BINARY});
    EXPECT_EQ(run.exitCode, 73);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 9u) << run.out;
    EXPECT_EQ(lines[5], "Generating report...Unable to open msg base: " + c.shownId);
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "All done, 4 vexnodes tracked, have a nice day, or two!");
    EXPECT_FALSE(fs::exists(dir_ / "jam" / "nosuch.jhr")) << "nothing created";
  }
}

// A base directory too long for the 80 characters of the identifier: cut, it
// would name another directory, and a Hudson base would be made there and the
// report posted where no tosser looks. It is reported as an area that does not
// open instead, and nothing is created.
TEST_F(ProgramRunTest, IdentifierTooLongToKeepIsNotOpened) {
  const fs::path deep = dir_ / std::string(60, 'h');
  fs::create_directories(deep);
  struct Case {
    std::string area, pathKey;
  };
  const Case cases[] = {{"HMB 1 2:345/6", "HMBPATH"}, {"JAM vexnodes 2:345/6", "JAMPATH"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    std::ofstream(dir_ / "ZELTRAK.CTL", std::ios::binary)
        << "ORIGIN Vexnode Watch BBS\r\nVEXNODETIME 60\r\nANALYZELOG T-MAIL.LOG\r\n"
        << "AREA " << c.area << "\r\n"
        << c.pathKey << " " << deep.string() << "\r\n";
    std::ofstream(dir_ / "T-MAIL.LOG", std::ios::binary) << busyLog();
    ASSERT_GT(deep.string().size(), 76u);
    const RunResult run = runProgram(dir_, {ZELTRAK_BINARY});
    EXPECT_EQ(run.exitCode, 73);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 9u) << run.out;
    EXPECT_TRUE(lines[5].starts_with("Generating report...Unable to open msg base: " +
                                     std::string(1, c.area[0])))
        << lines[5];
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "All done, 4 vexnodes tracked, have a nice day, or two!");
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.path() != deep && e.path().filename() != "jam" && e.path().parent_path() == dir_ &&
          e.is_directory())
        made.push_back(e.path().string());
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_regular_file() && e.path().parent_path() != dir_) made.push_back(e.path().string());
    EXPECT_TRUE(made.empty()) << made.front();
  }
}

// A header file marked read-only (no write bit, as DOS's attribute) cannot be
// opened for writing, also by root: the area does not open and stays as it was.
TEST_F(ProgramRunTest, ReadOnlyAreaIsReportedAndLeftAlone) {
  const std::string stem = (dir_ / "jam" / "vexnodes").string();
  MessageBaseHandle base;
  ASSERT_TRUE(createMessageBase(base, AreaId("J" + stem)));
  ASSERT_EQ(base->create(0, 0), 0);
  disposeMessageBase(base);
  fs::permissions(stem + ".jhr",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = readWhole(stem + ".jhr");
  writeNode("JAM vexnodes 2:345/6");
  const RunResult run = runProgram(dir_, {ZELTRAK_BINARY});
  EXPECT_EQ(run.exitCode, 73);
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 9u) << run.out;
  EXPECT_EQ(lines[5], "Generating report...Unable to open msg base: J" + (dir_ / "jam").string() +
                          "\\vexnodes");
  EXPECT_EQ(lines[8], "All done, 4 vexnodes tracked, have a nice day, or two!");
  EXPECT_EQ(readWhole(stem + ".jhr"), before);
  EXPECT_EQ(fs::file_size(stem + ".jdt"), 0u);
}

// Two words: no area name, so the area is the JAM directory's own ".jhr" base,
// and the second word stands as the report's address.
TEST_F(ProgramRunTest, TwoWordAreaPostsWithTheWordAsAddress) {
  const AreaId id("J" + (dir_ / "jam").string() + "\\");
  MessageBaseHandle base;
  ASSERT_TRUE(createMessageBase(base, id));
  ASSERT_EQ(base->create(0, 0), 0);
  disposeMessageBase(base);
  writeNode("JAM vexnodes");
  const RunResult run = runProgram(dir_, {ZELTRAK_BINARY});
  EXPECT_EQ(linesOf(run.out).back(), "All done, 4 vexnodes tracked, have a nice day, or two!");
  const Stored s = readLastMessage(id);
  ASSERT_TRUE(s.found) << run.out;
  EXPECT_EQ(s.orig, FidoAddress{}) << "the word does not parse as an address";
  const std::string serial = serialIn(s.text, "vexnodes");
  ASSERT_FALSE(serial.empty()) << s.text;
  EXPECT_EQ(s.text, expectedText("vexnodes", serial, kBusyFindings, "Vexnode Watch BBS"));
}

// The base files as a JAM reader finds them: the text file holds exactly the
// composed text, the header the report's attribute.
TEST_F(ProgramRunTest, JamFilesHoldTheTextAndAttribute) {
  MessageBaseHandle base;
  const AreaId id("J" + (dir_ / "jam").string() + "\\vexnodes");
  ASSERT_TRUE(createMessageBase(base, id));
  ASSERT_EQ(base->create(0, 0), 0);
  disposeMessageBase(base);
  writeNode("JAM vexnodes 2:345/6");
  ASSERT_EQ(runProgram(dir_, {ZELTRAK_BINARY}).exitCode, 0);
  const std::string jdt = readWhole(dir_ / "jam" / "vexnodes.jdt");
  const std::string serial = serialIn(jdt, "2:345/6");
  ASSERT_FALSE(serial.empty()) << jdt;
  EXPECT_EQ(jdt, expectedText("2:345/6", serial, kBusyFindings, "Vexnode Watch BBS"));
  const std::string jhr = readWhole(dir_ / "jam" / "vexnodes.jhr");
  ASSERT_GE(jhr.size(), 1024u + 76u);
  EXPECT_EQ(jhr.substr(1024 + 52, 4), std::string("\x01\x00\x00\x01", 4));
}

// --- An independent JAM reader ---

std::map<std::string, std::string> readWithFidonetJam(const fs::path& stem, int& exitCode) {
  const std::string script = std::string(ZELTRAK_INTEROP_DIR) + "/read_jam.js";
  const RunResult run = runProgram(fs::current_path(), {"node", script, stem.string()});
  exitCode = run.exitCode;
  std::map<std::string, std::string> facts;
  for (const std::string& l : linesOf(run.out)) {
    const std::size_t tab = l.find('\t');
    if (tab != std::string::npos) facts[l.substr(0, tab)] = l.substr(tab + 1);
  }
  if (exitCode != 0) facts["output"] = run.out;
  return facts;
}

std::string bytesOfHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

TEST_F(ProgramRunTest, FidonetJamReadsTheReport) {
  if (!fs::exists(fs::path(ZELTRAK_INTEROP_DIR) / "node_modules" / "fidonet-jam")) {
    GTEST_SKIP() << "fidonet-jam is not installed: run npm install --prefix testing/interop";
  }
  const fs::path stem = dir_ / "jam" / "vexnodes";
  MessageBaseHandle base;
  ASSERT_TRUE(createMessageBase(base, AreaId("J" + stem.string())));
  ASSERT_EQ(base->create(0, 0), 0);
  disposeMessageBase(base);
  // Three reports: none found, several, and one past the 4000-character
  // text buffer.
  const std::string findings[] = {kQuietFindings, kBusyFindings, floodFindings()};
  const std::string logs[] = {quietLog(), busyLog(), floodLog()};
  for (const std::string& log : logs) {
    writeNode("JAM vexnodes 2:345/6", log);
    ASSERT_EQ(runProgram(dir_, {ZELTRAK_BINARY}).exitCode, 0);
  }

  int exitCode = -1;
  std::map<std::string, std::string> f = readWithFidonetJam(stem, exitCode);
  ASSERT_EQ(exitCode, 0) << f["output"];
  EXPECT_EQ(f["activemsgs"], "3");
  EXPECT_EQ(f["basemsgnum"], "1");
  EXPECT_EQ(f["modcounter"], "3");
  EXPECT_EQ(f["size"], "3");
  std::string all;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string m = "msg " + std::to_string(n) + " ";
    EXPECT_EQ(f[m + "number"], std::to_string(n));
    EXPECT_EQ(f[m + "attribute"], "01000001");
    EXPECT_EQ(f[m + "from"], "automatic vexnode tracker");
    EXPECT_EQ(f[m + "to"], "all");
    EXPECT_EQ(f[m + "subject"], "badasses list");
    EXPECT_EQ(f[m + "origaddr"], "2:345/6");
    // Receiver, sender, subject and origin; no destination for 0:0/0.
    EXPECT_EQ(f[m + "subfields"], "3,2,6,0");
    // The MSGID is a text line, not a subfield: no checksum for it.
    EXPECT_EQ(f[m + "msgidcrc"], "ffffffff");
    EXPECT_EQ(f[m + "replycrc"], "ffffffff");
    EXPECT_EQ(f[m + "tocrc"], f[m + "tocrc-of-name"]);
    // The text byte for byte as the tracker composes it.
    const std::string text = bytesOfHex(f[m + "text"]);
    const std::string serial = serialIn(text, "2:345/6");
    ASSERT_FALSE(serial.empty()) << text;
    EXPECT_EQ(text, expectedText("2:345/6", serial, findings[n - 1], "Vexnode Watch BBS"));
    all += text;
  }
  // The three texts are the whole text file, one after another.
  EXPECT_EQ(all, readWhole(stem.string() + ".jdt"));
}

// --- The sysop's words: control files in either set, templates ---

class WordsTest : public ProgramRunTest {
 protected:
  void SetUp() override {
    ProgramRunTest::SetUp();
    MessageBaseHandle base;
    ASSERT_TRUE(createMessageBase(base, AreaId("J" + stem().string())));
    ASSERT_EQ(base->create(0, 0), 0);
    disposeMessageBase(base);
  }
  fs::path stem() const { return dir_ / "jam" / "vexnodes"; }
  // The node with ORIGIN and any further lines given as the bytes to store.
  void writeControl(const std::string& origin, const std::string& more,
                    const std::string& log = busyLog()) {
    std::ofstream(dir_ / "ZELTRAK.CTL", std::ios::binary)
        << "ORIGIN " << origin << "\n"
        << "VEXNODETIME 60\nANALYZELOG T-MAIL.LOG\nAREA JAM vexnodes 2:345/6\nJAMPATH "
        << (dir_ / "jam").string() << "\n"
        << more;
    std::ofstream(dir_ / "T-MAIL.LOG", std::ios::binary) << log;
  }
  Stored lastReport() { return readLastMessage(AreaId("J" + stem().string())); }
  // The stored lines, each without its CR.
  static std::vector<std::string> storedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
      if (c == '\r') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    return lines;
  }
};

// A control file edited on Linux is UTF-8: its texts reach a code page 866
// report as code page 866, with "?" for what the code page lacks, and a
// UTF-8 report as they are. A code page 866 file keeps its bytes.
TEST_F(WordsTest, Utf8AndCp866ControlFiles) {
  struct Case {
    const char* what;
    std::string origin;
    std::string more;
    std::string storedOrigin;
    std::string chrs;
  };
  const Case cases[] = {
      {"UTF-8 file, code page 866 report", "Узел Васи, 5€", "", cp866("Узел Васи") + ", 5?",
       "CP866 2"},
      {"UTF-8 file, UTF-8 report", "Узел Васи, 5€", "CHARSET utf-8\n", "Узел Васи, 5€",
       "UTF-8 4"},
      {"code page 866 file", cp866("Узел Васи"), "", cp866("Узел Васи"), "CP866 2"},
      {"code page 866 file, UTF-8 report", cp866("Узел Васи"), "CHARSET UTF-8\n", "Узел Васи",
       "UTF-8 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeControl(c.origin, c.more);
    const RunResult run = runProgram(dir_, {ZELTRAK_BINARY});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> lines = storedLines(lastReport().text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "\x01" "CHRS: " + c.chrs);
    EXPECT_EQ(lines.back(), " * Origin: " + c.storedOrigin + " (2:345/6)");
  }
}

// An English report, as the installed example gives it: every placeholder,
// the list, and the none-found twin; headers of the sysop's choosing.
TEST_F(WordsTest, TemplatesGiveTheBody) {
  const std::string examples = std::string(ZELTRAK_EXAMPLES_DIR) + "/install/";
  const std::string more = "TEMPLATE " + examples + "report-en.txt\nTEMPLATENONE " + examples +
                           "report-en-none.txt\nSUBJECT Vexnodes\nFROMNAME Vexnode Tracker\n"
                           "TONAME All\n";
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "vexnodes found" : "none found");
    writeControl("Vexnode Watch BBS", more, found ? busyLog() : quietLog());
    const RunResult run = runProgram(dir_, {ZELTRAK_BINARY});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Stored s = lastReport();
    EXPECT_EQ(s.from, "Vexnode Tracker");
    EXPECT_EQ(s.to, "All");
    EXPECT_EQ(s.subject, "Vexnodes");
    std::vector<std::string> lines = storedLines(s.text);
    ASSERT_GE(lines.size(), 6u) << s.text;
    const std::vector<std::string> body(lines.begin() + 4, lines.end() - 2);
    const std::vector<std::string> expected =
        found ? std::vector<std::string>{"Hello, All!",
                                         "",
                                         "From 21/12 to 22/12 4 calls came in too soon after an "
                                         "earlier",
                                         "call of the same system on the same day:",
                                         "",
                                         "22/12 2:5020/1",
                                         "22/12 2:463/68.1",
                                         "22/12 2:463/68.1",
                                         "22/12 2:463/68.1",
                                         "",
                                         "Please leave a little more time between two calls to "
                                         "this node.",
                                         "This list is made by a program, 100% automatically: "
                                         "no offence meant.",
                                         ""}
              : std::vector<std::string>{"Hello, All!", "",
                                         "From 20/12 to 21/12 no system called this node again "
                                         "too soon.",
                                         "Thank you all.", ""};
    EXPECT_EQ(body, expected);
    EXPECT_EQ(lines[lines.size() - 2], "--- Zeltrak " + std::string(kVersion) + "/DOS  ");
  }
}

// A template that may not be read stops the run before the base is opened:
// the failure line, the file and the system's reason, 66, nothing posted. Run
// as an ordinary user, for whom the permission bits hold.
TEST_F(WordsTest, UnreadableTemplateStopsTheRun) {
  const std::optional<program_test::User> as = program_test::ordinaryUser();
  if (!as || ::geteuid() != 0) GTEST_SKIP() << "needs root to hand the files to another user";
  const fs::path tmpl = dir_ / "secret.txt";
  std::ofstream(tmpl) << "%COUNT%\n";
  writeControl("Vexnode Watch BBS", "TEMPLATE " + tmpl.string() + "\n");
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    ASSERT_EQ(::chown(e.path().c_str(), as->uid, as->gid), 0);
  ASSERT_EQ(::chown(dir_.c_str(), as->uid, as->gid), 0);
  ASSERT_EQ(::chown(tmpl.c_str(), 0, 0), 0);
  fs::permissions(tmpl, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const program_test::Snapshot before = program_test::snapshot(dir_ / "jam");
  const program_test::RunResult run = program_test::runProgram(dir_, {ZELTRAK_BINARY}, as);
  EXPECT_EQ(run.exitCode, 66);
  EXPECT_TRUE(run.out.starts_with(kBanner + "\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\n\nAnalyzing log file...\nTracking vexnodes...\n"
                                "Template file cannot be read! Aborting...\n"))
      << run.out;
  EXPECT_EQ(run.err, "zeltrak: " + tmpl.string() + ": Permission denied\n");
  EXPECT_EQ(program_test::changes(before, program_test::snapshot(dir_ / "jam")), "");

  fs::remove(tmpl);
  const program_test::RunResult missing = program_test::runProgram(dir_, {ZELTRAK_BINARY}, as);
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_EQ(missing.err, "zeltrak: " + tmpl.string() + ": No such file or directory\n");
}

// A peer reads a UTF-8 report: the independent JAM reader finds the text
// byte for byte, UTF-8 kludge and all.
TEST_F(WordsTest, FidonetJamReadsAUtf8Report) {
  if (!fs::exists(fs::path(ZELTRAK_INTEROP_DIR) / "node_modules" / "fidonet-jam")) {
    GTEST_SKIP() << "fidonet-jam is not installed: run npm install --prefix testing/interop";
  }
  writeControl("Узел Васи", "CHARSET UTF-8\nTEMPLATE report.txt\n");
  std::ofstream(dir_ / "report.txt") << "Привет! Векснодов: %COUNT%\n\n%LIST%\n";
  ASSERT_EQ(runProgram(dir_, {ZELTRAK_BINARY}).exitCode, 0);
  int exitCode = -1;
  std::map<std::string, std::string> f = readWithFidonetJam(stem(), exitCode);
  ASSERT_EQ(exitCode, 0) << f["output"];
  EXPECT_EQ(f["activemsgs"], "1");
  EXPECT_EQ(f["msg 1 from"], "automatic vexnode tracker");
  EXPECT_EQ(f["msg 1 subject"], "badasses list");
  EXPECT_EQ(f["msg 1 origaddr"], "2:345/6");
  const std::string text = bytesOfHex(f["msg 1 text"]);
  const std::string serial = serialIn(text, "2:345/6");
  ASSERT_FALSE(serial.empty()) << text;
  EXPECT_EQ(text, "\x01MSGID: 2:345/6 " + serial + "\r\x01PID: Zeltrak " + std::string(kVersion) +
                      "/DOS  \r" + kludges("UTF-8 4") +
                      "Привет! Векснодов: 4\r\r22/12 2:5020/1\r22/12 2:463/68.1\r22/12 2:463/68.1\r"
                      "22/12 2:463/68.1\r--- Zeltrak " +
                      std::string(kVersion) + "/DOS  \r * Origin: Узел Васи (2:345/6)\r");
  EXPECT_TRUE(isValidUtf8(text));
}

}  // namespace
}  // namespace zeltrak
