#include "hudson_structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrak {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kInfo = 406;

HudsonFileSizes sizes(std::int64_t info, std::int64_t idx, std::int64_t to, std::int64_t hdr,
                      std::int64_t txt) {
  return HudsonFileSizes{info, idx, to, hdr, txt};
}

TEST(HudsonStructure, SizesJudgedAsTheBaseIsOpened) {
  struct Case {
    const char* what;
    HudsonFileSizes s;
    std::uint16_t verdict;
    bool beingMade;
  };
  const Case cases[] = {
      {"none", sizes(-1, -1, -1, -1, -1), hudson_check::kNoBase, false},
      {"empty base", sizes(kInfo, 0, 0, 0, 0), hudson_check::kConsistent, false},
      {"two messages", sizes(kInfo, 6, 72, 374, 512), hudson_check::kConsistent, false},
      {"part header", sizes(kInfo, 6, 72, 374 + 90, 512), hudson_check::kConsistent, false},
      {"info only, empty", sizes(0, -1, -1, -1, -1), hudson_check::kInconsistent, true},
      {"info short, index empty", sizes(200, 0, 36, 187, 256), hudson_check::kInconsistent, true},
      {"info short, index not", sizes(200, 3, 36, 187, 256), hudson_check::kInconsistent, false},
      {"info missing", sizes(-1, 3, 36, 187, 256), hudson_check::kInconsistent, false},
      {"info of 407", sizes(407, 0, 0, 0, 0), hudson_check::kInconsistent, false},
      {"text missing", sizes(kInfo, 0, 0, 0, -1), hudson_check::kInconsistent, false},
      {"header ahead", sizes(kInfo, 3, 36, 374, 512), hudson_check::kInconsistent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judgeHudsonSizes(c.s), c.verdict);
    EXPECT_EQ(hudsonBaseBeingMade(c.s), c.beingMade);
  }
}

