// Navigation, search, rewrite and delete on a base with a deleted message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/datetime.h"
#include "testing/fault_platform.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;
using jamtest::JamWriteTest;
using jamtest::openDescriptors;
using jamtest::patternText;
using jamtest::readAllLines;
using jamtest::readAllText;
using jamtest::StoredSubfield;

// --- Navigation, search, rewrite and delete on a base with a deleted message ---

class JamFiveMessages : public JamWriteTest {
 protected:
  void SetUp() override {
    JamWriteTest::SetUp();
    const char* to[] = {"Vasya", "All", "vasya", "Petya", "VASYA"};
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(save(b_, to[i], "text " + std::to_string(i + 1) + "\r"), 0);
    }
    b_.seekFirst(3);
    b_.readHeader();
    b_.deleteMessage();
  }
};

TEST_F(JamFiveMessages, DeletingKeepsTheRecordAndMarksIt) {
  const auto idx = index();
  ASSERT_EQ(idx.size(), 5u);
  EXPECT_EQ(idx[2].toCrc, 0xFFFFFFFFu);
  EXPECT_EQ(idx[2].hdrOffset, -1);
  const Bytes jhr = bytes(".jhr");
  std::size_t hdr3 = 0;
  for (std::size_t off = 1024; off < jhr.size();) {
    const auto m = jamtest::storedMessageAt(jhr, off);
    if (m.header.messageNumber == 3) hdr3 = off;
    off += kJamMessageHeaderSize + m.header.subfieldLen;
  }
  EXPECT_EQ(jamtest::storedMessageAt(jhr, hdr3).header.attribute & 0x80000000u, 0x80000000u);
  EXPECT_EQ(baseHeader().activeMsgs, 4u);
  EXPECT_EQ(baseHeader().modCounter, 6u);
  EXPECT_EQ(b_.getHighMsgNum(), 5);
  EXPECT_EQ(b_.countActive(), 4);
  EXPECT_TRUE(b_.isDeleted());

  // A message already deleted is left alone.
  const Bytes before = bytes(".jhr");
  b_.deleteMessage();
  EXPECT_EQ(bytes(".jhr"), before);
}

TEST_F(JamFiveMessages, SeeksPassOverTheDeletedMessage) {
  struct Step {
    const char* what;
    void (*move)(JamMessageBase&);
    bool found;
    std::int32_t current;  // meaningful when found
  };
  const Step steps[] = {
      {"seekFirst(3) lands on 4", [](JamMessageBase& b) { b.seekFirst(3); }, true, 4},
      {"seekPrior from 4 lands on 2", [](JamMessageBase& b) { b.seekPrior(); }, true, 2},
      {"seekNext from 2 lands on 4", [](JamMessageBase& b) { b.seekNext(); }, true, 4},
      {"seekNext from 4", [](JamMessageBase& b) { b.seekNext(); }, true, 5},
      {"seekNext from 5 runs off", [](JamMessageBase& b) { b.seekNext(); }, false, 0},
      {"seekFirst(0) lands on 1", [](JamMessageBase& b) { b.seekFirst(0); }, true, 1},
      {"seekPrior from 1 runs off", [](JamMessageBase& b) { b.seekPrior(); }, false, 0},
      {"seekFirst(-7) lands on 1", [](JamMessageBase& b) { b.seekFirst(-7); }, true, 1},
      {"seekFirst(6) runs off", [](JamMessageBase& b) { b.seekFirst(6); }, false, 0},
      {"seekPrior from past the end", [](JamMessageBase& b) { b.seekPrior(); }, true, 5},
  };
  JamMessageBase r;
  openBase(r);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.move(r);
    EXPECT_EQ(r.seekFound(), s.found);
    r.readHeader();
    if (s.found) {
      EXPECT_EQ(r.getMsgNum(), s.current);
      r.rewindText();
      EXPECT_EQ(r.readLine(79).str(), "text " + std::to_string(s.current));
    } else {
      EXPECT_EQ(r.getToName(), "");
    }
  }
  EXPECT_EQ(r.seekLast(), 5);
}

