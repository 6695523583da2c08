// Damaged bases: links, counts and sizes that do not agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/datetime.h"
#include "../../support/platform.h"
#include "squish.h"
#include "squish_test_util.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::FaultPlatform;
using squish_test::le32;
using squish_test::numbered;
using squish_test::patchBytes;
using squish_test::readBytes;
using squish_test::SquishTest;
using squish_test::writeRaw;
namespace fs = std::filesystem;

// --- Damaged bases ---

TEST_F(SquishTest, DamagedLastFrameRefusesTheSave) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"bad frame id", 256, {0, 0, 0, 0}},
      {"last frame past end of file", 108, le32(1 << 20)},
      {"last frame inside the header", 108, le32(100)},
      {"end of data inside the header", 120, le32(8)},
      {"last frame is a free frame", 280, {0x01, 0x00}},
  };
  const auto good = readBytes(sqd());
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), good);
    patchBytes(sqd(), c.at, c.bytes);
    const auto damaged = readBytes(sqd());
    const auto index = readBytes(sqi());
    auto r = openBase();
    EXPECT_EQ(save(*r, "Carl", "two"), squish_status::kDamagedFrame) << c.what;
    EXPECT_EQ(readBytes(sqd()), damaged) << c.what;
    EXPECT_EQ(readBytes(sqi()), index) << c.what;
  }
}

TEST_F(SquishTest, DamagedChainsNeverLoopOrChangeTheBase) {
  auto b = makeBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0);
  const auto e = disk().entries;
  const auto good = readBytes(sqd());
  struct Case {
    const char* what;
    std::int32_t frame;
    std::size_t field;  // offset within the frame header
    std::uint32_t value;
    std::int32_t deleteId;
  } cases[] = {
      {"next links back to itself", e[1].frameOffset, 4,
       static_cast<std::uint32_t>(e[1].frameOffset), 2},
      {"prev of the next does not point back", e[2].frameOffset, 8, 256, 2},
      {"next past end of file", e[1].frameOffset, 4, 1u << 24, 2},
      {"negative link", e[1].frameOffset, 8, 0xFFFFFFF0u, 2},
      {"frame already free", e[0].frameOffset, 24, 1, 1},
  };
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), good);
    patchBytes(sqd(), static_cast<std::size_t>(c.frame) + c.field, le32(c.value));
    const auto damaged = readBytes(sqd());
    auto r = openBase();
    r->deleteByMsgId(c.deleteId);
    EXPECT_NE(r->lastStatus(), 0) << c.what;
    EXPECT_EQ(readBytes(sqd()), damaged) << c.what;
    EXPECT_EQ(disk().header.messageCount, 3) << c.what;
  }
}

TEST_F(SquishTest, FreeChainInACircleHandsEachFrameOutOnce) {
  auto b = makeBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(saveSized(*b, 400), 0);
  const auto e = disk().entries;
  b->deleteByMsgId(1);
  b->deleteByMsgId(2);
  // The last free frame links back to the first.
  patchBytes(sqd(), static_cast<std::size_t>(e[1].frameOffset) + 4,
             le32(static_cast<std::uint32_t>(e[0].frameOffset)));
  auto r = openBase();
  ASSERT_TRUE(r->lock());
  ASSERT_EQ(saveSized(*r, 300), 0);
  ASSERT_EQ(saveSized(*r, 300), 0);
  ASSERT_EQ(saveSized(*r, 300), 0);
  ASSERT_TRUE(r->unlock());
  auto d = disk();
  std::set<std::int32_t> offsets;
  for (const auto& x : d.entries) EXPECT_TRUE(offsets.insert(x.frameOffset).second);
  EXPECT_EQ(d.header.messageCount, 4);
  d.messageChain();
}

