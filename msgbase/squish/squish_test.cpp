// SquishMessageBase against real files in a temp directory, with the platform
// seam where a fault or a held lock has to be injected.
#include "squish.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/datetime.h"
#include "../../support/platform.h"
#include "squish_test_util.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::fileBytes;
using squish_test::le32;
using squish_test::patchFile;
namespace fs = std::filesystem;

// Fails chosen operations and never really sleeps between lock tries.
class FaultPlatform : public PlatformWrapper {
 public:
  // Wraps the real POSIX platform, so whatever is not overridden or not told to fail works on real
  // files.
  FaultPlatform() : PlatformWrapper(posixPlatform()) {}
  // Decides from position and length whether a write fails. The file is not passed on, so a
  // predicate has to tell the index from the data file by length, for example 12 bytes for one
  // index entry. An empty function lets all writes through.
  std::function<bool(std::int64_t pos, std::size_t n)> failWrite;
  std::function<bool(std::int64_t pos, std::size_t n)> failRead;
  // When set, lock attempts are refused without asking the system, as if another program held the
  // lock all the time.
  bool lockHeld = false;
  // Counts the pauses between lock attempts. A test of a held lock does not wait, since sleepMs
  // returns at once.
  int sleeps = 0;
  int writes = 0;

  std::uint16_t writeAt(int fd, std::int64_t pos, const void* b, std::size_t n) override {
    ++writes;
    // Returns before the wrapped call, so a failed write leaves no partial data in the file.
    if (failWrite && failWrite(pos, n)) return dos::kWriteFault;
    return PlatformWrapper::writeAt(fd, pos, b, n);
  }
  std::uint16_t readAt(int fd, std::int64_t pos, void* b, std::size_t n,
                       std::size_t& got) override {
    if (failRead && failRead(pos, n)) {
      // A failed read reports 0 bytes and leaves the buffer untouched.
      got = 0;
      return dos::kReadFault;
    }
    return PlatformWrapper::readAt(fd, pos, b, n, got);
  }
  std::uint16_t lock(int fd, std::uint32_t s, std::uint32_t l) override {
    if (lockHeld) return dos::kLockViolation;
    return PlatformWrapper::lock(fd, s, l);
  }
  bool releaseFails = false;
  std::uint16_t unlock(int fd, std::uint32_t s, std::uint32_t l) override {
    // The real release happens first and just its result is replaced. The lock is therefore free
    // for the next attempt, although the caller is told that the release failed.
    const std::uint16_t code = PlatformWrapper::unlock(fd, s, l);
    return releaseFails ? dos::kLockViolation : code;
  }
  void sleepMs(std::int32_t) override { ++sleeps; }
};

// Passes the text on character by character and adds nothing, while writeLine ends its line with a
// carriage return. Tests use it where the text must be exactly the given string.
void writeRaw(SquishMessageBase& b, const std::string& s) {
  for (char c : s) b.writeChar(c);
}

// Gives each test a new directory with the stem "area" for the files of one base. Tests change the
// base through SquishMessageBase and compare with DiskView or raw bytes, so what the object holds
// in memory cannot stand in for what it has written.
class SquishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = squish_test::freshDir();
    stem_ = dir_ / "area";
  }
  // The bases are locals of the test body and are gone before this runs, so they hold no file open
  // when the directory is removed.
  void TearDown() override { fs::remove_all(dir_); }

  // Creates and opens the base. create refuses an existing data file, so a test that loops over
  // cases removes the files first. EXPECT is used because a gtest ASSERT needs a function that
  // returns void.
  std::unique_ptr<SquishMessageBase> makeBase(std::uint16_t maxMsgs = 0) {
    auto b = std::make_unique<SquishMessageBase>();
    b->setAreaPath(Text(stem_.string()));
    EXPECT_EQ(b->create(maxMsgs, 0), 0);
    EXPECT_EQ(b->open(), 0);
    return b;
  }
  // A further object on the files that are already there, with a header and an index table of its
  // own. Tests use it as the other program, or as a start without memory of earlier calls.
  std::unique_ptr<SquishMessageBase> openBase() {
    auto b = std::make_unique<SquishMessageBase>();
    b->setAreaPath(Text(stem_.string()));
    EXPECT_EQ(b->open(), 0);
    return b;
  }
  // A message whose text is `text` (the stored text adds one NUL).
  static MsgBaseStatus save(SquishMessageBase& b, const std::string& to, const std::string& text,
                            bool received = false) {
    // Without this call the text of the previous save would still be in the buffer and be stored
    // again.
    b.startNewMessage();
    b.setFromName("Ann Sender");
    b.setToName(Text(to));
    b.setSubject("Subject");
    b.setDateText("07-05-96");
    b.setTimeText("09:04:06");
    b.setLocal(true);
    b.setReceived(received);
    writeRaw(b, text);
    return b.saveMessage();
  }
  // A message whose frame is exactly `frameLength` bytes when it is new.
  static MsgBaseStatus saveSized(SquishMessageBase& b, std::int32_t frameLength) {
    // The frame holds the 238-byte message header, the text and one NUL, so 300 gives 61 letters.
    // frameLength must be at least 239: a smaller value goes negative here and then becomes a huge
    // size_t.
    return save(b, "Bob", std::string(static_cast<std::size_t>(frameLength - 238 - 1), 'x'));
  }
  // Reads the files anew on each call, so a view kept from before a change serves as the state to
  // compare with.
  DiskView disk() const { return DiskView::load(stem_); }
  fs::path sqd() const { return stem_.string() + ".sqd"; }
  fs::path sqi() const { return stem_.string() + ".sqi"; }
  fs::path sql() const { return stem_.string() + ".sql"; }

  fs::path dir_;
  fs::path stem_;
};

// --- Files, location, open and create ---

TEST_F(SquishTest, CreateMakesAnEmptyBaseWithLowerCaseNames) {
  // A new base is a bare 256-byte header: no frames, ids that start at 1, and an end of data at
  // 256, where the first frame will go. The index and the last-read file exist but are empty.
  auto b = makeBase(200);
  ASSERT_TRUE(fs::exists(sqd()));
  EXPECT_EQ(fs::file_size(sqd()), 256u);
  EXPECT_EQ(fs::file_size(sqi()), 0u);
  EXPECT_EQ(fs::file_size(sql()), 0u);
  auto d = disk();
  EXPECT_EQ(d.header.headerLength, 256);
  EXPECT_EQ(d.header.frameHeaderSize, 28);
  EXPECT_EQ(d.header.nextMsgId, 1);
  EXPECT_EQ(d.header.endOfData, 256);
  EXPECT_EQ(d.header.maxMessages, 200);
  EXPECT_EQ(d.header.messageCount, 0);
  EXPECT_EQ(d.header.firstFrame, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.header.baseName.data())), stem_.string());
  EXPECT_EQ(b->indexCapacity(), 100u);
  EXPECT_TRUE(b->exists());

  const auto before = fileBytes(sqd());
  // A second create must not reset a base that is in use: it fails, and the old limit of 200 stays
  // in the header instead of the 5 asked for.
  EXPECT_EQ(b->create(5, 5), squish_status::kDataFileOpen);
  EXPECT_EQ(fileBytes(sqd()), before);
}

TEST_F(SquishTest, CreateStoresKeepDaysAndMakesMissingDirectories) {
  SquishMessageBase b;
  // Neither "one" nor "two" exists yet, so create has to make both before it can write the files.
  const fs::path deep = dir_ / "one" / "two" / "echo";
  b.setAreaPath(Text(deep.string()));
  ASSERT_EQ(b.create(0, 30), 0);
  auto d = DiskView::load(deep);
  EXPECT_EQ(d.header.keepDays, 30);
  EXPECT_EQ(d.data.size(), 256u);
}

// None of these directories has to exist, as the path is worked out from its text. Backslashes
// become slashes, dot segments are resolved without climbing above the root, a relative path gets
// the current directory, and upper case is kept. A dot counts as the start of an extension just in
// the last name and not at its front: area.SQD is cut, while fido.net and .hidden stay.
TEST(SquishAreaPath, ExpandsTheLinuxWayAndCutsOnlyTheLastExtension) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"/srv/fido/net.sqd", "/srv/fido/net"},
      {"/srv/fido.net/area", "/srv/fido.net/area"},
      {"/srv/fido.net/area.SQD", "/srv/fido.net/area"},
      {"/home/u/.fido/echo", "/home/u/.fido/echo"},
      {"/home/u/.hidden", "/home/u/.hidden"},
      {"/a/./b/../c/AREA", "/a/c/AREA"},
      {"/a/b/../../../x", "/x"},
      {"\\srv\\squish\\MyArea", "/srv/squish/MyArea"},
      {"/srv/squish\\MyArea", "/srv/squish/MyArea"},
      {"rel/area", cwd + "/rel/area"},
      {"./area.sqd", cwd + "/area"},
  };
  for (const auto& c : cases) {
    SquishMessageBase b;
    b.setAreaPath(Text(c.in));
    EXPECT_EQ(b.areaPath().str(), c.want) << c.in;
    EXPECT_EQ(b.dataFileName().str(), c.want + ".sqd") << c.in;
  }
}

TEST_F(SquishTest, ExistingBaseIsFoundWhateverItsCase) {
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "hello"), 0);
  }
  // The files are renamed to AREA and then asked for as Area, so the name given matches neither
  // the old nor the new spelling.
  fs::rename(sqd(), dir_ / "AREA.SQD");
  fs::rename(sqi(), dir_ / "AREA.SQI");
  fs::rename(sql(), dir_ / "AREA.SQL");
  SquishMessageBase b;
  b.setAreaPath(Text((dir_ / "Area").string()));
  ASSERT_TRUE(b.exists());
  ASSERT_EQ(b.open(), 0);
  EXPECT_EQ(b.countActive(), 1);
  b.seekFirst(1);
  b.readHeader();
  EXPECT_EQ(b.getToName(), "Bob");
  // The save and the last-read entry both have to go to the files that were found, not to new ones
  // made from the name given. The checks at the end need a file system that tells upper from lower
  // case.
  ASSERT_EQ(save(b, "Carl", "again"), 0);
  b.setLastRead(0, 2);
  EXPECT_EQ(b.getLastRead(0), 2);
  EXPECT_FALSE(fs::exists(sqd()));  // no second base beside the upper-case one
  EXPECT_FALSE(fs::exists(sql()));
}

