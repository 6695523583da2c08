// The structure check and its repair, through the interface, on bases damaged
// the ways other programs and cut-short writers damage them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "squish.h"
#include "squish_test_util.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::le32;
using squish_test::patchBytes;
using squish_test::readBytes;
using squish_test::SquishTest;
namespace fs = std::filesystem;

bool mentions(const std::vector<std::string>& lines, const std::string& what) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(what) != std::string::npos; });
}

class SquishCheckTest : public SquishTest {
 public:
  using SquishTest::disk;
  using SquishTest::openBase;
  using SquishTest::sqd;
  using SquishTest::sqi;

 protected:
  // Three messages; the texts are how the test knows them again.
  void makeThree() {
    auto b = makeBase();
    for (const char* t : {"alpha\r", "bravo\r", "charlie\r"}) ASSERT_EQ(save(*b, "Bob", t), 0);
  }
  std::vector<std::string> check() {
    std::unique_ptr<MessageBase> m = std::make_unique<SquishMessageBase>();
    m->setAreaPath(Text(stem_.string()));
    std::vector<std::string> problems;
    EXPECT_EQ(m->openReadOnly(), 0);
    EXPECT_EQ(m->checkStructure(problems), 0);
    (void)m->close();
    return problems;
  }
  // What a reader is shown of every message: names, subject and every line.
  std::multiset<std::string> shown() {
    std::unique_ptr<MessageBase> m = std::make_unique<SquishMessageBase>();
    m->setAreaPath(Text(stem_.string()));
    std::multiset<std::string> out;
    if (m->openReadOnly() != 0) return out;
    int steps = 0;
    for (m->seekFirst(0); m->seekFound() && steps < 100; m->seekNext(), ++steps) {
      m->readHeader();
      if (m->lastStatus() != 0) continue;
      std::string k =
          m->getFromName().str() + "|" + m->getToName().str() + "|" + m->getSubject().str() + "|";
      m->rewindText();
      while (!m->endOfText()) k += m->readLine(79).str() + "\n";
      out.insert(k);
    }
    (void)m->close();
    return out;
  }
  // Four messages of several frames' lengths, a fifth deleted at the end of
  // the data file: its frame is free.
  void makeFour() {
    auto b = makeBase();
    for (int i = 1; i <= 5; ++i) {
      b->startNewMessage();
      b->setFromName(Text("Sender " + std::to_string(i)));
      b->setToName("All");
      b->setSubject(Text("Subject " + std::to_string(i)));
      b->setDateText("01-03-27");
      b->setTimeText("07:15:00");
      squish_test::writeRaw(*b, "line one of " + std::to_string(i) + "\r" +
                                    std::string(static_cast<std::size_t>(300 * i), 'a') + "\r");
      ASSERT_EQ(b->saveMessage(), 0);
    }
    b->deleteByMsgId(5);
    ASSERT_EQ(b->lastStatus(), 0);
  }
  // The repair mends what the check named, saying `said`, and leaves
  // nothing; every text reads as before, and the next save goes in.
  void expectRepairKeepsTextsAndTakesASave(const std::string& said) {
    const auto before = texts();
    {
      auto b = openBase();
      std::vector<std::string> mends, left;
      ASSERT_EQ(b->repairStructure(mends, left), 0);
      EXPECT_TRUE(mentions(mends, said)) << ::testing::PrintToString(mends);
      EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    }
    EXPECT_EQ(check(), std::vector<std::string>{});
    EXPECT_EQ(texts(), before);
    auto b = openBase();
    ASSERT_EQ(save(*b, "Bob", "delta\r"), 0);
  }
  // Every line a reader is shown, in walk order, and whether it met damage.
  std::vector<std::string> shownLines(bool& damaged) {
    SquishMessageBase r;
    r.setAreaPath(Text(stem_.string()));
    EXPECT_EQ(r.openReadOnly(), 0);
    std::vector<std::string> out;
    for (r.seekFirst(0); r.seekFound(); r.seekNext()) {
      r.readHeader();
      r.rewindText();
      while (!r.endOfText()) out.push_back(r.readLine(79).str());
    }
    damaged = r.metDamage();
    return out;
  }
  // Every message's text, in the order a reader walks them.
  std::multiset<std::string> texts() {
    std::unique_ptr<MessageBase> m = std::make_unique<SquishMessageBase>();
    m->setAreaPath(Text(stem_.string()));
    EXPECT_EQ(m->openReadOnly(), 0);
    std::multiset<std::string> out;
    for (m->seekFirst(0); m->seekFound(); m->seekNext()) {
      m->readHeader();
      m->rewindText();
      out.insert(m->readLine(80).str());
    }
    (void)m->close();
    return out;
  }
};

