// Several logs read as one, each plain or gzipped, on any bytes: up to three
// parts become the logs (an absent part a log that is not there), read in
// blocks of a chosen size, then scanned both ways. Read ahead on a thread and
// in line, the lines and the scans must be the same.
#include <cstdint>
#include <string>
#include <vector>

#include "../mailer_logs/log_blocks.h"
#include "../mailer_logs/log_scanner.h"
#include "../mailer_logs/log_test_lines.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Lines {
  std::vector<std::string> lines;
  std::uint16_t error = 0;
  bool operator==(const Lines&) const = default;
};

Lines readLines(const std::vector<zeltrak::Text>& paths, std::size_t block,
                zeltrak::ReadAhead ahead) {
  Lines r;
  zeltrak::LogBlocks blocks(block);
  blocks.openLogs(paths, ahead);
  for (std::string_view line; blocks.nextLine(line);) {
    if (line.size() > zeltrak::kLogLineMax) __builtin_trap();
    r.lines.emplace_back(line);
  }
  r.error = blocks.error();
  (void)blocks.close();
  return r;
}

std::string scanned(const std::vector<zeltrak::Text>& paths, zeltrak::LogFormat format,
                    std::size_t block, zeltrak::ReadAhead ahead) {
  zeltrak::LogScan scan;
  const std::uint16_t error = zeltrak::scanLogs(paths, format, scan, block, ahead);
  return std::to_string(error) + " " + zeltrak::everythingIn(scan);
}

}  // namespace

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
  if (readLines(paths, block, ReadAhead::kThread) != readLines(paths, block, ReadAhead::kInline))
    __builtin_trap();
  for (LogFormat format : {LogFormat::kTMail, LogFormat::kBinkd}) {
    if (scanned(paths, format, block, ReadAhead::kThread) !=
        scanned(paths, format, block, ReadAhead::kInline))
      __builtin_trap();
  }
  return 0;
}
