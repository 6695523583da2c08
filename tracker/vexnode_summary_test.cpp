// The dry run's table, from calls through the real detector: counts, dates in
// list order, and the least gap of the pairs that count (log order matters:
// only a later call that ended after the earlier one makes a pair).
#include "vexnode_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repeat_calls.h"

namespace zeltrak {
namespace {

struct Call {
  const char* address;
  const char* date;
  const char* end;  // HH:MM:SS, or "" for a call without its closing line
};

std::vector<VexnodeRow> summaryOf(const std::vector<Call>& calls, const char* limit) {
  CallTable table;
  for (const Call& c : calls) {
    CallRecord r;
    r.address = c.address;
    r.date = c.date;
    const std::string end = c.end;
    if (!end.empty()) {
      r.endHour = end.substr(0, 2);
      r.endMinute = end.substr(3, 2);
      r.endSecond = end.substr(6, 2);
    }
    table.push_back(r);
  }
  const OffenderList offenders = findRepeatCalls(table, smallIntOf(limit));
  return summariseVexnodes(table, offenders, smallIntOf(limit));
}

std::string rowsText(const std::vector<VexnodeRow>& rows) {
  std::string out;
  for (const VexnodeRow& r : rows) {
    out += r.address + " " + std::to_string(r.repeatCalls) + " [";
    for (const std::string& d : r.dates) out += d + (&d == &r.dates.back() ? "" : " ");
    out += "] " + std::to_string(r.shortestGap) + "\n";
  }
  return out;
}

TEST(VexnodeSummary, CountsDatesAndShortestGaps) {
  struct Case {
    const char* name;
    std::vector<Call> calls;
    const char* limit;
    std::string rows;
  };
  const Case cases[] = {
      {"three calls, every pair counts",
       {{"2:1/1", "22/12", "10:00:40"},
        {"2:1/1", "22/12", "10:02:40"},
        {"2:1/1", "22/12", "10:03:10"}},
       "300",
       "2:1/1 3 [22/12] 30\n"},
      {"a later call that ended earlier makes no pair",
       {{"2:1/1", "22/12", "10:05:00"},
        {"2:1/1", "22/12", "10:01:00"},
        {"2:1/1", "22/12", "10:02:00"}},
       "300",
       "2:1/1 1 [22/12] 60\n"},
      {"a gap past the limit is not the shortest",
       {{"2:1/1", "22/12", "10:00:00"},
        {"2:1/1", "22/12", "10:04:00"},
        {"2:1/1", "22/12", "10:10:00"}},
       "300",
       "2:1/1 1 [22/12] 240\n"},
      {"equal ends never count",
       {{"2:1/1", "22/12", "10:00:00"},
        {"2:1/1", "22/12", "10:00:00"},
        {"2:1/1", "22/12", "10:00:20"}},
       "60",
       "2:1/1 2 [22/12] 20\n"},
      {"dates in list order, the gap over all of them",
       {{"2:1/1", "22/12", "10:00:00"},
        {"2:1/1", "22/12", "10:01:40"},
        {"2:1/1", "21/12", "23:00:00"},
        {"2:1/1", "21/12", "23:00:10"}},
       "300",
       "2:1/1 2 [22/12 21/12] 10\n"},
      {"the most repeat calls first, equal counts in list order",
       {{"2:9/9", "22/12", "09:00:00"},
        {"2:9/9", "22/12", "09:01:00"},
        {"2:1/1", "22/12", "10:00:00"},
        {"2:1/1", "22/12", "10:00:30"},
        {"2:1/1", "22/12", "10:00:50"},
        {"2:5/5", "22/12", "11:00:00"},
        {"2:5/5", "22/12", "11:00:05"}},
       "60",
       "2:1/1 3 [22/12] 20\n2:9/9 1 [22/12] 60\n2:5/5 1 [22/12] 5\n"},
      {"a call without its end counts as -1:-1:-1",
       {{"2:1/1", "22/12", ""}, {"2:1/1", "22/12", "00:00:10"}},
       "3700",
       "2:1/1 1 [22/12] 3671\n"},
      {"other addresses and dates stay apart",
       {{"2:1/1", "22/12", "10:00:00"},
        {"2:1/1.0", "22/12", "10:00:10"},
        {"2:1/1", "23/12", "10:00:20"}},
       "300",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowsText(summaryOf(c.calls, c.limit)), c.rows);
  }
}

TEST(VexnodeSummary, TableColumnsFitTheirTexts) {
  const std::vector<VexnodeRow> rows = {
      {"2:5020/1042.12345678", 12, {"22/12", "23/12"}, 5},
      {"2:1/1", 1, {"22/12"}, 300},
  };
  EXPECT_EQ(formatVexnodeTable(rows),
            "Address               Repeat calls  Dates        Shortest gap (s)\r\n"
            "2:5020/1042.12345678            12  22/12 23/12                 5\r\n"
            "2:1/1                            1  22/12                     300\r\n");
  EXPECT_EQ(formatVexnodeTable({}), "Address  Repeat calls  Dates  Shortest gap (s)\r\n");
}

}  // namespace
}  // namespace zeltrak