TEST_F(SquishCheckTest, SoundBaseHasNothingToMend) {
  makeThree();
  {
    auto b = openBase();
    b->deleteByMsgId(2);
  }
  EXPECT_TRUE(check().empty()) << ::testing::PrintToString(check());
  const auto before = disk();
  auto b = openBase();
  std::vector<std::string> mends, left;
  EXPECT_EQ(b->repairStructure(mends, left), 0);
  EXPECT_TRUE(mends.empty()) << ::testing::PrintToString(mends);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(disk().data, before.data);
  EXPECT_EQ(disk().index, before.index);
}

TEST_F(SquishCheckTest, DamageIsListedAndMendedWithoutLosingAMessage) {
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> damage;
    const char* listed;  // part of one problem line
  } cases[] = {
      {"count one high", [](SquishCheckTest& t) { patchBytes(t.sqd(), 4, le32(4)); },
       "messageCount is 4"},
      // A writer that wrote back the header it read at open, after others saved.
      {"count below the records", [](SquishCheckTest& t) { patchBytes(t.sqd(), 4, le32(1)); },
       "messageCount is 1"},
      {"index entry zeroed by another writer",
       [](SquishCheckTest& t) { patchBytes(t.sqi(), 12, std::vector<std::uint8_t>(12, 0)); },
       "index entry 2 names frame 0"},
      {"whole index zeroed by another writer",
       [](SquishCheckTest& t) { patchBytes(t.sqi(), 0, std::vector<std::uint8_t>(36, 0)); },
       "index entry 3 names frame 0"},
      {"index cut short", [](SquishCheckTest& t) { fs::resize_file(t.sqi(), 24); },
       "index holds 2 entries"},
      {"broken link in the message chain",
       [](SquishCheckTest& t) {
         const auto d = t.disk();
         patchBytes(t.sqd(), static_cast<std::size_t>(d.entries[1].frameOffset) + 4,
                    le32(0x00F00000));
       },
       "leads to no frame"},
      {"freed frame on no chain",
       [](SquishCheckTest& t) {
         {
           auto b = t.openBase();
           b->deleteByMsgId(2);
         }
         patchBytes(t.sqd(), 112, le32(0));
         patchBytes(t.sqd(), 116, le32(0));
       },
       "is on no chain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sqd());
    fs::remove(sqi());
    makeThree();
    const auto want = texts();
    c.damage(*this);
    const auto problems = check();
    EXPECT_TRUE(mentions(problems, c.listed)) << ::testing::PrintToString(problems);

    auto b = openBase();
    std::vector<std::string> mends, left;
    EXPECT_EQ(b->repairStructure(mends, left), 0);
    EXPECT_FALSE(mends.empty());
    EXPECT_EQ(left, std::vector<std::string>{}) << "all of it was mended";
    b.reset();
    EXPECT_TRUE(check().empty()) << ::testing::PrintToString(check());
    disk().expectConsistent();
    auto got = texts();
    if (std::string(c.what) == "freed frame on no chain") got.insert("bravo");
    EXPECT_EQ(got, want);
    // Numbers still rise along the walk, a lost one given back in its place.
    std::vector<std::int32_t> numbers;
    for (const auto& e : disk().entries) numbers.push_back(e.msgId);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::set<std::int32_t>(numbers.begin(), numbers.end()).size(), numbers.size());
    // And the base takes new messages again.
    auto w = openBase();
    ASSERT_EQ(save(*w, "Bob", "delta\r"), 0);
    EXPECT_TRUE(check().empty());
  }
}

