// The binkd scanner on hand-written logs and, against a line-by-line model of
// the rules, on random interleaved ones read in blocks of many sizes.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "binkd_line.h"
#include "log_scanner.h"
#include "log_test_lines.h"

namespace zeltrak {
namespace {

using testing::TempDir;

// Both the scanner's output and the reference model's are flattened to this shape, so a single ==
// compares them. The strings are copies, so a result stays valid after the next scan refills
// scan_.
struct ScanResult {
  std::vector<std::string> calls;  // address|date|begin|end
  // Day and month as "25/12", with no year; both stay empty when no line of the log has binkd's
  // shape.
  std::string firstDate, lastDate;
  // The calls compare in order too, so a right set of calls in the wrong order is a mismatch.
  bool operator==(const ScanResult&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in ScanResult's namespace.
// PrintToString quotes and escapes the strings, which keeps control bytes visible in a failure
// message.
void PrintTo(const ScanResult& r, std::ostream* os) {
  *os << "first " << ::testing::PrintToString(r.firstDate) << " last "
      << ::testing::PrintToString(r.lastDate) << " calls " << ::testing::PrintToString(r.calls);
}

// A call with no end has three empty end fields, which join to "::", as in
// "2:1/1|25/12|10:00:00|::". The tests recognise unended calls by that tail, and referenceScan
// builds the same string, so the two formats must change together.
std::string describe(const CallRecord& r) {
  return std::string(r.address.view()) + "|" + std::string(r.date.view()) + "|" +
         std::string(r.beginHour.view()) + ":" + std::string(r.beginMinute.view()) + ":" +
         std::string(r.beginSecond.view()) + "|" + std::string(r.endHour.view()) + ":" +
         std::string(r.endMinute.view()) + ":" + std::string(r.endSecond.view());
}

// GoogleTest makes a new fixture for each TEST_F, so the directory and scan_ are shared by the
// scans of one test but not between tests.
class BinkdScannerTest : public ::testing::Test {
 protected:
  // Writes the bytes to a file, runs the real scanner over it and flattens what it found. Tests
  // call this repeatedly with the same scan_ and compare whole results, so they depend on scanLog
  // starting from a clean table each time.
  ScanResult scan(const std::string& bytes, std::size_t block = 64 * 1024,
                  ReadAhead ahead = ReadAhead::kThread) {
    const std::string path = dir_ / "binkd.log";
    // Binary mode keeps CR, LF and Ctrl-Z bytes as given, and trunc removes the previous log. The
    // stream is a temporary, so it is flushed and closed at the end of this statement, before
    // scanLog opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    LogScan& got = scan_;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns a result.
    EXPECT_EQ(scanLog(Text(path), LogFormat::kBinkd, got, block, ahead), 0);
    ScanResult r;
    for (const CallRecord& c : got.calls) r.calls.push_back(describe(c));
    r.firstDate = got.firstLogDate.view();
    r.lastDate = got.lastLogDate.view();
    return r;
  }
  TempDir dir_;
  // Kept after scan() returns so that a test can look at what ScanResult leaves out, such as the
  // year of each call.
  LogScan scan_;  // of the last scan
};

// "+ 25 Dec 04:01:30 [23415] message"
std::string L(const std::string& stamp, int id, const std::string& message, char mark = '+') {
  // The number is printed from an int, without leading zeros, so the cases that need [07] or a
  // very long number spell their lines out by hand.
  return std::string(1, mark) + " " + stamp + " [" + std::to_string(id) + "] " + message + "\n";
}

TEST(BinkdLine, Shapes) {
  // When ok is false the other fields are left empty and are not compared.
  struct Case {
    std::string line;
    bool ok;
    // The expected forms differ: the date has its slash, "25/12", while the time is six bare
    // digits, "040130".
    std::string date, time, message;
  };
  const Case cases[] = {
      {"+ 25 Dec 04:01:30 [23415] done (from 2:5020/1@fidonet, OK)", true, "25/12", "040130",
       "done (from 2:5020/1@fidonet, OK)"},
      {"  01 Jan 00:00:00 [1] BEGIN", true, "01/01", "000000", "BEGIN"},
      {"! 09 Sep 23:59:59 [7]", true, "09/09", "235959", ""},
      {"- 15 May 12:00:00 [12] ", true, "15/05", "120000", ""},
      {"+ 25 Dex 04:01:30 [1] x", false, "", "", ""},   // no month
      {"+ 25 dec 04:01:30 [1] x", false, "", "", ""},   // binkd writes the name capitalised
      {"+ 2x Dec 04:01:30 [1] x", false, "", "", ""},   // day
      {"+ 25 Dec 04:0a:30 [1] x", false, "", "", ""},   // time
      {"+ 25 Dec 04:01:30 [] x", false, "", "", ""},    // no number
      {"+ 25 Dec 04:01:30 [1a] x", false, "", "", ""},  // not a number
      {"+ 25 Dec 04:01:30 [1]x", false, "", "", ""},    // no blank after the bracket
      {"+ 25 Dec 04:01:30 (1) x", false, "", "", ""},
      {"+ 25 Dec 04:01:3", false, "", "", ""},  // torn
      {"22/12 10:00:08 2:5020/1042@fidonet, using T-Mail", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    BinkdLine l;
    ASSERT_EQ(parseBinkdLine(c.line, l), c.ok);
    if (!c.ok) continue;
    // The lengths are given explicitly, so the test doesn't need date and time to end in a null.
    EXPECT_EQ(std::string(l.date, 5), c.date);
    EXPECT_EQ(std::string(l.time, 6), c.time);
    EXPECT_EQ(l.message, c.message);
  }
  // The id must tell the digits as written apart, not just their value: read as plain numbers, 7
  // and 07 would be equal and two sessions would merge.
  BinkdLine a, b;
  ASSERT_TRUE(parseBinkdLine("+ 25 Dec 04:01:30 [7] x", a));
  ASSERT_TRUE(parseBinkdLine("+ 25 Dec 04:01:30 [07] x", b));
  EXPECT_NE(a.id, b.id);
}

// Runs each small log through the whole scanner and compares the calls and both dates. The
// expected strings are in the format of describe().
TEST_F(BinkdScannerTest, Rules) {
  const std::string d = "25 Dec ";
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> calls;
    std::string first, last;
  };
  // Some expectations follow from limits. A number of 17 digits is followed but one of 18 makes
  // its line skipped, so 2:1/18 gives no call. The address on [7] finds no session, because [07]
  // opened it. "2:5020/1042.12345678" has 20 characters and loses its last to fit the 19 of
  // CallRecord's address. After Ctrl-Z even the date is ignored, so the last date stays 25/12.
  const std::vector<Case> cases = {
      {"one incoming session, its first address",
       "\n" + L(d + "04:01:30", 5, "incoming session with 127.0.0.1") +
           L(d + "04:01:31", 5, "SYS Node", '-') + L(d + "04:01:31", 5, "addr: 2:5020/1042@fidonet") +
           L(d + "04:01:31", 5, "addr: 2:5020/1042.1@fidonet") +
           L(d + "04:01:45", 5, "done (from 2:5020/1042@fidonet, OK, S/R: 0/0 (0/0 bytes))") +
           L(d + "04:01:45", 5, "session closed, quitting...", ' '),
       {"2:5020/1042|25/12|04:01:30|04:01:45"},
       "25/12",
       "25/12"},
      {"interleaved sessions: the order of their first addresses",
       L(d + "10:00:00", 1, "incoming session with a") + L(d + "10:00:01", 2, "incoming session with b") +
           L(d + "10:00:02", 2, "addr: 2:2/2@fidonet") + L(d + "10:00:03", 1, "addr: 2:1/1@fidonet") +
           L(d + "10:00:04", 3, "incoming session with c") +
           L(d + "10:00:05", 1, "done (from 2:1/1@fidonet, OK)") + L(d + "10:00:06", 3, "addr: 2:3/3@othernet") +
           L(d + "10:00:07", 2, "done (from 2:2/2@fidonet, OK)") + L(d + "10:00:08", 3, "done (from 2:3/3@othernet, OK)"),
       {"2:2/2|25/12|10:00:01|10:00:07", "2:1/1|25/12|10:00:00|10:00:05", "2:3/3|25/12|10:00:04|10:00:08"},
       "25/12",
       "25/12"},
      {"an id reused: the first session gets no end",
       L(d + "10:00:00", 9, "incoming session with a") + L(d + "10:00:01", 9, "addr: 2:1/1@fidonet") +
           L(d + "10:05:00", 9, "incoming session with b") + L(d + "10:05:01", 9, "addr: 2:1/1@fidonet") +
           L(d + "10:05:09", 9, "done (from 2:1/1@fidonet, OK)") + L(d + "11:00:00", 9, "incoming session with c") +
           L(d + "11:00:01", 9, "addr: 2:7/7@fidonet") + L(d + "11:00:09", 9, "done (from 2:7/7@fidonet, OK)"),
       {"2:1/1|25/12|10:00:00|::", "2:1/1|25/12|10:05:00|10:05:09", "2:7/7|25/12|11:00:00|11:00:09"},
       "25/12",
       "25/12"},
      {"a session without an address is no call; its done line ends it",
       L(d + "10:00:00", 4, "incoming session with 10.0.0.1") + L(d + "10:00:01", 4, "recv: connection closed", '?') +
           L(d + "10:00:01", 4, "done (?, failed, S/R: 0/0 (0/0 bytes))") + L(d + "10:00:02", 4, "addr: 2:1/1@fidonet") +
           L(d + "10:00:03", 5, "incoming session with 10.0.0.1") + L(d + "10:00:04", 5, "done (from ?, failed)") +
           L(d + "10:00:05", 5, "addr: 2:1/1@fidonet"),
       {},
       "25/12",
       "25/12"},
      {"a failed session is a call",
       L(d + "10:00:00", 4, "incoming session with x") + L(d + "10:00:01", 4, "addr: 2:1/1@fidonet") +
           L(d + "10:00:20", 4, "done (from 2:1/1@fidonet, failed, S/R: 0/0 (0/0 bytes))", '?'),
       {"2:1/1|25/12|10:00:00|10:00:20"},
       "25/12",
       "25/12"},
      {"the log ends inside a session",
       L(d + "10:00:00", 4, "incoming session with x") + L(d + "10:00:01", 4, "addr: 2:1/1@fidonet") +
           L("26 Dec 00:10:00", 4, "receiving 0000FFFF.PKT (100 bytes)"),
       {"2:1/1|25/12|10:00:00|::"},
       "25/12",
       "26/12"},
      {"outgoing sessions are never calls",
       L(d + "10:00:00", 6, "call to 2:5020/9999@fidonet") + L(d + "10:00:00", 6, "trying 127.0.0.1...", ' ') +
           L(d + "10:00:01", 6, "outgoing session with 127.0.0.1:24554") + L(d + "10:00:01", 6, "addr: 2:5020/9999@fidonet") +
           L(d + "10:00:02", 6, "done (to 2:5020/9999@fidonet, OK)") + L(d + "10:00:03", 6, "addr: 2:5020/9999@fidonet"),
       {},
       "25/12",
       "25/12"},
      {"an outgoing session on an id ends the incoming one it had open",
       L(d + "10:00:00", 6, "incoming session with x") + L(d + "10:00:01", 6, "addr: 2:1/1@fidonet") +
           L(d + "10:00:02", 6, "call to 2:2/2@fidonet") + L(d + "10:00:03", 6, "done (from 2:1/1@fidonet, OK)"),
       {"2:1/1|25/12|10:00:00|::"},
       "25/12",
       "25/12"},
      {"a month that is not one: the line is skipped",
       L("25 Dex 10:00:00", 4, "incoming session with x") + L(d + "10:00:01", 4, "addr: 2:1/1@fidonet") +
           L("25 Dex 10:00:02", 4, "done (from 2:1/1@fidonet, OK)"),
       {},
       "25/12",
       "25/12"},
      {"CR LF line ends",
       "\r\n+ 25 Dec 10:00:00 [4] incoming session with x\r\n+ 25 Dec 10:00:01 [4] addr: "
       "2:1/1@fidonet\r\n+ 25 Dec 10:00:09 [4] done (from 2:1/1@fidonet, OK)\r\n",
       {"2:1/1|25/12|10:00:00|10:00:09"},
       "25/12",
       "25/12"},
      {"Ctrl-Z ends the text",
       L(d + "10:00:00", 4, "incoming session with x") + L(d + "10:00:01", 4, "addr: 2:1/1@fidonet") + "\x1a" +
           L("26 Dec 10:00:09", 4, "done (from 2:1/1@fidonet, OK)"),
       {"2:1/1|25/12|10:00:00|::"},
       "25/12",
       "25/12"},
      {"dates of the first and last binkd lines; other lines and a torn last line skipped",
       "\nsome other program\n" + L("24 Dec 23:59:00", 1, "BEGIN, binkd/1.1a-115/Linux", ' ') +
           L("25 Dec 00:00:01", 2, "servmgr started", ' ') + "another line\n+ 26 Dec 00:0",
       {},
       "24/12",
       "25/12"},
      {"a session over midnight keeps its opening date; no domain; a long address cut",
       L("31 Dec 23:59:50", 4, "incoming session with x") +
           L("01 Jan 00:00:01", 4, "addr: 2:5020/1042.12345678 2:1/1@fidonet") +
           L("01 Jan 00:00:09", 4, "done (from 2:5020/1042.12345678@fidonet, OK)") +
           L("01 Jan 00:01:00", 5, "incoming session with y") + L("01 Jan 00:01:01", 5, "addr: 2:9/9"),
       {"2:5020/1042.1234567|31/12|23:59:50|00:00:09", "2:9/9|01/01|00:01:00|::"},
       "31/12",
       "01/01"},
      {"an address line with no address, then one with",
       L(d + "10:00:00", 4, "incoming session with x") + L(d + "10:00:01", 4, "addr: ") +
           L(d + "10:00:01", 4, "addr: @fidonet") + L(d + "10:00:02", 4, "addr: 2:1/1@fidonet") +
           L(d + "10:00:03", 4, "done (from 2:1/1@fidonet, OK)"),
       {"2:1/1|25/12|10:00:00|10:00:03"},
       "25/12",
       "25/12"},
      {"lines of sessions never opened count for nothing",
       L(d + "10:00:01", 4, "addr: 2:1/1@fidonet") + L(d + "10:00:02", 4, "done (from 2:1/1@fidonet, OK)"),
       {},
       "25/12",
       "25/12"},
      {"numbers of many digits; 07 and 7 are two numbers",
       L(d + "09:00:00", 1, "BEGIN", ' ') +
           "+ 25 Dec 10:00:00 [1234567890123456] incoming session with x\n"
           "+ 25 Dec 10:00:00 [12345678901234567] incoming session with y\n"
           "+ 25 Dec 10:00:00 [123456789012345678] incoming session with z\n"
           "+ 25 Dec 10:00:01 [1234567890123456] addr: 2:1/16@fidonet\n"
           "+ 25 Dec 10:00:01 [12345678901234567] addr: 2:1/17@fidonet\n"
           "+ 25 Dec 10:00:01 [123456789012345678] addr: 2:1/18@fidonet\n"
           "+ 25 Dec 10:00:02 [07] incoming session with w\n"
           "+ 25 Dec 10:00:03 [7] addr: 2:1/7@fidonet\n"
           "+ 25 Dec 10:00:04 [07] addr: 2:1/70@fidonet\n"
           "+ 25 Dec 10:00:05 [1234567890123456] done (from 2:1/16@fidonet, OK)\n"
           "+ 25 Dec 10:00:06 [12345678901234567] done (from 2:1/17@fidonet, OK)\n"
           "+ 25 Dec 10:00:07 [7] done (from 2:1/7@fidonet, OK)\n"
           "+ 25 Dec 10:00:08 [07] done (from 2:1/70@fidonet, OK)\n",
       {"2:1/16|25/12|10:00:00|10:00:05", "2:1/17|25/12|10:00:00|10:00:06",
        "2:1/70|25/12|10:00:02|10:00:08"},
       "25/12",
       "25/12"},
      {"brackets inside a message start no message",
       L(d + "10:00:00", 4, "incoming session with x") +
           L(d + "10:00:01", 4, "SYS ]]addr: 2:9/9@fidonet ]addr: 2:8/8@fidonet") +
           L(d + "10:00:01", 4, "SYS [4] addr: 2:7/7@fidonet [4]]] addr: 2:6/6@fidonet") +
           "+ 25 Dec 10:00:01 [4]xaddr: 2:5/5@fidonet\n" + L(d + "10:00:01", 4, "ZYZ x") +
           L(d + "10:00:02", 4, "addr: 2:1/1@fidonet") +
           L(d + "10:00:03", 4, "OPT ] done (from 2:1/1@fidonet, OK)") +
           L(d + "10:00:04", 4, "done (from 2:1/1@fidonet, OK)"),
       {"2:1/1|25/12|10:00:00|10:00:04"},
       "25/12",
       "25/12"},
      {"empty", "", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer parentheses are needed: the preprocessor doesn't treat braces as grouping, so the
    // commas inside them would split the macro's arguments.
    EXPECT_EQ(scan(c.log), (ScanResult{c.calls, c.first, c.last}));
  }
}

// The rules read line by line over the whole text in memory, with an
// unbounded table of open sessions. years: the relative year of each call,
// each line's date stepping the year as the scan's do (the test logs step over
// the year's end only between dates more than half a year apart, so the lines
// the scan skips change no call's year).
ScanResult referenceScan(const std::string& bytes, std::vector<int>* years = nullptr) {
  // Nothing below deals with CR, LF or Ctrl-Z, so the lines must arrive already split and cut at
  // the end of the text.
  const std::vector<std::string> lines = referenceLines(bytes);

  // A name's offset divided by 3, plus 1, is its month: "Dec" is at 33, giving 12. An offset that
  // isn't a multiple of 3, such as 1 for "anF", straddles two names and is refused.
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Date, begin and year are those of the opening line, so a session that runs over midnight keeps
  // the day it began.
  struct Session {
    bool incoming;
    std::string date, begin;
    int year = 0;
    // Index into calls, or -1 until an address is accepted. An index stays right when the vector
    // grows and moves its elements; a pointer would not.
    int call = -1;
  };
  // Keyed by the digits as text, which keeps 07 and 7 apart.
  std::map<std::string, Session> open;
  std::vector<std::array<std::string, 4>> calls;
  YearSteps steps;
  if (years) years->clear();
  ScanResult r;
  for (const std::string& line : lines) {
    // %3c stores no terminating null, so mon has a fourth byte for the one set below. msg is
    // emptied for each line, so a line without a message can't inherit the previous one's.
    char mark, mon[4], msg[300] = "";
    int day, hh, mm, ss, n = 0;
    char id[32];
    // These positions are checked first because a blank in a sscanf format matches any run of
    // white space, even none. The shortest line that passes has 21 characters, up to the closing
    // bracket of a one-digit number.
    if (line.size() < 21 || line[1] != ' ' || line[4] != ' ' || line[8] != ' ' ||
        line[11] != ':' || line[14] != ':' || line[17] != ' ' || line[18] != '[')
      continue;
    // sscanf returns 7 even if the closing bracket is missing, since the count covers conversions
    // only. %n is reached only once the bracket has matched, so n still being 0 exposes that case,
    // as well as a number of more than 31 digits.
    if (std::sscanf(line.c_str(), "%c %2d %3c %2d:%2d:%2d [%31[0-9]]%n", &mark, &day, mon, &hh,
                    &mm, &ss, id, &n) != 7 ||
        n == 0)
      continue;
    mon[3] = 0;
    const std::size_t m = months.find(mon);
    // %2d would also take a sign or a leading blank, as in "+5", so each digit position is tested
    // on its own.
    if (m == std::string::npos || m % 3 != 0 || !isdigit(line[2]) || !isdigit(line[3]) ||
        !isdigit(line[9]) || !isdigit(line[10]) || !isdigit(line[12]) || !isdigit(line[13]) ||
        !isdigit(line[15]) || !isdigit(line[16]) || std::strlen(id) > 17)
      continue;
    // n is the index just past the bracket: 21 for a one-digit number. The line must end there or
    // go on with a blank, and the message then starts at n + 1.
    if (static_cast<std::size_t>(n) < line.size() && line[static_cast<std::size_t>(n)] != ' ')
      continue;
    if (static_cast<std::size_t>(n) + 1 < line.size()) std::snprintf(msg, sizeof msg, "%s", line.c_str() + n + 1);
    const std::string message = msg;
    const int month = static_cast<int>(m / 3 + 1);
    const std::string date = line.substr(2, 2) + "/" + (month < 10 ? "0" : "") + std::to_string(month);
    const std::string time = line.substr(9, 2) + ":" + line.substr(12, 2) + ":" + line.substr(15, 2);
    // Any well-formed line counts for the dates, whatever its message says, even outside a
    // session.
    if (r.firstDate.empty()) r.firstDate = date;
    r.lastDate = date;
    MonthDay md;
    // The step is taken on every accepted line, not just on openings, so that the year is already
    // right when a session opens. A date monthDayOf refuses leaves the year where it was.
    const int step = monthDayOf(date, md) ? steps.next(md) : steps.current();
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    auto starts = [&](const char* p) { return message.rfind(p, 0) == 0; };
    if (starts("incoming session with ") || starts("call to ") || starts("outgoing session with ")) {
      // Assignment replaces whatever session the number had open, so the old call keeps "::" as
      // its end. Outgoing sessions are stored too, with incoming false, so that later addr and
      // done lines don't reach the replaced one.
      open[id] = Session{starts("incoming session with "), date, time, step};
    } else if (starts("addr: ")) {
      auto it = open.find(id);
      // Once a session has its call, further addresses are ignored: one session gives at most one
      // call.
      if (it == open.end() || !it->second.incoming || it->second.call >= 0) continue;
      std::string a = message.substr(6);
      // Cuts the domain and any further addresses: "2:5020/1042@fidonet" becomes "2:5020/1042".
      // With neither character present, the whole text is kept.
      a = a.substr(0, a.find_first_of("@ "));
      // The session stays open without a call, so a later addr line can still supply the address.
      if (a.empty()) continue;
      it->second.call = static_cast<int>(calls.size());
      // 19 is the capacity of CallRecord's address. The call is added when its address appears, so
      // calls are ordered by first address and not by opening.
      calls.push_back({a.substr(0, 19), it->second.date, it->second.begin, "::"});
      if (years) years->push_back(it->second.year);
    } else if (starts("done (")) {
      auto it = open.find(id);
      if (it == open.end()) continue;
      // Only "done (from " gives an end time, but any "done (" closes the session, as "done (?,
      // failed" does.
      if (starts("done (from ") && it->second.incoming && it->second.call >= 0)
        calls[static_cast<std::size_t>(it->second.call)][3] = time;
      open.erase(it);
    }
  }
  for (const auto& c : calls) r.calls.push_back(c[0] + "|" + c[1] + "|" + c[2] + "|" + c[3]);
  return r;
}

// Sessions of a few ids at once, every kind of line, ids reused, noise and
// near misses, line ends of all three kinds, long lines.
std::string randomLog(std::mt19937& rng) {
  // Gives 0 to n - 1; n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* monthNames[] = {"Dec", "Jan", "Dex", "Feb"};
  int day = 20, sec = 0;
  // Each call moves the clock on by 0 to 39 seconds. One stamp in twenty draws its month from the
  // whole list, which brings in January and February, for year steps, and "Dex", for lines to be
  // skipped.
  auto stamp = [&] {
    sec += pick(40);
    if (sec >= 86400) {
      sec -= 86400;
      ++day;
    }
    char b[32];
    std::snprintf(b, sizeof b, "%02d %s %02d:%02d:%02d", day % 31 + 1,
                  monthNames[pick(20) == 0 ? pick(4) : 0], sec / 3600, sec / 60 % 60, sec % 60);
    return std::string(b);
  };
  const char* ends[] = {"\n", "\r\n", "\r", "\n", "\n"};
  // Besides plain addresses there are one with a point, one without a domain, one of 24 characters
  // before the @ that has to be cut to 19, and an empty one.
  const char* addrs[] = {"2:5020/1042@fidonet", "2:5020/1042.1@fidonet", "2:463/68@fidonet",
                         "2:5030/77", "1:234/5.6789012345678901@fidonet", ""};
  std::string log;
  const int lines = 50 + pick(500);
  for (int i = 0; i < lines; ++i) {
    // With just six numbers for 50 to 549 lines, sessions interleave and numbers are reused while
    // still open.
    const int id = 100 + pick(6);
    std::string line;
    const char mark = " +-!?"[pick(5)];
    const std::string head = std::string(1, mark) + " " + stamp() + " [" + std::to_string(id) + "] ";
    switch (pick(14)) {
      case 0:
      case 1:
        line = head + "incoming session with 127.0.0.1";
        break;
      case 2:
      case 3:
        line = head + "addr: " + addrs[pick(6)];
        break;
      case 4:
      case 5:
        // The address is drawn afresh and often isn't the session's own. Only the start of the
        // message matters, so the end time must be recorded all the same.
        line = head + "done (from " + addrs[pick(6)] + ", " + (pick(2) ? "OK" : "failed") + ", S/R: 0/0";
        break;
      case 6:
        line = head + (pick(2) ? "done (to 2:1/1@fidonet, OK)" : "done (?, failed, S/R: 0/0 (0/0 bytes))");
        break;
      case 7:
        line = head + (pick(2) ? "call to 2:1/1@fidonet" : "outgoing session with 127.0.0.1:24554");
        break;
      case 8:
        // At least the final blank is lost. If that is all, the line is still valid, with an empty
        // message; a cut before the bracket makes it one to skip.
        line = head.substr(0, static_cast<std::size_t>(pick(static_cast<int>(head.size()))));
        break;
      case 9:
        line = "";
        break;
      case 10:
        // With its head such a line has 224 to 523 characters, so it can be longer than the
        // smallest blocks and must be carried across reads.
        line = head + std::string(static_cast<std::size_t>(200 + pick(300)), 'x');
        break;
      case 11:
        line = head.substr(0, head.size() - 1) + "addr: 2:9/9@fidonet";  // no blank after ]
        break;
      default:
        line = head + "SYS Some Node";
    }
    log += line + ends[pick(5)];
  }
  // One log in ten gets a Ctrl-Z at a random place, often inside a line. The log is never empty
  // here, since each of its lines adds at least a line end.
  if (pick(10) == 0)
    log.insert(static_cast<std::size_t>(pick(static_cast<int>(log.size()))), "\x1a");
  return log;
}

// Read ahead on a thread and in line alike: the calls, their years (the logs
// have lines of January and February among December's), the dates of the
// lines examined.
TEST_F(BinkdScannerTest, MatchesTheLineByLineRulesOnRandomLogs) {
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937 rng(20261225);
  // Small and odd sizes move the block edges through the lines, so that numbers, dates and
  // messages get split at many different places.
  const std::size_t blocks[] = {256, 257, 300, 777, 4096, 65536};
  std::size_t ended = 0, unended = 0, stepped = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string log = randomLog(rng);
    std::vector<int> wantYears;
    const ScanResult want = referenceScan(log, &wantYears);
    for (const std::string& c : want.calls) (c.ends_with("|::") ? unended : ended) += 1;
    for (int y : wantYears) stepped += y != 0;
    for (std::size_t block : blocks) {
      SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(block));
      ASSERT_EQ(scan(log, block), want);
      std::vector<int> years;
      // ScanResult holds no year, so the years are compared separately, in the order of the calls.
      for (const CallRecord& c : scan_.calls) years.push_back(c.year);
      ASSERT_EQ(years, wantYears);
      // Taken before the next scan, which refills scan_. Comparing the two texts covers more of
      // the LogScan than the calls and dates in ScanResult.
      const std::string ahead = everythingIn(scan_);
      ASSERT_EQ(scan(log, block, ReadAhead::kInline), want);
      ASSERT_EQ(everythingIn(scan_), ahead);
    }
  }
  // The logs reach both kinds of call and calls of another year, so the
  // comparison means something.
  EXPECT_GT(ended, 100u);
  EXPECT_GT(unended, 100u);
  // The bar is lower here because only the few stamps in January or February can move the year.
  EXPECT_GT(stepped, 5u);
}

TEST_F(BinkdScannerTest, SessionsThatNeverEndKeepTheTableBounded) {
  // 5000 sessions open at once and never end; then one more session of the
  // very first id ends normally: the oldest were given up long before, so it
  // is a session of its own, and the first one keeps no end.
  std::string log;
  for (int id = 1; id <= 5000; ++id) {
    log += L("25 Dec 10:00:00", id, "incoming session with x");
    log += L("25 Dec 10:00:01", id, "addr: 2:1/" + std::to_string(id) + "@fidonet");
  }
  // By now session 1 must have left the table, so this line finds nothing to close and its call
  // stays without an end.
  log += L("25 Dec 10:00:05", 1, "done (from 2:1/1@fidonet, OK)");
  // The newest session must still be open, so this one does get its end time.
  log += L("25 Dec 10:00:05", 5000, "done (from 2:1/5000@fidonet, OK)");
  const ScanResult got = scan(log);
  // Giving up a session must not drop its call, so all 5000 remain. ASSERT stops the test here on
  // a wrong count, as front() and back() need a table that isn't empty.
  ASSERT_EQ(got.calls.size(), 5000u);
  EXPECT_EQ(got.calls.front(), "2:1/1|25/12|10:00:00|::");
  EXPECT_EQ(got.calls.back(), "2:1/5000|25/12|10:00:00|10:00:05");
}

TEST(LogFormat, Values) {
  // f starts at the other format, and the checks below alternate, so each one proves that the call
  // really set it.
  LogFormat f = LogFormat::kBinkd;
  EXPECT_TRUE(logFormatOf("", f));
  EXPECT_EQ(f, LogFormat::kTMail);
  EXPECT_TRUE(logFormatOf("binkd", f));
  EXPECT_EQ(f, LogFormat::kBinkd);
  EXPECT_TRUE(logFormatOf("TMail", f));
  EXPECT_EQ(f, LogFormat::kTMail);
  EXPECT_TRUE(logFormatOf("BinkD", f));
  EXPECT_EQ(f, LogFormat::kBinkd);
  // The whole value has to match: letter case doesn't matter, as "BinkD" shows, but a hyphen, an
  // extra digit or trailing text is refused.
  for (const char* bad : {"T-MAIL", "BINKD2", "binkd x", "FRONTDOOR"}) EXPECT_FALSE(logFormatOf(bad, f)) << bad;
}

}  // namespace
}  // namespace zeltrak