TEST_F(SquishTest, FreeChainIntoAMessageFrameIsNotReused) {
  auto b = makeBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(saveSized(*b, 400), 0);
  const auto e = disk().entries;
  b->deleteByMsgId(1);
  // The free chain runs on into message 3's frame.
  patchBytes(sqd(), static_cast<std::size_t>(e[0].frameOffset) + 4,
             le32(static_cast<std::uint32_t>(e[2].frameOffset)));
  patchBytes(sqd(), 112, le32(static_cast<std::uint32_t>(e[0].frameOffset)));
  patchBytes(sqd(), static_cast<std::size_t>(e[0].frameOffset) + 12, le32(200));  // too small
  auto r = openBase();
  ASSERT_EQ(saveSized(*r, 300), 0);
  auto d = disk();
  EXPECT_EQ(d.header.lastFrame, d.header.endOfData - 28 - 300);
  r->seekFirst(3);
  r->readHeader();
  EXPECT_EQ(r->getToName(), "Bob");
  r->rewindText();
  EXPECT_EQ(r->readLine(5), "xxxxx");
}

TEST_F(SquishTest, DamagedFramesReadSafely) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "short text"), 0);
  ASSERT_EQ(save(*b, "Carl", "second"), 0);
  const auto good = readBytes(sqd());
  const auto goodIndex = readBytes(sqi());
  struct Case {
    const char* what;
    bool inIndex;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {
      {"message length huge", false, 256 + 16, 0x7FFFFFFF},
      {"message length and frame length huge", false, 256 + 12, 0x7FFFFFFF},
      {"message length negative", false, 256 + 16, 0x80000000u},
      {"control length huge", false, 256 + 20, 0x7FFFFFFF},
      {"control length negative", false, 256 + 20, 0xFFFFFFFFu},
      {"bad frame id", false, 256, 0x12345678},
      {"index offset past end", true, 0, 1u << 30},
      {"index offset zero", true, 0, 0},
      {"index offset negative", true, 0, 0xFFFFFF00u},
  };
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), good);
    squish_test::writeBytes(sqi(), goodIndex);
    patchBytes(c.inIndex ? sqi() : sqd(), c.at, le32(c.value));
    auto r = openBase();
    r->seekFirst(1);
    r->readHeader();
    r->rewindText();
    int lines = 0;
    while (!r->endOfText() && lines < 100000) {
      (void)r->readLine(79);
      ++lines;
    }
    EXPECT_LT(lines, 1000) << c.what;
    r->seekNext();
    r->readHeader();
    EXPECT_EQ(r->getToName(), "Carl") << c.what;
    r->seekAddressedFirst("Bob", "");
    while (r->addressedFound()) r->seekAddressedNext();
  }
}

TEST_F(SquishTest, SmallFrameHeaderSizeCannotPutTheMessageOverTheLinks) {
  { auto b = makeBase(); }
  patchBytes(sqd(), 130, {10, 0});
  auto b = openBase();
  EXPECT_EQ(b->frameHeaderSize(), 28);
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_EQ(save(*b, "Bob", "two"), 0);
  disk().expectConsistent();
}

TEST_F(SquishTest, NegativeMessageCountRefusesTheSave) {
  { auto b = makeBase(); }
  patchBytes(sqd(), 4, le32(0xFFFFFFFFu));
  const auto data = readBytes(sqd());
  auto b = openBase();
  EXPECT_EQ(save(*b, "Bob", "one"), squish_status::kDamagedFrame);
  EXPECT_EQ(readBytes(sqd()), data);
  EXPECT_FALSE(b->seekFound());
}

// Counters at the ends of their range, as a damaged or very old header may
// hold them: they wrap as the stored 32-bit words do, without undefined
// arithmetic (this runs under UBSan too). The last number a save takes is
// the one below the largest, whose next number is still one.
TEST_F(SquishTest, CountersAtTheEndOfTheirRangeWrap) {
  { auto b = makeBase(); }
  patchBytes(sqd(), 8, le32(0x80000000u));   // highMessage
  patchBytes(sqd(), 20, le32(0x7FFFFFFEu));  // nextMsgId
  auto b = openBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  auto d = disk();
  EXPECT_EQ(d.entries.at(0).msgId, 0x7FFFFFFE);
  EXPECT_EQ(d.header.nextMsgId, 0x7FFFFFFF);
  EXPECT_EQ(b->getHighMsgNum(), 0x7FFFFFFE);
  const auto data = readBytes(sqd());
  EXPECT_EQ(save(*b, "Bob", "two"), squish_status::kDamagedFrame);
  EXPECT_EQ(readBytes(sqd()), data);
  patchBytes(sqd(), 8, le32(0x80000000u));
  b->deleteByMsgId(0x7FFFFFFE);
  d = disk();
  EXPECT_EQ(d.header.messageCount, 0);
  EXPECT_EQ(d.header.highMessage, 0x7FFFFFFF);
  d.expectConsistent();
}

