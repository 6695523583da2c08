#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../support/platform.h"
#include "testing/temp_dir.h"
#include "log_scanner.h"
#include "log_test_lines.h"

namespace zeltrak {
namespace {

using testing::TempDir;

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string describe(const CallRecord& r) {
  return std::string(r.address.view()) + "|" + std::string(r.date.view()) + "|" +
         std::string(r.beginHour.view()) + ":" + std::string(r.beginMinute.view()) + ":" +
         std::string(r.beginSecond.view()) + "|" + std::string(r.endHour.view()) + ":" +
         std::string(r.endMinute.view()) + ":" + std::string(r.endSecond.view());
}

struct ScanResult {
  std::vector<std::string> calls;
  std::string firstDate, lastDate;
  bool operator==(const ScanResult&) const = default;
};

void PrintTo(const ScanResult& r, std::ostream* os) {
  *os << "first " << ::testing::PrintToString(r.firstDate) << " last "
      << ::testing::PrintToString(r.lastDate) << " calls " << ::testing::PrintToString(r.calls);
}

ScanResult resultOf(const LogScan& scan) {
  ScanResult r;
  for (const CallRecord& c : scan.calls) r.calls.push_back(describe(c));
  r.firstDate = scan.firstLogDate.view();
  r.lastDate = scan.lastLogDate.view();
  return r;
}

// The scan as the rules read, line by line over the whole text in memory.
ScanResult referenceScan(const std::string& bytes) {
  const std::vector<std::string> lines = referenceLines(bytes);

  auto cols = [](const std::string& l, std::size_t from, std::size_t n) {
    return from < l.size() ? l.substr(from, n) : std::string();
  };
  ScanResult r;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string line = lines[i++];
    if (line.empty()) continue;
    if (r.firstDate.empty()) r.firstDate = cols(line, 0, 5);
    r.lastDate = cols(line, 0, 5);
    if (line.find(", using ") == std::string::npos) continue;
    std::size_t p = line.find('@');
    if (p == std::string::npos) p = line.find(',');
    const std::string address = p >= 16 ? line.substr(15, p - 15).substr(0, 19) : "";
    std::string end = "::";
    while (i < lines.size()) {
      const std::string& l = lines[i++];
      if (l.size() >= 16 && l[15] == '\xfe') {
        end = cols(l, 6, 2) + ":" + cols(l, 9, 2) + ":" + cols(l, 12, 2);
        break;
      }
    }
    r.calls.push_back(address + "|" + cols(line, 0, 5) + "|" + cols(line, 6, 2) + ":" +
                      cols(line, 9, 2) + ":" + cols(line, 12, 2) + "|" + end);
  }
  return r;
}

// A call whose line has no date has the year of the line examined before it,
// which the lines skipped decide: it is left out of the comparison.
constexpr int kNoDate = -99999;

// The relative year of each call. The date of each line outside a call and of
// each closing line steps the year, as the scan's do (a line inside a call is
// never looked at); the logs of these tests step over the year's end only
// between dates more than half a year apart, so the lines the scan skips
// change no call's year.
std::vector<int> referenceYears(const std::string& bytes) {
  std::vector<int> years;
  YearSteps steps;
  bool inCall = false;
  for (const std::string& line : referenceLines(bytes)) {
    const bool closes = line.size() >= 16 && line[15] == '\xfe';
    if (inCall && !closes) continue;
    MonthDay d;
    const int step = monthDayOf(line.substr(0, 5), d) ? steps.next(d) : steps.current();
    if (inCall) {
      inCall = false;
    } else if (line.find(", using ") != std::string::npos) {
      years.push_back(monthDayOf(line.substr(0, 5), d) ? step : kNoDate);
      inCall = true;
    }
  }
  return years;
}

std::vector<int> yearsOf(const LogScan& scan) {
  std::vector<int> years;
  for (const CallRecord& c : scan.calls) {
    MonthDay d;
    years.push_back(monthDayOf(c.date.view(), d) ? c.year : kNoDate);
  }
  return years;
}

class LogScannerTest : public ::testing::Test {
 protected:
  ScanResult scan(const std::string& bytes, std::size_t block = 64 * 1024,
                  ReadAhead ahead = ReadAhead::kThread) {
    const std::string path = dir_ / "T-MAIL.LOG";
    writeBytes(path, bytes);
    EXPECT_EQ(scanLog(Text(path), LogFormat::kTMail, scan_, block, ahead), 0);
    return resultOf(scan_);
  }
  TempDir dir_;
  LogScan scan_;
};

const std::string kOpen = "22/12 10:00:05 ";
const std::string kBullet = "\xfe";

TEST_F(LogScannerTest, LineShapes) {
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> calls;
    std::string first, last;
  };
  const std::string close = "22/12 10:01:30 " + kBullet + "2:345/6, bytes 1/2, time 0:01:25\r\n";
  const std::vector<Case> cases = {
      {"address before a domain",
       kOpen + "2:345/6.7@fidonet, using T-Mail 2609\r\n" + close,
       {"2:345/6.7|22/12|10:00:05|10:01:30"},
       "22/12",
       "22/12"},
      {"no domain: up to the comma",
       kOpen + "2:345/6, using T-Mail\r\n" + close,
       {"2:345/6|22/12|10:00:05|10:01:30"},
       "22/12",
       "22/12"},
      {"an @ after the using counts, cut to 19",
       kOpen + "2:345/6, using T-Mail x@y\r\n" + close,
       {"2:345/6, using T-Ma|22/12|10:00:05|10:01:30"},
       "22/12",
       "22/12"},
      {"no address part",
       kOpen + ", using T-Mail\r\n" + close,
       {"|22/12|10:00:05|10:01:30"},
       "22/12",
       "22/12"},
      {"@ before column 16",
       "22/12 10:00@05 2:345/6, using T-Mail\r\n" + close,
       {"|22/12|10:00:05|10:01:30"},
       "22/12",
       "22/12"},
      {"address in column 16 is one character",
       kOpen + "2, using X\r\n" + close,
       {"2|22/12|10:00:05|10:01:30"},
       "22/12",
       "22/12"},
      {"no closing line: the rest is swallowed",
       "21/12 09:00:00 Start\r\n" + kOpen + "2:1/1, using X\r\n23/12 10:00:00 later\r\n",
       {"2:1/1|22/12|10:00:05|::"},
       "21/12",
       "22/12"},
      {"closing line is the very last line, no line end",
       kOpen + "2:1/1, using X\r\n22/12 10:09:08 " + kBullet + "done",
       {"2:1/1|22/12|10:00:05|10:09:08"},
       "22/12",
       "22/12"},
      {"bullet in column 15 or 17 does not close",
       kOpen + "2:1/1, using X\r\n22/12 10:01:01" + kBullet + " x\r\n22/12 10:01:02  " + kBullet +
           "x\r\n22/12 10:01:03 " + kBullet + "\r\n",
       {"2:1/1|22/12|10:00:05|10:01:03"},
       "22/12",
       "22/12"},
      {"a second opening line inside a call is swallowed",
       kOpen + "2:1/1, using X\r\n22/12 10:00:30 2:2/2, using Y\r\n" + close +
           "24/12 11:00:00 after\r\n",
       {"2:1/1|22/12|10:00:05|10:01:30"},
       "22/12",
       "24/12"},
      {"lines inside a call do not set the last date",
       kOpen + "2:1/1, using X\r\n25/12 00:00:00 inside\r\n",
       {"2:1/1|22/12|10:00:05|::"},
       "22/12",
       "22/12"},
      {"empty lines only", "\r\n\r\n\n\r", {}, "", ""},
      {"no line at all", "", {}, "", ""},
      {"first line belongs to a call",
       kOpen + "2:1/1, using X\r\n" + close + "23/12 x\r\n",
       {"2:1/1|22/12|10:00:05|10:01:30"},
       "22/12",
       "23/12"},
      {"short lines give short fields",
       "2/1\r\n22/12 1, using \r\n22/1\r\n",
       {"|22/12|1,:us:ng|::"},
       "2/1",
       "22/12"},
      {"CR line ends",
       kOpen + "2:1/1@f, using X\r22/12 10:01:30 " + kBullet + "x\r26/12 a\r",
       {"2:1/1|22/12|10:00:05|10:01:30"},
       "22/12",
       "26/12"},
      {"LF line ends",
       kOpen + "2:1/1@f, using X\n22/12 10:01:30 " + kBullet + "x\n26/12 a\n",
       {"2:1/1|22/12|10:00:05|10:01:30"},
       "22/12",
       "26/12"},
      {"Ctrl-Z ends the text",
       kOpen + "2:1/1@f, using X\r\n" + close + "\x1a" + "27/12 10:00:00 2:9/9, using X\r\n",
       {"2:1/1|22/12|10:00:05|10:01:30"},
       "22/12",
       "22/12"},
      {"using past column 255 is not seen",
       "22/12 10:00:00 2:1/1" + std::string(240, ' ') + ", using X\r\n",
       {},
       "22/12",
       "22/12"},
      {"using ending exactly at column 255",
       "22/12 10:00:00 2:1/1" + std::string(227, ' ') + ", using X\r\n",
       {"2:1/1              |22/12|10:00:00|::"},
       "22/12",
       "22/12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanResult got = scan(c.log);
    EXPECT_EQ(got, (ScanResult{c.calls, c.first, c.last}));
    EXPECT_EQ(got, referenceScan(c.log));
  }
}

// Fails every read of one file from its nth read on.
class FailingReads : public PlatformWrapper {
 public:
  FailingReads(std::string suffix, int failFrom)
      : PlatformWrapper(posixPlatform()), suffix_(std::move(suffix)), failFrom_(failFrom) {}
  std::uint16_t open(const std::string& p, OpenKind k, int& fd) override {
    const std::uint16_t code = target().open(p, k, fd);
    if (code == 0 && p.ends_with(suffix_)) fd_ = fd;
    return code;
  }
  std::uint16_t readAt(int fd, std::int64_t pos, void* b, std::size_t n,
                       std::size_t& got) override {
    if (fd == fd_ && ++reads_ >= failFrom_) {
      got = 0;
      return dos::kReadFault;
    }
    return target().readAt(fd, pos, b, n, got);
  }

