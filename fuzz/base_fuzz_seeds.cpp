// Writes the base fuzzers' seed corpus, made by the library itself: for each
// format, an empty base and a small one (messages with control lines, a long
// text, a deleted message, a last-read pointer), packed as the fuzzers read
// their input; for the damage fuzzers, the same and the small one damaged as
// a power cut or a disk leaves a base (each file cut short, or a sector of it
// zeroed), each to be repaired and to be posted into.
// Usage: base_fuzz_seeds OUTDIR (makes OUTDIR/jam, squish, hudson and
// OUTDIR/jam_damage, squish_damage, hudson_damage).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "msgbase/message_base.h"
#include "testing/formats.h"

namespace fs = std::filesystem;
using namespace zeltrak;

namespace {

using testing::Format;

// Board 3 of a Hudson base, a base named "area" of the others.
AreaId areaIdOf(const Format& f, const fs::path& dir) {
  return f.areaId(dir.string(), "area", 3);
}

bool save(MessageBase& b, const char* to, const std::string& text, bool kludges) {
  if (!b.lock()) return false;
  b.startNewMessage();
  b.setMailType(MsgKind::kEchomail);
  b.setFromName("Zeltrak");
  b.setToName(to);
  b.setSubject("Vexnodes of the day");
  b.setDateText("12-24-26");
  b.setTimeText("23:59:58");
  b.setOrigAddr(FidoAddress{2, 5020, 9999, 0});
  b.setDestAddr(FidoAddress{2, 5020, 1, 0});
  b.setLocal(true);
  if (kludges) {
    b.writeKludge("MSGID: 2:5020/9999 0badcafe");
    b.writeKludge("REPLY: 2:5020/1 12345678");
  }
  b.writeText(Text(text));
  const bool ok = b.saveMessage() == 0;
  return b.unlock() && ok;
}

using Parts = std::vector<std::optional<std::string>>;

Parts partsOf(const Format& f, const fs::path& dir) {
  Parts parts;
  for (const std::string& name : f.fileNames()) {
    if (fs::exists(dir / name)) {
      parts.push_back(fuzz::fileBytes(dir / name));
    } else {
      parts.push_back(std::nullopt);
    }
  }
  return parts;
}

// The damage fuzzer's inputs from a base's files: repaired, and posted into
// with a text of two lines.
void packDamaged(const Parts& parts, const fs::path& outDir, const std::string& name) {
  for (const char mode : {'\x00', '\x01'}) {
    std::string input = fuzz::packParts(std::string{mode, '\x02'}, parts);
    input += "New text\rof two lines\r";
    fuzz::putFile(outDir / (name + (mode == 0 ? "-repair" : "-post")), input);
  }
}

// Each file of the base cut by a few bytes, cut in half, its first 256 bytes
// (a Squish base header), its first sector or its last sector zeroed.
void packDamages(const Parts& parts, const fs::path& outDir) {
  packDamaged(parts, outDir, "three");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i] || parts[i]->empty()) continue;
    const std::string& whole = *parts[i];
    const std::size_t lastSector = (whole.size() - 1) / 512 * 512;
    const std::pair<const char*, std::string> damages[] = {
        {"cut", whole.substr(0, whole.size() > 3 ? whole.size() - 3 : 0)},
        {"half", whole.substr(0, whole.size() / 2)},
        {"head",  // a Squish base header, or the start of any other
         std::string(std::min<std::size_t>(whole.size(), 256), '\0') +
             whole.substr(std::min<std::size_t>(whole.size(), 256))},
        {"first-sector",
         std::string(std::min<std::size_t>(whole.size(), 512), '\0') +
             whole.substr(std::min<std::size_t>(whole.size(), 512))},
        {"last-sector", whole.substr(0, lastSector) + std::string(whole.size() - lastSector, '\0')},
    };
    for (const auto& [what, bytes] : damages) {
      Parts damaged = parts;
      damaged[i] = bytes;
      packDamaged(damaged, outDir, "three-file" + std::to_string(i) + "-" + what);
    }
  }
}

// The base's files as one fuzzer input, with the script bytes after them.
bool pack(const Format& f, const fs::path& dir, const fs::path& out) {
  const Parts parts = partsOf(f, dir);
  // Board 3, then the walk's line length, last-read user, message number,
  // text position and the change bits of base_fuzz.cpp.
  std::string input = fuzz::packParts(std::string(1, '\x02'), parts);
  input += std::string("\x4e\x00", 2);
  input += std::string("\x01\x00\x00\x00\x05\x00\x00\x00", 8);
  input += std::string("\x4e\x01\x07\x00", 4);
  input += std::string("\x02\x00\x00\x00", 4);
  input += "New text\rof two lines\r";
  fuzz::putFile(out, input);
  return true;
}

bool makeSeeds(const Format& f, const fs::path& outDir, const fs::path& damageDir) {
  fs::create_directories(outDir);
  fs::create_directories(damageDir);
  const fs::path work = fs::temp_directory_path() / ("zeltrak-seeds-" + std::string(f.id));
  fs::remove_all(work);
  fs::create_directories(work);
  const AreaId id = areaIdOf(f, work);

  MessageBaseHandle base;
  if (!createMessageBase(base, id) || base->create(100, 0) != 0 || base->open() != 0) return false;
  if (!closeMessageBase(base)) return false;
  pack(f, work, outDir / "empty");
  packDamaged(partsOf(f, work), damageDir, "empty");

  if (!openMessageBase(base, id)) return false;
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "A line of a long report, number " + std::to_string(i) + "\r";
  if (!save(*base, "All", "Hello\rSecond line\r--- Zeltrak\r * Origin: Here (2:5020/9999)\r", true) ||
      !save(*base, "Sysop", longText, false) || !save(*base, "All", "short", true)) {
    return false;
  }
  if (!base->lock()) return false;
  base->seekFirst(2);
  if (base->seekFound()) {
    base->readHeader();
    base->deleteMessage();
  }
  base->setLastRead(0, 3);
  if (!base->unlock() || !closeMessageBase(base)) return false;
  pack(f, work, outDir / "three");
  packDamages(partsOf(f, work), damageDir);
  fs::remove_all(work);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  for (const Format& f : testing::formats()) {
    if (!makeSeeds(f, fs::path(argv[1]) / f.id, fs::path(argv[1]) / (std::string(f.id) + "_damage"))) {
      std::fprintf(stderr, "could not make the %s seeds\n", f.name);
      return 1;
    }
  }
  return 0;
}
