#include "vexnode_summary.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "repeat_calls.h"

namespace zeltrak {
namespace {

// The detector's arithmetic: a field that is not a number counts as -1.
std::int32_t endSecondsOf(const CallRecord& r) {
  return std::int32_t{smallIntOf(r.endHour.text())} * 3600 +
         std::int32_t{smallIntOf(r.endMinute.text())} * 60 +
         std::int32_t{smallIntOf(r.endSecond.text())};
}

std::string padRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string padLeft(const std::string& s, std::size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

}  // namespace

std::vector<VexnodeRow> summariseVexnodes(const CallTable& calls,
                                          const std::vector<CallRecord>& offenders,
                                          std::int32_t limit) {
  std::vector<VexnodeRow> rows;
  std::map<std::string, std::size_t, std::less<>> rowOf;
  for (const CallRecord& o : offenders) {
    const std::string address(o.address.view());
    auto [it, added] = rowOf.try_emplace(address, rows.size());
    if (added) rows.push_back(VexnodeRow{address, 0, {}, 0});
    VexnodeRow& row = rows[it->second];
    ++row.repeatCalls;
    const std::string date(o.date.view());
    if (std::find(row.dates.begin(), row.dates.end(), date) == row.dates.end())
      row.dates.push_back(date);
  }

  // The shortest gap of a later call is to the latest earlier end before its
  // own among the calls before it of that address and date; a set of those
  // ends finds it without comparing every pair.
  std::map<std::pair<std::string_view, std::string_view>, std::set<std::int32_t>> earlierEnds;
  std::vector<std::int32_t> shortest(rows.size(), 0);
  for (const CallRecord& c : calls) {
    const auto row = rowOf.find(c.address.view());
    if (row == rowOf.end()) continue;
    std::set<std::int32_t>& ends = earlierEnds[{c.address.view(), c.date.view()}];
    const std::int32_t t = endSecondsOf(c);
    if (auto below = ends.lower_bound(t); below != ends.begin()) {
      const std::int32_t gap = t - *std::prev(below);
      std::int32_t& best = shortest[row->second];
      if (gap <= limit && (best == 0 || gap < best)) best = gap;
    }
    ends.insert(t);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].shortestGap = shortest[i];

  std::stable_sort(rows.begin(), rows.end(), [](const VexnodeRow& a, const VexnodeRow& b) {
    return a.repeatCalls > b.repeatCalls;
  });
  return rows;
}

std::string formatVexnodeTable(const std::vector<VexnodeRow>& rows) {
  const std::string hAddress = "Address", hCalls = "Repeat calls", hDates = "Dates",
                    hGap = "Shortest gap (s)";
  std::vector<std::string> dateTexts;
  std::size_t wAddress = hAddress.size(), wDates = hDates.size();
  for (const VexnodeRow& r : rows) {
    std::string dates;
    for (const std::string& d : r.dates) dates += (dates.empty() ? "" : " ") + d;
    wAddress = std::max(wAddress, r.address.size());
    wDates = std::max(wDates, dates.size());
    dateTexts.push_back(std::move(dates));
  }
  std::string out = padRight(hAddress, wAddress) + "  " + hCalls + "  " + padRight(hDates, wDates) +
                    "  " + hGap + "\r\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const VexnodeRow& r = rows[i];
    out += padRight(r.address, wAddress) + "  " +
           padLeft(std::to_string(r.repeatCalls), hCalls.size()) + "  " +
           padRight(dateTexts[i], wDates) + "  " +
           padLeft(std::to_string(r.shortestGap), hGap.size()) + "\r\n";
  }
  return out;
}

}  // namespace zeltrak