 private:
  std::string suffix_;
  int failFrom_;
  int fd_ = -1;
  int reads_ = 0;
};

TEST_F(LogScannerTest, ReadErrorIsReportedNotTakenAsTheEnd) {
  std::string log;
  for (int i = 0; i < 200; ++i)
    log += kOpen + "2:1/" + std::to_string(i) + ", using X\r\n22/12 10:00:09 " + kBullet + "\r\n";
  const std::string path = dir_ / "T-MAIL.LOG";
  writeBytes(path, log);
  for (int failFrom : {1, 2, 5}) {
    SCOPED_TRACE(failFrom);
    FailingReads faults("T-MAIL.LOG", failFrom);
    ScopedPlatform scoped(faults);
    EXPECT_EQ(scanLog(Text(path), LogFormat::kTMail, scan_, 1024), dos::kReadFault);
    EXPECT_LT(scan_.calls.size(), 200u);
  }
  EXPECT_EQ(scanLog(Text(path), LogFormat::kTMail, scan_, 1024), 0);
  EXPECT_EQ(scan_.calls.size(), 200u);
}

// The run tests for the log before the scan; a log that then does not open
// is a failure of the scan, never an empty log.
TEST_F(LogScannerTest, LogThatDoesNotOpenIsAnError) {
  EXPECT_EQ(scanLog(Text(dir_ / "NONE.LOG"), LogFormat::kTMail, scan_, 4096), dos::kFileNotFound);
  EXPECT_EQ(resultOf(scan_), ScanResult{});
  EXPECT_EQ(scanLog(Text(dir_ / "NONE.LOG"), LogFormat::kBinkd, scan_, 4096), dos::kFileNotFound);
  EXPECT_EQ(resultOf(scan_), ScanResult{});
}

// Random logs with the features that matter placed anywhere, read in blocks of
// many sizes, so that line ends, long lines and markers fall on block edges;
// over the year's end, their dates run from 30/12 to 02/01 and back.
std::string randomLog(std::mt19937& rng, bool yearEnd = false) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto stamp = [&] {
    char b[32];
    if (yearEnd) {
      const char* dates[] = {"30/12", "31/12", "01/01", "02/01"};
      const char* date = dates[pick(4)];
      std::snprintf(b, sizeof b, "%s %02d:%02d:%02d ", date, pick(24), pick(60), pick(60));
    } else {
      std::snprintf(b, sizeof b, "%02d/12 %02d:%02d:%02d ", 20 + pick(3), pick(24), pick(60),
                    pick(60));
    }
    return std::string(b);
  };
  const char* ends[] = {"\r\n", "\r", "\n", "\r\n", "\r\n"};
  std::string log;
  const int lines = 50 + pick(400);
  for (int i = 0; i < lines; ++i) {
    std::string line;
    switch (pick(12)) {
      case 0:
      case 1:
        line = stamp() + "2:50" + std::to_string(pick(3)) + "/" + std::to_string(pick(4)) +
               (pick(2) ? "@fidonet" : "") + ", using T-Mail 2609";
        break;
      case 2:
      case 3:
        line = stamp() + kBullet + "2:5020/1, bytes 1/2, time 0:00:05";
        break;
      case 4:
        line = stamp().substr(0, static_cast<std::size_t>(14 + pick(3))) + kBullet + "near miss";
        break;
      case 5:
        line = std::string(static_cast<std::size_t>(pick(20)), 'x') + (pick(2) ? kBullet : ", using ") + "short";
        break;
      case 6: {
        const int len = 230 + pick(400);
        line = stamp() + std::string(static_cast<std::size_t>(len), 'L');
        const std::string marker = pick(2) ? ", using " : "@";
        line.replace(static_cast<std::size_t>(pick(len)), marker.size(), marker);
        break;
      }
      case 7:
        line = "";
        break;
      case 8:
        line = stamp() + "Modem reports: <BUSY> " + kBullet;
        break;
      default:
        line = stamp() + "Calling 2:5025/2.0, [1] 52-2448";
    }
    log += line + ends[pick(5)];
  }
  if (pick(10) == 0)
    log.insert(static_cast<std::size_t>(pick(static_cast<int>(log.size()))), "\x1a");
  return log;
}

