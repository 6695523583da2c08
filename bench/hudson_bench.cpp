// Hudson base throughput. One shared base, ten boards: 10,000 saves dealt out
// over the boards in turn (every save takes the lock, writes the info record
// back and commits the five files, as the report writer's post does), then a
// full walk of one board reading every header and text, then an addressed
// search over all boards.
//
//   hudson_bench                     Google Benchmark runs
//   hudson_bench --phase P DIR       one phase (save, walk, search) on DIR, so
//                                    that a script can count its system calls
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "msgbase/hudson/hudson.h"
#include "support/platform.h"

namespace {

using zeltrak::HudsonMessageBase;
using zeltrak::Text;
namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr int kBoards = 10;
constexpr int kWalkBoard = 4;

Text areaOf(const fs::path& dir, int board) {
  char digits[12];  // room for any int, so the compiler sees no truncation
  std::snprintf(digits, sizeof digits, "%03d", board);
  return Text(std::string(digits) + dir.string() + "/");
}

// The commit (fsync of five files per save) is the dominant cost on a real
// disk; this platform leaves it out so that the benchmark can show how much.
class NoSyncPlatform : public zeltrak::PlatformWrapper {
 public:
  NoSyncPlatform() : PlatformWrapper(zeltrak::posixPlatform()) {}
  std::uint16_t sync(int) override { return zeltrak::dos::kOk; }
};

bool phaseSave(const fs::path& dir) {
  std::array<std::unique_ptr<HudsonMessageBase>, kBoards> boards;
  for (std::size_t b = 0; b < boards.size(); ++b) {
    boards[b] = std::make_unique<HudsonMessageBase>();
    boards[b]->setAreaPath(areaOf(dir, static_cast<int>(b) + 1));
    if (boards[b]->openMakingMissingBase() != 0) return false;
  }
  for (int n = 0; n < kMessages; ++n) {
    HudsonMessageBase& m = *boards[static_cast<std::size_t>(n % kBoards)];
    m.startNewMessage();
    m.writeLine("\x01MSGID: 2:5020/1 0000abcd");
    for (int i = 0; i < 8 + n % 5; ++i) {
      m.writeLine(Text("Lorem ipsum dolor sit amet, consectetur adipiscing elit, line " +
                       std::to_string(i)));
    }
    m.writeLine("--- bench");
    m.setFromName("Bench Writer");
    m.setToName(n % 7 == 0 ? "Sysop" : "All");
    m.setSubject("Benchmark message");
    m.setDateText("12-22-26");
    m.setTimeText("12:00:00");
    m.setLocal(true);
    m.setExportPending(true);
    m.setOrigAddr({2, 5020, 1, 0});
    m.setDestAddr({2, 5020, 1, 0});
    m.setMailType(zeltrak::MsgKind::kEchomail);
    if (m.saveMessage() != 0) return false;
  }
  for (auto& b : boards) {
    if (b->close() != 0) return false;
  }
  return true;
}

std::size_t phaseWalk(const fs::path& dir) {
  HudsonMessageBase b;
  b.setAreaPath(areaOf(dir, kWalkBoard));
  if (b.open() != 0) return 0;
  std::size_t chars = 0;
  for (b.seekFirst(1); b.seekFound(); b.seekNext()) {
    b.readHeader();
    b.rewindText();
    while (!b.endOfText()) chars += b.readLine(79).size();
  }
  (void)b.close();
  return chars;
}

std::size_t phaseSearch(const fs::path& dir) {
  HudsonMessageBase b;
  b.setAreaPath(areaOf(dir, 1));
  if (b.open() != 0) return 0;
  std::size_t found = 0;
  for (b.seekAddressedFirst("sysop", "the sysop"); b.addressedFound(); b.seekAddressedNext()) {
    ++found;
  }
  (void)b.close();
  return found;
}

fs::path freshDir(const char* what) {
  const fs::path d = fs::temp_directory_path() / (std::string("zeltrak-hudson-bench-") + what);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void BM_Save10kOver10Boards(benchmark::State& state) {
  const bool commit = state.range(0) != 0;
  NoSyncPlatform noSync;
  std::unique_ptr<zeltrak::ScopedPlatform> scoped;
  if (!commit) scoped = std::make_unique<zeltrak::ScopedPlatform>(noSync);
  const fs::path dir = freshDir("save");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.ResumeTiming();
    if (!phaseSave(dir)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  fs::remove_all(dir);
}
BENCHMARK(BM_Save10kOver10Boards)
    ->ArgName("commit")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()  // fsync waits for the disk, not the processor
    ->Iterations(2);

class ReadFixture {
 public:
  ReadFixture() : dir_(freshDir("read")) {
    NoSyncPlatform noSync;  // how the base was filled does not matter here
    zeltrak::ScopedPlatform scoped(noSync);
    ok_ = phaseSave(dir_);
  }
  ~ReadFixture() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }
  bool ok() const { return ok_; }

 private:
  fs::path dir_;
  bool ok_ = false;
};

void BM_WalkOneBoard(benchmark::State& state) {
  ReadFixture f;
  if (!f.ok()) state.SkipWithError("setup failed");
  for (auto _ : state) benchmark::DoNotOptimize(phaseWalk(f.dir()));
  state.SetItemsProcessed(state.iterations() * (kMessages / kBoards));
}
BENCHMARK(BM_WalkOneBoard)->Unit(benchmark::kMillisecond);

void BM_AddressedSearchAllBoards(benchmark::State& state) {
  ReadFixture f;
  if (!f.ok()) state.SkipWithError("setup failed");
  for (auto _ : state) benchmark::DoNotOptimize(phaseSearch(f.dir()));
  state.SetItemsProcessed(state.iterations() * kMessages);  // recipients compared
}
BENCHMARK(BM_AddressedSearchAllBoards)->Unit(benchmark::kMillisecond);

int runPhase(const std::string& phase, const fs::path& dir) {
  if (phase == "save") return phaseSave(dir) ? 0 : 1;
  if (phase == "walk") return phaseWalk(dir) > 0 ? 0 : 1;
  if (phase == "search") return phaseSearch(dir) > 0 ? 0 : 1;
  std::fprintf(stderr, "unknown phase %s\n", phase.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--phase") == 0) return runPhase(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