// A stored header length too short for the header's own fields: a save
// would lay its frame over the header (and then store it under a length the
// open refuses, or leave it uncounted), so it is refused and stores nothing.
// A repair reads the header as the 256 bytes it is, and saves go on after it.
TEST_F(SquishTest, HeaderLengthShorterThanItsFieldsRefusesTheSave) {
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "one"), 0);
  }
  const auto good = readBytes(sqd());
  const auto goodIndex = readBytes(sqi());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data, index;
    bool repairs;
  } cases[] = {
      {"a data file of 2 bytes, length 1", {1, 0}, {0x0d}, false},
      {"a data file of 2 bytes, length 2", {2, 0}, {0x0d}, false},
      {"a sound base, length 100",
       [&] {
         auto d = good;
         d[0] = 100;
         d[1] = 0;
         return d;
       }(),
       goodIndex, true},
  };
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), c.data);
    squish_test::writeBytes(sqi(), c.index);
    {
      SquishMessageBase b;
      b.setAreaPath(Text(stem_.string()));
      ASSERT_EQ(b.open(), 0) << c.what;
      EXPECT_EQ(save(b, "Carl", "two"), squish_status::kDamagedFrame) << c.what;
      EXPECT_EQ(readBytes(sqd()), c.data) << c.what;
      EXPECT_EQ(readBytes(sqi()), c.index) << c.what;
    }
    if (!c.repairs) continue;
    SquishMessageBase b;
    b.setAreaPath(Text(stem_.string()));
    ASSERT_EQ(b.open(), 0) << c.what;
    std::vector<std::string> mends, left;
    ASSERT_EQ(b.repairStructure(mends, left), 0) << c.what;
    EXPECT_TRUE(left.empty()) << c.what;
    ASSERT_EQ(save(b, "Carl", "two"), 0) << c.what;
    (void)b.close();
    disk().expectConsistent();
    auto r = openBase();
    r->seekFirst(1);
    r->readHeader();
    EXPECT_EQ(r->getToName(), "Bob") << c.what;
    r->seekNext();
    r->readHeader();
    EXPECT_EQ(r->getToName(), "Carl") << c.what;
  }
}

// A base header whose next number no walk from 1 reaches, or whose endOfData
// lies past the end of the data file (the new frame would lie past a gap
// holding no frame): the save is refused and stores nothing.
TEST_F(SquishTest, SaveRefusedWhereTheHeaderLeadsPastWhatIsThere) {
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "one"), 0);
  }
  const auto good = readBytes(sqd());
  const auto goodIndex = readBytes(sqi());
  const auto end = static_cast<std::uint32_t>(good.size());
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {
      {"nextMsgId 0", 20, 0},
      {"nextMsgId negative", 20, 0x80000000u},
      {"nextMsgId not above the last message's number", 20, 1},
      // The new frame would go where the free chain says a free frame is.
      {"firstFreeFrame names endOfData", 112, end},
      {"lastFreeFrame past endOfData", 116, end + 28},
      {"endOfData past the end of the file", 120, end + 1000},
      {"endOfData far past the end of the file", 120, 2003127808u},
      // The last frame's own length reaches endOfData, but its message
      // does not fit in it: the gap is no text of its.
      {"the last frame's message longer than its frame, endOfData past the file", 256 + 16,
       0x40000000u},
      // Lengths that fit, but a gap of 1 GB: no text this base writes.
      {"the last frame's text 1 GB past the file", 256 + 16, 0x3FFFFFF0u},
  };
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), good);
    squish_test::writeBytes(sqi(), goodIndex);
    patchBytes(sqd(), c.at, le32(c.value));
    if (c.at == 256 + 16) {
      patchBytes(sqd(), 256 + 12, le32(0x3FFFFFF0u));
      patchBytes(sqd(), 120, le32(256 + 28 + 0x3FFFFFF0u));
    }
    const auto data = readBytes(sqd());
    auto b = openBase();
    EXPECT_EQ(save(*b, "Carl", "two"), squish_status::kDamagedFrame) << c.what;
    (void)b->close();
    EXPECT_EQ(readBytes(sqd()), data) << c.what;
    EXPECT_EQ(readBytes(sqi()), goodIndex) << c.what;
  }
}