// Whatever the damage, the repair leaves a base that opens and takes a new
// message, shows every message it showed before (and none it did not hold),
// sets aside every byte it cut or overwrote, says no more is wrong than a
// check then finds, and has nothing left for a second repair to do.
TEST_F(SquishCheckTest, RepairNeverMakesThingsWorse) {
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> damage;
    std::size_t kept;  // messages shown afterwards, of the four
    // The damage made readers show the messages wrongly, as garbage: the
    // repair shows them as they were instead.
    bool misread = false;
  } cases[] = {
      // The frames are intact and laid end to end: the chain is found again.
      {"base header zeroed, index emptied",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), 0, std::vector<std::uint8_t>(256, 0));
         fs::resize_file(t.sqi(), 0);
       },
       4},
      // A type damaged (12) is a message's: the frames after it are still
      // found laid end to end.
      {"the first frame's type damaged, base header zeroed, index emptied",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), static_cast<std::size_t>(t.disk().entries[0].frameOffset) + 24,
                    {12, 0});
         patchBytes(t.sqd(), 0, std::vector<std::uint8_t>(256, 0));
         fs::resize_file(t.sqi(), 0);
       },
       4},
      // Numbered from nextMsgId, the messages would pass 2^31 - 1.
      {"index emptied, nextMsgId 2147483647",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), 20, le32(0x7FFFFFFFu));
         fs::resize_file(t.sqi(), 0);
       },
       4},
      {"counters, chain ends and endOfData zeroed, index emptied",
       [](SquishCheckTest& t) {
         for (std::size_t at : {4u, 8u, 104u, 108u, 112u, 116u, 120u}) {
           patchBytes(t.sqd(), at, le32(0));
         }
         fs::resize_file(t.sqi(), 0);
       },
       4},
      // Nothing past the last message may be cut: the free frame is there.
      {"endOfData 0", [](SquishCheckTest& t) { patchBytes(t.sqd(), 120, le32(0)); }, 4},
      {"endOfData inside the last message",
       [](SquishCheckTest& t) {
         const auto last = static_cast<std::uint32_t>(t.disk().entries[3].frameOffset);
         patchBytes(t.sqd(), 120, le32(last + 300));
       },
       4},
      {"a header length of 1",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), 0, {1, 0});
       },
       4},
      {"a frame header size of 40",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), 130, {40, 0});
       },
       4, true},
      // A reader is shown the message without its text; the repair gives it back.
      {"a frame length zeroed",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), static_cast<std::size_t>(t.disk().entries[1].frameOffset) + 12,
                    le32(0));
       },
       4},
      {"a frame length running over the next frames",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), static_cast<std::size_t>(t.disk().entries[0].frameOffset) + 12,
                    le32(5000));
       },
       4},
      {"a counted message frame marked free",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), static_cast<std::size_t>(t.disk().entries[2].frameOffset) + 24,
                    {1, 0});
       },
       4},
      // A delete cut short after the frame joined the free chain, the index
      // and the counts as they were: readers are shown the message, so it stays.
      {"a counted message frame on the free chain",
       [](SquishCheckTest& t) {
         const auto index = readBytes(t.sqi());
         const auto header = readBytes(t.sqd());
         const std::int32_t frame = t.disk().entries[1].frameOffset;
         {
           auto b = t.openBase();
           b->deleteByMsgId(2);
           ASSERT_EQ(b->lastStatus(), 0);
         }
         ASSERT_EQ(t.disk().header.lastFreeFrame, frame);
         squish_test::writeBytes(t.sqi(), index);
         patchBytes(t.sqd(), 4, std::vector<std::uint8_t>(header.begin() + 4, header.begin() + 12));
       },
       4},
      {"links of the middle frames zeroed",
       [](SquishCheckTest& t) {
         for (std::size_t k : {1u, 2u}) {
           patchBytes(t.sqd(), static_cast<std::size_t>(t.disk().entries[k].frameOffset) + 4,
                      std::vector<std::uint8_t>(8, 0));
         }
       },
       4},
      // The one message whose frame is gone cannot be shown; nothing else goes.
      {"a middle frame's id zeroed",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), static_cast<std::size_t>(t.disk().entries[1].frameOffset), le32(0));
       },
       3},
      {"the first sector zeroed",
       [](SquishCheckTest& t) { patchBytes(t.sqd(), 0, std::vector<std::uint8_t>(512, 0)); }, 3},
      {"the index zeroed after its first entry, the count with it",
       [](SquishCheckTest& t) {
         patchBytes(t.sqi(), 12, std::vector<std::uint8_t>(36, 0));
         patchBytes(t.sqd(), 4, le32(1));
       },
       4},
      // A free frame on no chain whose length runs into the next message
      // frame hides nothing but its header: that message is found too.
      {"a free frame's length running into the next message frame, base header zeroed, "
       "index emptied",
       [](SquishCheckTest& t) {
         const auto off = static_cast<std::size_t>(t.disk().entries[1].frameOffset);
         {
           auto b = t.openBase();
           b->deleteByMsgId(2);
           ASSERT_EQ(b->lastStatus(), 0);
         }
         const SquishFrameHeader f = t.disk().frame(static_cast<std::int64_t>(off));
         ASSERT_EQ(f.frameType, kSquishFrameFree);
         patchBytes(t.sqd(), off + 12, le32(static_cast<std::uint32_t>(f.frameLength + 300)));
         patchBytes(t.sqd(), 0, std::vector<std::uint8_t>(256, 0));
         fs::resize_file(t.sqi(), 0);
       },
       3},
      {"garbage past endOfData",
       [](SquishCheckTest& t) {
         auto d = readBytes(t.sqd());
         d.resize(d.size() + 700, 0x5A);
         squish_test::writeBytes(t.sqd(), d);
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    makeFour();
    const auto before = shown();
    ASSERT_EQ(before.size(), 4u);
    c.damage(*this);
    const auto damagedData = readBytes(sqd());
    const auto damagedIndex = readBytes(sqi());
    const auto shownDamaged = shown();

    std::vector<std::string> mends, left;
    {
      auto b = std::make_unique<SquishMessageBase>();
      b->setAreaPath(Text(stem_.string()));
      ASSERT_EQ(b->open(), 0);
      ASSERT_EQ(b->repairStructure(mends, left), 0);
    }
    EXPECT_FALSE(mends.empty());
    EXPECT_EQ(left, check()) << ::testing::PrintToString(mends);
    // Every message shown before the damage that is shown now is shown whole,
    // and what the damaged base showed is still shown.
    const auto after = shown();
    EXPECT_EQ(after.size(), c.kept) << ::testing::PrintToString(mends);
    for (const std::string& m : after) EXPECT_TRUE(before.count(m)) << m;
    for (const std::string& m : c.misread ? std::multiset<std::string>{} : shownDamaged) {
      const bool still = std::any_of(after.begin(), after.end(), [&](const std::string& a) {
        return a.compare(0, m.size() - (m.back() == '\n' ? 1 : 0), m, 0,
                         m.size() - (m.back() == '\n' ? 1 : 0)) == 0;
      });
      EXPECT_TRUE(still) << "shown before the repair, not after: " << m;
    }
    // The copies hold what was there before the repair changed it.
    std::size_t copies = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with(".lost")) continue;
      ++copies;
      const bool data = name.starts_with("area.sqd.");
      const auto& was = data ? damagedData : damagedIndex;
      const std::string rest = name.substr(9, name.size() - 9 - 5);  // STAMP[.P]
      const std::size_t dot = rest.find('.');
      const std::size_t from = dot == std::string::npos ? 0 : std::stoul(rest.substr(dot + 1));
      const auto copy = readBytes(e.path());
      ASSERT_LE(from + copy.size(), was.size()) << name;
      EXPECT_TRUE(
          std::equal(copy.begin(), copy.end(), was.begin() + static_cast<std::ptrdiff_t>(from)))
          << name;
      EXPECT_TRUE(mentions(mends, e.path().string())) << name;
      fs::remove(e.path());
    }
    EXPECT_GT(copies, 0u);

    // A second repair finds nothing to do, and changes no byte.
    const auto repairedData = readBytes(sqd());
    const auto repairedIndex = readBytes(sqi());
    {
      auto b = openBase();
      std::vector<std::string> again, stillLeft;
      ASSERT_EQ(b->repairStructure(again, stillLeft), 0);
      EXPECT_EQ(again, std::vector<std::string>{});
      EXPECT_EQ(stillLeft, left);
    }
    EXPECT_EQ(readBytes(sqd()), repairedData);
    EXPECT_EQ(readBytes(sqi()), repairedIndex);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);

    // And the base takes the next report.
    {
      auto w = openBase();
      ASSERT_EQ(save(*w, "Bob", "after the repair\r"), 0);
    }
    if (left.empty()) {
      EXPECT_EQ(check(), std::vector<std::string>{});
    }
    EXPECT_EQ(shown().size(), c.kept + 1);
  }
}

