// The three formats side by side through the common interface: the same
// messages saved into a fresh JAM, Squish and Hudson base must read back the
// same, apart from what a format cannot store (its attribute bits, its points,
// its time text width, where its control lines stand).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "message_base.h"
#include "testing/formats.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

using testing::Format;
using testing::TempDir;

enum Attr {
  kLocal,
  kReceived,
  kPrivate,
  kCrash,
  kKillSent,
  kSent,
  kFileAttach,
  kReceiptRequest,
  kAuditRequest,
  kReturnReceipt,
  kFileRequest,
  kAttrCount
};

struct Msg {
  std::string from, to, subject;
  FidoAddress orig, dest;
  std::vector<Attr> attrs;
  std::vector<std::string> controls;  // written with writeLine, each starts with byte 1
  std::vector<std::string> lines;     // ordinary lines, written with writeLine
  std::string tail;                   // written last with writeText: no closing CR
  std::uint16_t cost = 0;
  std::int32_t replyTo = 0;
  bool asKludges = false;  // controls through writeKludge rather than writeLine
};

std::string words(std::size_t length, char seed) {
  std::string s;
  for (std::size_t i = 0; s.size() < length; ++i) {
    if (!s.empty()) s += ' ';
    s += std::string(1 + i % 7, static_cast<char>(static_cast<std::size_t>(seed) + i % 20));
  }
  s.resize(length);
  if (s.back() == ' ') s.back() = 'z';
  return s;
}

// Cyrillic in code page 866.
const std::string kIvan = "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2";  // Иван Петров
const std::string kTest = "\x92\xa5\xe1\xe2 \xe1\xa2\xef\xa7\xa8";      // Тест связи
const std::string kRuLine = "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0! \xef\xe4";  // Привет, мир! яф

std::vector<Msg> sampleMessages() {
  std::vector<Msg> m(6);
  m[0] = {kIvan,
          "Sysop",
          kTest,
          {2, 5020, 1, 0},
          {2, 5020, 1042, 7},
          {kPrivate, kCrash},
          {"\x01MSGID: 2:5020/1 0badcafe", "\x01PID: Zeltrak"},
          {kRuLine, "", "Second line."},
          ""};
  m[0].cost = 12;
  m[0].asKludges = true;
  m[1] = {"Point User",
          "SYSOP",
          "Re: " + kTest,
          {2, 5020, 1042, 7},
          {2, 5020, 1, 0},
          {kLocal, kKillSent, kSent, kFileAttach},
          {},
          {words(200, 'a'), words(600, 'A')},
          "no closing CR"};
  m[1].replyTo = 1;
  m[2] = {"Robot",
          kIvan,
          std::string(71, 'S'),
          {1, 2, 3, 4},
          {5, 6, 7, 8},
          {kReceiptRequest, kAuditRequest, kReturnReceipt, kFileRequest},
          {"\x01"
           "FLAGS DIR"},
          {},
          ""};
  m[3] = {std::string(35, 'F'),
          "sysOP",
          "long",
          {2, 5020, 1, 0},
          {2, 5020, 2, 0},
          {kReceived},
          {"\x01MSGID: 2:5020/1 00000004"},
          {},
          ""};
  for (int i = 0; i < 40; ++i)
    m[3].lines.push_back(words(static_cast<std::size_t>(150 + 2 * i), static_cast<char>('a' + i % 5)));
  m[4] = {"Empty", "Nobody", "", {0, 0, 0, 0}, {0, 0, 0, 0}, {}, {}, {}, ""};
  m[5] = {"Last", "Sysop", "last one", {2, 5020, 1, 0}, {2, 5020, 1, 0}, {kLocal, kPrivate},
          {},     {"x"},   ""};
  return m;
}