// A frame that runs past endOfData, by a frame header size or a length of
// garbage: the last message frame or the one before it (the new frame would
// lie inside it), or the free frame a save would reuse (the message would go
// past endOfData, and a new frame at endOfData inside it). The save is
// refused and stores nothing.
TEST_F(SquishTest, SaveRefusedWhereAFrameRunsPastEndOfData) {
  std::int32_t freed = 0;
  std::int32_t first = 0;
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "one"), 0);
    ASSERT_EQ(save(*b, "Bob", std::string(400, 'b')), 0);
    ASSERT_EQ(save(*b, "Bob", "three"), 0);
    freed = disk().entries.at(1).frameOffset;
    first = disk().entries.at(0).frameOffset;
    b->deleteByMsgId(2);
    ASSERT_EQ(b->lastStatus(), 0);
  }
  ASSERT_EQ(disk().frame(freed).frameType, kSquishFrameFree);
  const auto good = readBytes(sqd());
  const auto goodIndex = readBytes(sqi());
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"a frame header size of 1000", 130, {0xE8, 0x03}},
      {"the last frame's length below 0", 0, le32(0xFFFFFFF0u)},
      {"the free frame's length past endOfData", static_cast<std::size_t>(freed) + 12,
       le32(100000)},
      {"the length of the frame before the last past endOfData",
       static_cast<std::size_t>(first) + 12, le32(100000)},
  };
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), good);
    squish_test::writeBytes(sqi(), goodIndex);
    patchBytes(sqd(), c.at == 0 ? static_cast<std::size_t>(disk().header.lastFrame) + 12 : c.at,
               c.bytes);
    const auto data = readBytes(sqd());
    auto b = openBase();
    EXPECT_EQ(save(*b, "Carl", "two"), squish_status::kDamagedFrame) << c.what;
    (void)b->close();
    EXPECT_EQ(readBytes(sqd()), data) << c.what;
    EXPECT_EQ(readBytes(sqi()), goodIndex) << c.what;
  }
}

// The data file lost the end of the last message's text (a repair leaves
// it so, having no bytes to put there): the gap up to endOfData is that
// text's, so a save goes on after it, and the message before reads as far
// as its bytes went, no further than its NUL.
TEST_F(SquishTest, SaveGoesOnAfterALastTextCutShortByTheFile) {
  // The second text holds a frame id: within endOfData it is text like any
  // other, before the save as after it.
  struct Case {
    std::string text, line;
  } cases[] = {{"one", "on"},
               {"ab\x53\x44\xAE\xAF"
                "cd",
                "ab\x53\x44\xAE\xAF"
                "c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(sqd());
    fs::remove(sqi());
    {
      auto b = makeBase();
      ASSERT_EQ(save(*b, "Bob", c.text), 0);
    }
    const auto good = readBytes(sqd());
    squish_test::writeBytes(sqd(), std::vector<std::uint8_t>(good.begin(), good.end() - 2));
    const auto firstLine = [&] {
      auto r = openBase();
      r->seekFirst(1);
      r->readHeader();
      r->rewindText();
      return r->readLine(80).str();
    };
    EXPECT_EQ(firstLine(), c.line);
    {
      auto b = openBase();
      ASSERT_EQ(save(*b, "Carl", "two"), 0);
    }
    const auto d = disk();
    d.expectConsistent();
    EXPECT_EQ(d.header.endOfData, static_cast<std::int32_t>(d.data.size()));
    EXPECT_EQ(firstLine(), c.line);  // then the gap's zeros end it
    auto r = openBase();
    r->seekFirst(2);
    r->readHeader();
    EXPECT_EQ(r->getToName(), "Carl");
    r->rewindText();
    EXPECT_EQ(r->readLine(80), "two");
  }
}

// The chain broken before the last frame (the frame before it of no
// message's type, 12) or at its start (firstFrame naming no frame, or a
// frame that is not first): the new message would be linked where no walk
// of the chain from firstFrame reaches it. The save is refused and stores
// nothing.
TEST_F(SquishTest, SaveRefusedOntoABrokenChain) {
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "one"), 0);
    ASSERT_EQ(save(*b, "Bob", "two"), 0);
  }
  const auto e = disk().entries;
  const auto good = readBytes(sqd());
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"the frame before the last of type 12",
       static_cast<std::size_t>(e[0].frameOffset) + 24,
       {12, 0}},
      {"firstFrame names no frame", 104, le32(32768)},
      {"firstFrame names the last frame", 104, le32(static_cast<std::uint32_t>(e[1].frameOffset))},
  };
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), good);
    patchBytes(sqd(), c.at, c.bytes);
    const auto data = readBytes(sqd());
    const auto index = readBytes(sqi());
    {
      auto b = openBase();
      EXPECT_EQ(save(*b, "Carl", "three"), squish_status::kDamagedFrame) << c.what;
    }
    EXPECT_EQ(readBytes(sqd()), data) << c.what;
    EXPECT_EQ(readBytes(sqi()), index) << c.what;
  }
}

