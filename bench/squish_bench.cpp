// Squish base throughput: 10,000 saves into a new base, a full walk reading
// every header and text, 1,000 deletions followed by 1,000 saves that reuse
// the freed frames, and 1,000 saves into bases of 0, 10,000 and 50,000
// messages (a save must not grow with the base). Each save takes and releases
// the lock itself, the way the report writer and a tosser's single post do.
// These rows run with Durability::kNone, as the tossers' libraries write.
//
// Beside them, with Full durability: the 10,000 saves one by one (each pays
// its syncs) and under one lock the caller holds (the batch pays once; the
// ratio to the same loop with None is vs_none, goal 1.3), and one post as the
// tracker makes it (open, compose, save, close), with None beside it.
//
//   squish_bench                      Google Benchmark runs
//   squish_bench --phase P DIR        one phase (create, save, walk, churn, churn1;
//                                     save-lock under one held lock; save-full and
//                                     save-lock-full with Full durability) on
//                                     DIR/area, for counting system calls
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <filesystem>
#include <string>

#include "msgbase/squish/squish.h"

namespace {

using zeltrak::Durability;
using zeltrak::SquishMessageBase;
using zeltrak::Text;
namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr int kChurn = 1000;

bool openArea(SquishMessageBase& b, const fs::path& stem,
              Durability durability = Durability::kNone) {
  b.setAreaPath(Text(stem.string()));
  b.setDurability(durability);
  return b.open() == 0;
}

bool createArea(const fs::path& stem) {
  SquishMessageBase b;
  b.setAreaPath(Text(stem.string()));
  b.setDurability(Durability::kNone);
  return b.create(0, 0) == 0;
}

// A message of a typical echomail size: a control line, `lines` lines of text, a tear line.
bool saveOne(SquishMessageBase& b, int n, int lines) {
  b.startNewMessage();
  b.setFromName("Bench Writer");
  b.setToName(n % 7 == 0 ? "Sysop" : "All");
  b.setSubject("Benchmark message");
  b.setOrigAddr({2, 5020, 1, 0});
  b.setDateText("12-22-26");
  b.setTimeText("12:00:00");
  b.setLocal(true);
  b.setExportPending(true);
  b.writeLine("\x01MSGID: 2:5020/1 0000abcd");
  for (int i = 0; i < lines; ++i) {
    b.writeLine("The quick brown fox jumps over the lazy dog, line " + std::to_string(i));
  }
  b.writeLine("--- bench");
  return b.saveMessage() == 0;
}

bool phaseSave(const fs::path& stem, int count, Durability durability = Durability::kNone,
               bool underOneLock = false) {
  SquishMessageBase b;
  if (!openArea(b, stem, durability)) return false;
  if (underOneLock && !b.lock()) return false;
  for (int n = 0; n < count; ++n) {
    if (!saveOne(b, n, 8 + n % 9)) return false;
  }
  if (underOneLock && !b.unlock()) return false;
  return b.close() == 0;
}

std::size_t phaseWalk(const fs::path& stem) {
  SquishMessageBase b;
  if (!openArea(b, stem)) return 0;
  std::size_t chars = 0;
  for (b.seekFirst(0); b.seekFound(); b.seekNext()) {
    b.readHeader();
    b.rewindText();
    while (!b.endOfText()) chars += b.readLine(79).size();
  }
  (void)b.close();
  return chars;
}

// Deletes every tenth message, then saves as many new ones into the freed frames;
// with oneLock the whole series runs under one lock, as a tosser's batch would.
bool phaseChurn(const fs::path& stem, bool oneLock) {
  SquishMessageBase b;
  if (!openArea(b, stem)) return false;
  if (oneLock && !b.lock()) return false;
  for (int k = 0; k < kChurn; ++k) {
    b.deleteByMsgId(1 + k * (kMessages / kChurn));
    if (b.lastStatus() != 0) return false;
  }
  for (int n = 0; n < kChurn; ++n) {
    if (!saveOne(b, n, 7)) return false;  // smaller than every freed frame: all reuse
  }
  if (oneLock && !b.unlock()) return false;
  return b.close() == 0;
}

fs::path benchDir(const char* what) {
  fs::path d = fs::temp_directory_path() / (std::string("zeltrak-squish-bench-") + what);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Seconds of the last run of each loop with None, for the Full rows' ratio.
std::map<std::string, double> noneSeconds;

void runSave10k(benchmark::State& state, const char* what, Durability durability,
                bool underOneLock) {
  const fs::path dir = benchDir(what);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!createArea(dir / "area")) state.SkipWithError("create failed");
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    if (!phaseSave(dir / "area", kMessages, durability, underOneLock)) {
      state.SkipWithError("save failed");
    }
    state.PauseTiming();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  seconds /= static_cast<double>(state.iterations());
  const std::string loop = underOneLock ? "one lock" : "each locked";
  if (durability == Durability::kNone) {
    noneSeconds[loop] = seconds;
  } else if (noneSeconds.count(loop) != 0) {
    state.counters["vs_none"] = seconds / noneSeconds[loop];
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  fs::remove_all(dir);
}

void BM_Save10k(benchmark::State& state) {
  runSave10k(state, "save", Durability::kNone, false);
}
BENCHMARK(BM_Save10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each save its own lock, and with Full its own syncs: reported, no goal.
void BM_Save10kFull(benchmark::State& state) {
  runSave10k(state, "save-full", Durability::kFull, false);
}
BENCHMARK(BM_Save10kFull)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Save10kUnderOneLock(benchmark::State& state) {
  runSave10k(state, "save-lock", Durability::kNone, true);
}
BENCHMARK(BM_Save10kUnderOneLock)->Unit(benchmark::kMillisecond)->Iterations(3);

// The goal: within 1.3 times the same loop with None (vs_none).
void BM_Save10kUnderOneLockFull(benchmark::State& state) {
  runSave10k(state, "save-lock-full", Durability::kFull, true);
}
BENCHMARK(BM_Save10kUnderOneLockFull)->Unit(benchmark::kMillisecond)->Iterations(3);

// One post as the tracker makes it: open the area, compose the report, save
// it (the save takes the lock itself), close. Its latency.
void runPost(benchmark::State& state, const char* what, Durability durability) {
  const fs::path dir = benchDir(what);
  if (!createArea(dir / "area") || !phaseSave(dir / "area", 1000)) {
    state.SkipWithError("setup failed");
    return;
  }
  int n = 1000;
  for (auto _ : state) {
    SquishMessageBase b;
    if (!openArea(b, dir / "area", durability) || !saveOne(b, n++, 12) || b.close() != 0) {
      state.SkipWithError("post failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(dir);
}

void BM_Post(benchmark::State& state) {
  runPost(state, "post", Durability::kNone);
}
BENCHMARK(BM_Post)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_PostFull(benchmark::State& state) {
  runPost(state, "post-full", Durability::kFull);
}
BENCHMARK(BM_PostFull)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_Walk10k(benchmark::State& state) {
  const fs::path dir = benchDir("walk");
  if (!createArea(dir / "area") || !phaseSave(dir / "area", kMessages)) {
    state.SkipWithError("setup failed");
  }
  for (auto _ : state) benchmark::DoNotOptimize(phaseWalk(dir / "area"));
  state.SetItemsProcessed(state.iterations() * kMessages);
  fs::remove_all(dir);
}
BENCHMARK(BM_Walk10k)->Unit(benchmark::kMillisecond);

void BM_DeleteThenReuse1k(benchmark::State& state) {
  const bool oneLock = state.range(0) != 0;
  const fs::path dir = benchDir("churn");
  const fs::path seed = dir / "seed";
  fs::create_directories(seed);
  if (!createArea(seed / "area") || !phaseSave(seed / "area", kMessages)) {
    state.SkipWithError("setup failed");
  }
  const fs::path work = dir / "work";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work);
    fs::copy(seed, work);
    state.ResumeTiming();
    if (!phaseChurn(work / "area", oneLock)) state.SkipWithError("churn failed");
  }
  state.SetItemsProcessed(state.iterations() * 2 * kChurn);
  fs::remove_all(dir);
}
BENCHMARK(BM_DeleteThenReuse1k)
    ->ArgName("oneLock")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// --- Growth: 1,000 saves into bases of different sizes ---

constexpr int kGrowthSaves = 1000;

// The seed bases are made once and copied for each run.
const fs::path& growthSeed(int messages) {
  static std::map<int, fs::path> seeds;
  auto it = seeds.find(messages);
  if (it != seeds.end()) return it->second;
  fs::path d = benchDir(("grow" + std::to_string(messages)).c_str());
  if (!createArea(d / "area")) std::fprintf(stderr, "create failed\n");
  {
    SquishMessageBase b;
    if (openArea(b, d / "area") && b.lock()) {
      for (int n = 0; n < messages; ++n) (void)saveOne(b, n, 8 + n % 9);
      (void)b.unlock();
    }
    (void)b.close();
  }
  return seeds.emplace(messages, d).first->second;
}

// Seconds per save of kGrowthSaves saves into a copy of the seed.
double timeGrowth(int messages) {
  const fs::path seed = growthSeed(messages);
  const fs::path work = benchDir("growwork");
  fs::remove_all(work);
  fs::copy(seed, work);
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = phaseSave(work / "area", kGrowthSaves);
  const auto t1 = std::chrono::steady_clock::now();
  fs::remove_all(work);
  return ok ? std::chrono::duration<double>(t1 - t0).count() / kGrowthSaves : -1;
}

void BM_SaveGrowth(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  (void)growthSeed(messages);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path work = benchDir("growwork");
    fs::remove_all(work);
    fs::copy(growthSeed(messages), work);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (!phaseSave(work / "area", kGrowthSaves)) state.SkipWithError("save failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["us_per_save"] =
      benchmark::Counter(total * 1e6 / (static_cast<double>(state.iterations()) * kGrowthSaves));
  state.SetItemsProcessed(state.iterations() * kGrowthSaves);
}
BENCHMARK(BM_SaveGrowth)
    ->ArgName("base")
    ->Arg(0)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The regression check: saves into the largest base against the smallest,
// best of three each; a ratio above 1.5 fails the run.
void BM_SaveGrowthRatio(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) {
    double small = 1e9, large = 1e9;
    for (int k = 0; k < 3; ++k) {
      small = std::min(small, timeGrowth(0));
      large = std::min(large, timeGrowth(50000));
    }
    ratio = small > 0 ? large / small : 0;
  }
  state.counters["ratio_50k_to_0"] = ratio;
  if (ratio <= 0 || ratio > 1.5) state.SkipWithError("saves grow with the base");
}
BENCHMARK(BM_SaveGrowthRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

int runPhase(const std::string& phase, const fs::path& dir) {
  const fs::path stem = dir / "area";
  if (phase == "create") return createArea(stem) ? 0 : 1;
  if (phase == "save") return phaseSave(stem, kMessages) ? 0 : 1;
  if (phase == "save-lock") return phaseSave(stem, kMessages, Durability::kNone, true) ? 0 : 1;
  if (phase == "save-full") return phaseSave(stem, kMessages, Durability::kFull) ? 0 : 1;
  if (phase == "save-lock-full") {
    return phaseSave(stem, kMessages, Durability::kFull, true) ? 0 : 1;
  }
  if (phase == "walk") return phaseWalk(stem) > 0 ? 0 : 1;
  if (phase == "churn") return phaseChurn(stem, false) ? 0 : 1;
  if (phase == "churn1") return phaseChurn(stem, true) ? 0 : 1;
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