// Each case starts from a new base, since the damage of the one before would otherwise decide the
// result. 0x0165 is 357, one more than the 356 bytes that LongerStoredHeaderIsReadAndWrittenWhole
// accepts.
TEST_F(SquishTest, OpenFailures) {
  { auto b = makeBase(); }
  struct Case {
    const char* what;
    std::function<void()> damage;
    MsgBaseStatus want;
  } cases[] = {
      {"index missing", [&] { fs::remove(sqi()); }, squish_status::kNoIndexFile},
      {"data missing", [&] { fs::remove(sqd()); }, dos::kFileNotFound},
      {"header length 357",
       [&] {
         patchFile(sqd(), 0, {0x65, 0x01});
       },
       squish_status::kHeaderTooLong},
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    { auto b = makeBase(); }
    c.damage();
    SquishMessageBase b;
    b.setAreaPath(Text(stem_.string()));
    EXPECT_EQ(b.open(), c.want) << c.what;
  }
}

// A data file too short for its base header cannot be read: open refuses it,
// and a caller that goes on regardless writes nothing, least of all a header
// made up of zeros over the file.
TEST_F(SquishTest, DataFileShorterThanItsHeaderIsRefusedAndLeftAlone) {
  // The file claims 256 bytes of header but has 100. The other bytes count upwards, so a rewrite
  // with zeros would be seen.
  std::vector<std::uint8_t> hundred(100, 0);
  hundred[0] = 0x00;  // headerLength 256: more than the file holds
  hundred[1] = 0x01;
  for (std::size_t i = 2; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(i);
  // Longer than a default header, yet shorter than its own stored length of 356: the check has to
  // go by the stored length and not by 256.
  std::vector<std::uint8_t> longer(300, 0x33);
  longer[0] = 0x64;  // headerLength 356
  longer[1] = 0x01;
  const struct Case {
    const char* what;
    std::vector<std::uint8_t> sqd;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x00}},
      {"100 bytes", hundred},
      {"300 bytes with a 356-byte header", longer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    squish_test::putFileBytes(sqd(), c.sqd);
    // Without an index file open would fail for another reason than the short header.
    squish_test::putFileBytes(sqi(), {});
    {
      SquishMessageBase b;
      b.setAreaPath(Text(stem_.string()));
      EXPECT_EQ(b.open(), squish_status::kShortRead);
      EXPECT_NE(save(b, "Bob", "one"), 0);
      EXPECT_NE(b.status(), 0);
      // Closing comes before the comparison below, so anything that close itself might write back
      // is covered too.
      EXPECT_EQ(b.close(), 0);
    }
    EXPECT_EQ(fileBytes(sqd()), c.sqd);
    EXPECT_TRUE(fileBytes(sqi()).empty());
  }
}

// Cut short by another program after the open: the lock re-reads too little,
// and neither that header nor the index goes back.
TEST_F(SquishTest, HeaderCutShortAfterTheOpenIsNotWrittenBack) {
  // The save has to go by what it reads under the lock. The complete header that b still has from
  // its open would otherwise be written over the shortened file.
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  auto cut = fileBytes(sqd());
  cut.resize(100);
  squish_test::putFileBytes(sqd(), cut);
  const auto index = fileBytes(sqi());
  EXPECT_NE(save(*b, "Carl", "two"), 0);
  // lock tells whether the lock was obtained, not whether the header could be read. The trouble
  // shows in unlock, which returns false and writes nothing back.
  EXPECT_TRUE(b->lock());
  EXPECT_FALSE(b->unlock());
  EXPECT_EQ(b->close(), 0);
  EXPECT_EQ(fileBytes(sqd()), cut);
  EXPECT_EQ(fileBytes(sqi()), index);
}

TEST_F(SquishTest, LongerStoredHeaderIsReadAndWrittenWhole) {
  { auto b = makeBase(); }
  // 356 bytes of header, the tail holding another program's bytes.
  std::vector<std::uint8_t> tail(100, 0x5A);
  // The file is 256 bytes long, so this write extends it to 356. The stored header length 0x0164
  // and the end of data must then both say 356, or the first frame would go over the tail.
  patchFile(sqd(), 256, tail);
  patchFile(sqd(), 0, {0x64, 0x01});
  patchFile(sqd(), 120, le32(356));  // endOfData after the longer header
  auto b = openBase();
  EXPECT_EQ(b->baseHeaderLength(), 356);
  ASSERT_EQ(save(*b, "Bob", "hi"), 0);
  auto d = disk();
  EXPECT_EQ(d.header.firstFrame, 356);
  for (std::size_t i = 256; i < 356; ++i) ASSERT_EQ(d.data[i], 0x5A) << i;
  d.expectConsistent();
}

// Zero in either field is read as the default, 256 or 28. The two differ on the way back: the
// header length is written as it was found, the frame header size as 28.
TEST_F(SquishTest, ZeroHeaderLengthAndFrameSizeMeanTheDefaults) {
  { auto b = makeBase(); }
  patchFile(sqd(), 0, {0, 0});
  patchFile(sqd(), 130, {0, 0});
  auto b = openBase();
  EXPECT_EQ(b->baseHeaderLength(), 256);
  EXPECT_EQ(b->frameHeaderSize(), 28);
  ASSERT_EQ(save(*b, "Bob", "hi"), 0);
  auto d = disk();
  EXPECT_EQ(d.header.headerLength, 0);      // the field itself stays 0
  EXPECT_EQ(d.header.frameHeaderSize, 28);  // written back as 28
  EXPECT_EQ(d.header.firstFrame, 256);
}

// The message header starts after the stored frame header size and not after a fixed 28. With 32
// bytes toName is at 256 + 32 + 40 = 328, and the frame ends at 256 + 32 + 238 + 4 = 530.
TEST_F(SquishTest, LargerFrameHeaderSizeMovesTheMessageHeader) {
  { auto b = makeBase(); }
  patchFile(sqd(), 130, {32, 0});
  auto b = openBase();
  ASSERT_EQ(save(*b, "Bob", "abc"), 0);
  auto d = disk();
  EXPECT_EQ(d.header.endOfData, 256 + 32 + 238 + 4);
  EXPECT_EQ(d.data[256 + 32 + 40], 'B');  // toName of the message header
  b->seekFirst(0);
  b->readHeader();
  EXPECT_EQ(b->getToName(), "Bob");
  b->rewindText();
  EXPECT_EQ(b->readLine(80), "abc");
}

// --- Writing ---

TEST(SquishHash, KnownAnswers) {
  // The hash is stored in index files that other programs read, so these values must not change.
  // 26668 is 0x682C, which is 0x6100 + 0x6C0 + 0x6C: the lower-case letters of "all", each four
  // bits further on.
  SquishMessageBase b;
  struct Case {
    const char* name;
    std::uint32_t want;
  } cases[] = {
      {"all", 26668},
      {"ALL", 26668},
      {"All", 26668},
      {"abcdefghi", 0x09ABEFE9},
      {"ABCDEFGHI", 0x09ABEFE9},
      {"", 0},
      {"Sysop", 8063584},
      {"John Doe", 368078933},
  };
  for (const auto& c : cases) EXPECT_EQ(b.hashName(c.name), c.want) << c.name;
  // Code-page-866 letters are not folded, and the top bit is always clear.
  EXPECT_NE(b.hashName("\x80\x81"), b.hashName("\xA0\xA1"));
  EXPECT_EQ(b.hashName(std::string(200, '\xFF')) & 0x80000000u, 0u);
}

// Follows one message from the setters to the bytes. Base header, frame header, index entry and
// message header are read back from disk, and just the last three checks ask the object itself,
// which must by then stand on the new message.
TEST_F(SquishTest, FirstSaveIntoAnEmptyBase) {
  auto b = makeBase();
  b->startNewMessage();
  b->setFromName("Ann Sender");
  b->setToName("All");
  b->setSubject("Report");
  b->setOrigAddr({2, 5020, 1, 3});
  b->setDestAddr({2, 5020, 2, 0});
  b->setReplyTo(7);
  b->setSeeAlso(9);
  b->setDateText("07-05-96");
  b->setTimeText("09:04:06");
  b->setLocal(true);
  // A pending export has no bit of its own: it is the absence of kScanned. That is why the
  // attributes below are kLocal alone.
  b->setExportPending(true);
  b->setMailType(MsgKind::kEchomail);
  b->writeLine("\x01MSGID: 2:5020/1 1234abcd");
  b->writeLine("Hello");
  ASSERT_EQ(b->saveMessage(), 0);

  const std::string text = "\x01MSGID: 2:5020/1 1234abcd\rHello\r";
  // With 32 bytes of text len is 271, so the file ends at 555.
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
  EXPECT_EQ(d.entries[0], (SquishIndexEntry{256, 1, 26668}));
  SquishMessageHeader m = d.msg(256);
  EXPECT_EQ(m.attributes, squish_attr::kLocal);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.fromName.data())), "Ann Sender");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.subject.data())), "Report");
  EXPECT_EQ(m.origAddr, (FidoAddress{2, 5020, 1, 3}));
  EXPECT_EQ(m.destAddr, (FidoAddress{2, 5020, 2, 0}));
  EXPECT_EQ(m.replyTo, 7);
  // setSeeAlso fills the first reply link and leaves the others alone.
  EXPECT_EQ(m.replyLinks[0], 9);
  EXPECT_EQ(m.replyLinks[1], 0);
  EXPECT_EQ(m.utcOffset, 0);
  EXPECT_EQ(m.umsgId, 0u);
  EXPECT_EQ(m.dateWritten, 0x488020E5u);  // 1996-07-05 09:04:00, date word first
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.dateTimeText.data())),
            "05 Jul 96  09:04:00");
  EXPECT_EQ(d.text(256), text + '\0');

  EXPECT_EQ(b->getMsgNum(), 1);
  EXPECT_EQ(b->getHighMsgNum(), 1);
  EXPECT_EQ(b->countActive(), 1);
}

