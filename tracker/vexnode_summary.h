// The dry run's table: one row for each system the detector listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../mailer_logs/call_record.h"

namespace zeltrak {

struct VexnodeRow {
  std::string address;
  std::size_t repeatCalls = 0;     // its entries in the offender list
  std::vector<std::string> dates;  // of those entries, each once, in list order
  std::int32_t shortestGap = 0;    // seconds, the least of its qualifying pairs
};

// The most repeat calls first; equal counts keep the offender list's order.
std::vector<VexnodeRow> summariseVexnodes(const CallTable& calls,
                                          const std::vector<CallRecord>& offenders,
                                          std::int32_t limit);

// The table as console text in code page 866, each line ended by CR LF.
std::string formatVexnodeTable(const std::vector<VexnodeRow>& rows);

}  // namespace zeltrak
