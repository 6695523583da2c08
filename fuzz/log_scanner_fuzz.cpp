// The T-Mail log scanner on any bytes, read in blocks of a chosen size, then
// the repeat-call detector over what it found.
#include <cstdint>

#include "../mailer_logs/log_scanner.h"
#include "../tracker/repeat_calls.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeltrak;
  fuzz::FuzzInput in(data, size);
  // Small blocks put line ends and markers across block boundaries.
  static constexpr std::size_t kBlocks[] = {1, 2, 7, 64, 255, 256, 4096, 65536};
  const std::size_t block = kBlocks[in.byte() % 8];
  static constexpr const char* kLimits[] = {"300", "0", "-5", "x", "", "99999", "60", "1"};
  const Text limit = kLimits[in.byte() % 8];
  const auto path = fuzz::scratchDir() / "T-MAIL.LOG";
  fuzz::putFile(path, in.rest());
  LogScan scan;
  if (scanLog(Text(path.string()), LogFormat::kTMail, scan, block) == 0) {
    (void)findRepeatCalls(scan.calls, smallIntOf(limit));
  }
  return 0;
}
