// Composing and saving, and what a failing write or lock leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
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

// --- Writing ---

TEST_F(SquishTest, FirstSaveIntoAnEmptyBase) {
  auto b = makeBase();
  b->startNewMessage();
  b->setFromName("Ann Sender");
  b->setToName("All");
  // Nothing in the message flags themselves records "pending export".
  b->setSubject("Report");
  b->setOrigAddr({2, 5020, 1, 3});
  b->setDestAddr({2, 5020, 2, 0});
  b->setReplyTo(7);
  b->setSeeAlso(9);
  b->setDateText("07-05-96");
  b->setTimeText("09:04:06");
  b->setLocal(true);
  // Pending export is stored inverted: true clears kScanned. This is why the attributes checked
  // below hold kLocal alone.
  b->setExportPending(true);
  b->setMailType(MsgKind::kEchomail);
  b->writeLine("\x01MSGID: 2:5020/1 1234abcd");
  b->writeLine("Hello");
  ASSERT_EQ(b->saveMessage(), 0);

  const std::string text = "\x01MSGID: 2:5020/1 1234abcd\rHello\r";
  // The extra 1 is the NUL that saveMessage appends to the text, and 238 is the message header.
  // The text is 32 bytes, so len is 271 and the data ends at 256 + 28 + 271 = 555.
  const std::int32_t len = static_cast<std::int32_t>(text.size()) + 1 + 238;
  auto d = disk();
  EXPECT_EQ(d.header.firstFrame, 256);
  EXPECT_EQ(d.header.lastFrame, 256);
  EXPECT_EQ(d.header.endOfData, 256 + 28 + len);
  EXPECT_EQ(d.header.messageCount, 1);
  EXPECT_EQ(d.header.highMessage, 1);
  EXPECT_EQ(d.header.nextMsgId, 2);
  EXPECT_EQ(d.data.size(), static_cast<std::size_t>(256 + 28 + len));
  SquishFrameHeader f = d.frame(256);
  EXPECT_EQ(f.frameId, kSquishFrameId);
  EXPECT_EQ(f.prevFrame, 0);
  EXPECT_EQ(f.nextFrame, 0);
  EXPECT_EQ(f.frameLength, len);
  EXPECT_EQ(f.messageLength, len);
  EXPECT_EQ(f.controlLength, 0);
  EXPECT_EQ(f.frameType, kSquishFrameMessage);
  ASSERT_EQ(d.entries.size(), 1u);
  // The hash of "All" is built from lower-case letters, each step shifting left by 4 and adding
  // the next: 0x61, then 0x67C, then 0x682C, which is 26668.
  EXPECT_EQ(d.entries[0], (SquishIndexEntry{256, 1, 26668}));
  SquishMessageHeader m = d.msg(256);
  EXPECT_EQ(m.attributes, squish_attr::kLocal);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.fromName.data())), "Ann Sender");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.subject.data())), "Report");
  EXPECT_EQ(m.origAddr, (FidoAddress{2, 5020, 1, 3}));
  EXPECT_EQ(m.destAddr, (FidoAddress{2, 5020, 2, 0}));
  EXPECT_EQ(m.replyTo, 7);
  EXPECT_EQ(m.replyLinks[0], 9);
  // Only the first reply link was set; the others keep the zeros startNewMessage gave them.
  EXPECT_EQ(m.replyLinks[1], 0);
  EXPECT_EQ(m.utcOffset, 0);
  EXPECT_EQ(m.umsgId, 0u);
  // The low word is the date: (1996 - 1980) << 9 | 7 << 5 | 5 = 0x20E5. The high word is the time:
  // 9 << 11 | 4 << 5 = 0x4880. The six seconds of the given text are not kept.
  EXPECT_EQ(m.dateWritten, 0x488020E5u);  // 1996-07-05 09:04:00, date word first
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.dateTimeText.data())),
            "05 Jul 96  09:04:00");
  EXPECT_EQ(d.text(256), text + '\0');

  // A save leaves the base positioned on the message it stored, so the current number is already 1
  // without a seek.
  EXPECT_EQ(b->getMsgNum(), 1);
  EXPECT_EQ(b->getHighMsgNum(), 1);
  EXPECT_EQ(b->countActive(), 1);
}

