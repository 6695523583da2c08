// Several logs read as one, each plain or gzipped, on any bytes: up to three
// parts become the logs (an absent part a log that is not there), read in
// blocks of a chosen size, then scanned both ways.
#include <cstdint>
#include <string>
#include <vector>

#include "../mailer_logs/log_blocks.h"
#include "../mailer_logs/log_scanner.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeltrak;
  fuzz::FuzzInput in(data, size);
  static constexpr std::size_t kBlocks[] = {1, 2, 7, 64, 255, 256, 4096, 65536};
  const std::size_t block = kBlocks[in.byte() % 8];
  const int logs = 1 + in.byte() % 3;
  fuzz::emptyDir(fuzz::scratchDir());
  std::vector<Text> paths;
  for (int i = 0; i < logs; ++i) {
    const auto path = fuzz::scratchDir() / ("log" + std::to_string(i));
    if (const auto part = in.part()) fuzz::putFile(path, *part);
    paths.emplace_back(path.string());
  }
  LogBlocks blocks(block);
  blocks.openLogs(paths);
  for (std::string_view line; blocks.nextLine(line);) {
    if (line.size() > kLogLineMax) __builtin_trap();
  }
  (void)blocks.close();
  LogScan scan;
  (void)scanLogs(paths, LogFormat::kTMail, scan, block);
  (void)scanLogs(paths, LogFormat::kBinkd, scan, block);
  return 0;
}
