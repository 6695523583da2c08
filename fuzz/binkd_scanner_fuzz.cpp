// The binkd log scanner on any bytes, read in blocks of a chosen size, then
// the repeat-call detector over what it found.
#include <cstdint>

#include "../mailer_logs/binkd_scanner.h"
#include "../mailer_logs/log_scanner.h"
#include "../tracker/repeat_calls.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeltrak;
  fuzz::FuzzInput in(data, size);
  static constexpr std::size_t kBlocks[] = {1, 2, 7, 64, 255, 256, 4096, 65536};
  const std::size_t block = kBlocks[in.byte() % 8];
  const auto path = fuzz::scratchDir() / "binkd.log";
  fuzz::putFile(path, in.rest());
  const Text paths[] = {Text(path.string())};
  (void)looksLikeBinkdLog(paths);
  LogScan scan;
  if (scanBinkdLog(paths, block, scan) == 0)
    (void)findRepeatCalls(scan.calls, smallIntOf("300"));
  return 0;
}
