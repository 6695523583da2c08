// JAM base throughput: 10,000 messages saved into a new base one by one (each
// save takes and lets go of the lock, as a single post does), then every one
// of them walked: seek, header, text line by line.
//
//   jam_bench                   Google Benchmark runs
//   jam_bench --phase P DIR     one phase only (create, save, walk) on DIR/area,
//                               for bench/jam_syscalls.sh to count system calls
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "msgbase/jam/jam.h"

namespace {

using zeltrak::FidoAddress;
using zeltrak::JamMessageBase;
using zeltrak::MsgKind;
using zeltrak::Text;
namespace fs = std::filesystem;

constexpr int kMessages = 10000;

bool createArea(const fs::path& stem) {
  JamMessageBase b;
  b.setAreaPath(Text(stem.string()));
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

bool phaseSave(const fs::path& stem) {
  JamMessageBase b;
  b.setAreaPath(Text(stem.string()));
  if (b.open() != 0) return false;
  for (int n = 0; n < kMessages; ++n) {
    if (!saveOne(b, n)) return false;
  }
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

void BM_JamSave10k(benchmark::State& state) {
  const fs::path dir = freshDir("save");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!createArea(dir / "area")) state.SkipWithError("create failed");
    state.ResumeTiming();
    if (!phaseSave(dir / "area")) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  fs::remove_all(dir);
}
BENCHMARK(BM_JamSave10k)->Unit(benchmark::kMillisecond)->Iterations(3);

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--phase") == 0) {
    const fs::path stem = fs::path(argv[3]) / "area";
    const std::string phase = argv[2];
    if (phase == "create") return createArea(stem) ? 0 : 1;
    if (phase == "save") return phaseSave(stem) ? 0 : 1;
    if (phase == "walk") return phaseWalk(stem) == kMessages ? 0 : 1;
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