// The whole files as a tosser reads them: every byte of the header, the frame,
// the message header and the index, the unused fields included.
TEST_F(SquishTest, SavedAndDeletedMessageByteForByte) {
  auto b = std::make_unique<SquishMessageBase>();
  b->setAreaPath(Text(stem_.string()));
  ASSERT_EQ(b->create(300, 14), 0);
  ASSERT_EQ(b->open(), 0);
  ASSERT_EQ(save(*b, "Bob", "Hi\r"), 0);

  // The frame header starts at 256, the message header at 256 + 28 = 284 and the text at 284 + 238
  // = 522, where "Hi", a carriage return and the NUL end the file at 526. Bytes that no put
  // touches are expected to be 0.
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
  put(120, {0x0E, 0x02, 0, 0, 0x2C, 0x01, 0, 0, 0x0E, 0x00, 0x1C, 0x00});
  // Frame length and message length are both 0xF2, or 242: 238 of message header and 4 of text.
  // The 28 bytes of the frame header itself are not counted. The links are 0 because the frame is
  // alone in its chain.
  put(256, {0x53, 0x44, 0xAE, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0xF2, 0, 0, 0, 0xF2, 0, 0, 0});
  put(284, {0x00, 0x01, 0x00, 0x00});  // local
  putText(288, "Ann Sender");
  putText(324, "Bob");
  putText(360, "Subject");
  // The date word 0x20E5 is 16 * 512 + 7 * 32 + 5 for July 5, 16 years after 1980, and the time
  // word 0x4880 is 9 * 2048 + 4 * 32. Each is stored low byte first.
  put(448, {0xE5, 0x20, 0x80, 0x48});  // written: date word, then time word
  putText(502, "05 Jul 96  09:04:00");
  putText(522, std::string("Hi\r\0", 4));
  auto data = fileBytes(sqd());
  ASSERT_EQ(data.size(), want.size());
  for (std::size_t i = 452; i < 456; ++i) want[i] = data[i];  // arrived: now
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(data[i], want[i]) << "byte " << i;
  // One index entry is three little-endian words: the frame offset 256, the id 1 and the name hash
  // 0x6952, which is 0x6200 + 0x6F0 + 0x62 for "bob".
  EXPECT_EQ(fileBytes(sqi()),
            (std::vector<std::uint8_t>{0x00, 0x01, 0, 0, 0x01, 0, 0, 0, 0x52, 0x69, 0, 0}));

  // want is carried on from the save and just the changed ranges are overwritten. The comparison
  // so also shows what a deletion leaves alone: the next id stays 2, the end of data stays 526,
  // and the old text is still in the file.
  b->deleteByMsgId(1);
  put(4, {0, 0, 0, 0, 0, 0, 0, 0});                // count and high back to 0
  put(104, {0, 0, 0, 0, 0, 0, 0, 0});              // no message chain
  put(112, {0x00, 0x01, 0, 0, 0x00, 0x01, 0, 0});  // the frame is the free chain
  put(280, {0x01, 0x00});                          // free frame, lengths kept
  data = fileBytes(sqd());
  ASSERT_EQ(data.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(data[i], want[i]) << "byte " << i;
  EXPECT_TRUE(fileBytes(sqi()).empty());
}

// The text "one" with its NUL takes 4 bytes, so the first frame is 28 + 242 bytes long and the
// second starts at 526. The first frame must point forward to it, the second back to 256, and the
// base header must name it as the last.
TEST_F(SquishTest, SecondSaveLinksAfterTheFirst) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  // Has to be read before the second save, which moves the end of data on.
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
    // Date and time words are stored in the opposite order to the packed value, so
    // packedOfStoredDate has to run before unpackDateTime.
    EXPECT_EQ(unpackDateTime(packedOfStoredDate(m.dateWritten)), c.packed) << c.date;
    b->seekFirst(id);
    b->readHeader();
    EXPECT_EQ(b->getDateText(), dateTextOf(packDateTime(c.packed))) << c.date;
  }
  // Goes back to the first message after later ones were read, so the texts must come from its
  // stored date and not from what was set last.
  b->seekFirst(1);
  b->readHeader();
  EXPECT_EQ(b->getDateText(), "07-05-96");
  EXPECT_EQ(b->getTimeText(), "09:04:00");
}

// Names are cut to 34 characters and the subject to 71, without an error. If the index held the
// hash of all 40 letters instead, it would not match the name stored in the message header.
TEST_F(SquishTest, LongNamesAreCutAndHashedAsStored) {
  auto b = makeBase();
  const std::string to(40, 'R');
  b->startNewMessage();
  b->setToName(Text(to));
  b->setFromName(Text(std::string(50, 'F')));
  b->setSubject(Text(std::string(90, 'S')));
  ASSERT_EQ(b->saveMessage(), 0);
  auto d = disk();
  EXPECT_EQ(d.entries.at(0).nameHash, b->hashName(Text(std::string(34, 'R'))));
  b->seekFirst(0);
  b->readHeader();
  EXPECT_EQ(b->getToName().str(), std::string(34, 'R'));
  EXPECT_EQ(b->getFromName().str(), std::string(34, 'F'));
  EXPECT_EQ(b->getSubject().str(), std::string(71, 'S'));
}

// Saves one message for each attribute and checks it twice: the raw bits on disk, and the getter
// after the header was read again. The member pointers let one loop drive each setter with its own
// getter.
TEST_F(SquishTest, AttributesRoundTrip) {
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
    // Not pending means that kScanned is set, so the expected value is the bit of the case plus
    // kScanned.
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
    EXPECT_FALSE((b.get()->*c.is)()) << c.name;
  }
}

// saveMessage returns 0 although ten characters were dropped, so the cut is silent. With the
// buffer full there is no room for the closing NUL, and readChar has to supply one at the end of
// the text.
TEST_F(SquishTest, TextBeyondTheBufferIsCut) {
  auto b = makeBase();
  b->startNewMessage();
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
  EXPECT_EQ(n, SquishMessageBase::kTextBufferSize);
  EXPECT_TRUE(b->endOfText());
}

// saveMessage keeps the composed message, and also the NUL it has put behind the text. The second
// copy therefore gets a second NUL, and a caller that wants a new message has to call
// startNewMessage.
TEST_F(SquishTest, SecondSaveWithoutStartStoresAnotherCopy) {
  auto b = makeBase();
  b->startNewMessage();
  b->writeLine("x");
  ASSERT_EQ(b->saveMessage(), 0);
  ASSERT_EQ(b->saveMessage(), 0);
  auto d = disk();
  EXPECT_EQ(d.text(d.header.lastFrame), std::string("x\r\0\0", 4));
}

// --- Locking and failures while writing ---

TEST_F(SquishTest, SaveWithoutTheLockChangesNothing) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  const auto data = fileBytes(sqd());
  const auto index = fileBytes(sqi());

  // The platform is installed before the second base is opened. Its lock calls reach the system,
  // since lockHeld stays false, so the refusal comes from the lock that holder has in this same
  // process.
  FaultPlatform fp;
  ScopedPlatform scoped(fp);
  auto holder = openBase();
  ASSERT_TRUE(holder->lock());  // a real lock, held by another handle
  EXPECT_EQ(save(*b, "Carl", "two"), squish_status::kNotLocked);
  EXPECT_EQ(fp.sleeps, 150);  // every refused try is followed by a pause
  EXPECT_EQ(fileBytes(sqd()), data);
  EXPECT_EQ(fileBytes(sqi()), index);
  ASSERT_TRUE(holder->unlock());
  // The refused save leaves b usable: the same call goes through once the holder has let go.
  EXPECT_EQ(save(*b, "Carl", "two"), 0);
}

TEST_F(SquishTest, ChangesWithoutTheLockChangeNothing) {
  {
    auto w = makeBase();
    for (const char* to : {"Bob", "Carl", "Dan"}) ASSERT_EQ(save(*w, to, "text"), 0);
  }
  patchFile(sqd(), 124, le32(1));  // a limit the next locked change would apply
  const auto data = fileBytes(sqd());
  const auto index = fileBytes(sqi());
  auto b = openBase();

  // Reading message 2 first gives rewriteHeader and deleteMessage something to work on; without a
  // current message they might do nothing for that reason alone.
  b->seekFirst(2);
  b->readHeader();
  b->setReceived(true);
  FaultPlatform fp;
  fp.lockHeld = true;
  ScopedPlatform scoped(fp);
  b->rewriteHeader();
  b->deleteMessage();
  b->deleteByMsgId(1);
  b->enforceMessageLimit();
  EXPECT_EQ(fileBytes(sqd()), data);
  EXPECT_EQ(fileBytes(sqi()), index);
}

// The frame is written before anything points to it. Whichever of its parts fails, the message
// count, the last frame, the link of that frame and the index are still those of the old chain,
// and the new bytes lie beyond the stored end of data.
TEST_F(SquishTest, FailedWritesAreReportedAndLeaveTheChainAsItWas) {
  struct Case {
    const char* what;
    std::int64_t from;  // offsets of the new frame relative to endOfData
    std::int64_t to;
  } cases[] = {
      {"frame header", 0, 28},
      {"message header", 28, 28 + 238},
      {"text", 28 + 238, 1 << 20},
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "one"), 0);
    const DiskView before = disk();
    const std::int64_t end = before.header.endOfData;
    FaultPlatform fp;
    // A write is matched by where it starts. The frame header starts at end, the message header at
    // end + 28 and the text at end + 266, so each case hits one of them. The bound of 1 << 20 is
    // simply beyond any text written here.
    fp.failWrite = [&](std::int64_t pos, std::size_t) {
      return pos >= end + c.from && pos < end + c.to;
    };
    {
      ScopedPlatform scoped(fp);
      EXPECT_EQ(save(*b, "Carl", "two"), dos::kWriteFault) << c.what;
    }
    auto d = disk();
    EXPECT_EQ(d.header.messageCount, 1) << c.what;
    EXPECT_EQ(d.header.lastFrame, 256) << c.what;
    EXPECT_EQ(d.frame(256).nextFrame, 0) << c.what;
    EXPECT_EQ(d.index, before.index) << c.what;
    // The space of the failed frame is taken again by the next save.
    ASSERT_EQ(save(*b, "Carl", "two"), 0);
    auto after = disk();
    EXPECT_EQ(after.header.lastFrame, end) << c.what;
    after.expectConsistent();
  }
}