// The whole files as a tosser reads them: every byte of the header, the frame,
// the message header and the index, the unused fields included.
TEST_F(SquishTest, SavedAndDeletedMessageByteForByte) {
  auto b = std::make_unique<SquishMessageBase>();
  b->setAreaPath(Text(stem_.string()));
  // The limit of 300 and the value 14 are not zero, so they show up in the header bytes at 124 and
  // 128.
  ASSERT_EQ(b->create(300, 14), 0);
  ASSERT_EQ(b->open(), 0);
  ASSERT_EQ(save(*b, "Bob", "Hi\r"), 0);

  // 526 bytes are the base header (256), the frame header (28), the message header (238) and
  // "Hi\r" with its NUL (4). Starting from zeros makes each field not put below an expected zero
  // as well.
  std::vector<std::uint8_t> want(526, 0);
  auto put = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) want[at + i] = bytes[i];
  };
  auto putText = [&](std::size_t at, const std::string& t) {
    for (std::size_t i = 0; i < t.size(); ++i) want[at + i] = static_cast<std::uint8_t>(t[i]);
  };
  put(0, {0x00, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0x01, 0, 0, 0});  // length, count, high
  put(20, {0x02, 0, 0, 0});                                        // next id
  putText(24, stem_.string());
  put(104, {0x00, 0x01, 0, 0, 0x00, 0x01, 0, 0});  // first and last frame
  // Little-endian: the end of data 0x020E = 526, the limit 0x012C = 300, then 14 and the frame
  // header size 28.
  put(120, {0x0E, 0x02, 0, 0, 0x2C, 0x01, 0, 0, 0x0E, 0x00, 0x1C, 0x00});
  // The id, no next or previous frame, then the frame and message lengths, both 0xF2 = 242 = 238 +
  // 4. The control length and the frame type stay zero, which marks a stored message.
  put(256, {0x53, 0x44, 0xAE, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0xF2, 0, 0, 0, 0xF2, 0, 0, 0});
  put(284, {0x00, 0x01, 0x00, 0x00});  // local
  putText(288, "Ann Sender");
  putText(324, "Bob");
  putText(360, "Subject");
  put(448, {0xE5, 0x20, 0x80, 0x48});  // written: date word, then time word
  putText(502, "05 Jul 96  09:04:00");
  putText(522, std::string("Hi\r\0", 4));
  auto data = readBytes(sqd());
  ASSERT_EQ(data.size(), want.size());
  // The arrival date comes from the clock at the time of the save, so these four bytes are taken
  // from the file and are not really compared.
  for (std::size_t i = 452; i < 456; ++i) want[i] = data[i];  // arrived: now
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(data[i], want[i]) << "byte " << i;
  // The one index entry: frame offset 256, message id 1, and the hash of "Bob", 0x6952, padded to
  // four bytes.
  EXPECT_EQ(readBytes(sqi()),
            (std::vector<std::uint8_t>{0x00, 0x01, 0, 0, 0x01, 0, 0, 0, 0x52, 0x69, 0, 0}));

  b->deleteByMsgId(1);
  put(4, {0, 0, 0, 0, 0, 0, 0, 0});                // count and high back to 0
  put(104, {0, 0, 0, 0, 0, 0, 0, 0});              // no message chain
  put(112, {0x00, 0x01, 0, 0, 0x00, 0x01, 0, 0});  // the frame is the free chain
  put(280, {0x01, 0x00});                          // free frame, lengths kept
  data = readBytes(sqd());
  // Deleting does not shorten the data file: the freed frame stays inside it and the end of data
  // is unchanged. Only the index file loses its entry. The next id also stays 2, so the deleted id
  // is not given out again.
  ASSERT_EQ(data.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(data[i], want[i]) << "byte " << i;
  EXPECT_TRUE(readBytes(sqi()).empty());
}

TEST_F(SquishTest, SecondSaveLinksAfterTheFirst) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  // With no free frames, a new frame goes exactly where the data ended, so this offset is taken
  // before the second save moves it.
  const std::int32_t second = disk().header.endOfData;
  ASSERT_EQ(save(*b, "Carl", "two"), 0);
  auto d = disk();
  EXPECT_EQ(d.frame(256).nextFrame, second);
  EXPECT_EQ(d.frame(second).prevFrame, 256);
  EXPECT_EQ(d.frame(second).nextFrame, 0);
  EXPECT_EQ(d.header.lastFrame, second);
  EXPECT_EQ(d.header.messageCount, 2);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[1].msgId, 2);
  EXPECT_EQ(d.entries[1].nameHash, b->hashName("Carl"));
  d.expectConsistent();
  EXPECT_EQ(b->getMsgNum(), 2);
  EXPECT_EQ(b->getHighMsgNum(), 2);
}