void setAttr(MessageBase& b, Attr a, bool on) {
  switch (a) {
    case kLocal:
      b.setLocal(on);
      break;
    case kReceived:
      b.setReceived(on);
      break;
    case kPrivate:
      b.setPrivate(on);
      break;
    case kCrash:
      b.setCrash(on);
      break;
    case kKillSent:
      b.setKillSent(on);
      break;
    case kSent:
      b.setSent(on);
      break;
    case kFileAttach:
      b.setFileAttach(on);
      break;
    case kReceiptRequest:
      b.setReceiptRequest(on);
      break;
    case kAuditRequest:
      b.setAuditRequest(on);
      break;
    case kReturnReceipt:
      b.setReturnReceipt(on);
      break;
    case kFileRequest:
      b.setFileRequest(on);
      break;
    default:
      break;
  }
}

bool getAttr(MessageBase& b, Attr a) {
  switch (a) {
    case kLocal:
      return b.isLocal();
    case kReceived:
      return b.isReceived();
    case kPrivate:
      return b.isPrivate();
    case kCrash:
      return b.isCrash();
    case kKillSent:
      return b.isKillSent();
    case kSent:
      return b.isSent();
    case kFileAttach:
      return b.isFileAttach();
    case kReceiptRequest:
      return b.isReceiptRequest();
    case kAuditRequest:
      return b.isAuditRequest();
    case kReturnReceipt:
      return b.isReturnReceipt();
    case kFileRequest:
      return b.isFileRequest();
    default:
      return false;
  }
}

void save(MessageBase& b, const Msg& m) {
  b.startNewMessage();
  for (const std::string& c : m.controls) {
    if (m.asKludges) {
      b.writeKludge(Text(c));
    } else {
      b.writeLine(Text(c));
    }
  }
  b.setFromName(Text(m.from));
  b.setToName(Text(m.to));
  b.setSubject(Text(m.subject));
  b.setOrigAddr(m.orig);
  b.setDestAddr(m.dest);
  b.setDateText("12-22-26");
  b.setTimeText("13:45:06");
  b.setCost(m.cost);
  b.setReplyTo(m.replyTo);
  b.setMailType(MsgKind::kEchomail);
  b.setExportPending(true);
  for (Attr a : m.attrs) setAttr(b, a, true);
  // A text holds at most 255 characters: longer lines go in pieces.
  for (const std::string& l : m.lines) {
    for (std::size_t at = 0; at < l.size(); at += 200) b.writeText(Text(l.substr(at, 200)));
    b.writeChar('\r');
  }
  b.writeText(Text(m.tail));
  ASSERT_EQ(b.saveMessage(), 0);
}

struct ReadBack {
  std::vector<std::string> controls, lines;
};

// The text as readLine gives it, wrapped pieces joined again; control lines
// apart, since JAM may put them elsewhere.
ReadBack readText(MessageBase& b, std::uint16_t maxLen) {
  ReadBack r;
  b.rewindText();
  std::string joined;
  bool open = false;
  for (int guard = 0; !b.endOfText() && guard < 10000; ++guard) {
    const Text piece = b.readLine(maxLen);
    EXPECT_LE(piece.size(), maxLen);
    // Squish and Hudson learn of the end only by reading past it, and JAM
    // reads the LF it put after a last line without CR: an empty read that
    // meets the end is no line.
    if (piece.empty() && b.endOfText()) break;
    joined += piece.str();
    open = b.lineOpen();
    if (open) continue;
    if (!joined.empty() && joined[0] == '\x01') {
      r.controls.push_back(joined);
    } else {
      r.lines.push_back(joined);
    }
    joined.clear();
  }
  if (open) r.lines.push_back(joined);
  return r;
}