// A change of the chain touches neighbouring frames, and their headers have to be read before the
// first write. Otherwise a read error halfway would leave one side linked and the other not. The
// save needs the last frame; deleting id 2 needs the frames at 256, 526 and 796.
TEST_F(SquishTest, UnreadableFrameHeaderStopsSaveAndDeleteBeforeAnyWrite) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_EQ(save(*b, "Carl", "two"), 0);
  ASSERT_EQ(save(*b, "Dan", "three"), 0);
  const DiskView d0 = disk();
  const std::int32_t last = d0.header.lastFrame;
  const std::int32_t middle = d0.entries[1].frameOffset;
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
    // The length of 28 limits the fault to the frame header at that offset.
    fp.failRead = [&](std::int64_t pos, std::size_t n) { return pos == c.badFrame && n == 28; };
    {
      ScopedPlatform scoped(fp);
      fp.writes = 0;
      c.change(*b);
    }
    EXPECT_EQ(b->status(), dos::kReadFault) << c.what;
    auto d = disk();
    EXPECT_EQ(d.data, d0.data) << c.what;
    EXPECT_EQ(d.index, d0.index) << c.what;
  }
  // The same object must be able to save again once the frames can be read, so no half-made change
  // may be left in its memory.
  ASSERT_EQ(save(*b, "Eve", "four"), 0);
  disk().expectConsistent();
}

TEST_F(SquishTest, SaveReportsAFailedIndexWriteBack) {
  auto b = makeBase();
  FaultPlatform fp;
  // The first index entry and the base header are both written at position 0; the length of 12
  // picks the index.
  fp.failWrite = [](std::int64_t pos, std::size_t n) { return pos == 0 && n == 12; };
  ScopedPlatform scoped(fp);
  EXPECT_EQ(save(*b, "Bob", "one"), dos::kWriteFault);
}

// The message and the counters are on disk before the byte is released: a
// release the system refuses is no failed save, only a failed unlock.
TEST_F(SquishTest, RefusedReleaseAfterACompleteSaveIsNoFailedSave) {
  auto b = makeBase();
  FaultPlatform fp;
  fp.releaseFails = true;
  ScopedPlatform scoped(fp);
  EXPECT_EQ(save(*b, "Bob", "one"), 0);
  EXPECT_EQ(disk().header.messageCount, 1);
  disk().expectConsistent();
  ASSERT_TRUE(b->lock());
  EXPECT_FALSE(b->unlock());
  // The base gives up its claim even when the release is refused, so false from unlock does not
  // mean that the lock is still held.
  EXPECT_FALSE(b->isLocked());
}

// A held lock across more saves than the table has room for: the index write
// that makes room may fail, and the entries of the messages already stored
// under the lock must survive it, not be replaced by what the disk holds.
TEST_F(SquishTest, FailedIndexWriteWhileMakingRoomLosesNoEntry) {
  auto b = makeBase();
  ASSERT_EQ(b->indexCapacity(), 100u);
  ASSERT_TRUE(b->lock());
  // A hundred saves fill the table to its capacity. The next one needs more room, and the index is
  // then written as one block of 100 * 12 = 1200 bytes, which the predicate below recognises by
  // its length.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0) << i;
  {
    FaultPlatform fp;
    fp.failWrite = [](std::int64_t pos, std::size_t n) { return pos == 0 && n == 100 * 12; };
    ScopedPlatform scoped(fp);
    // This save succeeds even though the index write fails: the entries stay in memory, and the
    // index goes to disk with the release of the lock.
    ASSERT_EQ(save(*b, "Bob", "x"), 0);
  }
  EXPECT_EQ(b->status(), dos::kWriteFault);  // the failed write is on record
  ASSERT_TRUE(b->unlock());
  auto d = disk();
  EXPECT_EQ(d.header.messageCount, 101);
  d.expectConsistent();
  // Entry k must hold id k + 1. Had the table been loaded again from disk after the failed write,
  // the entries made under the lock would be missing here.
  for (std::size_t k = 0; k < d.entries.size(); ++k) {
    EXPECT_EQ(d.entries[k].msgId, static_cast<std::int32_t>(k + 1));
  }
}

// --- Deletion and the free chain ---

TEST_F(SquishTest, DeletingFirstMiddleLastAndOnly) {
  struct Case {
    const char* what;
    int messages;
    std::int32_t id;
    std::vector<std::int32_t> left;
  } cases[] = {
      {"first", 3, 1, {2, 3}}, {"middle", 3, 2, {1, 3}},       {"last", 3, 3, {1, 2}},
      {"only", 1, 1, {}},      {"not there", 3, 9, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    auto b = makeBase();
    // Texts of 10, 11 and 12 letters give each frame a length of its own, so a length copied from
    // the wrong frame would show.
    for (int i = 0; i < c.messages; ++i) ASSERT_EQ(save(*b, "Bob", std::string(10 + i, 'a')), 0);
    const DiskView before = disk();
    b->deleteByMsgId(c.id);
    auto d = disk();
    d.expectConsistent();
    std::vector<std::int32_t> ids;
    for (const auto& e : d.entries) ids.push_back(e.msgId);
    EXPECT_EQ(ids, c.left) << c.what;
    EXPECT_EQ(d.header.messageCount, static_cast<std::int32_t>(c.left.size())) << c.what;
    EXPECT_EQ(d.header.highMessage, static_cast<std::int32_t>(c.left.size())) << c.what;
    // Ids are not given back: even when the last message is deleted, the next one gets messages +
    // 1.
    EXPECT_EQ(d.header.nextMsgId, c.messages + 1) << c.what;
    // An id that is not there must leave the data file byte for byte as it was. There is no freed
    // frame to look at then, so the rest is skipped.
    if (c.id > c.messages) {
      EXPECT_EQ(d.data, before.data);
      continue;
    }
    // Ids start at 1 and the entries at 0.
    const std::int32_t freed = before.entries[c.id - 1].frameOffset;
    EXPECT_EQ(d.header.firstFreeFrame, freed) << c.what;
    EXPECT_EQ(d.header.lastFreeFrame, freed) << c.what;
    SquishFrameHeader f = d.frame(freed);
    EXPECT_EQ(f.frameType, kSquishFrameFree);
    EXPECT_EQ(f.prevFrame, 0);
    EXPECT_EQ(f.nextFrame, 0);
    // The freed frame keeps its length, which a later save needs to decide whether a message fits.
    EXPECT_EQ(f.frameLength, before.frame(freed).frameLength);
    EXPECT_EQ(f.messageLength, before.frame(freed).messageLength);
    if (c.messages == 1) {
      EXPECT_EQ(d.header.firstFrame, 0);
      EXPECT_EQ(d.header.lastFrame, 0);
    }
  }
}

// Freed frames are linked in the order of deletion, here 2, 4 and 1, and not by offset. The third
// deletion goes through the current message instead of an id, and must end in the same chain.
TEST_F(SquishTest, FreedFramesAreAppendedToTheFreeChain) {
  auto b = makeBase();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(save(*b, "Bob", std::string(10, 'a')), 0);
  const auto offsets = disk().entries;
  b->deleteByMsgId(2);
  b->deleteByMsgId(4);
  b->seekFirst(1);
  b->readHeader();
  b->deleteMessage();
  auto d = disk();
  d.expectConsistent();
  EXPECT_EQ(d.freeChain(),
            (std::vector<std::int32_t>{offsets[1].frameOffset, offsets[3].frameOffset,
                                       offsets[0].frameOffset}));
  EXPECT_EQ(d.messageChain(),
            (std::vector<std::int32_t>{offsets[2].frameOffset, offsets[4].frameOffset}));
  EXPECT_EQ(b->countActive(), 2);
}

// The free frame at 256 holds 300 bytes. A message of 300 is not smaller, so it goes to the old
// end of data at 584; one of 299 is, and takes the frame at 256. The free chain is then empty, and
// both its ends must be 0.
TEST_F(SquishTest, OnlyMessageFrameIsReusedOnlyByAStrictlySmallerMessage) {
  auto b = makeBase();
  ASSERT_EQ(saveSized(*b, 300), 0);
  b->deleteByMsgId(1);
  const std::int32_t end = disk().header.endOfData;
  ASSERT_EQ(saveSized(*b, 300), 0);  // exactly as large: appended
  auto d = disk();
  EXPECT_EQ(d.header.lastFrame, end);
  EXPECT_EQ(d.header.firstFreeFrame, 256);
  ASSERT_EQ(saveSized(*b, 299), 0);  // smaller: takes the free frame
  d = disk();
  EXPECT_EQ(d.header.lastFrame, 256);
  EXPECT_EQ(d.header.firstFreeFrame, 0);
  EXPECT_EQ(d.header.lastFreeFrame, 0);
  EXPECT_EQ(d.header.endOfData, end + 28 + 300);
  SquishFrameHeader f = d.frame(256);
  // A reused frame is not split. It keeps 300 as its length while the message in it has 299, so
  // readers must take the size of the text from messageLength.
  EXPECT_EQ(f.frameLength, 300);  // keeps its whole length
  EXPECT_EQ(f.messageLength, 299);
  EXPECT_EQ(f.frameType, kSquishFrameMessage);
  d.expectConsistent();
  b->seekFirst(3);
  b->readHeader();
  b->rewindText();
  // 299 less the 238 of the message header and one NUL leaves 60 letters, so the spare byte of the
  // frame does not show in the text.
  EXPECT_EQ(b->readLine(255).str(), std::string(60, 'x'));
}

// The smallest frame that is strictly larger than the message wins, and of two equal ones the
// first in the chain. So 299 takes the first 300, while 300 itself no longer fits there and takes
// the 500. A message of 500 fits nowhere and makes a new frame.
TEST_F(SquishTest, BestFitAmongFreeFrames) {
  struct Case {
    std::int32_t need;
    int takes;  // index into the free frames (500, 300, 300), -1 new frame
  } cases[] = {{280, 1}, {300, 0}, {299, 1}, {499, 0}, {500, -1}, {600, -1}, {250, 1}};
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    auto b = makeBase();
    ASSERT_EQ(saveSized(*b, 500), 0);
    ASSERT_EQ(saveSized(*b, 300), 0);
    ASSERT_EQ(saveSized(*b, 300), 0);
    ASSERT_EQ(saveSized(*b, 260), 0);  // stays
    const auto e = disk().entries;
    b->deleteByMsgId(1);
    b->deleteByMsgId(2);
    b->deleteByMsgId(3);
    const std::int32_t end = disk().header.endOfData;
    ASSERT_EQ(saveSized(*b, c.need), 0);
    auto d = disk();
    const std::int32_t want = c.takes < 0 ? end : e[c.takes].frameOffset;
    EXPECT_EQ(d.header.lastFrame, want) << c.need;
    // A reused frame must not move the end of data; a new one moves it by its 28-byte header and
    // its length.
    EXPECT_EQ(d.header.endOfData, c.takes < 0 ? end + 28 + c.need : end) << c.need;
    d.expectConsistent();
  }
}