TEST_F(SquishTest, DateAndTimeTexts) {
  // One save per case: the two texts given, the date text expected in the message header and the
  // packed date expected beside it. Two-digit years from 80 on are 19xx and lower ones 20xx, so 79
  // gives 2079 and 80 gives 1980. The time part of the stamp is the first five characters given
  // plus ":00", so an empty time leaves just ":00".
  struct Case {
    const char* date;
    const char* time;
    const char* stamp;
    DateTime packed;
  } cases[] = {
      {"07-05-96", "09:04:06", "05 Jul 96  09:04:00", {1996, 7, 5, 9, 4, 0}},
      {"12-31-79", "23:59", "31 Dec 79  23:59:00", {2079, 12, 31, 23, 59, 0}},
      {"01-02-80", "00:00:30", "02 Jan 80  00:00:00", {1980, 1, 2, 0, 0, 0}},
      {"", "", "00 ??? 00  :00", {2000, 0, 0, 0, 0, 0}},
  };
  auto b = makeBase();
  int id = 0;
  for (const auto& c : cases) {
    b->startNewMessage();
    b->setDateText(c.date);
    b->setTimeText(c.time);
    ASSERT_EQ(b->saveMessage(), 0);
    ++id;
    auto d = disk();
    SquishMessageHeader m = d.msg(d.header.lastFrame);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.dateTimeText.data())), c.stamp) << c.date;
    // The numeric date is checked apart from the text, because the two are made separately: the
    // seconds of "00:00:30" must be gone here too.
    EXPECT_EQ(unpackDateTime(packedOfStoredDate(m.dateWritten)), c.packed) << c.date;
    b->seekFirst(id);
    b->readHeader();
    EXPECT_EQ(b->getDateText(), dateTextOf(packDateTime(c.packed))) << c.date;
  }
  // The first message is read again after the later saves, to see that they left its date alone.
  b->seekFirst(1);
  b->readHeader();
  EXPECT_EQ(b->getDateText(), "07-05-96");
  EXPECT_EQ(b->getTimeText(), "09:04:00");
}

TEST_F(SquishTest, LongNamesAreCutAndHashedAsStored) {
  auto b = makeBase();
  const std::string to(40, 'R');
  b->startNewMessage();
  b->setToName(Text(to));
  b->setFromName(Text(std::string(50, 'F')));
  b->setSubject(Text(std::string(90, 'S')));
  ASSERT_EQ(b->saveMessage(), 0);
  auto d = disk();
  // The name field is 35 bytes with its closing NUL, so 34 characters remain. The save hashes the
  // name as read back from that field, not the 40 characters given; otherwise a search by the
  // stored name would not match the index.
  EXPECT_EQ(d.entries.at(0).nameHash, b->hashName(Text(std::string(34, 'R'))));
  b->seekFirst(0);
  b->readHeader();
  EXPECT_EQ(b->getToName().str(), std::string(34, 'R'));
  EXPECT_EQ(b->getFromName().str(), std::string(34, 'F'));
  // The subject field is 72 bytes, so 71 characters are left of the 90.
  EXPECT_EQ(b->getSubject().str(), std::string(71, 'S'));
}