// Read ahead on a thread and in line alike: the calls, their years, the dates
// of the lines examined.
TEST_F(LogScannerTest, MatchesTheLineByLineRulesOnRandomLogs) {
  std::mt19937 rng(20261222);
  const std::size_t blocks[] = {256, 257, 300, 777, 4096, 65536};
  int stepped = 0;
  for (int round = 0; round < 80; ++round) {
    const bool yearEnd = round >= 40;
    const std::string log = randomLog(rng, yearEnd);
    const ScanResult want = referenceScan(log);
    const std::vector<int> wantYears = referenceYears(log);
    for (int y : wantYears) stepped += y != 0 && y != kNoDate;
    for (std::size_t block : blocks) {
      SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(block));
      ASSERT_EQ(scan(log, block), want);
      ASSERT_EQ(yearsOf(scan_), wantYears);
      const std::string ahead = everythingIn(scan_);
      ASSERT_EQ(scan(log, block, ReadAhead::kInline), want);
      ASSERT_EQ(everythingIn(scan_), ahead);
    }
  }
  EXPECT_GT(stepped, 100);  // calls of the next (or the last) year were met
}

// A read that fails at any place ends the scan at the same place, with the same
// error, read ahead or in line: the reads are made one after another in the
// same order either way.
TEST_F(LogScannerTest, ReadFailingAnywhereEndsTheScanAlikeBothWays) {
  std::mt19937 rng(20261230);
  const std::string path = dir_ / "T-MAIL.LOG";
  for (int round = 0; round < 30; ++round) {
    std::string log;
    while (log.size() < 20000) log += randomLog(rng, round % 2 == 1);
    std::erase(log, '\x1a');  // the whole text is read
    writeBytes(path, log);
    const std::size_t block = 256 + rng() % 2000;
    const int failFrom = 1 + static_cast<int>(rng() % (log.size() / block / 2));
    SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(block) +
                 " failing from read " + std::to_string(failFrom));
    std::string seen[2];
    for (ReadAhead ahead : {ReadAhead::kThread, ReadAhead::kInline}) {
      FailingReads faults("T-MAIL.LOG", failFrom);
      ScopedPlatform scoped(faults);
      ASSERT_EQ(scanLog(Text(path), LogFormat::kTMail, scan_, block, ahead), dos::kReadFault);
      seen[ahead == ReadAhead::kThread] = everythingIn(scan_);
    }
    EXPECT_EQ(seen[1], seen[0]);
  }
}

TEST(CallRecordLayout, StaysSmall) {
  // The call table's memory is per record: a busy log holds tens of thousands.
  EXPECT_LE(sizeof(CallRecord), 48u);
}

}  // namespace
}  // namespace zeltrak