// While the lock is held the free frames are kept in a table, and deletions have to be entered
// there as well as on disk. Messages 6 and 7 take the frames of 1 and 3; message 8 finds nothing
// left and is appended. If frames were not struck off once used, two messages would share one.
TEST_F(SquishTest, FramesFreedUnderTheLockAreReusedFromTheTable) {
  auto b = makeBase();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(saveSized(*b, 400), 0);
  const auto before = disk().entries;
  ASSERT_TRUE(b->lock());
  ASSERT_EQ(saveSized(*b, 300), 0);  // builds the free-frame table: nothing free yet
  b->deleteByMsgId(1);               // recorded in the built table
  b->deleteByMsgId(3);
  ASSERT_EQ(saveSized(*b, 300), 0);
  ASSERT_EQ(saveSized(*b, 300), 0);
  // Taken from the header in memory, because the lock is still held at this point.
  const std::int32_t end = b->baseHeader().endOfData;
  ASSERT_EQ(saveSized(*b, 300), 0);  // nothing left to reuse: a new frame
  ASSERT_TRUE(b->unlock());
  auto d = disk();
  d.expectConsistent();
  EXPECT_EQ(d.header.messageCount, 6);
  EXPECT_EQ(d.freeChain().size(), 0u);
  std::vector<std::int32_t> ids;
  for (const auto& e : d.entries) ids.push_back(e.msgId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 4, 5, 6, 7, 8}));
  // The ids left are 2, 4, 5, 6, 7 and 8, so places 3 to 5 are the messages 6, 7 and 8.
  EXPECT_EQ(d.entries[3].frameOffset, before[0].frameOffset);
  EXPECT_EQ(d.entries[4].frameOffset, before[2].frameOffset);
  EXPECT_EQ(d.entries[5].frameOffset, end);
}

// The search for a free frame stops after 500 of them. The frames of 250 come first in the chain
// and are all too small for 300 bytes, and the 100 frames of 400 behind them are not looked at, so
// the message is appended although it would fit.
TEST_F(SquishTest, OnlyTheFirst500FreeFramesAreCandidates) {
  auto b = makeBase();
  ASSERT_TRUE(b->lock());
  for (int i = 0; i < 500; ++i) ASSERT_EQ(saveSized(*b, 250), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(saveSized(*b, 400), 0);
  for (int id = 1; id <= 600; ++id) b->deleteByMsgId(id);
  ASSERT_TRUE(b->unlock());
  auto d = disk();
  ASSERT_EQ(d.freeChain().size(), 600u);
  const std::int32_t end = d.header.endOfData;
  ASSERT_EQ(saveSized(*b, 300), 0);  // fits only the frames after the 500th
  d = disk();
  EXPECT_EQ(d.header.lastFrame, end);
  // 240 is less than 250, so the very first free frame, at 256, is taken.
  ASSERT_EQ(saveSized(*b, 240), 0);  // the first free frame fits
  d = disk();
  EXPECT_EQ(d.header.lastFrame, 256);
  d.expectConsistent();
}

// --- The message limit ---

TEST_F(SquishTest, MessageLimit) {
  struct Case {
    std::int32_t max;
    std::int32_t protectedCount;
    int saves;
    std::vector<std::int32_t> left;
  } cases[] = {
      {2, 0, 3, {2, 3}},
      {2, 1, 3, {1, 3}},
      {2, 1, 5, {1, 5}},
      {3, 1, 5, {1, 4, 5}},
      {0, 0, 3, {1, 2, 3}},
      {2, 2, 3, {1, 2, 3}},  // a limit not above the protected count deletes
                             // nothing
      {2, 5, 3, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    { auto b = makeBase(0); }
    // Offset 124 is the limit and offset 12 the protected count. They are patched into the closed
    // base because create has no parameter for the protected count.
    patchFile(sqd(), 124, le32(static_cast<std::uint32_t>(c.max)));
    patchFile(sqd(), 12, le32(static_cast<std::uint32_t>(c.protectedCount)));
    auto b = openBase();
    for (int i = 0; i < c.saves; ++i) ASSERT_EQ(save(*b, "Bob", "text"), 0);
    auto d = disk();
    std::vector<std::int32_t> ids;
    for (const auto& e : d.entries) ids.push_back(e.msgId);
    EXPECT_EQ(ids, c.left) << c.max << "/" << c.protectedCount;
    d.expectConsistent();
    // Deleting old messages shifts the index under the current position, which still has to point
    // to the message just saved.
    EXPECT_EQ(b->getMsgNum(), c.saves) << "the new message is current";
  }
}

// --- Reading and navigation ---

// A caller that holds the lock over a series of saves, walks and deletions
// (a purge run): the walk must see the table as changed under the lock, and the
// index written at the release must match the chains.
TEST_F(SquishTest, WalkingUnderAHeldLockKeepsTheChangesMadeUnderIt) {
  // The first message is on disk before the lock is taken, the other two are saved under it, so
  // the walk has to see both kinds in one table.
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_TRUE(b->lock());
  ASSERT_EQ(save(*b, "Carl", "two"), 0);
  ASSERT_EQ(save(*b, "Bob", "three"), 0);
  std::vector<std::int32_t> ids;
  // The messages are 1 for Bob, 2 for Carl and 3 for Bob. Deleting 1 moves 2 to place 1 and 3 to
  // place 2; seekNext then goes on to place 2, so the walk visits 3 and passes over 2. A purge
  // that must see all messages has to allow for this.
  for (b->seekFirst(0); b->seekFound(); b->seekNext()) {
    b->readHeader();
    ids.push_back(b->getMsgNum());
    if (b->getToName() == "Bob") b->deleteMessage();
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 3}));  // a deletion closes the gap under the walk
  // Both messages for Bob are gone by now, so this search must find none; an entry left behind in
  // the table would turn up here.
  for (b->seekAddressedFirst("Bob", ""); b->addressedFound(); b->seekAddressedNext()) {
    b->deleteMessage();
  }
  ids.clear();
  for (b->seekFirst(0); b->seekFound(); b->seekNext()) ids.push_back(b->getMsgNum());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{2}));
  ASSERT_TRUE(b->unlock());
  auto d = disk();
  d.expectConsistent();
  EXPECT_EQ(d.header.messageCount, 1);
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_EQ(d.entries[0].msgId, 2);
}

// Places count from 1. Place 0 lies before the first message and count + 1 after the last, and
// both give message number -1. With ids 1, 3 and 4, seekFirst goes to the first id that is not
// below the one asked for: 2 leads to message 3 at place 2, and 5 to place 4, past the end.
TEST_F(SquishTest, Seeking) {
  auto b = makeBase();
  EXPECT_EQ(b->seekLast(), 0);
  EXPECT_FALSE(b->seekFound());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0);
  b->deleteByMsgId(2);  // ids 1, 3, 4
  struct Case {
    std::int32_t seek;
    std::uint32_t index;
    std::int32_t msgNum;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 3}, {3, 2, 3}, {4, 3, 4}, {5, 4, -1}, {-7, 1, 1}};
  for (const auto& c : cases) {
    b->seekFirst(c.seek);
    EXPECT_EQ(b->currentIndex(), c.index) << c.seek;
    EXPECT_EQ(b->getMsgNum(), c.msgNum) << c.seek;
    EXPECT_EQ(b->seekFound(), c.msgNum >= 0) << c.seek;
  }
  b->setCurrentMsgNum(3);
  EXPECT_EQ(b->getCurrentMsgNum(), 3);
  // The ordinal is the place in the index and not the id: message 3 is second after message 2 was
  // deleted.
  EXPECT_EQ(b->getMsgOrdinal(), 2);
  b->seekNext();
  EXPECT_EQ(b->getMsgNum(), 4);
  b->seekNext();
  EXPECT_FALSE(b->seekFound());
  // Off either end the getters must not read a neighbouring entry; they return -1 and a hash of 0.
  EXPECT_EQ(b->getCurrentFrameOffset(), -1);
  EXPECT_EQ(b->getCurrentHash(), 0u);
  b->seekFirst(1);
  b->seekPrior();
  EXPECT_EQ(b->currentIndex(), 0u);
  EXPECT_EQ(b->getMsgNum(), -1);
  // Going back from place 0 stays there instead of wrapping around.
  b->seekPrior();
  EXPECT_EQ(b->currentIndex(), 0u);
  EXPECT_EQ(b->seekLast(), 4);
  EXPECT_EQ(b->getHighMsgNum(), 4);
  EXPECT_EQ(b->getHighestMsgId(), 4);
  EXPECT_EQ(b->getSubArea(), 0);
  b->readHeader();
  EXPECT_EQ(b->getCurrentHash(), b->hashName("Bob"));
}

// The second readHeader finds no message. It must clear the fields and the text, or the caller
// would see Bob's message again and could take it for the current one.
TEST_F(SquishTest, ReadHeaderWithoutACurrentMessageReadsEmpty) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "x"), 0);
  b->seekFirst(1);
  b->readHeader();
  EXPECT_EQ(b->getToName(), "Bob");
  b->seekNext();
  b->readHeader();
  EXPECT_EQ(b->getToName(), "");
  EXPECT_EQ(b->getFromName(), "");
  EXPECT_EQ(b->getSubject(), "");
  b->rewindText();
  EXPECT_EQ(b->readChar(), '\0');
  EXPECT_TRUE(b->endOfText());
}

