// JAM base throughput: 10,000 messages saved into a new base one by one (each
// save takes and lets go of the lock, as a single post does), then every one
// of them walked: seek, header, text line by line. And the growth: 1,000
// saves into bases that already hold 0, 10,000 and 50,000 messages, each
// figure also as a ratio to the empty base's (vs_empty); a save into a full
// base costing more than twice one into an empty base fails the benchmark.
// These rows run with Durability::kNone, as the tossers' libraries write.
//
// Beside them, with Full durability: the 10,000 saves one by one (each pays
// its syncs) and under one lock the caller holds (the batch pays once; the
// ratio to the same loop with None is vs_none, goal 1.3), and one post as
// the tracker makes it (open, compose, save, close), with None beside it.
//
//   jam_bench                   Google Benchmark runs
//   jam_bench --phase P DIR     one phase only (create, save, walk; save-lock under
//                               one held lock; save-full and save-lock-full with
//                               Full durability) on DIR/area, for
//                               bench/jam_syscalls.sh to count system calls
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <filesystem>
#include <string>

#include "msgbase/jam/jam.h"

namespace {

using zeltrak::Durability;
using zeltrak::FidoAddress;
using zeltrak::JamMessageBase;
using zeltrak::MsgKind;
using zeltrak::Text;
namespace fs = std::filesystem;

constexpr int kMessages = 10000;

bool createArea(const fs::path& stem) {
  JamMessageBase b;
  b.setAreaPath(Text(stem.string()));
  b.setDurability(Durability::kNone);
  return b.create(0, 0) == 0;
}

// About 700 bytes: control lines, a body of 8 to 16 lines, tear and origin.
bool saveOne(JamMessageBase& b, int n) {
  b.startNewMessage();
  b.writeLine("\x01MSGID: 2:5020/1 " + std::to_string(0x10000000 + n));
  b.writeLine("\x01PID: jam_bench");
  const int lines = 8 + n % 9;
  for (int i = 0; i < lines; ++i) {
    b.writeLine("Line " + std::to_string(i) + " of a message body that looks like echomail text.");
  }
  b.setFromName("Bench Writer");
  b.setToName(n % 5 == 0 ? "Sysop" : "All");
  b.setSubject("Message " + std::to_string(n));
  b.setOrigAddr(FidoAddress{2, 5020, 1, 0});
  b.setLocal(true);
  b.setMailType(MsgKind::kEchomail);
  b.writeLine("--- jam_bench");
  b.writeLine(" * Origin: bench (2:5020/1)");
  return b.saveMessage() == 0;
}

bool phaseSave(const fs::path& stem, int messages = kMessages,
               Durability durability = Durability::kNone, bool underOneLock = false) {
  JamMessageBase b;
  b.setAreaPath(Text(stem.string()));
  b.setDurability(durability);
  if (b.open() != 0) return false;
  if (underOneLock && !b.lock()) return false;
  for (int n = 0; n < messages; ++n) {
    if (!saveOne(b, n)) return false;
  }
  if (underOneLock && !b.unlock()) return false;
  return b.close() == 0;
}

long phaseWalk(const fs::path& stem) {
  JamMessageBase b;
  b.setAreaPath(Text(stem.string()));
  if (b.open() != 0) return -1;
  long messages = 0;
  for (b.seekFirst(1); b.seekFound(); b.seekNext()) {
    b.readHeader();
    b.rewindText();
    while (!b.endOfText()) benchmark::DoNotOptimize(b.readLine(79));
    ++messages;
  }
  return b.close() == 0 ? messages : -1;
}

fs::path freshDir(const char* what) {
  const fs::path d = fs::temp_directory_path() / (std::string("zeltrak-jam-bench-") + what);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Seconds of the last run of each loop with None, for the Full rows' ratio.
std::map<std::string, double> noneSeconds;

void runSave10k(benchmark::State& state, const char* what, Durability durability,
                bool underOneLock) {
  const fs::path dir = freshDir(what);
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

void BM_JamSave10k(benchmark::State& state) {
  runSave10k(state, "save", Durability::kNone, false);
}
BENCHMARK(BM_JamSave10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each save its own lock, and with Full its own four syncs: reported, no goal.
void BM_JamSave10kFull(benchmark::State& state) {
  runSave10k(state, "save-full", Durability::kFull, false);
}
BENCHMARK(BM_JamSave10kFull)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JamSave10kUnderOneLock(benchmark::State& state) {
  runSave10k(state, "save-lock", Durability::kNone, true);
}
BENCHMARK(BM_JamSave10kUnderOneLock)->Unit(benchmark::kMillisecond)->Iterations(3);

// The goal: within 1.3 times the same loop with None (vs_none).
void BM_JamSave10kUnderOneLockFull(benchmark::State& state) {
  runSave10k(state, "save-lock-full", Durability::kFull, true);
}
BENCHMARK(BM_JamSave10kUnderOneLockFull)->Unit(benchmark::kMillisecond)->Iterations(3);

// One post as the tracker makes it: open the area, compose the report,
// save it (the save takes the lock itself), close. Its latency.
void runPost(benchmark::State& state, const char* what, Durability durability) {
  const fs::path dir = freshDir(what);
  if (!createArea(dir / "area") || !phaseSave(dir / "area", 1000)) {
    state.SkipWithError("setup failed");
    return;
  }
  int n = 1000;
  for (auto _ : state) {
    JamMessageBase b;
    b.setAreaPath(Text((dir / "area").string()));
    b.setDurability(durability);
    if (b.open() != 0 || !saveOne(b, n++) || b.close() != 0) state.SkipWithError("post failed");
  }
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(dir);
}

void BM_JamPost(benchmark::State& state) {
  runPost(state, "post", Durability::kNone);
}
BENCHMARK(BM_JamPost)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_JamPostFull(benchmark::State& state) {
  runPost(state, "post-full", Durability::kFull);
}
BENCHMARK(BM_JamPostFull)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_JamWalk10k(benchmark::State& state) {
  const fs::path dir = freshDir("walk");
  if (!createArea(dir / "area") || !phaseSave(dir / "area")) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    if (phaseWalk(dir / "area") != kMessages) state.SkipWithError("walk failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  fs::remove_all(dir);
}
BENCHMARK(BM_JamWalk10k)->Unit(benchmark::kMillisecond)->Iterations(5);

// A base of `messages` made once per size, copied afresh for each run.
std::map<int, fs::path> grownBases;
const fs::path& grownBase(int messages) {
  std::map<int, fs::path>& made = grownBases;
  auto it = made.find(messages);
  if (it != made.end()) return it->second;
  fs::path d = freshDir(("grown-" + std::to_string(messages)).c_str());
  if (!createArea(d / "area") || !phaseSave(d / "area", messages)) d.clear();
  return made.emplace(messages, d).first->second;
}

double emptyBaseMsPerSave = 0;

void BM_JamSave1kInto(benchmark::State& state) {
  const int existing = static_cast<int>(state.range(0));
  const fs::path& from = grownBase(existing);
  if (from.empty()) {
    state.SkipWithError("setup failed");
    return;
  }
  const fs::path dir = freshDir("into");
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::copy(from, dir, fs::copy_options::recursive);
    JamMessageBase b;
    b.setAreaPath(Text((dir / "area").string()));
    b.setDurability(Durability::kNone);
    if (b.open() != 0) state.SkipWithError("open failed");
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    for (int n = 0; n < 1000; ++n) {
      if (!saveOne(b, existing + n)) {
        state.SkipWithError("save failed");
        break;
      }
    }
    state.PauseTiming();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)b.close();
    state.ResumeTiming();
  }
  const double msPerSave = seconds * 1000.0 / (1000.0 * static_cast<double>(state.iterations()));
  state.counters["us_per_save"] = msPerSave * 1000.0;
  if (existing == 0) emptyBaseMsPerSave = msPerSave;
  if (emptyBaseMsPerSave > 0) {
    state.counters["vs_empty"] = msPerSave / emptyBaseMsPerSave;
    if (msPerSave > 2.0 * emptyBaseMsPerSave) state.SkipWithError("saves slow down as the base grows");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  fs::remove_all(dir);
}
BENCHMARK(BM_JamSave1kInto)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--phase") == 0) {
    const fs::path stem = fs::path(argv[3]) / "area";
    const std::string phase = argv[2];
    if (phase == "create") return createArea(stem) ? 0 : 1;
    if (phase == "save") return phaseSave(stem) ? 0 : 1;
    if (phase == "save-lock") return phaseSave(stem, kMessages, Durability::kNone, true) ? 0 : 1;
    if (phase == "save-full") return phaseSave(stem, kMessages, Durability::kFull) ? 0 : 1;
    if (phase == "save-lock-full") {
      return phaseSave(stem, kMessages, Durability::kFull, true) ? 0 : 1;
    }
    if (phase == "walk") return phaseWalk(stem) == kMessages ? 0 : 1;
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [n, d] : grownBases) {
    if (!d.empty()) fs::remove_all(d);
  }
  return 0;
}
