// The read-only open on files and a directory without write permission, and
// the check and repair through the interface.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hudson.h"
#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;

// Bytes alone would miss a write that puts the same values back; the modification time can show
// that too.
struct Stamp {
  Bytes bytes;
  std::int64_t mtime;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::map<std::string, Stamp> stampsIn(const TempDir& dir) {
  std::map<std::string, Stamp> out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    out[e.path().filename().string()] = {readBytes(e.path()),
                                         st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// One message is saved while writing is still allowed, then the modes are taken away and reads,
// the check and every kind of change are tried on the same read-only open.
TEST(HudsonReadOnly, ReadsWithoutWritePermissionAndRefusesEveryChange) {
  TempDir dir;
  {
    OpenBase ob(dir);
    ASSERT_EQ(saveReport(ob.base, {"kept as it is"}), 0);
    ob.base.setLastRead(0, 1);
  }
  // Files lose their write bits here and the directory loses its own next, so no entry can be made
  // or removed either. A process run as root passes these bits by; then only the statuses and the
  // stamps test the refusal.
  for (const auto& e : fs::directory_iterator(dir.path())) ::chmod(e.path().c_str(), 0444);
  ::chmod(dir.path().c_str(), 0555);
  // Taken before the open, so the comparison at the end covers the reads and the check as well as
  // the refused changes.
  const auto before = stampsIn(dir);

  HudsonMessageBase base;
  base.setAreaPath(dir.area(5));
  ASSERT_EQ(base.openReadOnly(), 0);
  base.seekFirst(1);
  ASSERT_TRUE(base.seekFound());
  base.readHeader();
  base.rewindText();
  EXPECT_EQ(base.readLine(80), "kept as it is");
  EXPECT_EQ(base.getLastRead(0), 1);
  std::vector<std::string> problems;
  // The base is already open, so the check uses its open files and leaves them open for the calls
  // below.
  EXPECT_EQ(base.checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});

  EXPECT_FALSE(base.lock());
  EXPECT_EQ(base.lastStatus(), msgbase_status::kReadOnly);
  EXPECT_EQ(saveReport(base, {"refused"}), msgbase_status::kReadOnly);
  base.deleteMessage();
  EXPECT_EQ(base.lastStatus(), msgbase_status::kReadOnly);
  base.rewriteHeader();
  EXPECT_EQ(base.lastStatus(), msgbase_status::kReadOnly);
  base.setLastRead(0, 9);
  EXPECT_EQ(base.lastStatus(), msgbase_status::kReadOnly);
  std::vector<std::string> mends, left;
  // Refused before any file is looked at, so neither list gets an entry.
  EXPECT_EQ(base.repairStructure(mends, left), msgbase_status::kReadOnly);
  EXPECT_EQ(base.close(), 0);
  // Compared after close, so that anything written on closing would show as well.
  EXPECT_EQ(stampsIn(dir), before);

  // Nothing is made where there is no base.
  TempDir empty;
  HudsonMessageBase none;
  none.setAreaPath(empty.area(5));
  EXPECT_EQ(none.openReadOnly(), dos::kFileNotFound);
  EXPECT_TRUE(fs::is_empty(empty.path()));
  ::chmod(dir.path().c_str(), 0755);
}

TEST(HudsonRepair, MendsWhatTheLockMayNotAndLeavesWhatWouldLoseAMessage) {
  TempDir dir;
  {
    OpenBase ob(dir);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(saveReport(ob.base, {"m" + std::to_string(i)}), 0);
  }
  // Recipient entries and one index entry lost, counters wrong, a dead
  // export entry: as other programs leave a base.
  writeBytes(dir / "msgtoidx.bbs", Bytes(kHudsonRecipientSize, 0));
  Bytes idx = readBytes(dir / "msgidx.bbs");
  idx.resize(2 * kHudsonIndexSize);
  writeBytes(dir / "msgidx.bbs", idx);
  patchBytes(dir / "msginfo.bbs", 4, {9, 0});
  patchBytes(dir / "echomail.bbs", 6, {7, 0});

  HudsonMessageBase base;
  base.setAreaPath(dir.area(5));
  EXPECT_EQ(base.open(), hudson_status::kInconsistent);  // beyond what a lock mends
  std::vector<std::string> problems;
  EXPECT_EQ(base.checkStructure(problems), 0);
  EXPECT_FALSE(problems.empty());
  std::vector<std::string> mends, left;
  EXPECT_EQ(base.repairStructure(mends, left), 0);
  EXPECT_FALSE(mends.empty());
  EXPECT_EQ(left, std::vector<std::string>{});
  problems.clear();
  EXPECT_EQ(base.checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});
  ASSERT_EQ(base.open(), 0);
  std::vector<int> found;
  for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
    base.readHeader();
    found.push_back(base.getMsgNum());
  }
  EXPECT_EQ(found, (std::vector<int>{1, 2, 3}));  // no message lost
  EXPECT_EQ(recipientOnDisk(dir, 2), "All");
  EXPECT_EQ(infoOnDisk(dir).totalActive, 3);
  EXPECT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0, 1, 2}));

  // A text past the end of its file cannot be mended without losing it.
  Bytes txt = readBytes(dir / "msgtxt.bbs");
  txt.resize(2 * kHudsonTextRecordSize);
  writeBytes(dir / "msgtxt.bbs", txt);
  mends.clear();
  EXPECT_EQ(base.repairStructure(mends, left), 0);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], "record 2 (message 3): its text runs past the end of MSGTXT.BBS");
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// What the repair cuts or overwrites it copies aside first, byte for byte,
// and says where; a second repair then finds nothing to do and writes nothing.
TEST(HudsonRepair, SetsAsideWhatItCutsAndASecondRepairChangesNothing) {
  TempDir dir;
  {
    OpenBase ob(dir);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(saveReport(ob.base, {"m" + std::to_string(i)}), 0);
  }
  // A part record at the end of the header file, an export entry naming a
  // record that is not there, counters gone wrong.
  Bytes hdr = readBytes(dir / "msghdr.bbs");
  const std::size_t whole = hdr.size();
  hdr.resize(whole + 40, 0x77);
  writeBytes(dir / "msghdr.bbs", hdr);
  Bytes echo = readBytes(dir / "echomail.bbs");
  echo.insert(echo.end(), {9, 0});
  writeBytes(dir / "echomail.bbs", echo);
  patchBytes(dir / "msginfo.bbs", 4, {9, 0});
  const Bytes info = readBytes(dir / "msginfo.bbs");

  HudsonMessageBase base;
  base.setAreaPath(dir.area(5));
  std::vector<std::string> mends, left;
  ASSERT_EQ(base.repairStructure(mends, left), 0);
  EXPECT_EQ(left, std::vector<std::string>{});
  std::map<std::string, Bytes> copies;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".lost")) continue;
    copies[name.substr(0, name.find('.', name.find('.') + 1))] = readBytes(e.path());
    EXPECT_TRUE(std::any_of(mends.begin(), mends.end(), [&](const std::string& m) {
      return m.find(e.path().string()) != std::string::npos;
    })) << name;
  }
  EXPECT_EQ(copies["msghdr.bbs"], Bytes(40, 0x77));
  EXPECT_EQ(copies["echomail.bbs"], (Bytes{9, 0}));
  EXPECT_EQ(copies["msginfo.bbs"], info);
  EXPECT_EQ(readBytes(dir / "msghdr.bbs").size(), whole);

  std::map<std::string, Bytes> after;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    after[e.path().string()] = readBytes(e.path());
  }
  mends.clear();
  ASSERT_EQ(base.repairStructure(mends, left), 0);
  EXPECT_EQ(mends, std::vector<std::string>{});
  EXPECT_EQ(left, std::vector<std::string>{});
  std::map<std::string, Bytes> again;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    again[e.path().string()] = readBytes(e.path());
  }
  EXPECT_EQ(again, after);
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// A deletion found half written is settled by the index entry: a message the
// index lists is read by every walk, so the repair keeps it and undoes its
// header's deletion; an entry a delete's write of FFFFh reached in part gets
// its header's number back, which stands in order. Either way the message
// reads as before the delete.
TEST(HudsonRepair, AHalfWrittenDeletionKeepsAMessageTheIndexLists) {
  struct Case {
    const char* what;
    bool tornEntry;
    const char* said;
  };
  const Case cases[] = {
      {"the index entry untouched", false, "its header's deletion undone"},
      {"the index entry's low byte already FFh", true, "given its number back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    {
      OpenBase ob(dir, 3);
      ASSERT_EQ(ob.status, 0);
      for (const char* text : {"one", "two", "three"}) ASSERT_EQ(saveReport(ob.base, {text}), 0);
    }
    // As a delete of message 2 stopped after its header and recipient entry:
    // the total is one down already.
    const std::uint8_t attr = readBytes(dir / "msghdr.bbs")[kHudsonHeaderSize + 24];
    patchBytes(dir / "msghdr.bbs", kHudsonHeaderSize + 24,
               {static_cast<std::uint8_t>(attr | hudson_attr::kDeleted)});
    Bytes deleted(kHudsonRecipientSize, 0);
    encodeHudsonRecipient("* Deleted *", deleted.data());
    patchBytes(dir / "msgtoidx.bbs", kHudsonRecipientSize, deleted);
    patchBytes(dir / "msginfo.bbs", 4, {2, 0});
    if (c.tornEntry) patchBytes(dir / "msgidx.bbs", kHudsonIndexSize, {0xFF});

    HudsonMessageBase base;
    base.setAreaPath(dir.area(3));
    std::vector<std::string> mends, left;
    ASSERT_EQ(base.repairStructure(mends, left), 0);
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(std::any_of(mends.begin(), mends.end(), [&](const std::string& m) {
      return m.find(c.said) != std::string::npos;
    })) << ::testing::PrintToString(mends);
    ASSERT_EQ(base.openReadOnly(), 0);
    std::vector<int> walked;
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
      base.readHeader();
      walked.push_back(base.getMsgNum());
    }
    EXPECT_EQ(walked, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(base.metDamage());
    (void)base.close();
    EXPECT_EQ(recipientOnDisk(dir, 1), "All");
    EXPECT_EQ(indexOnDisk(dir, 1), (HudsonIndexEntry{2, 3}));
    EXPECT_EQ(headerOnDisk(dir, 1).msgAttr, attr);
    EXPECT_EQ(infoOnDisk(dir).totalActive, 3);
    mends.clear();
    ASSERT_EQ(base.repairStructure(mends, left), 0);
    EXPECT_EQ(mends, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zeltrak