TEST_F(JamFiveMessages, SearchForTheAddresseeIgnoresCaseAndReceivedMessages) {
  // Message 5 is marked received.
  b_.seekFirst(5);
  b_.readHeader();
  b_.setReceived(true);
  b_.rewriteHeader();

  struct Case {
    const char* name;
    const char* alias;
    std::vector<std::int32_t> found;
  };
  const Case cases[] = {
      {"vasya", "", {1}},  // 3 is deleted, 5 received
      {"Nobody", "PETYA", {4}},
      {"All", "Petya", {2, 4}},
      {"", "", {}},  // deleted records carry the checksum of the empty name
      {"Vasy", "", {}},
  };
  JamMessageBase r;
  openBase(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int32_t> found;
    for (r.seekAddressedFirst(c.name, c.alias); r.addressedFound() && found.size() < 10;
         r.seekAddressedNext()) {
      r.readHeader();
      found.push_back(r.getMsgNum());
    }
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(JamFiveMessages, RewriteChangesTheFixedHeaderOnly) {
  b_.seekFirst(2);
  b_.readHeader();
  const auto idx = index();
  const std::size_t off = static_cast<std::size_t>(idx[1].hdrOffset);
  const auto before = stored(off);
  b_.setPrivate(true);
  b_.setReplyTo(1);
  b_.setToName("Changed");  // names live in subfields, which are not rewritten
  const std::uint32_t mods = baseHeader().modCounter;
  b_.rewriteHeader();
  const auto after = stored(off);
  EXPECT_EQ(after.header.attribute, before.header.attribute | 0x4u);
  EXPECT_EQ(after.header.replyTo, 1u);
  EXPECT_EQ(after.subfields, before.subfields);
  EXPECT_EQ(baseHeader().modCounter, mods + 1);
  EXPECT_EQ(b_.lastStatus(), 0);

  JamMessageBase r;
  openBase(r);
  r.seekFirst(2);
  r.readHeader();
  EXPECT_TRUE(r.isPrivate());
  EXPECT_EQ(r.getToName(), "All");
}

// Another program may change a header between our readHeader and our lock
// (a tosser marking it sent, a reply linker): only the fields we changed are
// ours to write.
TEST_F(JamFiveMessages, RewriteAndDeleteKeepWhatAnotherProgramChangedMeanwhile) {
  const auto peerChanges = [&](std::size_t off) {
    Bytes jhr = bytes(".jhr");
    putLe32(jhr.data() + off + 12, 9);                                      // timesRead
    putLe32(jhr.data() + off + 32, 77);                                     // replyNext
    putLe32(jhr.data() + off + 52, getLe32(jhr.data() + off + 52) | 0x10);  // sent
    jamtest::writeBytes(file(".jhr"), jhr);
  };
  const auto idx = index();

  const std::size_t two = static_cast<std::size_t>(idx[1].hdrOffset);
  const auto before = stored(two);
  b_.seekFirst(2);
  b_.readHeader();
  peerChanges(two);
  b_.setPrivate(true);
  b_.setReplyTo(1);
  b_.rewriteHeader();
  EXPECT_EQ(b_.lastStatus(), 0);
  auto m = stored(two);
  EXPECT_EQ(m.header.attribute, before.header.attribute | 0x10u | 0x4u);
  EXPECT_EQ(m.header.replyTo, 1u);
  EXPECT_EQ(m.header.replyNext, 77u);
  EXPECT_EQ(m.header.timesRead, 9u);
  EXPECT_EQ(m.subfields, before.subfields);

  const std::size_t four = static_cast<std::size_t>(idx[3].hdrOffset);
  b_.seekFirst(4);
  b_.readHeader();
  peerChanges(four);
  b_.deleteMessage();
  EXPECT_TRUE(b_.isDeleted());
  m = stored(four);
  EXPECT_EQ(m.header.attribute, before.header.attribute | 0x10u | 0x80000000u);
  EXPECT_EQ(m.header.replyNext, 77u);
  EXPECT_EQ(m.header.timesRead, 9u);
  EXPECT_EQ(index()[3].hdrOffset, -1);
  EXPECT_EQ(baseHeader().activeMsgs, 3u);
}

TEST_F(JamFiveMessages, RewriteAndDeleteNeedTheLoadedHeaderOfTheCurrentMessage) {
  const Bytes jhr = bytes(".jhr");
  const Bytes jdx = bytes(".jdx");
  struct Case {
    const char* what;
    void (*act)(JamMessageBase&);
  };
  const Case cases[] = {
      {"current moved after readHeader, rewrite",
       [](JamMessageBase& b) {
         b.seekFirst(1);
         b.readHeader();
         b.setCurrentMsgNum(2);
         b.setPrivate(true);
         b.rewriteHeader();
       }},
      {"current moved after readHeader, delete",
       [](JamMessageBase& b) {
         b.seekFirst(1);
         b.readHeader();
         b.setCurrentMsgNum(4);
         b.deleteMessage();
       }},
      {"deleted message, rewrite",
       [](JamMessageBase& b) {
         b.setCurrentMsgNum(3);
         b.readHeader();
         b.rewriteHeader();
       }},
      {"past the end, delete",
       [](JamMessageBase& b) {
         b.seekFirst(1);
         b.readHeader();
         b.setCurrentMsgNum(9);
         b.deleteMessage();
       }},
      {"nothing loaded yet, delete",
       [](JamMessageBase& b) {
         b.startNewMessage();
         b.setCurrentMsgNum(2);
         b.deleteMessage();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JamMessageBase r;
    openBase(r);
    c.act(r);
    EXPECT_EQ(bytes(".jdx"), jdx);
    const Bytes now = bytes(".jhr");
    // The base header may be written back; the messages must not change.
    EXPECT_EQ(Bytes(now.begin() + 1024, now.end()), Bytes(jhr.begin() + 1024, jhr.end()));
    EXPECT_EQ(baseHeader().activeMsgs, 4u);
  }
}

TEST_F(JamFiveMessages, DeleteThenSaveKeepsNumbersGoingUp) {
  b_.seekFirst(5);
  b_.readHeader();
  b_.deleteMessage();
  EXPECT_EQ(b_.getHighMsgNum(), 5);
  EXPECT_EQ(b_.seekLast(), 4);
  ASSERT_EQ(save(b_, "All", "six\r"), 0);
  EXPECT_EQ(b_.getHighMsgNum(), 6);
  EXPECT_EQ(b_.countActive(), 4);
  EXPECT_EQ(b_.seekLast(), 6);
}

TEST_F(JamFiveMessages, AReaderSeesWhatAnotherWriterAddedSinceItsLastLook) {
  JamMessageBase r;
  openBase(r);
  EXPECT_EQ(r.seekLast(), 5);
  r.seekNext();
  EXPECT_FALSE(r.seekFound());

  JamMessageBase w;
  openBase(w);
  ASSERT_EQ(save(w, "Later", "six\r"), 0);

  r.seekFirst(6);
  ASSERT_TRUE(r.seekFound());
  r.readHeader();
  EXPECT_EQ(r.getToName(), "Later");
  r.seekFirst(5);
  r.seekNext();
  EXPECT_EQ(r.getHighMsgNum(), 6);
  EXPECT_TRUE(r.seekFound());
  r.seekAddressedFirst("later", "");
  EXPECT_TRUE(r.addressedFound());
}

}  // namespace
}  // namespace zeltrak
