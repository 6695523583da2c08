// The mailer-log scan: fills the call table and the log's first and last dates.
#pragma once

#include <cstddef>

#include "../support/text.h"
#include "tracker_state.h"

namespace zeltrak {

void scanLog();

namespace tracker_detail {
// The scan with a chosen read-block size, so tests can put line ends, long
// lines and markers across block boundaries.
void scanLogFile(const Text& path, std::size_t blockSize);
}  // namespace tracker_detail

}  // namespace zeltrak