// A frame header size (3384) larger than the data file (312 bytes) holds:
// no frame's header fits, so none is taken at that size, and the repair
// settles on what a second one finds again. Here the frames of 28 bytes
// hold a free frame whose length covers the rest of the file; the index
// file is gone.
TEST_F(SquishCheckTest, FrameHeaderSizePastTheFileIsNotBelieved) {
  { auto b = makeBase(); }
  std::vector<std::uint8_t> data = readBytes(sqd());
  ASSERT_EQ(data.size(), 256u);
  data.resize(312, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    const auto b = le32(v);
    std::copy(b.begin(), b.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put32(4, 2);            // messageCount
  put32(104, 540621113);  // firstFrame, lastFrame: nowhere
  put32(108, 1684103728);
  put32(120, 824193327);  // endOfData
  data[130] = 3384 & 0xFF;
  data[131] = 3384 >> 8;
  SquishFrameHeader free;
  free.frameId = kSquishFrameId;
  free.frameLength = 494;
  free.messageLength = 494;
  free.frameType = kSquishFrameFree;
  encodeFrameHeader(free, data.data() + 256);
  SquishFrameHeader inside;  // in the free frame's bytes
  inside.frameId = kSquishFrameId;
  inside.frameLength = 318767104;
  inside.frameType = kSquishFrameMessage;
  encodeFrameHeader(inside, data.data() + 284);
  squish_test::writeBytes(sqd(), data);
  fs::remove(sqi());

  std::vector<std::string> mends, left;
  {
    SquishMessageBase b;
    b.setAreaPath(Text(stem_.string()));
    ASSERT_NE(b.open(), 0);  // no index file
    ASSERT_EQ(b.repairStructure(mends, left), 0);
  }
  EXPECT_EQ(left, check()) << ::testing::PrintToString(mends);
  std::int64_t size = 0;
  {
    auto b = openBase();
    size = static_cast<std::int64_t>(readBytes(sqd()).size());
    EXPECT_LE(b->baseHeader().endOfData, size);
  }
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().ends_with(".lost")) fs::remove(e.path());
  }
  const auto repairedData = readBytes(sqd());
  const auto repairedIndex = readBytes(sqi());
  {
    auto b = openBase();
    std::vector<std::string> again, stillLeft;
    ASSERT_EQ(b->repairStructure(again, stillLeft), 0);
    EXPECT_EQ(again, std::vector<std::string>{}) << ::testing::PrintToString(mends);
    EXPECT_EQ(stillLeft, left);
  }
  EXPECT_EQ(readBytes(sqd()), repairedData);
  EXPECT_EQ(readBytes(sqi()), repairedIndex);
  {
    auto w = openBase();
    ASSERT_EQ(save(*w, "Bob", "after the repair\r"), 0);
  }
  EXPECT_EQ(shown().size(), 1u);
}