TEST(HudsonStructure, TailOfAnInterruptedWriterIsCutOnlyWhereNoMessageIsLost) {
  struct Case {
    const char* what;
    HudsonFileSizes s;
    std::int64_t records;
    bool cut, mendable, textCut;
  };
  const Case cases[] = {
      {"sound", sizes(kInfo, 6, 72, 374, 512), 2, false, true, false},
      {"header written", sizes(kInfo, 6, 72, 561, 512), 2, true, true, false},
      {"header and recipient", sizes(kInfo, 6, 108, 561, 768), 2, true, true, false},
      {"index torn", sizes(kInfo, 7, 108, 561, 768), 2, true, true, false},
      {"header torn", sizes(kInfo, 6, 72, 374 + 93, 512), 2, true, true, false},
      {"text torn", sizes(kInfo, 6, 72, 374, 512 + 128), 2, false, true, true},
      {"index ahead", sizes(kInfo, 9, 72, 374, 512), 2, true, true, false},
      {"two headers ahead", sizes(kInfo, 6, 72, 748, 512), 2, true, false, false},
      {"recipient missing", sizes(kInfo, 6, 36, 374, 512), 2, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HudsonTail t = hudsonTail(c.s);
    EXPECT_EQ(t.records, c.records);
    EXPECT_EQ(t.cutNeeded, c.cut);
    EXPECT_EQ(t.mendable, c.mendable);
    EXPECT_EQ(t.textCutNeeded, c.textCut);
  }
}

Bytes indexOf(const std::vector<HudsonIndexEntry>& entries) {
  Bytes b(entries.size() * kHudsonIndexSize);
  for (std::size_t i = 0; i < entries.size(); ++i) encodeHudsonIndexEntry(entries[i], &b[i * 3]);
  return b;
}

TEST(HudsonStructure, CountersRecountedFromTheIndex) {
  // Numbers 1..4: 1 and 3 in board 5, 2 deleted, 4 in board 200; 9 in board 0.
  const Bytes idx = {0x01, 0x00, 5,   0xFF, 0xFF, 5,   0x03, 0x00, 5,
                     0x04, 0x00, 200, 0x09, 0x00, 0};
  HudsonInfo stored;
  stored.lowMsgNum = 0;
  stored.highMsgNum = 3;
  stored.totalActive = 1;
  const HudsonInfo got = recountHudsonInfo(idx.data(), 5, stored);
  EXPECT_EQ(got.lowMsgNum, 1);
  EXPECT_EQ(got.highMsgNum, 9);  // raised to every number in use, never lowered
  EXPECT_EQ(got.totalActive, 3);
  EXPECT_EQ(got.boardActive[4], 2);
  EXPECT_EQ(got.boardActive[199], 1);
  EXPECT_TRUE(hudsonCountsAgree(got));
  stored.highMsgNum = 40;
  EXPECT_EQ(recountHudsonInfo(idx.data(), 5, stored).highMsgNum, 40);
  HudsonInfo halfDeleted = got;
  --halfDeleted.totalActive;  // what a delete leaves until it is done
  EXPECT_FALSE(hudsonCountsAgree(halfDeleted));
}

HudsonBaseImage soundImage() {
  HudsonBaseImage im;
  HudsonInfo info;
  info.lowMsgNum = 1;
  info.highMsgNum = 2;
  info.totalActive = 2;
  info.boardActive[2] = 2;
  im.info.resize(kHudsonInfoSize);
  encodeHudsonInfo(info, im.info.data());
  im.idx = indexOf({{1, 3}, {2, 3}});
  im.toIdx.resize(2 * kHudsonRecipientSize);
  encodeHudsonRecipient("All", &im.toIdx[0]);
  encodeHudsonRecipient("All", &im.toIdx[kHudsonRecipientSize]);
  im.hdr.resize(2 * kHudsonHeaderSize);
  for (std::uint16_t k = 0; k < 2; ++k) {
    HudsonHeader h;
    h.msgNum = static_cast<std::uint16_t>(k + 1);
    h.board = 3;
    h.textStart = k;
    h.textRecords = 1;
    h.msgAttr = hudson_attr::kEchoPending;  // both named in ECHOMAIL.BBS
    h.toName = "All";
    encodeHudsonHeader(h, &im.hdr[k * kHudsonHeaderSize]);
  }
  im.sizes = sizes(kInfo, 6, 72, 374, 512);
  im.echoBytes = 4;
  im.echo = {0, 0, 1, 0};
  return im;
}

TEST(HudsonStructure, CheckNamesEachProblemOnce) {
  EXPECT_EQ(checkHudsonImage(soundImage()), std::vector<std::string>{});
  struct Case {
    const char* what;
    void (*damage)(HudsonBaseImage&);
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"counts one low",
       [](HudsonBaseImage& im) {
         im.info[4] = 1;
         im.info[6 + 4] = 1;
       },
       {"totalActive 1, but 2 messages are active", "board 3: count 1, but 2 messages are active"}},
      {"number given out twice ahead",
       [](HudsonBaseImage& im) { im.info[2] = 1; },
       {"highMsgNum 1 is below number 2, which is in use"}},
      {"torn header and a header ahead",
       [](HudsonBaseImage& im) { im.sizes.hdr = 3 * 187 + 20; },
       {"MSGHDR.BBS ends in a torn record (581 bytes)",
        "the parallel files differ: MSGIDX.BBS holds 2 records, MSGTOIDX.BBS 2, MSGHDR.BBS 3"}},
      {"text past the end",
       [](HudsonBaseImage& im) { im.sizes.txt = 256; },
       {"record 1 (message 2): its text runs past the end of MSGTXT.BBS"}},
      {"texts sharing a record",
       [](HudsonBaseImage& im) { im.hdr[kHudsonHeaderSize + 8] = 0; },
       {"record 1 (message 2): its text shares records with that of record 0"}},
      {"texts sharing a record, one of them deleted",
       [](HudsonBaseImage& im) {
         im.hdr[kHudsonHeaderSize + 8] = 0;
         im.hdr[24] |= hudson_attr::kDeleted;
         im.idx[0] = 0xFF;
         im.idx[1] = 0xFF;
         im.info[4] = 1;
         im.info[6 + 2 * 2] = 1;
       },
       {}},
      {"deleted in the index only",
       [](HudsonBaseImage& im) {
         im.idx[3] = 0xFF;
         im.idx[4] = 0xFF;
         im.info[4] = 1;
         im.info[6 + 4] = 1;
       },
       {"record 1 (message 2): deleted in MSGIDX.BBS but not in its header"}},
      {"export entry past the headers",
       [](HudsonBaseImage& im) {
         im.echo.push_back(2);
         im.echo.push_back(0);
         im.echoBytes = 6;
       },
       {"ECHOMAIL.BBS entry 2 names record 2, past the last header"}},
      {"an export entry zeroed, naming record 0 again",
       [](HudsonBaseImage& im) {
         im.echo.push_back(0);
         im.echo.push_back(0);
         im.echoBytes = 6;
       },
       {"ECHOMAIL.BBS entry 2 names record 0, as entry 0 does"}},
      {"files missing",
       [](HudsonBaseImage& im) { im.sizes.txt = -1; },
       {"MSGTXT.BBS is missing", "record 0 (message 1): its text runs past the end of MSGTXT.BBS",
        "record 1 (message 2): its text runs past the end of MSGTXT.BBS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HudsonBaseImage im = soundImage();
    c.damage(im);
    EXPECT_EQ(checkHudsonImage(im), c.problems);
  }
}

}  // namespace
}  // namespace zeltrak
