// A base of one format, its files made from the fuzzer's bytes, opened through
// the factory as the programs open it: walked read-only, checked, then opened
// for writing, walked with odd positions and line lengths, changed and given
// one more message. Built once per format (ZELTRAK_FUZZ_FORMAT: "J", "S" or "H").
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "msgbase/message_base.h"
#include "testing/formats.h"

#ifndef ZELTRAK_FUZZ_FORMAT
#error "ZELTRAK_FUZZ_FORMAT names the format"
#endif

namespace zeltrak::fuzz {
namespace {

const testing::Format& format() {
  static const testing::Format& f = testing::formatOf(ZELTRAK_FUZZ_FORMAT[0]);
  return f;
}

// Bounded, since a damaged base may lead a walk round in a circle.
constexpr int kMaxSteps = 300;
constexpr int kMaxLines = 200;

void readText(MessageBase& b, std::uint16_t lineLength) {
  b.rewindText();
  for (int n = 0; n < kMaxLines && !b.endOfText(); ++n) (void)b.readTextLine(lineLength);
  (void)b.getTextPosition();
}

void readMessage(MessageBase& b, std::uint16_t lineLength) {
  b.readHeader();
  (void)b.getFromName();
  (void)b.getToName();
  (void)b.getSubject();
  (void)b.getDateText();
  (void)b.getTimeText();
  (void)b.getReplyTo();
  (void)b.getSeeAlso();
  (void)b.getMsgNum();
  FidoAddress a;
  b.getOrigAddr(a);
  b.getDestAddr(a);
  (void)b.isDeleted();
  (void)b.isPrivate();
  (void)b.storedLocation();
  readText(b, lineLength);
}

void walk(MessageBase& b, FuzzInput& in) {
  const std::uint16_t lineLength = static_cast<std::uint16_t>(in.byte() % 120 + 1);
  int steps = 0;
  for (b.seekFirst(1); b.seekFound() && steps < kMaxSteps; b.seekNext(), ++steps) {
    readMessage(b, lineLength);
  }
  (void)b.seekLast();
  for (steps = 0; b.seekFound() && steps < 20; b.seekPrior(), ++steps) b.readHeader();
  b.seekAddressedFirst("Sysop", "");
  for (steps = 0; b.addressedFound() && steps < 20; b.seekAddressedNext(), ++steps) {
    b.readHeader();
  }
  (void)b.countActive();
  (void)b.getHighMsgNum();
  (void)b.getLastRead(in.byte());
}

void writeToBase(MessageBase& b, FuzzInput& in) {
  // A message chosen by number, read from a chosen position.
  b.seekFirst(static_cast<std::int32_t>(in.word32()));
  if (b.seekFound()) {
    b.readHeader();
    b.rewindText();
    b.setTextPosition(static_cast<std::int32_t>(in.word32()));
    for (int n = 0; n < 20 && !b.endOfText(); ++n) (void)b.readLine(79);
  }
  walk(b, in);

  const std::uint8_t ops = in.byte();
  if (b.lock()) {
    b.seekFirst(1);
    if (b.seekFound()) {
      b.readHeader();
      if (ops & 1) {
        b.setSubject("changed");
        b.setReceived(true);
        b.rewriteHeader();
      }
      if (ops & 2) b.deleteMessage();
    }
    if (ops & 4) b.setLastRead(in.byte(), static_cast<std::int32_t>(in.word32()));
    b.startNewMessage();
    b.setMailType(MsgKind::kEchomail);
    b.setFromName("Zeltrak");
    b.setToName("All");
    b.setSubject("Vexnodes");
    b.setDateText("12-25-26");
    b.setTimeText("07:00:00");
    b.setOrigAddr(FidoAddress{2, 5020, 1, 0});
    b.setDestAddr(FidoAddress{2, 5020, 0, 0});
    b.writeKludge("MSGID: 2:5020/1 12345678");
    const std::string_view text = in.rest();
    for (std::size_t i = 0; i < text.size() && i < 3000; ++i) b.writeChar(text[i]);
    if (ops & 8) b.setTextPosition(static_cast<std::int32_t>(ops) - 128);
    b.writeLine("--- Zeltrak");
    (void)b.saveMessage();
    (void)b.unlock();
  }
  std::vector<std::string> problems;
  (void)b.checkStructure(problems);
}

}  // namespace
}  // namespace zeltrak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeltrak;
  using namespace zeltrak::fuzz;
  FuzzInput in(data, size);
  const int board = in.byte() % 200 + 1;
  const auto& dir = scratchDir();
  emptyDir(dir);
  for (const std::string& name : format().fileNames()) {
    if (const auto bytes = in.part()) putFile(dir / name, *bytes);
  }
  const AreaId id = format().areaId(dir.string(), "area", board);

  MessageBaseHandle base;
  if (openMessageBaseReadOnly(base, id)) {
    walk(*base, in);
    std::vector<std::string> problems;
    (void)base->checkStructure(problems);
    (void)closeMessageBase(base);
  }
  if (openMessageBase(base, id)) {
    writeToBase(*base, in);
    (void)closeMessageBase(base);
  }
  return 0;
}
