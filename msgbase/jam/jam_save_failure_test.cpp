// A save that fails part way (a full disk, a short write) must leave the base
// as it was: an index record or text left behind would have the next writer
// put its header where that record points, one message under two numbers.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/le.h"
#include "testing/fault_platform.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class JamSaveFailureTest : public JamBaseTest {
 protected:
  void SetUp() override {
    JamBaseTest::SetUp();
    makeBase();
    openBase(b_);
  }

  std::map<std::string, Bytes> snapshot() const {
    std::map<std::string, Bytes> out;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) out[ext] = bytes(ext);
    return out;
  }

  // Every index record names its own header, the headers and texts follow one
  // another without gap or overlap, and the counters agree with the index.
  void expectOneMessagePerRecord(const std::vector<std::string>& receivers) {
    const auto idx = index();
    ASSERT_EQ(idx.size(), receivers.size());
    const Bytes jhr = bytes(".jhr");
    std::size_t hdrAt = kJamBaseHeaderSize;
    std::uint32_t textAt = 0;
    for (std::size_t k = 0; k < idx.size(); ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(static_cast<std::size_t>(idx[k].hdrOffset), hdrAt);
      const auto m = stored(hdrAt);
      EXPECT_EQ(m.header.messageNumber, k + 1);
      EXPECT_EQ(m.header.txtOffset, textAt);
      ASSERT_FALSE(m.subfields.empty());
      EXPECT_EQ(m.subfields[0].value, receivers[k]);
      hdrAt += kJamMessageHeaderSize + m.header.subfieldLen;
      textAt += m.header.txtLen;
    }
    EXPECT_EQ(jhr.size(), hdrAt);
    EXPECT_EQ(bytes(".jdt").size(), textAt);
    EXPECT_EQ(baseHeader().activeMsgs, idx.size());
    EXPECT_EQ(baseHeader().modCounter, idx.size());

    // And as a reader of the base finds them.
    JamMessageBase reader;
    openBase(reader);
    ASSERT_EQ(reader.getHighMsgNum(), static_cast<std::int32_t>(receivers.size()));
    EXPECT_EQ(reader.countActive(), static_cast<std::int32_t>(receivers.size()));
    for (std::size_t k = 0; k < receivers.size(); ++k) {
      reader.seekFirst(static_cast<std::int32_t>(k + 1));
      ASSERT_TRUE(reader.seekFound());
      reader.readHeader();
      EXPECT_EQ(reader.getMsgNum(), static_cast<std::int32_t>(k + 1));
      EXPECT_EQ(reader.getToName().str(), receivers[k]);
    }
    EXPECT_EQ(reader.close(), 0);
  }

  JamMessageBase b_;
};

// With Full durability (the default) a save under the caller's lock keeps
// its index record for the caller's unlock, so a failure there fails the
// unlock and takes the batch back; without, the save writes it and fails.
class JamSaveFailureByDurability : public JamSaveFailureTest,
                                   public ::testing::WithParamInterface<Durability> {};

TEST_P(JamSaveFailureByDurability, AFailedSaveLeavesTheBaseAsItWas) {
  b_.setDurability(GetParam());
  const bool full = GetParam() == Durability::kFull;
  using M = testing::FaultPlatform::Match;
  const M text = [](const std::string& p, std::int64_t, std::size_t) {
    return endsWith(p, ".jdt");
  };
  const M index = [](const std::string& p, std::int64_t, std::size_t) {
    return endsWith(p, ".jdx");
  };
  const M header = [](const std::string& p, std::int64_t pos, std::size_t) {
    return endsWith(p, ".jhr") && pos > 0;
  };
  const M baseHeader = [](const std::string& p, std::int64_t pos, std::size_t n) {
    return endsWith(p, ".jhr") && pos == 0 && n == kJamBaseHeaderSize;
  };
  struct Case {
    const char* what;
    M matches;
    int nth;
    std::size_t partial;
    std::size_t textLength;
    bool callerHoldsLock;
    bool atTheUnlock = false;  // with Full durability the failure shows there
  } cases[] = {
      {"text", text, 1, 3, 20, false},
      {"text, nothing written", text, 1, 0, 20, false},
      {"index record", index, 1, 4, 20, false},
      {"message header", header, 1, 40, 20, false},
      {"base header write-back", baseHeader, 1, 512, 20, false},
      {"base header write-back, nothing written", baseHeader, 1, 0, 20, false},
      {"second block of a text past the buffer", text, 2, 100, 9000, false},
      {"message header under the caller's lock", header, 1, 40, 20, true},
      {"index record under the caller's lock", index, 1, 4, 9000, true, true},
  };

  std::vector<std::string> receivers;
  ASSERT_EQ(save(b_, "First", "the first message\r"), 0);
  receivers.push_back("First");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = snapshot();
    // The nth matching write fails after `partial` of its bytes reached the
    // file, as a disk that fills up in the middle of a write does.
    testing::FaultPlatform failing;
    failing.failWrites({c.matches, dos::kWriteFault, c.partial, c.nth - 1, 1});
    {
      ScopedPlatform scoped(failing);
      // Opened here, so that the platform knows the files by name.
      (void)b_.close();
      ASSERT_EQ(b_.open(), 0);
      if (c.callerHoldsLock) {
        ASSERT_TRUE(b_.lock());
      }
      const bool atUnlock = full && c.atTheUnlock;
      EXPECT_EQ(save(b_, "Failed", std::string(c.textLength, 'f')),
                atUnlock ? 0 : dos::kWriteFault);
      if (c.callerHoldsLock) {
        EXPECT_EQ(b_.unlock(), !atUnlock);
      }
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(strayFiles().empty());  // nor is an overflow file left
    EXPECT_EQ(b_.countActive(), static_cast<std::int32_t>(receivers.size()));

    // The next writer, another program's or ours, gets a number of its own.
    const std::string next = std::string("After ") + c.what;
    JamMessageBase tosser;
    openBase(tosser);
    ASSERT_EQ(save(tosser, next.substr(0, 60), "from the tosser\r"), 0);
    receivers.push_back(next.substr(0, 60));
    ASSERT_EQ(save(b_, "Ours", "ours\r"), 0);
    receivers.push_back("Ours");
    EXPECT_EQ(tosser.close(), 0);
    expectOneMessagePerRecord(receivers);
  }
}
INSTANTIATE_TEST_SUITE_P(Durability, JamSaveFailureByDurability,
                         ::testing::Values(Durability::kNone, Durability::kFull),
                         [](const ::testing::TestParamInfo<Durability>& i) {
                           return i.param == Durability::kFull ? "Full" : "None";
                         });