// At a length of 10, "Hello wonderful world" breaks after "Hello ", because the next word would
// not fit, and then after "wonderful ", which is exactly 10 long. Where a line is full without a
// blank it is cut at the limit, and one blank at the start of the rest is dropped. Line feeds and
// the byte 0x8D are left out.
TEST_F(SquishTest, ReadLineWrapsAtTheLastBlank) {
  struct Case {
    std::string text;
    std::uint16_t maxLen;
    std::vector<std::string> lines;
    // True when the line ended without a carriage return, either wrapped or at the end of the
    // text. A caller can use it to join wrapped pieces into one paragraph again.
    std::vector<bool> open;
  } cases[] = {
      {"Hello wonderful world\r", 10, {"Hello ", "wonderful ", "world"}, {true, true, false}},
      {"abcde fgh\r", 5, {"abcde", "fgh"}, {true, false}},
      {"abcdefgh\r", 5, {"abcde", "fgh"}, {true, false}},
      {"ab   c\r", 3, {"ab ", " c"}, {true, false}},  // only one blank dropped
      {"one\r\ntwo\r", 80, {"one", "two"}, {false, false}},
      {"s\x8Doft\rx", 80, {"soft", "x"}, {false, true}},
      {"\rlast", 80, {"", "last"}, {false, true}},
      {" lead\r", 80, {" lead"}, {false}},  // a blank is kept at the start of a fresh line
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", c.text), 0);
    b->seekFirst(1);
    b->readHeader();
    b->rewindText();
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(b->readLine(c.maxLen).str(), c.lines[i]) << c.text << " line " << i;
      EXPECT_EQ(b->lineOpen(), c.open[i]) << c.text << " line " << i;
    }
    // Reading past the last line gives an empty string, which an empty line also does, so
    // endOfText is what tells them apart.
    EXPECT_EQ(b->readLine(c.maxLen), "");
    EXPECT_TRUE(b->endOfText()) << c.text;
  }
}

// readLine returns the lines that begin with the byte 0x01 like all others, while readTextLine
// passes over them: its first result here is lines[2].
TEST_F(SquishTest, SavedLinesReadBackAndControlLinesAreSkipped) {
  auto b = makeBase();
  b->startNewMessage();
  const std::vector<std::string> lines = {
      "\x01MSGID: 2:5020/1 abcd", "\x01PID: Zeltrak", "\x8F\xE0\xA8\xA2\xA5\xE2", "", "--- Zeltrak",
      " * Origin: x (2:5020/1)"};
  for (const auto& l : lines) b->writeLine(Text(l));
  b->writeKludge("\x01Via tail");
  ASSERT_EQ(b->saveMessage(), 0);
  b->seekFirst(1);
  b->readHeader();
  b->rewindText();
  for (const auto& l : lines) EXPECT_EQ(b->readLine(255).str(), l);
  EXPECT_EQ(b->readLine(255), "\x01Via tail");
  EXPECT_EQ(b->readLine(255), "");
  EXPECT_TRUE(b->endOfText());

  b->rewindText();
  EXPECT_EQ(b->readTextLine(255).str(), lines[2]);
  // The position is taken after lines[2]. Setting it again after a rewind has to continue with the
  // empty line that follows, and not with the start of the text.
  const std::int32_t pos = b->getTextPosition();
  b->rewindText();
  b->setTextPosition(pos);
  EXPECT_EQ(b->readLine(255), "");
  EXPECT_EQ(b->readLine(255), "--- Zeltrak");
}

TEST_F(SquishTest, ControlInformationIsSkipped) {
  auto b = makeBase();
  // The byte 0x01, the word KLUDGE and another 0x01 make 8 bytes. With controlLength patched to 8,
  // the text must begin at the blank behind them.
  ASSERT_EQ(save(*b, "Bob", "\x01KLUDGE\x01 text\r"), 0);
  // Another program's frame: 8 bytes of control information before the text.
  patchFile(sqd(), 256 + 20, le32(8));
  b->seekFirst(1);
  b->readHeader();
  b->rewindText();
  EXPECT_EQ(b->readLine(80), " text");
}

// Ids 2, 3 and 5 carry the same name in different case, but 3 is already received and is not
// found. Johnny shows that a longer name with the same beginning does not match. Name and alias
// are looked for in one pass, so the results come in index order: 1, 2, 5.
TEST_F(SquishTest, SearchByNameAndAlias) {
  auto b = makeBase();
  struct Msg {
    const char* to;
    bool received;
  } msgs[] = {{"Sysop", false}, {"john doe", false}, {"JOHN DOE", true},
              {"Other", false}, {"John Doe", false}, {"Johnny", false}};
  for (const auto& m : msgs) ASSERT_EQ(save(*b, m.to, "x", m.received), 0);
  struct Case {
    const char* name;
    const char* alias;
    std::vector<std::int32_t> found;
  } cases[] = {
      {"John Doe", "", {2, 5}},
      {"SYSOP", "john DOE", {1, 2, 5}},
      {"Nobody", "Other", {4}},
      {"Nobody", "Nobody", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> got;
    for (b->seekAddressedFirst(c.name, c.alias); b->addressedFound(); b->seekAddressedNext()) {
      got.push_back(b->getMsgNum());
      EXPECT_FALSE(b->isReceived());
    }
    EXPECT_EQ(got, c.found) << c.name << "/" << c.alias;
  }
}

// A received message gets the hash 0 in the index, so a search for its addressee no longer stops
// at it. The entry and the attribute have to change together, which is why rewriteHeader writes
// the index too.
TEST_F(SquishTest, RewriteHeaderOfAReceivedMessageClearsItsHash) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_EQ(save(*b, "Bob", "two"), 0);
  b->seekAddressedFirst("bob", "");
  ASSERT_TRUE(b->addressedFound());
  ASSERT_EQ(b->getMsgNum(), 1);
  b->setReceived(true);
  b->setSubject("Seen");
  b->rewriteHeader();
  auto d = disk();
  EXPECT_EQ(d.entries[0].nameHash, 0u);
  EXPECT_EQ(d.entries[1].nameHash, b->hashName("Bob"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.msg(256).subject.data())), "Seen");
  d.expectConsistent();
  // The search that found message 1 before now has to begin with message 2.
  b->seekAddressedFirst("Bob", "");
  EXPECT_EQ(b->getMsgNum(), 2);

  // Taking the flag back brings the hash back.
  b->seekFirst(1);
  b->readHeader();
  b->setReceived(false);
  b->rewriteHeader();
  EXPECT_EQ(disk().entries[0].nameHash, b->hashName("Bob"));
}

TEST_F(SquishTest, RewriteHeaderKeepsLinksChangedMeanwhileAndSkipsDeletedMessages) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  b->seekFirst(1);
  b->readHeader();  // nextFrame 0 as read
  auto other = openBase();
  // This save changes the next link in the very frame that b has in memory with a link of 0.
  // Writing that frame back as it was read would cut message 2 off the chain, so rewriteHeader has
  // to use the links on disk.
  ASSERT_EQ(save(*other, "Carl", "two"), 0);
  b->setSubject("Changed");
  b->rewriteHeader();
  auto d = disk();
  d.expectConsistent();  // the chain still reaches the second message
  EXPECT_EQ(d.header.messageCount, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.msg(256).subject.data())), "Changed");

  // The frame is free now, while b still has its header and position. A rewrite would put a
  // message back into the free chain, so it must leave the file untouched.
  other->deleteByMsgId(1);
  const auto data = fileBytes(sqd());
  b->setSubject("Too late");
  b->rewriteHeader();
  EXPECT_EQ(fileBytes(sqd()), data);
}

// The file is a row of 4-byte little-endian numbers, one for each user number, with no header:
// user 3 is at byte 12. Reading beyond the end, a negative user or a missing file gives 0.
TEST_F(SquishTest, LastRead) {
  auto b = makeBase();
  std::vector<std::uint8_t> twelve = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  squish_test::putFileBytes(sql(), twelve);
  EXPECT_EQ(b->getLastRead(0), 1);
  EXPECT_EQ(b->getLastRead(2), 3);
  EXPECT_EQ(b->getLastRead(3), 0);
  EXPECT_EQ(b->getLastRead(-1), 0);
  b->setLastRead(3, 0x01020304);
  auto bytes = fileBytes(sql());
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.end()),
            (std::vector<std::uint8_t>{4, 3, 2, 1}));
  // User 5 is at byte 20, while the file ends at 16. The gap for user 4 has to be filled with
  // zeros, so that user reads as 0.
  b->setLastRead(5, 9);
  bytes = fileBytes(sql());
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 20),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(b->getLastRead(5), 9);
  // An entry in the middle is overwritten in place, and the file stays at 24 bytes.
  b->setLastRead(1, 42);
  EXPECT_EQ(b->getLastRead(1), 42);
  EXPECT_EQ(fileBytes(sql()).size(), 24u);

  fs::remove(sql());
  EXPECT_EQ(b->getLastRead(0), 0);
  b->setLastRead(1, 7);  // a missing file is made
  EXPECT_EQ(fs::file_size(sql()), 8u);
  EXPECT_EQ(b->getLastRead(1), 7);
}

TEST_F(SquishTest, CountActiveReadsTheStoredCount) {
  auto b = makeBase();
  EXPECT_EQ(b->countActive(), 0);
  auto other = openBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(save(*other, "Bob", "x"), 0);
  EXPECT_EQ(b->countActive(), 3);  // from disk, not from what b last read
  // With the data file gone the count is 0 and not the last known 3.
  fs::remove(sqd());
  EXPECT_EQ(b->countActive(), 0);
}

// The caller never calls unlock here. close has to do that work, and in this order: header and
// index first, then the release, since another program may read the base as soon as the lock is
// free.
TEST_F(SquishTest, CloseWhileLockedWritesBackFirst) {
  auto b = makeBase();
  ASSERT_TRUE(b->lock());
  ASSERT_EQ(save(*b, "Bob", "x"), 0);
  EXPECT_EQ(b->close(), 0);
  auto d = disk();
  EXPECT_EQ(d.header.messageCount, 1);
  d.expectConsistent();
  auto again = openBase();
  EXPECT_TRUE(again->lock());  // the byte was released
  EXPECT_TRUE(again->unlock());
}