// A frame length too short for the message header (0 here, the message's
// own length intact, a control part in it): a reader shows the message by
// its own length, and the repair, which gives the frame the bytes up to the
// next one, leaves every line a reader was shown as it was.
TEST_F(SquishCheckTest, FrameLengthLostReadsTheSameBeforeAndAfterTheRepair) {
  makeThree();
  const auto e = disk().entries;
  const auto at = static_cast<std::size_t>(e[1].frameOffset);
  patchBytes(sqd(), at + 12, le32(0));
  patchBytes(sqd(), at + 20, le32(3));  // "bra" is control information
  bool damaged = false;
  const auto before = shownLines(damaged);
  EXPECT_TRUE(damaged);
  const std::vector<std::string> want = {"alpha",
                                         "",
                                         "\x01"
                                         "bra",
                                         "vo",
                                         "",
                                         "charlie",
                                         ""};
  EXPECT_EQ(before, want);
  {
    auto b = openBase();
    std::vector<std::string> mends, left;
    ASSERT_EQ(b->repairStructure(mends, left), 0);
    EXPECT_TRUE(mentions(mends, "length 0 set to")) << ::testing::PrintToString(mends);
  }
  EXPECT_EQ(shownLines(damaged), before);
  EXPECT_FALSE(damaged);
}