void checkMessage(MessageBase& b, const Format& f, const Msg& m) {
  EXPECT_EQ(b.getFromName().str(), m.from.substr(0, f.nameWidth));
  EXPECT_EQ(b.getToName().str(), m.to.substr(0, f.nameWidth));
  EXPECT_EQ(b.getSubject().str(), m.subject);
  EXPECT_EQ(b.getDateText().str(), "12-22-26");
  EXPECT_EQ(b.getTimeText().str().substr(0, 5), "13:45");
  EXPECT_EQ(b.getCost(), f.keepsCost ? m.cost : 0);
  EXPECT_EQ(b.getReplyTo(), m.replyTo);
  FidoAddress orig, dest;
  b.getOrigAddr(orig);
  b.getDestAddr(dest);
  FidoAddress wantOrig = m.orig, wantDest = m.dest;
  if (!f.keepsPoints) wantOrig.point = wantDest.point = 0;
  EXPECT_EQ(orig, wantOrig);
  EXPECT_EQ(dest, wantDest);
  for (int a = 0; a < kAttrCount; ++a) {
    const bool set = std::count(m.attrs.begin(), m.attrs.end(), a) > 0;
    const bool stored = a != kReturnReceipt || f.keepsReturnReceipt;
    EXPECT_EQ(getAttr(b, static_cast<Attr>(a)), set && stored) << "attribute " << a;
  }
  EXPECT_FALSE(b.isDeleted());
  EXPECT_TRUE(b.isExportPending());

  // Wrapping width must not change what the lines hold.
  for (std::uint16_t width : {std::uint16_t{255}, std::uint16_t{79}, std::uint16_t{13}}) {
    SCOPED_TRACE(width);
    ReadBack r = readText(b, width);
    std::vector<std::string> want = m.lines;
    if (!m.tail.empty()) want.push_back(m.tail);
    // NUL bytes are dropped when read; none were written, so none may appear.
    EXPECT_EQ(r.lines.size(), want.size());
    for (std::size_t i = 0; i < std::min(r.lines.size(), want.size()); ++i) {
      EXPECT_EQ(r.lines[i], want[i]) << "line " << i;
    }
    if (r.lines.size() > want.size())
      ADD_FAILURE() << "extra line: \"" << r.lines[want.size()] << '"';
    const std::set<std::string> got(r.controls.begin(), r.controls.end());
    for (const std::string& c : m.controls) EXPECT_TRUE(got.count(c) == 1) << c;
  }

  // Character by character: the same text as the lines give.
  {
    b.rewindText();
    std::string chars;
    for (int guard = 0; !b.endOfText() && guard < 20000; ++guard) chars += b.readChar();
    std::string want;
    for (const std::string& l : m.lines) want += l + '\r';
    want += m.tail;
    std::erase_if(chars, [](char c) { return c == '\0' || c == '\n'; });
    std::string body;  // control lines taken out, wherever the format put them
    for (std::size_t at = 0; at < chars.size();) {
      std::size_t end = chars.find('\r', at);
      end = end == std::string::npos ? chars.size() : end + 1;
      if (chars[at] != '\x01') body += chars.substr(at, end - at);
      at = end;
    }
    if (!m.tail.empty() && !body.empty() && body.back() == '\r') body.pop_back();
    EXPECT_EQ(body, want);
  }

  // A position taken mid-text and set again reads on from there.
  b.rewindText();
  (void)b.readLine(255);
  const std::int32_t pos = b.getTextPosition();
  const std::string next = b.readLine(255).str();
  b.setTextPosition(pos);
  EXPECT_EQ(b.readLine(255).str(), next);

  // The first ordinary line, past any control lines.
  b.rewindText();
  const std::string firstLine = b.readTextLine(255).str();
  if (!m.lines.empty()) {
    EXPECT_EQ(firstLine, m.lines[0]);
  }
}

class Formats : public ::testing::TestWithParam<Format> {
 protected:
  AreaId areaId() const {
    return GetParam().areaId(dir_.path().string());
  }
  TempDir dir_;
};

std::vector<std::int32_t> walkForward(MessageBase& b) {
  std::vector<std::int32_t> nums;
  for (b.seekFirst(1); b.seekFound() && nums.size() < 100; b.seekNext()) {
    b.readHeader();
    nums.push_back(b.getMsgNum());
  }
  return nums;
}

std::vector<std::int32_t> walkBack(MessageBase& b) {
  std::vector<std::int32_t> nums;
  if (b.seekLast() == 0) return nums;
  for (; b.seekFound() && nums.size() < 100; b.seekPrior()) {
    b.readHeader();
    nums.push_back(b.getMsgNum());
  }
  return nums;
}

