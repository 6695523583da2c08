// The log scan as the run makes it: the warnings it adds on the console to
// what the scanners found.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "console.h"
#include "driver.h"

namespace zeltrak {
namespace {

using testing::TempDir;

class CaptureSink : public ConsoleSink {
 public:
  bool isTerminal() override { return false; }
  void write(std::string_view bytes) override { out.append(bytes); }
  std::string out;
};

std::string describe(const CallRecord& r) {
  return std::string(r.address.view()) + "|" + std::string(r.date.view()) + "|" +
         std::string(r.beginHour.view()) + ":" + std::string(r.beginMinute.view()) + ":" +
         std::string(r.beginSecond.view()) + "|" + std::string(r.endHour.view()) + ":" +
         std::string(r.endMinute.view()) + ":" + std::string(r.endSecond.view());
}

// "+ 25 Dec 04:01:30 [23415] message"
std::string L(const std::string& stamp, int id, const std::string& message, char mark = '+') {
  return std::string(1, mark) + " " + stamp + " [" + std::to_string(id) + "] " + message + "\n";
}

class ScanPhaseTest : public ::testing::Test {
 protected:
  struct ScanResult {
    std::vector<std::string> calls;
    std::string lastDate;
  };
  ScanResult scan(const std::string& bytes) {
    const std::string path = dir_ / "T-MAIL.LOG";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    LogScan got;
    EXPECT_EQ(tracker_detail::scanLogFile(Text(path), 64 * 1024, LogFormat::kTMail, got), 0);
    ScanResult r;
    for (const CallRecord& c : got.calls) r.calls.push_back(describe(c));
    r.lastDate = got.lastLogDate.view();
    return r;
  }
  TempDir dir_;
  LogScan scan_;
};

const std::string kBullet = "\xfe";

TEST_F(ScanPhaseTest, CallTableStopsAt65535WithOneWarning) {
  std::string log;
  const std::size_t total = kMaxTableEntries + 3;
  log.reserve(total * 70);
  for (std::size_t i = 0; i < total; ++i) {
    log += "22/12 10:00:00 2:1/" + std::to_string(i) + ", using X\r\n";
    log += "22/12 10:00:09 " + kBullet + "\r\n";
  }
  log += "23/12 the end\r\n";
  CaptureSink sink;
  setConsoleSink(&sink);
  startConsole();
  const ScanResult got = scan(log);
  setConsoleSink(nullptr);
  ASSERT_EQ(got.calls.size(), kMaxTableEntries);
  EXPECT_EQ(got.calls.back(), "2:1/65534|22/12|10:00:00|10:00:09");
  EXPECT_EQ(got.lastDate, "23/12");
  EXPECT_EQ(sink.out, " Call table full: 3 later calls not tracked!");
}

TEST_F(ScanPhaseTest, ConsoleNotes) {
  CaptureSink sink;
  setConsoleSink(&sink);
  startConsole();
  // A binkd log scanned as T-Mail's: no call, and a hint.
  const std::string binkd = L("25 Dec 10:00:00", 4, "incoming session with x") +
                            L("25 Dec 10:00:01", 4, "addr: 2:1/1@fidonet") +
                            L("25 Dec 10:00:09", 4, "done (from 2:1/1@fidonet, OK)");
  const std::string path = dir_ / "binkd.log";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << binkd;
  EXPECT_EQ(tracker_detail::scanLogFile(Text(path), 4096, LogFormat::kTMail, scan_), 0);
  EXPECT_TRUE(scan_.calls.empty());
  EXPECT_EQ(sink.out, " No T-Mail calls found, but this looks like a binkd log (LOGFORMAT BINKD?)");
  // A T-Mail log without calls gives no hint.
  sink.out.clear();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "22/12 10:00:00 Ring detected\r\n";
  EXPECT_EQ(tracker_detail::scanLogFile(Text(path), 4096, LogFormat::kTMail, scan_), 0);
  EXPECT_EQ(sink.out, "");
  // The call table's limit holds for binkd calls too.
  std::string many;
  for (std::size_t i = 0; i < kMaxTableEntries + 2; ++i) {
    const int id = static_cast<int>(i % 50000);
    many += L("25 Dec 10:00:00", id, "incoming session with x");
    many += L("25 Dec 10:00:01", id, "addr: 2:1/" + std::to_string(i) + "@fidonet");
    many += L("25 Dec 10:00:02", id, "done (from 2:1/1@fidonet, OK)");
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << many;
  EXPECT_EQ(tracker_detail::scanLogFile(Text(path), 65536, LogFormat::kBinkd, scan_), 0);
  EXPECT_EQ(scan_.calls.size(), kMaxTableEntries);
  EXPECT_EQ(sink.out, " Call table full: 2 later calls not tracked!");
  setConsoleSink(nullptr);
}

}  // namespace
}  // namespace zeltrak
