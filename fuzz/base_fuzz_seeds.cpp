// Writes the base fuzzers' seed corpus, made by the library itself: for each
// format, an empty base and a small one (messages with control lines, a long
// text, a deleted message, a last-read pointer), packed as the fuzzers read
// their input. Usage: base_fuzz_seeds OUTDIR (makes OUTDIR/jam, squish, hudson).
#include <cstdio>
#include <filesystem>
#include <string>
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

// The base's files as one fuzzer input, with the script bytes after them.
bool pack(const Format& f, const fs::path& dir, const fs::path& out) {
  std::vector<std::optional<std::string>> parts;
  for (const std::string& name : f.fileNames()) {
    if (fs::exists(dir / name)) {
      parts.push_back(fuzz::fileBytes(dir / name));
    } else {
      parts.push_back(std::nullopt);
    }
  }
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

bool makeSeeds(const Format& f, const fs::path& outDir) {
  fs::create_directories(outDir);
  const fs::path work = fs::temp_directory_path() / ("zeltrak-seeds-" + std::string(f.id));
  fs::remove_all(work);
  fs::create_directories(work);
  const AreaId id = areaIdOf(f, work);

  MessageBaseHandle base;
  if (!createMessageBase(base, id) || base->create(100, 0) != 0 || base->open() != 0) return false;
  if (!closeMessageBase(base)) return false;
  pack(f, work, outDir / "empty");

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
    if (!makeSeeds(f, fs::path(argv[1]) / f.id)) {
      std::fprintf(stderr, "could not make the %s seeds\n", f.name);
      return 1;
    }
  }
  return 0;
}