TEST_P(Formats, SameMessagesReadBackAlike) {
  const Format& f = GetParam();
  const std::vector<Msg> msgs = sampleMessages();
  MessageBaseHandle base;
  ASSERT_TRUE(createMessageBase(base, areaId()));
  ASSERT_EQ(base->create(100, 0), 0);
  ASSERT_EQ(base->open(), 0);
  EXPECT_EQ(base->seekLast(), 0);
  EXPECT_FALSE(base->seekFound());
  EXPECT_EQ(base->countActive(), 0);
  for (const Msg& m : msgs) {
    save(*base, m);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(closeMessageBase(base));

  ASSERT_TRUE(openMessageBase(base, areaId()));
  EXPECT_EQ(base->countActive(), static_cast<std::int32_t>(msgs.size()));
  const std::vector<std::int32_t> nums = walkForward(*base);
  ASSERT_EQ(nums.size(), msgs.size());
  EXPECT_TRUE(std::is_sorted(nums.begin(), nums.end()));
  EXPECT_EQ(std::set<std::int32_t>(nums.begin(), nums.end()).size(), nums.size());
  EXPECT_EQ(base->getHighMsgNum(), nums.back());
  EXPECT_EQ(walkBack(*base), std::vector<std::int32_t>(nums.rbegin(), nums.rend()));

  for (std::size_t i = 0; i < msgs.size(); ++i) {
    SCOPED_TRACE(std::string(f.name) + " message " + std::to_string(i));
    base->seekFirst(nums[i]);
    ASSERT_TRUE(base->seekFound());
    base->readHeader();
    ASSERT_EQ(base->getMsgNum(), nums[i]);
    checkMessage(*base, f, msgs[i]);
  }

  // Not yet received and addressed to sysop, any case: 0, 1 and 5 (3 is received).
  std::vector<std::int32_t> found;
  for (base->seekAddressedFirst("sysop", "no such alias");
       base->addressedFound() && found.size() < 10; base->seekAddressedNext()) {
    base->readHeader();
    found.push_back(base->getMsgNum());
  }
  EXPECT_EQ(found, (std::vector<std::int32_t>{nums[0], nums[1], nums[5]}));
  found.clear();
  for (base->seekAddressedFirst("nobody", Text(kIvan)); base->addressedFound() && found.size() < 10;
       base->seekAddressedNext()) {
    base->readHeader();
    found.push_back(base->getMsgNum());
  }
  EXPECT_EQ(found, (std::vector<std::int32_t>{nums[2], nums[4]}));

  // Received after the fact: the search passes it over, the rest survives.
  base->seekFirst(nums[1]);
  base->readHeader();
  base->setReceived(true);
  base->rewriteHeader();
  found.clear();
  for (base->seekAddressedFirst("SYSOP", ""); base->addressedFound() && found.size() < 10;
       base->seekAddressedNext()) {
    base->readHeader();
    found.push_back(base->getMsgNum());
  }
  EXPECT_EQ(found, (std::vector<std::int32_t>{nums[0], nums[5]}));
  {
    Msg changed = msgs[1];
    changed.attrs.push_back(kReceived);
    base->seekFirst(nums[1]);
    base->readHeader();
    SCOPED_TRACE("rewritten");
    checkMessage(*base, f, changed);
  }

  // Deleting a middle message.
  base->seekFirst(nums[2]);
  base->readHeader();
  base->deleteMessage();
  base->deleteMessage();  // already gone: counted once
  EXPECT_EQ(base->countActive(), static_cast<std::int32_t>(msgs.size()) - 1);
  std::vector<std::int32_t> left = nums;
  left.erase(left.begin() + 2);
  EXPECT_EQ(walkForward(*base), left);
  EXPECT_EQ(walkBack(*base), std::vector<std::int32_t>(left.rbegin(), left.rend()));
  EXPECT_EQ(base->getHighMsgNum(), nums.back());
  base->seekFirst(nums[2]);
  EXPECT_TRUE(base->seekFound());
  base->readHeader();
  EXPECT_EQ(base->getMsgNum(), nums[3]);

  // Turning round after running off either end lands on the end message.
  base->seekFirst(nums.back());
  base->seekNext();
  EXPECT_FALSE(base->seekFound());
  base->seekPrior();
  ASSERT_TRUE(base->seekFound());
  base->readHeader();
  EXPECT_EQ(base->getMsgNum(), nums.back());
  base->seekFirst(0);
  base->seekPrior();
  EXPECT_FALSE(base->seekFound());
  base->seekNext();
  ASSERT_TRUE(base->seekFound());
  base->readHeader();
  EXPECT_EQ(base->getMsgNum(), nums[0]);

  base->setLastRead(3, nums[4]);
  EXPECT_EQ(base->getLastRead(3), nums[4]);
  ASSERT_TRUE(closeMessageBase(base));

  ASSERT_TRUE(openMessageBase(base, areaId()));
  EXPECT_EQ(base->getLastRead(3), nums[4]);
  EXPECT_EQ(base->countActive(), static_cast<std::int32_t>(msgs.size()) - 1);
  EXPECT_EQ(walkForward(*base), left);
  for (std::size_t i : {std::size_t{0}, std::size_t{3}, std::size_t{5}}) {
    SCOPED_TRACE(std::string(f.name) + " reopened, message " + std::to_string(i));
    base->seekFirst(nums[i]);
    base->readHeader();
    checkMessage(*base, f, msgs[i]);
  }
  EXPECT_TRUE(closeMessageBase(base));
}

// Enough messages to cross every window the formats read their indexes in
// (Hudson's 100 search and 250 index entries, JAM's 500), and one text near
// Hudson's 64 records.
TEST_P(Formats, ManyMessagesAcrossIndexWindows) {
  const Format& f = GetParam();
  constexpr int kCount = 620;
  MessageBaseHandle base;
  ASSERT_TRUE(createMessageBase(base, areaId()));
  ASSERT_EQ(base->create(2000, 0), 0);
  ASSERT_EQ(base->open(), 0);
  ASSERT_TRUE(base->lock());
  for (int i = 0; i < kCount; ++i) {
    base->startNewMessage();
    base->setFromName(Text("From " + std::to_string(i)));
    base->setToName(i % 3 == 0 ? "Sysop" : "Someone");
    base->setSubject(Text("n" + std::to_string(i)));
    base->setReceived(i % 9 == 0);
    base->setDateText("01-02-03");
    base->setTimeText("04:05");
    if (i == 300) {
      for (int l = 0; l < 160; ++l)
        base->writeLine(Text(std::string(99, static_cast<char>('a' + l % 26)) + "."));
    } else {
      base->writeLine(Text("body " + std::to_string(i)));
    }
    ASSERT_EQ(base->saveMessage(), 0) << i;
  }
  EXPECT_TRUE(base->unlock());
  ASSERT_TRUE(closeMessageBase(base));
  ASSERT_TRUE(openMessageBase(base, areaId()));
  EXPECT_EQ(base->countActive(), kCount);

  auto subjectIndex = [&]() { return std::stoi(base->getSubject().str().substr(1)); };
  std::vector<std::int32_t> nums;
  std::vector<int> order;
  for (base->seekFirst(0); base->seekFound() && nums.size() <= kCount; base->seekNext()) {
    base->readHeader();
    nums.push_back(base->getMsgNum());
    order.push_back(subjectIndex());
  }
  ASSERT_EQ(static_cast<int>(nums.size()), kCount);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(base->getHighMsgNum(), nums.back());
  EXPECT_EQ(base->seekLast(), nums.back());
  int back = kCount - 1;
  for (; base->seekFound() && back >= 0; base->seekPrior(), --back) {
    base->readHeader();
    ASSERT_EQ(base->getMsgNum(), nums[static_cast<std::size_t>(back)]);
  }
  EXPECT_EQ(back, -1);

  base->seekFirst(nums[300]);
  base->readHeader();
  base->rewindText();
  int lines = 0;
  for (; !base->endOfText() && lines < 200; ++lines) {
    const std::string line = base->readLine(255).str();
    if (line.empty() && base->endOfText()) break;
    ASSERT_EQ(line, std::string(99, static_cast<char>('a' + lines % 26)) + ".") << lines;
  }
  EXPECT_EQ(lines, 160);

  auto search = [&]() {
    std::vector<int> found;
    for (base->seekAddressedFirst("SYSOP", "nobody");
         base->addressedFound() && found.size() <= kCount; base->seekAddressedNext()) {
      base->readHeader();
      found.push_back(subjectIndex());
    }
    return found;
  };
  std::vector<int> want;
  for (int i = 0; i < kCount; ++i) {
    if (i % 3 == 0 && i % 9 != 0) want.push_back(i);
  }
  EXPECT_EQ(search(), want);

  // Every seventh taken out, the first and the last among them.
  std::vector<int> kept;
  for (int i = 0; i < kCount; ++i) {
    if (i % 7 == 0 || i == kCount - 1) {
      base->seekFirst(nums[static_cast<std::size_t>(i)]);
      base->readHeader();
      ASSERT_EQ(subjectIndex(), i);
      base->deleteMessage();
    } else {
      kept.push_back(i);
    }
  }
  EXPECT_EQ(base->countActive(), static_cast<std::int32_t>(kept.size()));
  order.clear();
  for (base->seekFirst(0); base->seekFound() && order.size() <= kCount; base->seekNext()) {
    base->readHeader();
    order.push_back(subjectIndex());
  }
  EXPECT_EQ(order, kept);
  EXPECT_EQ(base->seekLast(), nums[static_cast<std::size_t>(kept.back())]);
  want.erase(std::remove_if(want.begin(), want.end(), [](int i) { return i % 7 == 0; }),
             want.end());
  EXPECT_EQ(search(), want);

  for (std::int32_t user : {0, 1, 77}) base->setLastRead(user, nums[static_cast<std::size_t>(user % kCount)]);
  for (std::int32_t user : {0, 1, 77})
    EXPECT_EQ(base->getLastRead(user), nums[static_cast<std::size_t>(user % kCount)]) << f.name;
  EXPECT_TRUE(closeMessageBase(base));
}

// The contract of the interface, the same for every format: nested locks, the
// status of a refused unlock, a message with an empty receiver reached by the
// walk, and a text of nothing but control lines.
TEST_P(Formats, KeepTheInterfaceContract) {
  MessageBaseHandle base;
  ASSERT_TRUE(createMessageBase(base, areaId()));
  ASSERT_EQ(base->create(100, 0), 0);
  ASSERT_EQ(base->open(), 0);
  EXPECT_FALSE(base->unlock());  // not locked
  ASSERT_TRUE(base->lock());
  ASSERT_TRUE(base->lock());
  EXPECT_TRUE(base->unlock());
  base->startNewMessage();
  base->writeLine("\x01MSGID: 2:5020/1 1");
  base->writeLine("\x01PID: test");
  base->setToName("");
  base->setFromName("Writer");
  base->setMailType(MsgKind::kEchomail);
  ASSERT_EQ(base->saveMessage(), 0);  // under the caller's lock
  EXPECT_EQ(base->lastStatus(), 0);
  EXPECT_TRUE(base->unlock());
  EXPECT_FALSE(base->unlock());
  ASSERT_TRUE(closeMessageBase(base));

  ASSERT_TRUE(openMessageBase(base, areaId()));
  base->seekFirst(1);
  ASSERT_TRUE(base->seekFound());
  base->readHeader();
  EXPECT_EQ(base->lastStatus(), 0);
  EXPECT_EQ(base->getToName(), "");
  base->rewindText();
  EXPECT_EQ(base->readTextLine(79), "\x01PID: test");
  EXPECT_TRUE(base->endOfText());
  EXPECT_TRUE(closeMessageBase(base));
}

INSTANTIATE_TEST_SUITE_P(All, Formats, ::testing::ValuesIn(testing::formats()),
                         [](const ::testing::TestParamInfo<Format>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace zeltrak