// --- Reading a damaged base ---

struct Walked {
  std::vector<std::int32_t> numbers;
  std::vector<std::string> texts;
};

// Every message a walk from 1 shows, as a lister walks: a header that fails
// to read is passed over.
Walked walkAll(SquishMessageBase& b) {
  Walked w;
  int steps = 0;
  for (b.seekFirst(1); b.seekFound() && steps < 1000; b.seekNext(), ++steps) {
    b.readHeader();
    if (b.lastStatus() != 0) continue;
    w.numbers.push_back(b.getMsgNum());
    b.rewindText();
    w.texts.push_back(b.readLine(200).str());
  }
  return w;
}

std::vector<std::int32_t> run(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> v;
  for (std::int32_t n = from; n <= to; ++n) v.push_back(n);
  return v;
}

// Index entries another writer zeroed (smapi does with two at once), an
// index cut short, an entry naming bytes that hold no frame, a text cut off
// by the end of the file: the walk shows every message the chain reaches,
// numbered as the repair numbers them, none made of bytes that are no
// message, and says damage was met. The next open forgets it.
TEST_F(SquishTest, ReadingADamagedIndexShowsEveryMessageAndSaysSo) {
  constexpr int kMessages = 12;
  {
    auto b = makeBase();
    for (int i = 1; i <= kMessages; ++i) ASSERT_EQ(save(*b, "Bob", numbered(i)), 0);
  }
  const auto good = readBytes(sqd());
  const auto goodIndex = readBytes(sqi());
  const auto e = disk().entries;
  std::vector<std::string> texts;
  for (int i = 1; i <= kMessages; ++i) texts.push_back(numbered(i));
  const std::vector<std::uint8_t> zeroEntry(kSquishIndexEntrySize, 0);
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<std::int32_t> numbers;
    std::vector<std::string> texts;
    bool damaged;
  } cases[] = {
      {"sound", [] {}, run(1, kMessages), texts, false},
      {"entries 3, 4 and 9 zeroed",
       [&] {
         for (std::size_t k : {2u, 3u, 8u}) patchBytes(sqi(), k * kSquishIndexEntrySize, zeroEntry);
       },
       run(1, kMessages), texts, true},
      {"the last entry zeroed",
       [&] { patchBytes(sqi(), (kMessages - 1) * kSquishIndexEntrySize, zeroEntry); },
       [] {
         auto v = run(1, kMessages - 1);
         v.push_back(kMessages + 1);  // past nextMsgId, as the repair numbers it
         return v;
       }(),
       texts, true},
      {"the whole index zeroed",
       [&] { squish_test::writeBytes(sqi(), std::vector<std::uint8_t>(goodIndex.size(), 0)); },
       run(kMessages + 1, 2 * kMessages), texts, true},
      {"the index cut after 5 entries",
       [&] {
         squish_test::writeBytes(
             sqi(), std::vector<std::uint8_t>(goodIndex.begin(),
                                              goodIndex.begin() + 5 * kSquishIndexEntrySize));
       },
       [] {
         auto v = run(1, 5);
         for (std::int32_t n : run(kMessages + 1, 2 * kMessages - 5)) v.push_back(n);
         return v;
       }(),
       texts, true},
      {"entry 5 names bytes inside message 5's frame",
       [&] {
         patchBytes(sqi(), 4 * kSquishIndexEntrySize,
                    le32(static_cast<std::uint32_t>(e[4].frameOffset + 8)));
       },
       run(1, kMessages), texts, true},
      // A frame id in message 5's from field, entry 6 naming it: that frame's
      // headers lie over message 5's, so it holds no message.
      {"entry 6 names a frame laid over message 5's headers",
       [&] {
         const auto inside = static_cast<std::uint32_t>(e[4].frameOffset + 32);
         std::vector<std::uint8_t> frame = le32(kSquishFrameId);
         for (std::uint32_t v : {0u, 0u, 238u, 238u, 0u}) {
           const auto b = le32(v);
           frame.insert(frame.end(), b.begin(), b.end());
         }
         frame.resize(kSquishFrameHeaderSize, 0);
         patchBytes(sqd(), inside, frame);
         patchBytes(sqi(), 5 * kSquishIndexEntrySize, le32(inside));
       },
       run(1, kMessages), texts, true},
      {"the data file ends inside the last text",
       [&] {
         squish_test::writeBytes(sqd(), std::vector<std::uint8_t>(good.begin(), good.end() - 2));
       },
       run(1, kMessages),
       [&] {
         auto v = texts;
         v.back().resize(2);  // "m12" and its NUL lost their last two bytes
         return v;
       }(),
       true},
  };
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), good);
    squish_test::writeBytes(sqi(), goodIndex);
    c.damage();
    SquishMessageBase r;
    r.setAreaPath(Text(stem_.string()));
    ASSERT_EQ(r.openReadOnly(), 0) << c.what;
    const Walked w = walkAll(r);
    EXPECT_EQ(w.numbers, c.numbers) << c.what;
    EXPECT_EQ(w.texts, c.texts) << c.what;
    EXPECT_EQ(r.metDamage(), c.damaged) << c.what;
    (void)r.close();
    squish_test::writeBytes(sqd(), good);
    squish_test::writeBytes(sqi(), goodIndex);
    ASSERT_EQ(r.openReadOnly(), 0) << c.what;
    EXPECT_FALSE(r.metDamage()) << c.what;
    EXPECT_EQ(walkAll(r).numbers, run(1, kMessages)) << c.what;
    EXPECT_FALSE(r.metDamage()) << c.what;
  }
}