TEST_F(JamSaveFailureTest, AFailedSaveCanBeRetriedAndStoresTheMessageOnce) {
  testing::FaultPlatform failing;
  failing.failWrites({[](const std::string& p, std::int64_t pos,
                         std::size_t) { return endsWith(p, ".jhr") && pos > 0; },
                      dos::kWriteFault, 10});
  b_.startNewMessage();
  b_.setToName("All");
  b_.setFromName("Sysop");
  b_.setSubject("Hi");
  b_.writeLine("text");
  {
    ScopedPlatform scoped(failing);
    (void)b_.close();
    ASSERT_EQ(b_.open(), 0);
    ASSERT_EQ(b_.saveMessage(), dos::kWriteFault);
  }
  ASSERT_EQ(b_.saveMessage(), 0);
  const auto idx = index();
  ASSERT_EQ(idx.size(), 1u);
  const auto m = stored(static_cast<std::size_t>(idx[0].hdrOffset));
  EXPECT_EQ(m.subfields,
            (std::vector<jamtest::StoredSubfield>{{3, "All"}, {2, "Sysop"}, {6, "Hi"}}));
  EXPECT_EQ(bytes(".jdt"), (Bytes{'t', 'e', 'x', 't', 13}));
  EXPECT_EQ(baseHeader().activeMsgs, 1u);
}

// A base whose numbers leave the next message none a caller can name (its
// records start at 0, or the next would pass the largest number): the save
// fails and stores nothing of it, whatever the durability, and the counters
// the lock's recovery set right are written back as an unlock writes them.
TEST_F(JamSaveFailureTest, ASaveTheNumbersLeaveNoRoomForStoresNothing) {
  const Bytes emptyHeader = bytes(".jhr");
  // The files without the change counter and the count of active messages.
  const auto withoutCounters = [this] {
    auto files = snapshot();
    std::fill_n(files.at(".jhr").begin() + 8, 8, 0);
    return files;
  };
  for (const Durability d : {Durability::kFull, Durability::kNone}) {
    for (const std::uint32_t base : {0u, 0x7FFFFFFFu}) {
      SCOPED_TRACE(std::to_string(base) + (d == Durability::kFull ? ", Full" : ", None"));
      (void)b_.close();
      Bytes jhr = emptyHeader;
      putLe32(jhr.data() + 20, base);
      jamtest::writeBytes(file(".jhr"), jhr);
      jamtest::writeBytes(file(".jdx"), {});
      jamtest::writeBytes(file(".jdt"), {});
      openBase(b_);
      b_.setDurability(d);
      if (base != 0) {
        ASSERT_EQ(save(b_, "Last", "the last one\r"), 0);
      }
      // A tosser's stale count, which the lock sets right.
      jhr = bytes(".jhr");
      putLe32(jhr.data() + 12, 5);
      jamtest::writeBytes(file(".jhr"), jhr);
      const auto before = withoutCounters();
      EXPECT_EQ(save(b_, "One too many", "text\r"), msgbase_status::kDamaged);
      EXPECT_EQ(withoutCounters(), before);
      EXPECT_EQ(baseHeader().activeMsgs, base != 0 ? 1u : 0u);
    }
  }
}

// A real full disk: the child may write no file past a size limit that the
// message header crosses, while its text and index record still fit.
TEST_F(JamSaveFailureTest, AFileSizeLimitInTheMiddleOfTheHeaderLeavesNoTrace) {
  ASSERT_EQ(save(b_, "First", "the first message\r"), 0);
  const auto before = snapshot();
  const rlim_t limit = static_cast<rlim_t>(before.at(".jhr").size() + 40);
  ASSERT_GT(limit, before.at(".jdt").size() + 100);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(1);
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    if (b.open() != 0) _exit(2);
    const MsgBaseStatus status = save(b, "A rather long receiver name", "second message\r",
                                      "A rather long sender name", "A subject that fills up");
    (void)b.close();
    _exit(status == dos::kWriteFault ? 0 : 3);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  ASSERT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_EQ(snapshot(), before);

  ASSERT_EQ(save(b_, "Second", "second message\r"), 0);
  expectOneMessagePerRecord({"First", "Second"});

#ifdef ZELTRAK_JAM_INTEROP_DIR
  // An independent reader sees two messages, each once.
  const std::filesystem::path script = std::filesystem::path(ZELTRAK_JAM_INTEROP_DIR);
  if (!std::filesystem::exists(script / "node_modules" / "fidonet-jam")) return;
  const std::string cmd = "node '" + (script / "read_jam.js").string() + "' '" + area() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("activemsgs\t2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("size\t2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("msg 2 to\tSecond\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("msg 3 "), std::string::npos) << out;
#endif
}

}  // namespace
}  // namespace zeltrak