TEST_F(SquishTest, AttributesRoundTrip) {
  // Pairs each setter with its getter through member pointers, together with the bit that must
  // appear on disk.
  struct Case {
    const char* name;
    void (SquishMessageBase::*set)(bool);
    bool (SquishMessageBase::*is)();
    std::uint32_t bit;
  } cases[] = {
      {"private", &SquishMessageBase::setPrivate, &SquishMessageBase::isPrivate, 0x1},
      {"crash", &SquishMessageBase::setCrash, &SquishMessageBase::isCrash, 0x2},
      {"received", &SquishMessageBase::setReceived, &SquishMessageBase::isReceived, 0x4},
      {"sent", &SquishMessageBase::setSent, &SquishMessageBase::isSent, 0x8},
      {"file attach", &SquishMessageBase::setFileAttach, &SquishMessageBase::isFileAttach, 0x10},
      {"kill/sent", &SquishMessageBase::setKillSent, &SquishMessageBase::isKillSent, 0x80},
      {"local", &SquishMessageBase::setLocal, &SquishMessageBase::isLocal, 0x100},
      {"file request", &SquishMessageBase::setFileRequest, &SquishMessageBase::isFileRequest,
       0x800},
      {"receipt request", &SquishMessageBase::setReceiptRequest,
       &SquishMessageBase::isReceiptRequest, 0x1000},
      {"return receipt", &SquishMessageBase::setReturnReceipt, &SquishMessageBase::isReturnReceipt,
       0x2000},
      {"audit request", &SquishMessageBase::setAuditRequest, &SquishMessageBase::isAuditRequest,
       0x4000},
  };
  auto b = makeBase();
  for (const auto& c : cases) {
    b->startNewMessage();
    // This sets kScanned, so each case stores two bits. That shows that the setter under test adds
    // its own bit without clearing another.
    b->setExportPending(false);
    (b.get()->*c.set)(true);
    ASSERT_EQ(b->saveMessage(), 0);
    auto d = disk();
    EXPECT_EQ(d.msg(d.header.lastFrame).attributes, c.bit | squish_attr::kScanned) << c.name;
    b->seekFirst(b->getHighMsgNum());
    b->readHeader();
    EXPECT_TRUE((b.get()->*c.is)()) << c.name;
    EXPECT_FALSE(b->isExportPending()) << c.name;
    EXPECT_FALSE(b->isDeleted());
    (b.get()->*c.set)(false);
    // The setter changes the header in memory only; nothing here writes it back.
    EXPECT_FALSE((b.get()->*c.is)()) << c.name;
  }
}

TEST_F(SquishTest, TextBeyondTheBufferIsCut) {
  auto b = makeBase();
  b->startNewMessage();
  // Ten characters too many. They are dropped on the way into the buffer, and the NUL that
  // saveMessage adds then finds no room either.
  writeRaw(*b, std::string(SquishMessageBase::kTextBufferSize + 10, 'z'));
  ASSERT_EQ(b->saveMessage(), 0);
  auto d = disk();
  // The NUL did not fit either: the text fills the buffer exactly.
  EXPECT_EQ(d.frame(256).messageLength,
            static_cast<std::int32_t>(SquishMessageBase::kTextBufferSize + 238));
  b->seekFirst(0);
  b->readHeader();
  b->rewindText();
  std::size_t n = 0;
  while (b->readChar() != '\0') ++n;
  // The reading loop stops on a NUL although none is stored, because reading at the end of the
  // text gives one. The count must therefore equal the full buffer size.
  EXPECT_EQ(n, SquishMessageBase::kTextBufferSize);
  EXPECT_TRUE(b->endOfText());
}

TEST_F(SquishTest, SecondSaveWithoutStartStoresAnotherCopy) {
  auto b = makeBase();
  b->startNewMessage();
  b->writeLine("x");
  ASSERT_EQ(b->saveMessage(), 0);
  ASSERT_EQ(b->saveMessage(), 0);
  auto d = disk();
  // The compose buffer is not reset by a save. The first one left its NUL in it, and the second
  // appended another, so the copy ends with two.
  EXPECT_EQ(d.text(d.header.lastFrame), std::string("x\r\0\0", 4));
}

// --- Locking and failures while writing ---

TEST_F(SquishTest, SaveWithoutTheLockChangesNothing) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  const auto data = readBytes(sqd());
  const auto index = readBytes(sqi());

  FaultPlatform fp;
  ScopedPlatform scoped(fp);
  auto holder = openBase();
  ASSERT_TRUE(holder->lock());  // a real lock, held by another handle
  // The lock is refused before anything is stored, so the result is the lock's own status and both
  // files must match the snapshots.
  EXPECT_EQ(save(*b, "Carl", "two"), squish_status::kNotLocked);
  EXPECT_EQ(fp.sleeps().size(), 150u);  // every refused try is followed by a pause
  EXPECT_EQ(readBytes(sqd()), data);
  EXPECT_EQ(readBytes(sqi()), index);
  ASSERT_TRUE(holder->unlock());
  // The refused save left the handle usable: once the holder lets go, the same handle can store
  // the message.
  EXPECT_EQ(save(*b, "Carl", "two"), 0);
}