// A frame's lengths claim more than the frame and the file hold: the text
// read is what the file holds of the frame, and the reader says so.
TEST_F(SquishTest, TextLengthsPastTheFrameOrTheFileAreDamageMet) {
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "one"), 0);
    ASSERT_EQ(save(*b, "Bob", "two"), 0);
  }
  const auto e = disk().entries;
  const auto good = readBytes(sqd());
  struct Case {
    const char* what;
    std::size_t field;
    std::uint32_t value;
  } cases[] = {
      {"message longer than its frame", 16, 0x7FFFFFFF},
      {"frame and message past the file", 12, 0x7FFFFFF0},
      {"control longer than the message", 20, 0x10000},
  };
  for (const auto& c : cases) {
    squish_test::writeBytes(sqd(), good);
    patchBytes(sqd(), static_cast<std::size_t>(e[1].frameOffset) + c.field, le32(c.value));
    if (c.field == 12) {
      patchBytes(sqd(), static_cast<std::size_t>(e[1].frameOffset) + 16, le32(0x7FFFFFF0));
    }
    SquishMessageBase r;
    r.setAreaPath(Text(stem_.string()));
    ASSERT_EQ(r.openReadOnly(), 0);
    r.seekFirst(2);
    r.readHeader();
    ASSERT_EQ(r.lastStatus(), 0) << c.what;
    r.rewindText();
    std::size_t chars = 0;
    while (!r.endOfText() && chars < good.size()) {
      (void)r.readChar();
      ++chars;
    }
    EXPECT_LT(chars, good.size()) << c.what;
    EXPECT_TRUE(r.metDamage()) << c.what;
  }
}

}  // namespace
}  // namespace zeltrak