// Lengths that say nothing of where a frame ends (a frame length below 0,
// or a frame and message running past the file) over a text with no NUL to
// end it: a reader's text stops where the next frame begins, or at a frame
// id inside it that the repair keeps no frame at, and the repair, which
// ends the frame and the message there, leaves the text as it was shown.
TEST_F(SquishCheckTest, LengthsThatSayNothingOfTheFrameEndReadToTheNextFrame) {
  struct Case {
    const char* what;
    std::uint32_t frameLength, messageLength;
    bool idInText;  // a frame id over the text's 4th to 7th bytes
  } cases[] = {
      {"frame length below 0", static_cast<std::uint32_t>(-352), 0x10000, false},
      {"frame and message past the file", 0x7FFFFFF0, 0x7FFFFFF0, false},
      {"frame and message past the file, a frame id in the text", 0x7FFFFFF0, 0x7FFFFFF0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeThree();
    const auto e = disk().entries;
    const auto at = static_cast<std::size_t>(e[1].frameOffset);
    // The text's last byte made other than NUL: nothing but the frame's end stops it.
    const auto f = disk().frame(e[1].frameOffset);
    const std::size_t last = at + 28 + static_cast<std::size_t>(f.messageLength) - 1;
    if (readBytes(sqd())[last] == 0) patchBytes(sqd(), last, {'!'});
    bool damaged = false;
    auto want = shownLines(damaged);
    ASSERT_FALSE(damaged);
    if (c.idInText) {
      patchBytes(sqd(), at + 28 + 238 + 3, le32(kSquishFrameId));
      want = {"alpha", "", "bra", "charlie", ""};
    }
    patchBytes(sqd(), at + 12, le32(c.frameLength));
    patchBytes(sqd(), at + 16, le32(c.messageLength));
    EXPECT_EQ(shownLines(damaged), want);
    EXPECT_TRUE(damaged);
    {
      auto b = openBase();
      std::vector<std::string> mends, left;
      ASSERT_EQ(b->repairStructure(mends, left), 0);
      EXPECT_TRUE(mentions(mends, "frame at " + std::to_string(at) + ": length"))
          << ::testing::PrintToString(mends);
      EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    }
    EXPECT_EQ(shownLines(damaged), want);
    EXPECT_FALSE(damaged);
  }
}

// Damage the repair cannot mend without changing a message is left, and said
// to be left: what the repair returns as left is what a check still finds.
TEST_F(SquishCheckTest, WhatTheRepairLeavesIsWhatACheckStillFinds) {
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> damage;
    const char* listed;
    bool left;  // or mended, what a reader is shown staying as it was
  } cases[] = {
      {"a message length past its frame",
       [](SquishCheckTest& t) {
         const auto d = t.disk();
         patchBytes(t.sqd(), static_cast<std::size_t>(d.entries[1].frameOffset) + 16, le32(5000));
       },
       "lengths do not fit", false},
      {"the data file cut inside the last text",
       [](SquishCheckTest& t) { fs::resize_file(t.sqd(), fs::file_size(t.sqd()) - 3); },
       "runs past the end of the data file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sqd());
    fs::remove(sqi());
    makeThree();
    c.damage(*this);
    ASSERT_TRUE(mentions(check(), c.listed)) << ::testing::PrintToString(check());
    const auto before = shown();
    auto b = openBase();
    std::vector<std::string> mends, left;
    EXPECT_EQ(b->repairStructure(mends, left), 0);
    b.reset();
    EXPECT_EQ(mentions(left, c.listed), c.left) << ::testing::PrintToString(left);
    EXPECT_EQ(left, check());
    EXPECT_EQ(shown(), before);
  }
}

// Damage that is not what a cut-short writer leaves is not mended behind the
// sysop's back: changes are refused until a repair, and the base is as it was.
TEST_F(SquishCheckTest, OtherDamageRefusesChangesUntilRepaired) {
  makeThree();
  patchBytes(sqd(), 4, le32(4));
  const auto damaged = disk();
  auto b = openBase();
  EXPECT_EQ(save(*b, "Bob", "delta\r"), msgbase_status::kDamaged);
  b->deleteByMsgId(1);
  EXPECT_EQ(b->lastStatus(), msgbase_status::kDamaged);
  EXPECT_EQ(disk().data, damaged.data);
  EXPECT_EQ(disk().index, damaged.index);
}

// Numbers that fall along the index (1048577, then 2): the walks stop there,
// so a save after them would never be listed, though nextMsgId is above them
// all. The lock of an object that did not leave the index so reads it whole
// and refuses the change; the check names it; the repair numbers the
// messages again so that they rise, losing none, and saves go on.
TEST_F(SquishCheckTest, NumbersThatFallRefuseChangesUntilRepaired) {
  makeThree();
  patchBytes(sqi(), 4, le32(1048577));   // the first entry's number
  patchBytes(sqd(), 20, le32(1048578));  // nextMsgId
  const auto damaged = disk();
  {
    auto b = openBase();
    EXPECT_EQ(save(*b, "Bob", "delta\r"), msgbase_status::kDamaged);
  }
  EXPECT_EQ(disk().data, damaged.data);
  EXPECT_EQ(disk().index, damaged.index);
  EXPECT_EQ(check(),
            std::vector<std::string>{"index entry 2: message number 2 is not above 1048577"});
  expectRepairKeepsTextsAndTakesASave("numbered 1");
  const DiskView d = disk();
  ASSERT_EQ(d.entries.size(), 4u);
  for (std::size_t k = 1; k < d.entries.size(); ++k) {
    EXPECT_GT(d.entries[k].msgId, d.entries[k - 1].msgId) << k;
  }
  auto r = openBase();
  int listed = 0;
  for (r->seekFirst(1); r->seekFound(); r->seekNext()) ++listed;
  EXPECT_EQ(listed, 4);
}

// A last message numbered 2^31 - 1, or a next number of 2^31 - 1 (whose
// save would leave the stored next number wrapped below 0), leaves no number
// for a save: the save is refused, the repair numbers the messages again
// from 1, and saves go on. The wrapped number is damage the check names; the
// next number of 2^31 - 1 is what the last save a base takes leaves.
TEST_F(SquishCheckTest, NoNumberLeftAfterTheLastIsMendedByNumberingAgain) {
  struct Case {
    const char* what;
    std::uint32_t lastId, nextMsgId;
    std::vector<std::string> problems;
  } cases[] = {
      {"the last numbered the largest",
       0x7FFFFFFFu,
       0x80000000u,
       {"nextMsgId -2147483648 is not above message number 2147483647"}},
      {"the next number the largest", 3, 0x7FFFFFFFu, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeThree();
    patchBytes(sqi(), 2 * 12 + 4, le32(c.lastId));  // the last entry's number
    patchBytes(sqd(), 20, le32(c.nextMsgId));
    const auto damaged = disk();
    {
      auto b = openBase();
      EXPECT_EQ(save(*b, "Bob", "delta\r"), msgbase_status::kDamaged);
    }
    EXPECT_EQ(disk().data, damaged.data);
    EXPECT_EQ(check(), c.problems);
    expectRepairKeepsTextsAndTakesASave("numbered again from 1");
    const DiskView d = disk();
    ASSERT_EQ(d.entries.size(), 4u);
    for (std::size_t k = 0; k < d.entries.size(); ++k) {
      EXPECT_EQ(d.entries[k].msgId, static_cast<std::int32_t>(k + 1));
    }
  }
}

// A stray frame id in the 11 bytes between the base header and the first
// message frame, whose header lies over it, the base header zeroed and the
// index left as it was: no frame can be laid from the base header on. The
// next writer's lock cannot mend that whole, so it changes nothing and the
// save is refused (its link, written over the stray frame's length, would
// have turned the damage into another); the repair keeps both messages and
// leaves what a check still finds, and saves go on after it.
TEST_F(SquishCheckTest, WhatTheLockCannotMendWholeWaitsForTheRepair) {
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", std::string(120, 'a') + "\r"), 0);
    ASSERT_EQ(save(*b, "Bob", "bravo\r"), 0);
  }
  auto data = readBytes(sqd());
  const std::vector<std::uint8_t> stray = {0x53, 0x44, 0xAE, 0xAF, 0, 0, 0, 0, 0, 0, 0};
  data.insert(data.begin() + 256, stray.begin(), stray.end());
  std::fill(data.begin(), data.begin() + 256, std::uint8_t{0});
  // The stray frame's length is the next frame's id and the low byte of its
  // link: below 0.
  ASSERT_GE(data[256 + 15], 0x80);
  squish_test::writeBytes(sqd(), data);
  const auto index = readBytes(sqi());
  const auto before = shown();
  ASSERT_EQ(before.size(), 0u);  // nothing counts them: a reader is shown none
  {
    auto b = openBase();
    EXPECT_EQ(save(*b, "Carl", "charlie\r"), msgbase_status::kDamaged);
  }
  EXPECT_EQ(readBytes(sqd()), data);
  EXPECT_EQ(readBytes(sqi()), index);
  std::vector<std::string> mends, left;
  {
    auto b = openBase();
    ASSERT_EQ(b->repairStructure(mends, left), 0);
  }
  EXPECT_FALSE(left.empty());
  EXPECT_EQ(check(), left) << ::testing::PrintToString(mends);
  EXPECT_EQ(texts().size(), 2u);
  {
    auto b = openBase();
    ASSERT_EQ(save(*b, "Carl", "charlie\r"), 0);
  }
  EXPECT_EQ(check(), left);
  EXPECT_EQ(texts().size(), 3u);
}

// What a writer cut short leaves is mended by the next writer's lock: an
// entry past the count (torn or whole), a frame past endOfData.
TEST_F(SquishCheckTest, NextWritersLockMendsACutShortChange) {
  makeThree();
  const auto sound = disk();
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> leave;
  } cases[] = {
      {"torn entry",
       [](SquishCheckTest& t) {
         auto i = readBytes(t.sqi());
         i.resize(i.size() + 5, 0x11);
         squish_test::writeBytes(t.sqi(), i);
       }},
      {"whole entry and a frame past endOfData",
       [&](SquishCheckTest& t) {
         auto i = readBytes(t.sqi());
         const auto e = le32(static_cast<std::uint32_t>(sound.header.endOfData));
         i.insert(i.end(), e.begin(), e.end());
         i.insert(i.end(), 8, 0);
         squish_test::writeBytes(t.sqi(), i);
         auto d = readBytes(t.sqd());
         d.resize(d.size() + 300, 0x22);
         squish_test::writeBytes(t.sqd(), d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    squish_test::writeBytes(sqd(), sound.data);
    squish_test::writeBytes(sqi(), sound.index);
    c.leave(*this);
    EXPECT_FALSE(check().empty());
    auto b = openBase();
    ASSERT_TRUE(b->lock());
    EXPECT_EQ(b->lastStatus(), 0);
    ASSERT_TRUE(b->unlock());
    EXPECT_EQ(disk().data, sound.data);
    EXPECT_EQ(disk().index, sound.index);
  }
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// A power cut keeps some of a save's writes and loses others. What the next
// writer's lock finds is finished when the base header that stores the
// message reached the disk, and undone when it did not; either way the base
// is sound and no other message changes.
TEST_F(SquishCheckTest, NextWritersLockFinishesOrUndoesWhatAPowerCutLeft) {
  makeThree();
  const auto sound = disk();
  {
    auto b = openBase();
    ASSERT_EQ(save(*b, "Bob", "delta\r"), 0);
  }
  const auto saved = disk();
  const std::size_t header = 256;
  const auto lastLink = static_cast<std::size_t>(sound.header.lastFrame) + 4;  // its nextFrame
  auto withHeaderOf = [&](std::vector<std::uint8_t> data, const DiskView& from) {
    std::copy(from.data.begin(), from.data.begin() + header, data.begin());
    return data;
  };
  auto withLinkOf = [&](std::vector<std::uint8_t> data, const DiskView& from) {
    std::copy(from.data.begin() + static_cast<std::ptrdiff_t>(lastLink),
              from.data.begin() + static_cast<std::ptrdiff_t>(lastLink + 4),
              data.begin() + static_cast<std::ptrdiff_t>(lastLink));
    return data;
  };
  const struct Case {
    const char* what;
    std::vector<std::uint8_t> data, index;
    bool stored;
  } cases[] = {
      {"the new frame alone", withLinkOf(withHeaderOf(saved.data, sound), sound), sound.index,
       false},
      {"the frame and its link", withHeaderOf(saved.data, sound), sound.index, false},
      {"the frame, its link and its entry", withHeaderOf(saved.data, sound), saved.index, false},
      {"all but the link", withLinkOf(saved.data, sound), saved.index, true},
      {"all but the index entry", saved.data, sound.index, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    squish_test::writeBytes(sqd(), c.data);
    squish_test::writeBytes(sqi(), c.index);
    {
      auto b = openBase();
      ASSERT_TRUE(b->lock());
      EXPECT_EQ(b->lastStatus(), 0);
      ASSERT_TRUE(b->unlock());
    }
    EXPECT_EQ(check(), std::vector<std::string>{});
    disk().expectConsistent();
    auto want = std::multiset<std::string>{"alpha", "bravo", "charlie"};
    if (c.stored) want.insert("delta");
    EXPECT_EQ(texts(), want);
    if (!c.stored) {
      EXPECT_EQ(disk().data, sound.data);
      EXPECT_EQ(disk().index, sound.index);
    }
    // The numbers the base gave stay given.
    auto w = openBase();
    ASSERT_EQ(save(*w, "Bob", "echo\r"), 0);
    EXPECT_GT(w->getMsgNum(), c.stored ? 4 : 3);
  }
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// A base its open refuses is handed to the repair unopened (as zeltrak-dump
// does), which opens the files as they are and makes a base that opens.
TEST_F(SquishCheckTest, BaseThatNoLongerOpensIsRepaired) {
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> damage;
    std::size_t kept;
  } cases[] = {
      {"a header length no program opens",
       [](SquishCheckTest& t) {
         patchBytes(t.sqd(), 0, {0, 0xED});
       },
       3},
      {"the index file gone", [](SquishCheckTest& t) { fs::remove(t.sqi()); }, 3},
      // Nothing of a message is left: an empty base that takes the next one.
      {"the data file cut inside the base header",
       [](SquishCheckTest& t) { fs::resize_file(t.sqd(), 100); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    makeThree();
    c.damage(*this);
    auto b = std::make_unique<SquishMessageBase>();
    b->setAreaPath(Text(stem_.string()));
    ASSERT_NE(b->open(), 0);
    b = std::make_unique<SquishMessageBase>();
    b->setAreaPath(Text(stem_.string()));
    std::vector<std::string> mends, left;
    ASSERT_EQ(b->repairStructure(mends, left), 0);
    EXPECT_EQ(left, std::vector<std::string>{});
    b.reset();
    EXPECT_EQ(check(), std::vector<std::string>{});
    EXPECT_EQ(texts().size(), c.kept);
    auto w = openBase();
    ASSERT_EQ(save(*w, "Bob", "delta\r"), 0);
    EXPECT_EQ(texts().size(), c.kept + 1);
  }
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// A save whose base header reached the disk without its frame (a writer that
// does not sync, such as a tosser's library): the message is gone. The lock
// refuses to write past it, and the repair says what became of it, counts
// the messages that are there and keeps the number it had been given.
TEST_F(SquishCheckTest, ACountedFrameThatNeverReachedTheDiskIsRepaired) {
  makeThree();
  const auto sound = disk();
  {
    auto b = openBase();
    ASSERT_EQ(save(*b, "Bob", "delta\r"), 0);
  }
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> lose;
  } cases[] = {
      {"the file never grew",
       [&](SquishCheckTest& t) { fs::resize_file(t.sqd(), sound.data.size()); }},
      {"its sectors read as zeros",
       [&](SquishCheckTest& t) {
         const std::size_t grown = t.disk().data.size() - sound.data.size();
         patchBytes(t.sqd(), sound.data.size(), std::vector<std::uint8_t>(grown, 0));
       }},
  };
  const auto saved = disk();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    squish_test::writeBytes(sqd(), saved.data);
    squish_test::writeBytes(sqi(), saved.index);
    c.lose(*this);
    const auto lost = disk();
    {
      auto b = openBase();
      EXPECT_FALSE(b->lock());
      EXPECT_NE(b->lastStatus(), 0);
    }
    EXPECT_EQ(disk().data, lost.data);
    EXPECT_EQ(disk().index, lost.index);
    std::vector<std::string> mends, left;
    {
      auto b = openBase();
      ASSERT_EQ(b->repairStructure(mends, left), 0);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(mentions(mends, "index entry 4 names frame")) << ::testing::PrintToString(mends);
    EXPECT_EQ(check(), std::vector<std::string>{});
    EXPECT_EQ(texts(), (std::multiset<std::string>{"alpha", "bravo", "charlie"}));
    auto w = openBase();
    ASSERT_EQ(save(*w, "Bob", "echo\r"), 0);
    EXPECT_EQ(w->getMsgNum(), 5);
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().extension() == ".lost") fs::remove(e.path());
    }
  }
}

}  // namespace
}  // namespace zeltrak