TEST_F(SquishTest, ChangesWithoutTheLockChangeNothing) {
  {
    auto w = makeBase();
    for (const char* to : {"Bob", "Carl", "Dan"}) ASSERT_EQ(save(*w, to, "text"), 0);
  }
  // Offset 124 holds the message limit. With three messages and a limit of 1, a limit applied
  // without the lock would show as missing messages.
  patchBytes(sqd(), 124, le32(1));  // a limit the next locked change would apply
  const auto data = readBytes(sqd());
  const auto index = readBytes(sqi());
  auto b = openBase();

  // The header is loaded before the lock is made unavailable, so the rewrite below has a real
  // change to store and fails for the lack of the lock alone.
  b->seekFirst(2);
  b->readHeader();
  b->setReceived(true);
  FaultPlatform fp;
  fp.holdLock(true);
  ScopedPlatform scoped(fp);
  b->rewriteHeader();
  b->deleteMessage();
  b->deleteByMsgId(1);
  b->enforceMessageLimit();
  EXPECT_EQ(readBytes(sqd()), data);
  EXPECT_EQ(readBytes(sqi()), index);
}

// A save that fails at any of its writes reports it and leaves nothing of the
// message: every byte of both files is as before, and the next save lands
// where the failed one would have.
TEST_F(SquishTest, FailedWriteOfASaveLeavesNothingOfIt) {
  // The write to break, found by position and length. With one message stored, the second save
  // writes its index entry at 12, a new frame at the end of the data, the 28-byte header of the
  // frame at 256, and the 256-byte base header at 0. The length keeps writes to the two files
  // apart, since the position alone does not name a file.
  struct Case {
    const char* what;
    std::int64_t pos;  // -1: at endOfData
    std::size_t n;
  } cases[] = {
      {"index entry", 12, 12},
      {"frame", -1, 0},
      {"link of the last frame", 256, 28},
      {"base header", 0, 256},
  };
  for (const auto& c : cases) {
    // Each case starts from new files, so that what one case stored cannot shift the positions the
    // next one relies on.
    fs::remove(sqd());
    fs::remove(sqi());
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "one"), 0);
    const DiskView before = disk();
    const std::int64_t end = before.header.endOfData;
    FaultPlatform fp;
    // One failure only: putting things back writes at some of the same positions, as the old base
    // header does after the new one failed.
    fp.failWritesAt(
        [&](std::int64_t pos, std::size_t n) {
          return c.pos < 0 ? pos == end : pos == c.pos && n == c.n;
        },
        dos::kWriteFault, 1);
    {
      ScopedPlatform scoped(fp);
      EXPECT_EQ(save(*b, "Carl", "two"), dos::kWriteFault) << c.what;
      EXPECT_EQ(b->lastStatus(), dos::kWriteFault) << c.what;
    }
    auto d = disk();
    EXPECT_EQ(d.data, before.data) << c.what;
    EXPECT_EQ(d.index, before.index) << c.what;
    ASSERT_EQ(save(*b, "Carl", "two"), 0);
    auto after = disk();
    EXPECT_EQ(after.header.lastFrame, end) << c.what;
    // The failed save used up no id: the counters return to their old values along with the bytes.
    EXPECT_EQ(after.entries.back().msgId, 2) << c.what;
    after.expectConsistent();
  }
}