TEST_F(SquishTest, LockDoesNotNest) {
  auto b = makeBase();
  auto other = openBase();
  // Keeps the refused attempt of the other base from really waiting between its tries.
  FaultPlatform fp;
  ScopedPlatform scoped(fp);
  EXPECT_FALSE(b->unlock());  // not held: nothing happens
  ASSERT_TRUE(b->lock());
  // A second lock on the same base returns true without counting. A function that locks inside a
  // caller's lock and then unlocks would so end the caller's lock as well.
  ASSERT_TRUE(b->lock());
  EXPECT_FALSE(other->lock());
  EXPECT_TRUE(b->unlock());  // the first unlock releases, however many locks came before
  EXPECT_FALSE(b->isLocked());
  EXPECT_TRUE(other->lock());
  EXPECT_TRUE(other->unlock());
}

// The same steps as a user of MessageBase takes them, without naming the Squish type after the
// first line: this shows that the virtual functions lead to the right code.
TEST_F(SquishTest, ThroughTheInterface) {
  std::unique_ptr<MessageBase> m = std::make_unique<SquishMessageBase>();
  m->setAreaPath(Text(stem_.string()));
  ASSERT_EQ(m->create(0, 0), 0);
  ASSERT_EQ(m->open(), 0);
  m->startNewMessage();
  m->setFromName("Zeltrak");
  m->setToName("All");
  m->setSubject("Vexnodes");
  m->setCost(99);
  m->setNextReply(5);
  m->setDateText("12-22-26");
  m->setTimeText("13:14:15");
  m->setLocal(true);
  m->setExportPending(true);
  m->setMailType(MsgKind::kEchomail);
  m->writeLine("\x01PID: Zeltrak");
  m->writeLine("Body");
  ASSERT_EQ(m->saveMessage(), 0);
  EXPECT_EQ(m->getMsgNum(), 1);
  EXPECT_EQ(m->seekLast(), 1);
  m->readHeader();
  EXPECT_EQ(m->getFromName(), "Zeltrak");
  // Cost 99 and next reply 5 were set, but the saved message does not keep them, so both read as 0
  // after readHeader.
  EXPECT_EQ(m->getCost(), 0);
  EXPECT_EQ(m->getNextReply(), 0);
  EXPECT_EQ(m->getDateText(), "12-22-26");
  EXPECT_EQ(m->getTimeText(), "13:14:00");
  EXPECT_TRUE(m->isLocal());
  EXPECT_TRUE(m->isExportPending());
  EXPECT_EQ(m->getMsgOrdinal(), 1);
  m->rewindText();
  EXPECT_EQ(m->readTextLine(80), "Body");
  EXPECT_EQ(m->countActive(), 1);
  m->deleteMessage();
  EXPECT_EQ(m->countActive(), 0);
  EXPECT_EQ(m->seekLast(), 0);
  EXPECT_EQ(m->close(), 0);
}

// The small operations of the format's own table that the base itself never
// calls, or calls only on the way: each against the bytes on disk.
TEST_F(SquishTest, FrameAndHeaderAccessors) {
  { auto b = makeBase(); }
  // Offset 16 belongs to a field that saves have to carry along unchanged. A header built from new
  // instead of from the stored one would lose it.
  patchFile(sqd(), 16, le32(0x01020304u));  // highWater, another program's
  auto b = openBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  const std::int32_t second = disk().header.endOfData;
  ASSERT_EQ(save(*b, "Bob", "two"), 0);
  EXPECT_EQ(b->getFirstFrame(), 256);
  EXPECT_EQ(b->getHighWater(), 0x01020304);
  EXPECT_EQ(disk().header.highWater, 0x01020304);  // never changed by a save

  // readFrameHeader loads a frame by its offset and not through the index, so the link of the
  // first frame leads straight to the second.
  ASSERT_TRUE(b->readFrameHeader(256));
  EXPECT_EQ(b->getNextFrame(), second);
  ASSERT_TRUE(b->readMsgHeader(second));
  EXPECT_EQ(b->getToName(), "Bob");

  // linkFrameAfter: offset 0 touches nothing; otherwise the frame there points
  // on to the next offset on disk and the record points back to it.
  SquishFrameHeader rec;
  const auto before = fileBytes(sqd());
  // Offset 0 stands for no previous frame, as for the first message of a base. The call counts as
  // a success, and nothing is written.
  ASSERT_TRUE(b->linkFrameAfter(rec, 0, 999));
  EXPECT_EQ(rec.prevFrame, 0);
  EXPECT_EQ(fileBytes(sqd()), before);
  ASSERT_TRUE(b->linkFrameAfter(rec, second, 4096));
  EXPECT_EQ(rec.prevFrame, second);
  EXPECT_EQ(disk().frame(second).nextFrame, 4096);
  EXPECT_EQ(disk().frame(second).prevFrame, 256);  // nothing else of it changed

  b->startNewMessage();
  // The first argument says whether the bits of the mask are set or cleared; other bits keep their
  // state. 0x00010000 is the scanned bit, so setting it ends the pending export, and clearing 0x4
  // alone leaves it in place.
  b->setAttributeBits(true, 0x00010004u);
  EXPECT_TRUE(b->isReceived());
  EXPECT_FALSE(b->isExportPending());
  b->setAttributeBits(false, 0x00000004u);
  EXPECT_FALSE(b->isReceived());
  EXPECT_EQ(b->msgHeader().attributes, 0x00010000u);

  b->seekFirst(2);
  b->readHeader();
  b->rewindText();
  EXPECT_EQ(b->readChar(), 't');
  b->resetTextPosition();
  EXPECT_EQ(b->getTextPosition(), 0);
}

// The format's own operations are a table a derived type can replace: the
// base's work reaches them through it, not past it.
class TracingSquish : public SquishMessageBase {
 public:
  // Names of the replaced operations in the order in which the base calls them. Each one except
  // hashName passes on to the base, so the files come out as usual.
  std::vector<std::string> calls;
  void loadIndex() override {
    calls.push_back("loadIndex");
    SquishMessageBase::loadIndex();
  }
  void saveIndex() override {
    calls.push_back("saveIndex");
    SquishMessageBase::saveIndex();
  }
  bool takeFreeFrame(std::int32_t& size, std::int32_t& offset) override {
    calls.push_back("takeFreeFrame");
    return SquishMessageBase::takeFreeFrame(size, offset);
  }
  bool writeMsgText(std::int32_t offset) override {
    calls.push_back("writeMsgText");
    return SquishMessageBase::writeMsgText(offset);
  }
  std::uint32_t hashName(const Text&) override {
    calls.push_back("hashName");
    // A fixed value that no real name is needed for: if it turns up in the index, the save has
    // used this function and not the base's own hash.
    return 0x42;
  }
  bool unlinkFrame(const SquishFrameHeader& h) override {
    calls.push_back("unlinkFrame");
    return SquishMessageBase::unlinkFrame(h);
  }
  void readMsgText(std::int32_t offset) override {
    calls.push_back("readMsgText");
    SquishMessageBase::readMsgText(offset);
  }
};

TEST_F(SquishTest, DerivedTypeReplacesTheFormatOperations) {
  { auto b = makeBase(); }
  TracingSquish t;
  t.setAreaPath(Text(stem_.string()));
  ASSERT_EQ(t.open(), 0);
  // open may call operations of its own, which are not part of the sequence checked below.
  t.calls.clear();
  ASSERT_EQ(save(t, "Bob", "one"), 0);
  // This is the order of a save: load the index, look for a free frame, write the text, hash the
  // addressee for the new entry, write the index. The entry is thus written after the text it
  // leads to.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"loadIndex", "takeFreeFrame", "writeMsgText",
                                               "hashName", "saveIndex"}));
  EXPECT_EQ(disk().entries.at(0).nameHash, 0x42u);  // the replaced hash is what is stored

  t.calls.clear();
  t.seekAddressedFirst("Bob", "");
  EXPECT_TRUE(t.addressedFound());
  t.rewindText();
  EXPECT_EQ(t.readLine(80), "one");
  t.deleteMessage();
  // The search loads the index and hashes both name and alias, hence hashName twice. The text is
  // read once, and the deletion then loads the index again, takes the frame out of its chain and
  // writes the index.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"loadIndex", "hashName", "hashName", "readMsgText",
                                               "loadIndex", "unlinkFrame", "saveIndex"}));
  disk().expectConsistent();
}

// --- Bases beyond 5200 messages ---

std::string numbered(int n) {
  // numbered(9999) gives "m9999", so the text of a message tells its id in a base filled from 1
  // upwards.
  std::string s(1, 'm');
  s += std::to_string(n);
  return s;
}

TEST_F(SquishTest, TenThousandMessages) {
  auto b = makeBase();
  ASSERT_TRUE(b->lock());
  // Most saves run under one held lock and the last ten under locks of their own, so a large index
  // is handled both ways.
  for (int i = 0; i < 9990; ++i) ASSERT_EQ(save(*b, "Bob", numbered(i + 1)), 0) << i;
  ASSERT_TRUE(b->unlock());
  for (int i = 9990; i < 10000; ++i) ASSERT_EQ(save(*b, "Bob", numbered(i + 1)), 0);
  auto d = disk();
  ASSERT_EQ(d.header.messageCount, 10000);
  ASSERT_EQ(d.entries.size(), 10000u);
  d.expectConsistent();
  for (int k = 0; k < 10000; ++k) ASSERT_EQ(d.entries[k].msgId, k + 1);

  auto r = openBase();
  // The table gets room for the 10000 stored entries and 100 more.
  EXPECT_EQ(r->indexCapacity(), 10100u);
  std::int32_t n = 0;
  for (r->seekFirst(0); r->seekFound(); r->seekNext()) ++n;
  EXPECT_EQ(n, 10000);
  r->seekFirst(9999);
  r->readHeader();
  r->rewindText();
  EXPECT_EQ(r->readLine(80), "m9999");
  EXPECT_EQ(r->seekLast(), 10000);
  // The text "m7000" makes a message of 244 bytes, and so does "after". An equal size does not fit
  // a free frame, so the new message is appended. Its id is 10001, although the count is 10000
  // again.
  r->deleteByMsgId(7000);
  ASSERT_EQ(save(*r, "Bob", "after"), 0);
  d = disk();
  EXPECT_EQ(d.header.messageCount, 10000);
  EXPECT_EQ(d.entries.back().msgId, 10001);
  d.expectConsistent();
}

