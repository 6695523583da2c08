#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console.h"
#include "repeat_calls.h"

namespace zeltrak {
namespace {

CallRecord call(const char* address, const char* date, const char* endTime) {
  CallRecord r;
  r.address = address;
  r.date = date;
  const std::string t = endTime;  // "HH:MM:SS", or "" for a call without a closing line
  if (!t.empty()) {
    r.endHour = t.substr(0, 2);
    r.endMinute = t.substr(3, 2);
    r.endSecond = t.substr(6, 2);
  }
  return r;
}

std::string describe(const CallRecord& r) {
  return std::string(r.address.view()) + " " + std::string(r.date.view()) + " " +
         std::string(r.endHour.view()) + ":" + std::string(r.endMinute.view()) + ":" +
         std::string(r.endSecond.view());
}

std::vector<std::string> described(const OffenderList& offenders) {
  std::vector<std::string> out;
  for (const CallRecord& r : offenders) out.push_back(describe(r));
  return out;
}

// The loop over all pairs, as the rules state it.
std::vector<std::string> pairwiseOf(const CallTable& c, std::int32_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < c.size(); ++i)
    for (std::size_t j = i + 1; j < c.size(); ++j)
      if (c[i].address == c[j].address && c[i].date == c[j].date &&
          isTooSoon(c[i].endHour, c[i].endMinute, c[i].endSecond, c[j].endHour, c[j].endMinute,
                    c[j].endSecond, limit))
        out.push_back(describe(c[i]));
  return out;
}

class RepeatCallsTest : public ::testing::Test {
 protected:
  std::vector<std::string> detect(const char* limit, std::vector<CallRecord> calls) {
    calls_.assign(calls.begin(), calls.end());
    limit_ = smallIntOf(limit);
    return described(findRepeatCalls(calls_, limit_));
  }
  std::vector<std::string> pairwise() const { return pairwiseOf(calls_, limit_); }
  CallTable calls_;
  std::int32_t limit_ = 0;
};

TEST(SmallIntOf, Numbers) {
  const std::pair<const char*, int> cases[] = {
      {"30", 30},         {"  30", 30},       {"+5", 5},          {"-5", -5},
      {"$1F", 31},        {"$ff", 255},       {"-$10", -16},      {"0", 0},
      {"00", 0},          {"65536", 0},       {"32767", 32767},   {"32768", -32768},
      {"70000", 4464},    {"$FFFF0010", 16},  {"2147483647", -1}, {"-2147483648", 0},
      {"2147483648", -1}, {"$100000000", -1}, {"", -1},           {"30s", -1},
      {"30 ", -1},        {"$", -1},          {"-", -1},          {"1a", -1},
      {"\t30", -1},       {"3 0", -1},        {"--1", -1},        {"$-1", -1},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(smallIntOf(text), value);
  }
}

TEST_F(RepeatCallsTest, TimeArithmetic) {
  struct Case {
    const char* limit;
    const char* earlier;
    const char* later;
    bool tooSoon;
  };
  const Case cases[] = {
      {"60", "10:00:00", "10:00:45", true},
      {"60", "10:00:00", "10:01:00", true},
      {"60", "10:00:00", "10:01:01", false},
      {"60", "09:05:30", "09:06:20", true},
      {"60", "18:12:00", "18:12:40", true},
      {"60", "23:59:00", "23:59:50", true},
      {"60", "10:00:00", "10:00:00", false},
      {"60", "10:00:45", "10:00:00", false},
      {" 30", "10:00:00", "10:00:30", true},
      {"30s", "10:00:00", "10:00:01", false},
      {"", "10:00:00", "10:00:01", false},
      {"-5", "10:00:00", "10:00:01", false},
      {"$3C", "10:00:00", "10:01:00", true},
      {"60", "10:00:00", "11:00:00", false},
      // A missing end counts -1 in each field: -3661 seconds.
      {"3662", "", "00:00:01", true},
      {"3662", "", "00:00:02", false},
      {"60", "", "", false},
      {"60", "00:00:10", "", false},
      {"60", "1x:00:00", "00:00:00", false},  // -3600 + 0 + 0 to 0: 3600 seconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " " + c.earlier + " " + c.later);
    const CallRecord a = call("2:1/1", "22/12", c.earlier);
    const CallRecord b = call("2:1/1", "22/12", c.later);
    EXPECT_EQ(isTooSoon(a.endHour, a.endMinute, a.endSecond, b.endHour, b.endMinute, b.endSecond,
                        smallIntOf(c.limit)),
              c.tooSoon);
    EXPECT_EQ(detect(c.limit, {a, b}).size(), c.tooSoon ? 1u : 0u);
  }
}

TEST_F(RepeatCallsTest, PairsOfSameAddressAndDate) {
  EXPECT_EQ(detect("60", {call("2:1/1", "22/12", "10:00:00"), call("2:1/1", "22/12", "10:00:20"),
                          call("2:1/1", "22/12", "10:00:40")}),
            (std::vector<std::string>{"2:1/1 22/12 10:00:00", "2:1/1 22/12 10:00:00",
                                      "2:1/1 22/12 10:00:20"}));
  // Other dates (midnight included), case and a ".0" point make other calls.
  EXPECT_EQ(
      detect("60", {call("2:1/1", "21/12", "23:59:50"), call("2:1/1", "22/12", "00:00:10"),
                    call("2:1/1", "22/12", "23:59:59"), call("2:1/1", "23/12", "23:59:59"),
                    call("2:345/6", "22/12", "10:00:00"), call("2:345/6.0", "22/12", "10:00:01"),
                    call("2:1/A", "22/12", "10:00:00"), call("2:1/a", "22/12", "10:00:01")}),
      std::vector<std::string>{});
  // Entries interleave in the order of the earlier call, not by address.
  EXPECT_EQ(detect("60", {call("A", "22/12", "10:00:00"), call("B", "22/12", "10:00:01"),
                          call("A", "22/12", "10:00:02"), call("B", "22/12", "10:00:03")}),
            (std::vector<std::string>{"A 22/12 10:00:00", "B 22/12 10:00:01"}));
  EXPECT_EQ(detect("60", {}), std::vector<std::string>{});
  EXPECT_EQ(detect("60", {call("A", "22/12", "10:00:00")}), std::vector<std::string>{});
}

TEST_F(RepeatCallsTest, SameListAsThePairwiseLoopOnRandomLogs) {
  std::mt19937 rng(4242);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* limits[] = {"60", "1", "300", "3662", "$7FFF", "0", "-1"};
  const char* fields[] = {"", "0", "00", "09", "59", "x", "1", "23", "$A"};
  for (int round = 0; round < 200; ++round) {
    std::vector<CallRecord> calls;
    const int n = pick(300);
    const int addresses = 1 + pick(6);
    for (int i = 0; i < n; ++i) {
      CallRecord r;
      r.address = "2:50" + std::to_string(pick(addresses));
      r.date = pick(4) ? "22/12" : "23/12";
      // Mostly rising times as in a log, with some jumps back and odd fields.
      const int t = i * 7 + pick(40) - (pick(10) == 0 ? 500 : 0);
      char b[8];
      std::snprintf(b, sizeof b, "%02d", (t / 3600 + 24) % 24);
      r.endHour = b;
      std::snprintf(b, sizeof b, "%02d", (t / 60 % 60 + 60) % 60);
      r.endMinute = b;
      std::snprintf(b, sizeof b, "%02d", (t % 60 + 60) % 60);
      r.endSecond = b;
      if (pick(15) == 0) r.endSecond = fields[pick(9)];
      if (pick(30) == 0) r.endHour.clear(), r.endMinute.clear(), r.endSecond.clear();
      calls.push_back(r);
    }
    const char* limit = limits[pick(7)];
    SCOPED_TRACE("round " + std::to_string(round) + " limit " + limit);
    const std::vector<std::string> grouped = detect(limit, calls);
    ASSERT_EQ(grouped, pairwise());
  }
}

TEST_F(RepeatCallsTest, KeysThatShareAHashStayApart) {
  // These two addresses give one 32-bit FNV-1a hash with this date.
  EXPECT_EQ(
      detect("60",
             {call("2:5048/1135", "22/12", "10:00:00"), call("2:5109/7050", "22/12", "10:00:10"),
              call("2:5048/1135", "22/12", "10:00:20"), call("2:5109/7050", "22/12", "10:00:30")}),
      (std::vector<std::string>{"2:5048/1135 22/12 10:00:00", "2:5109/7050 22/12 10:00:10"}));
}

class CaptureSink : public ConsoleSink {
 public:
  bool isTerminal() override { return false; }
  void write(std::string_view bytes) override { out.append(bytes); }
  std::string out;
};

TEST_F(RepeatCallsTest, OffenderListStopsAt65535WithOneWarning) {
  // 400 calls within a minute give 79,800 pairs.
  std::vector<CallRecord> calls;
  for (int i = 0; i < 400; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "10:%02d:%02d", i / 60 % 60, i % 60);
    calls.push_back(call("2:1/1", "22/12", t));
  }
  CaptureSink sink;
  setConsoleSink(&sink);
  startConsole();
  const CallTable table(calls.begin(), calls.end());
  const OffenderList offenders = findRepeatCalls(table, smallIntOf("32767"));
  setConsoleSink(nullptr);
  EXPECT_EQ(offenders.size(), kMaxTableEntries);
  EXPECT_EQ(sink.out, " Offender list full: 14265 later repeat calls not listed!");
  // The first call has 399 partners, so it leads the list 399 times.
  EXPECT_EQ(describe(offenders[398]), "2:1/1 22/12 10:00:00");
  EXPECT_EQ(describe(offenders[399]), "2:1/1 22/12 10:00:01");
}

}  // namespace
}  // namespace zeltrak