// The same into a reused frame: the free chain and every frame header are as they were.
TEST_F(SquishTest, FailedSaveIntoAFreeFramePutsTheFreeChainBack) {
  // Messages 2 and 3 become two free frames, and the small message fits the first. The save then
  // breaks at the reused frame, at the link of the last frame, or at the base header.
  auto b = makeBase();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(saveSized(*b, 400), 0);
  b->deleteByMsgId(2);
  b->deleteByMsgId(3);
  const DiskView before = disk();
  ASSERT_EQ(before.freeChain().size(), 2u);
  const std::int32_t reused = before.header.firstFreeFrame;
  for (std::int64_t pos : {std::int64_t{reused}, std::int64_t{before.header.lastFrame}, 0L}) {
    FaultPlatform fp;
    // At least 28 bytes matches both a lone frame header and a whole frame, and leaves out 12-byte
    // index entries. The single failure matters: the rollback rewrites the header at the same
    // position, and if that failed too, the save would leave its index entry in place for the next
    // lock to mend.
    fp.failWritesAt([&](std::int64_t p, std::size_t n) { return p == pos && n >= 28; },
                    dos::kWriteFault, 1);
    {
      ScopedPlatform scoped(fp);
      EXPECT_EQ(save(*b, "Carl", "small"), dos::kWriteFault) << pos;
    }
    // Everything but the free frame's own body, which no reader reads.
    auto data = disk().data;
    const auto body = static_cast<std::size_t>(reused) + 28;
    // Only the frame header is rolled back. A failure after the frame write leaves the new text in
    // the body, so the old 400 bytes are laid over it before comparing. The new message takes 238
    // + 5 + 1 = 244 bytes, which fits inside them.
    std::copy(before.data.begin() + static_cast<std::ptrdiff_t>(body),
              before.data.begin() + static_cast<std::ptrdiff_t>(body) + 400, data.begin() +
              static_cast<std::ptrdiff_t>(body));
    EXPECT_EQ(data, before.data) << pos;
    EXPECT_EQ(disk().index, before.index) << pos;
  }
  ASSERT_EQ(save(*b, "Carl", "small"), 0);
  EXPECT_EQ(disk().header.lastFrame, reused);
  disk().expectConsistent();
}

TEST_F(SquishTest, UnreadableFrameHeaderStopsSaveAndDeleteBeforeAnyWrite) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_EQ(save(*b, "Carl", "two"), 0);
  ASSERT_EQ(save(*b, "Dan", "three"), 0);
  const DiskView d0 = disk();
  const std::int32_t last = d0.header.lastFrame;
  const std::int32_t middle = d0.entries[1].frameOffset;
  // A change together with the frame header that cannot be read while it runs. A save needs the
  // last frame to link to; a delete needs its own frame and both neighbours.
  struct Case {
    const char* what;
    std::int64_t badFrame;
    std::function<void(SquishMessageBase&)> change;
  } cases[] = {
      {"save, last frame", last, [](SquishMessageBase& x) { (void)save(x, "Eve", "four"); }},
      {"delete, next neighbour", last, [](SquishMessageBase& x) { x.deleteByMsgId(2); }},
      {"delete, prev neighbour", 256, [](SquishMessageBase& x) { x.deleteByMsgId(2); }},
      {"delete, own frame", middle, [](SquishMessageBase& x) { x.deleteByMsgId(2); }},
  };
  for (const auto& c : cases) {
    FaultPlatform fp;
    // The length of 28 picks out reads of a single frame header, so the base header and the index
    // can still be read.
    fp.failReadsAt([&](std::int64_t pos, std::size_t n) { return pos == c.badFrame && n == 28; });
    {
      ScopedPlatform scoped(fp);
      c.change(*b);
    }
    // The delete gives no result in these cases, so the failure is checked through the status the
    // base keeps.
    EXPECT_EQ(b->lastStatus(), dos::kReadFault) << c.what;
    auto d = disk();
    EXPECT_EQ(d.data, d0.data) << c.what;
    EXPECT_EQ(d.index, d0.index) << c.what;
  }
  ASSERT_EQ(save(*b, "Eve", "four"), 0);
  disk().expectConsistent();
}

TEST_F(SquishTest, SaveReportsAFailedIndexWriteBack) {
  auto b = makeBase();
  FaultPlatform fp;
  // In an empty base the new entry is the first, 12 bytes at position 0 of the index. The base
  // header also goes to 0, but is 256 bytes long.
  fp.failWritesAt([](std::int64_t pos, std::size_t n) { return pos == 0 && n == 12; });
  ScopedPlatform scoped(fp);
  EXPECT_EQ(save(*b, "Bob", "one"), dos::kWriteFault);
}

// The message and the counters are on disk before the byte is released: a
// release the system refuses is no failed save, only a failed unlock.
TEST_F(SquishTest, RefusedReleaseAfterACompleteSaveIsNoFailedSave) {
  auto b = makeBase();
  FaultPlatform fp;
  fp.refuseReleases();
  ScopedPlatform scoped(fp);
  EXPECT_EQ(save(*b, "Bob", "one"), 0);
  EXPECT_EQ(disk().header.messageCount, 1);
  disk().expectConsistent();
  // The refusal shows up when the caller releases the lock itself: unlock reports it, yet the
  // handle no longer counts as locked.
  ASSERT_TRUE(b->lock());
  EXPECT_FALSE(b->unlock());
  EXPECT_FALSE(b->isLocked());
}