TEST_F(SquishTest, StoredCountBeyondTheIndexNeverReadsPastTheTable) {
  auto b = makeBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0);
  patchFile(sqd(), 4, le32(1000000));  // messageCount far beyond the three entries
  auto r = openBase();
  std::int32_t n = 0;
  // The cap lies above the stored count, so a walk that followed the count to its end would still
  // show up in n, and an endless one would be stopped.
  for (r->seekFirst(0); r->seekFound() && n < 2000000; r->seekNext()) {
    r->readHeader();
    ++n;
  }
  EXPECT_EQ(static_cast<std::uint32_t>(n), r->indexCapacity());
  EXPECT_LE(r->indexEntriesInUse(), r->indexCapacity());
  r->seekAddressedFirst("Bob", "");
  while (r->addressedFound()) r->seekAddressedNext();
  EXPECT_EQ(r->getHighestMsgId(), 3);

  // No change is made on such a base: the index is not padded with empty entries.
  const auto data = fileBytes(sqd());
  const auto index = fileBytes(sqi());
  // Adding a message would mean writing an index as long as the count claims. The save refuses
  // instead, and the deletion leaves both files alone as well.
  EXPECT_EQ(save(*r, "Bob", "x"), squish_status::kDamagedFrame);
  r->deleteByMsgId(1);
  EXPECT_EQ(fileBytes(sqd()), data);
  EXPECT_EQ(fileBytes(sqi()), index);
}

// --- Damaged bases ---

TEST_F(SquishTest, DamagedLastFrameRefusesTheSave) {
  // Offset 108 names the last frame and 120 the end of data. A save has to write a link into the
  // last frame, so it must first be sure that a message frame is there; otherwise it would
  // overwrite whatever lies at that offset.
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
  const auto good = fileBytes(sqd());
  for (const auto& c : cases) {
    // The data file is put back for each case. The index is not, as the refused saves must leave
    // it unchanged anyway.
    squish_test::putFileBytes(sqd(), good);
    patchFile(sqd(), c.at, c.bytes);
    const auto damaged = fileBytes(sqd());
    const auto index = fileBytes(sqi());
    auto r = openBase();
    // An offset of 1 << 20 lies past the end of the file, so the read comes back short. In the
    // other cases there is something to read or compare, and the contents are what is refused.
    EXPECT_EQ(save(*r, "Carl", "two"), c.at == 108 && c.bytes == le32(1 << 20)
                                           ? squish_status::kShortRead
                                           : squish_status::kDamagedFrame)
        << c.what;
    EXPECT_EQ(fileBytes(sqd()), damaged) << c.what;
    EXPECT_EQ(fileBytes(sqi()), index) << c.what;
  }
}

// Before a deletion rewrites links, the frame and its neighbours have to agree with each other. In
// the first row frame 2 names itself as its next; in the second, frame 3 points back to frame 1
// although it follows frame 2. Either would leave a broken chain if the links were simply copied
// over.
TEST_F(SquishTest, DamagedChainsNeverLoopOrChangeTheBase) {
  auto b = makeBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0);
  const auto e = disk().entries;
  const auto good = fileBytes(sqd());
  struct Case {
    const char* what;
    std::int32_t frame;
    // 4 is the link to the next frame, 8 the one to the previous and 24 the frame type.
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
    squish_test::putFileBytes(sqd(), good);
    patchFile(sqd(), static_cast<std::size_t>(c.frame) + c.field, le32(c.value));
    const auto damaged = fileBytes(sqd());
    auto r = openBase();
    r->deleteByMsgId(c.deleteId);
    // deleteByMsgId returns nothing, so status is the one way to learn that the deletion was
    // refused.
    EXPECT_NE(r->status(), 0) << c.what;
    EXPECT_EQ(fileBytes(sqd()), damaged) << c.what;
    EXPECT_EQ(disk().header.messageCount, 3) << c.what;
  }
}

// The chain runs from 256 to 684 and back to 256. The first two saves take those frames, and the
// third must get a new one; without a check for frames already seen, 256 would be handed out again
// under a message that uses it.
TEST_F(SquishTest, FreeChainInACircleHandsEachFrameOutOnce) {
  auto b = makeBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(saveSized(*b, 400), 0);
  const auto e = disk().entries;
  b->deleteByMsgId(1);
  b->deleteByMsgId(2);
  // The last free frame links back to the first.
  patchFile(sqd(), static_cast<std::size_t>(e[1].frameOffset) + 4, le32(e[0].frameOffset));
  auto r = openBase();
  ASSERT_TRUE(r->lock());
  ASSERT_EQ(saveSized(*r, 300), 0);
  ASSERT_EQ(saveSized(*r, 300), 0);
  ASSERT_EQ(saveSized(*r, 300), 0);
  ASSERT_TRUE(r->unlock());
  auto d = disk();
  std::set<std::int32_t> offsets;
  // insert returns false for an offset that is already in the set, so two messages in one frame
  // fail here.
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
  patchFile(sqd(), static_cast<std::size_t>(e[0].frameOffset) + 4, le32(e[2].frameOffset));
  patchFile(sqd(), 112, le32(e[0].frameOffset));
  // With 200 bytes the real free frame is too small for the message of 300, and the search goes on
  // to the frame of message 3. That one is large enough at 400, so its frame type alone keeps it
  // from being overwritten.
  patchFile(sqd(), static_cast<std::size_t>(e[0].frameOffset) + 12, le32(200));  // too small
  auto r = openBase();
  ASSERT_EQ(saveSized(*r, 300), 0);
  auto d = disk();
  // The new message must be the last thing in the file, that is, in a frame of its own.
  EXPECT_EQ(d.header.lastFrame, d.header.endOfData - 28 - 300);
  r->seekFirst(3);
  r->readHeader();
  EXPECT_EQ(r->getToName(), "Bob");
  r->rewindText();
  EXPECT_EQ(r->readLine(5), "xxxxx");
}

// One field is damaged in each case, in message 1 or in its index entry. Whatever its value,
// reading the message must come to an end, and message 2 must still be readable after it.
TEST_F(SquishTest, DamagedFramesReadSafely) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "short text"), 0);
  ASSERT_EQ(save(*b, "Carl", "second"), 0);
  const auto good = fileBytes(sqd());
  const auto goodIndex = fileBytes(sqi());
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
    squish_test::putFileBytes(sqd(), good);
    squish_test::putFileBytes(sqi(), goodIndex);
    patchFile(c.inIndex ? sqi() : sqd(), c.at, le32(c.value));
    auto r = openBase();
    r->seekFirst(1);
    r->readHeader();
    r->rewindText();
    int lines = 0;
    // The limit of 100000 ends the test itself if endOfText never becomes true; the check below
    // then reports it.
    while (!r->endOfText() && lines < 100000) {
      (void)r->readLine(79);
      ++lines;
    }
    EXPECT_LT(lines, 1000) << c.what;
    r->seekNext();
    r->readHeader();
    EXPECT_EQ(r->getToName(), "Carl") << c.what;
    // The search reads the damaged message too, by way of its hash, and also has to end.
    r->seekAddressedFirst("Bob", "");
    while (r->addressedFound()) r->seekAddressedNext();
  }
}

// With a size of 10 the message header would begin inside the link to the previous frame, at bytes
// 8 to 11, and each save would destroy the chain. Sizes below 28 are therefore read as 28.
TEST_F(SquishTest, SmallFrameHeaderSizeCannotPutTheMessageOverTheLinks) {
  { auto b = makeBase(); }
  patchFile(sqd(), 130, {10, 0});
  auto b = openBase();
  EXPECT_EQ(b->frameHeaderSize(), 28);
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_EQ(save(*b, "Bob", "two"), 0);
  disk().expectConsistent();
}

// 0xFFFFFFFF is -1 as a signed count. It must not be used as a table size or position: the save is
// refused, and no message is current.
TEST_F(SquishTest, NegativeMessageCountRefusesTheSave) {
  { auto b = makeBase(); }
  patchFile(sqd(), 4, le32(0xFFFFFFFFu));
  const auto data = fileBytes(sqd());
  auto b = openBase();
  EXPECT_EQ(save(*b, "Bob", "one"), squish_status::kDamagedFrame);
  EXPECT_EQ(fileBytes(sqd()), data);
  EXPECT_FALSE(b->seekFound());
}

// Counters at the ends of their range, as a damaged or very old header may
// hold them: they wrap as the stored 32-bit words do, without undefined
// arithmetic (this runs under UBSan too).
TEST_F(SquishTest, CountersAtTheEndOfTheirRangeWrap) {
  { auto b = makeBase(); }
  patchFile(sqd(), 8, le32(0x80000000u));   // highMessage
  patchFile(sqd(), 20, le32(0x7FFFFFFFu));  // nextMsgId
  auto b = openBase();
  // The message takes the id 0x7FFFFFFF, and the next id then wraps to 0x80000000, which is
  // negative when read as a signed number.
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  auto d = disk();
  EXPECT_EQ(d.entries.at(0).msgId, 0x7FFFFFFF);
  EXPECT_EQ(static_cast<std::uint32_t>(d.header.nextMsgId), 0x80000000u);
  EXPECT_EQ(b->getHighMsgNum(), 0x7FFFFFFF);
  // Set once more, because the save has changed the field. The deletion then counts down from the
  // lowest signed value, and the result wraps to 0x7FFFFFFF.
  patchFile(sqd(), 8, le32(0x80000000u));
  b->deleteByMsgId(0x7FFFFFFF);
  d = disk();
  EXPECT_EQ(d.header.messageCount, 0);
  EXPECT_EQ(d.header.highMessage, 0x7FFFFFFF);
  d.expectConsistent();
}

}  // namespace
}  // namespace zeltrak