// Under one lock held across many saves, each save is whole on disk when it
// returns; one that fails takes nothing of the others with it.
TEST_F(SquishTest, FailedSaveUnderAHeldLockKeepsTheOthers) {
  auto b = makeBase();
  ASSERT_TRUE(b->lock());
  for (int i = 0; i < 150; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0) << i;
  {
    FaultPlatform fp;
    // After 150 saves the next entry belongs at 150 * 12 = 1800, so exactly the 151st save is hit.
    fp.failWritesAt([](std::int64_t pos, std::size_t n) { return pos == 150 * 12 && n == 12; },
                    dos::kWriteFault, 1);
    ScopedPlatform scoped(fp);
    EXPECT_EQ(save(*b, "Bob", "x"), dos::kWriteFault);
  }
  ASSERT_EQ(save(*b, "Bob", "x"), 0);
  ASSERT_TRUE(b->unlock());
  auto d = disk();
  EXPECT_EQ(d.header.messageCount, 151);
  d.expectConsistent();
  for (std::size_t k = 0; k < d.entries.size(); ++k) {
    // The ids run from 1 to 151 without a gap, because the save that failed gave its id back for
    // the next one to use.
    EXPECT_EQ(d.entries[k].msgId, static_cast<std::int32_t>(k + 1));
  }
}

// --- Bases beyond 5200 messages ---


TEST_F(SquishTest, TenThousandMessages) {
  auto b = makeBase();
  ASSERT_TRUE(b->lock());
  // Most saves share one held lock; the last ten each take and release their own, so both ways of
  // saving work on a large index.
  for (int i = 0; i < 9990; ++i) ASSERT_EQ(save(*b, "Bob", numbered(i + 1)), 0) << i;
  ASSERT_TRUE(b->unlock());
  for (int i = 9990; i < 10000; ++i) ASSERT_EQ(save(*b, "Bob", numbered(i + 1)), 0);
  auto d = disk();
  ASSERT_EQ(d.header.messageCount, 10000);
  ASSERT_EQ(d.entries.size(), 10000u);
  d.expectConsistent();
  for (int k = 0; k < 10000; ++k) ASSERT_EQ(d.entries[static_cast<std::size_t>(k)].msgId, k + 1);

  auto r = openBase();
  // The table loaded for 10000 entries has room for 100 more.
  EXPECT_EQ(r->indexCapacity(), 10100u);
  std::int32_t n = 0;
  for (r->seekFirst(0); r->seekFound(); r->seekNext()) ++n;
  EXPECT_EQ(n, 10000);
  r->seekFirst(9999);
  r->readHeader();
  r->rewindText();
  EXPECT_EQ(r->readLine(80), "m9999");
  EXPECT_EQ(r->seekLast(), 10000);
  r->deleteByMsgId(7000);
  ASSERT_EQ(save(*r, "Bob", "after"), 0);
  d = disk();
  EXPECT_EQ(d.header.messageCount, 10000);
  // One message was deleted and one added, so the count is 10000 again, but the new message gets
  // id 10001: ids go on rising and do not follow the count.
  EXPECT_EQ(d.entries.back().msgId, 10001);
  d.expectConsistent();
}

TEST_F(SquishTest, StoredCountBeyondTheIndexNeverReadsPastTheTable) {
  auto b = makeBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0);
  patchBytes(sqd(), 4, le32(1000000));  // messageCount far beyond the three entries
  auto r = openBase();
  std::int32_t n = 0;
  // The bound on n ends the loop even if the walk were to follow the false count of 1000000 or run
  // on without end.
  for (r->seekFirst(0); r->seekFound() && n < 2000000; r->seekNext()) {
    r->readHeader();
    ++n;
  }
  EXPECT_EQ(n, 3);  // only the entries the file holds are walked
  EXPECT_EQ(r->indexEntriesInUse(), 3u);
  r->seekAddressedFirst("Bob", "");
  while (r->addressedFound()) r->seekAddressedNext();
  EXPECT_EQ(r->getHighestMsgId(), 3);

  // No change is made on such a base: the index is not padded with empty entries.
  const auto data = readBytes(sqd());
  const auto index = readBytes(sqi());
  // The save is refused because the index holds fewer entries than the header counts; a new entry
  // at the counted place would lie far past the real ones.
  EXPECT_EQ(save(*r, "Bob", "x"), squish_status::kDamagedFrame);
  r->deleteByMsgId(1);
  EXPECT_EQ(readBytes(sqd()), data);
  EXPECT_EQ(readBytes(sqi()), index);
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::patchBytes;
using squish_test::readBytes;
using squish_test::SquishTest;

// Another program changes an index entry (a hash, as a header rewrite of its
// own does) while this base has the index in memory: a save writes only its
// own entry and a delete re-reads the index under the lock, so the other
// program's change survives both.
TEST_F(SquishTest, EntriesAnotherProgramChangedAreNeverWrittenBackStale) {
  auto b = makeBase();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0);
  b->seekFirst(0);  // the whole index is in memory now
  ASSERT_TRUE(b->seekFound());
  // The hash is the last four bytes of a 12-byte entry, hence offset 8 here and 3 * 12 + 8 = 44
  // for the fourth.
  patchBytes(sqi(), 8, {0, 0, 0, 0});       // entry 1: hash 0, as after a rewrite elsewhere
  patchBytes(sqi(), 3 * 12 + 8, {7, 7, 7, 7});  // entry 4 as well
  const auto changed = readBytes(sqi());
  ASSERT_EQ(save(*b, "Bob", "y"), 0);
  auto d = disk();
  ASSERT_EQ(d.index.size(), 5u * 12);
  // The first 48 bytes must be the changed ones, not the copies in memory; only the fifth entry is
  // new.
  EXPECT_TRUE(std::equal(changed.begin(), changed.end(), d.index.begin()));
  b->deleteByMsgId(2);
  d = disk();
  ASSERT_EQ(d.entries.size(), 4u);
  EXPECT_EQ(d.entries[0].nameHash, 0u);
  // Without the second entry the former fourth one moves up to place 2, and it must carry the
  // other program's hash with it.
  EXPECT_EQ(d.entries[2].nameHash, 0x07070707u);
  d.expectConsistent();
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// Durability changes when the bytes reach the disk and in what order, never
// which: the same changes leave the same files under Full and under None.
TEST_F(SquishTest, FullAndNoneLeaveTheSameBytes) {
  std::map<Durability, std::vector<std::vector<std::uint8_t>>> files;
  for (const Durability d : {Durability::kNone, Durability::kFull}) {
    // Both rounds use the same path, so the files of the first are removed before the second
    // creates its own.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    auto b = std::make_unique<SquishMessageBase>();
    b->setDurability(d);
    b->setAreaPath(Text(stem_.string()));
    ASSERT_EQ(b->create(6, 0), 0);  // a limit: the oldest go by themselves
    ASSERT_EQ(b->open(), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(saveSized(*b, 300 + 50 * i), 0);
    b->deleteByMsgId(2);
    ASSERT_EQ(saveSized(*b, 280), 0);  // into the freed frame
    ASSERT_TRUE(b->lock());
    // Deleting under a held lock brings the count below the one on disk. Under Full the entry of
    // the next save would land among the counted ones, so it waits for the unlock; under None it
    // is written at once. The end result must not differ.
    b->deleteByMsgId(4);
    ASSERT_EQ(saveSized(*b, 320), 0);
    ASSERT_EQ(saveSized(*b, 900), 0);
    b->seekFirst(3);
    b->readHeader();
    b->setReceived(true);
    b->rewriteHeader();
    ASSERT_TRUE(b->unlock());
    // Six messages are stored at this point, which is the limit, so each of these saves pushes out
    // the oldest one.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(saveSized(*b, 400), 0);  // past the limit
    b->setLastRead(3, 7);
    EXPECT_EQ(b->lastStatus(), 0);
    ASSERT_EQ(b->close(), 0);
    disk().expectConsistent();
    // The files are read after the close, when nothing is left waiting to be written, and include
    // the one with the last-read marks.
    files[d] = {readBytes(sqd()), readBytes(sqi()), readBytes(sql())};
  }
  EXPECT_EQ(files[Durability::kFull], files[Durability::kNone]);
}

}  // namespace
}  // namespace zeltrak
