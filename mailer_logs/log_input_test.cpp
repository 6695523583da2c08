// Several logs read as one, plain and gzipped, through the block reader as
// the scanners read them: the lines are those of each log in turn, and a
// gzip stream cut short or corrupt is a read error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/fault_platform.h"
#include "testing/temp_dir.h"
#include "log_blocks.h"
#include "log_test_lines.h"

namespace zeltrak {
namespace {

using testing::TempDir;

// One gzip member of the bytes, as gzip makes it.
std::string gzipMember(const std::string& bytes, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Read {
  std::vector<std::string> lines;
  std::uint16_t error = 0;
  bool operator==(const Read&) const = default;
};

Read readLogs(const std::vector<Text>& paths, std::size_t block, ReadAhead ahead) {
  Read r;
  LogBlocks blocks(block);
  blocks.openLogs(paths, ahead);
  for (std::string_view line; blocks.nextLine(line);) r.lines.emplace_back(line);
  r.error = blocks.error();
  EXPECT_TRUE(blocks.close());
  return r;
}

// Read ahead on a thread, as the scans read, and in line: the same lines, the
// same error.
Read readLogs(const std::vector<Text>& paths, std::size_t block) {
  const Read ahead = readLogs(paths, block, ReadAhead::kThread);
  EXPECT_EQ(readLogs(paths, block, ReadAhead::kInline), ahead);
  return ahead;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LogInputTest : public ::testing::Test {
 protected:
  Text put(const std::string& name, const std::string& bytes) {
    testing::writeBytes(dir_ / name, testing::Bytes(bytes.begin(), bytes.end()));
    return Text(dir_ / name);
  }
  TempDir dir_;
};

TEST_F(LogInputTest, LogsAreReadInOrderAsOne) {
  // The first log's last line has no line end and a Ctrl-Z ends the second's
  // text: neither runs on into the next log.
  const std::string a = "22/12 10:00:00 one\r\n22/12 10:00:01 two";
  const std::string b = "22/12 10:00:02 three\n\x1a" "garbage\n";
  const std::string c = "\n22/12 10:00:03 four\r\n";
  const std::vector<Text> paths = {put("a.log", a), put("b.log", b), put("c.log", c)};
  for (std::size_t block : {1u, 7u, 256u, 300u, 65536u}) {
    SCOPED_TRACE(block);
    const Read r = readLogs(paths, block);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"22/12 10:00:00 one", "22/12 10:00:01 two",
                                                 "22/12 10:00:02 three", "",
                                                 "22/12 10:00:03 four"}));
  }
}

// Told by their first bytes, not their names: binkd.2.gz and a gzipped log
// that logrotate left without ".gz" alike; a log named .gz that is plain is
// read as it is.
TEST_F(LogInputTest, GzipByMagicBytes) {
  std::mt19937 rng(20261228);
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "+ 25 Dec 04:01:" + std::to_string(10 + i % 50) + " [" + std::to_string(rng() % 32768) +
            "] line " + std::to_string(i) + "\n";
  const std::vector<std::string> want = referenceLines(text);
  const std::vector<Text> paths = {put("binkd.2", gzipMember(text)), put("plain.gz", "x y\n")};
  for (std::size_t block : {1u, 255u, 4096u, 256u * 1024u}) {
    SCOPED_TRACE(block);
    const Read r = readLogs(paths, block);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.lines, concat(want, {"x y"}));
  }
}

// A file of several members (cat a.gz b.gz, or gzip's own appends) is read
// whole; an empty member among them is no end.
TEST_F(LogInputTest, GzipOfSeveralMembersIsReadWhole) {
  const std::string one = "22/12 10:00:00 first member\r\n";
  const std::string two = "22/12 10:00:01 second member, no line end";
  const Text path = put("t.log.gz", gzipMember(one) + gzipMember("") + gzipMember(two, 9));
  for (std::size_t block : {1u, 16u, 4096u}) {
    const Read r = readLogs({path}, block);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"22/12 10:00:00 first member",
                                                 "22/12 10:00:01 second member, no line end"}));
  }
}

// A stream cut short (a copy that stopped, a full disk) or corrupt (a bit
// flipped, a wrong check, garbage after a member) is a read error, never a
// shorter log.
TEST_F(LogInputTest, CutOrCorruptGzipIsAReadError) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "22/12 10:00:00 line " + std::to_string(i) + "\r\n";
  const std::string gz = gzipMember(text);
  std::string flipped = gz;
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x10);
  std::string badCrc = gz;
  badCrc[gz.size() - 6] = static_cast<char>(badCrc[gz.size() - 6] ^ 1);
  std::string badLength = gz;
  badLength[gz.size() - 2] = static_cast<char>(badLength[gz.size() - 2] ^ 1);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut in the data", gz.substr(0, gz.size() / 2)},
      {"cut in the trailer", gz.substr(0, gz.size() - 3)},
      {"only the magic bytes", gz.substr(0, 2)},
      {"a flipped bit", flipped},
      {"a wrong CRC", badCrc},
      {"a wrong length", badLength},
      {"garbage after the member", gz + "garbage\n"},
      {"a second member cut short", gz + gz.substr(0, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Text path = put("cut.gz", c.bytes);
    const Text after = put("after.log", "22/12 10:00:00 after\r\n");
    for (std::size_t block : {7u, 65536u}) {
      const Read r = readLogs({path, after}, block);
      EXPECT_EQ(r.error, dos::kReadFault);
      EXPECT_TRUE(r.lines.empty() || r.lines.back() != "22/12 10:00:00 after");
      // Behind a plain log, the stream is inflated on the thread that reads ahead.
      const Text before = put("before.log", "22/12 09:00:00 before\r\n");
      const Read behind = readLogs({before, path, after}, block);
      EXPECT_EQ(behind.error, dos::kReadFault);
      ASSERT_FALSE(behind.lines.empty());
      EXPECT_EQ(behind.lines.front(), "22/12 09:00:00 before");
      EXPECT_NE(behind.lines.back(), "22/12 10:00:00 after");
    }
  }
}

// A log that was there for the test but does not open when its turn comes,
// or fails a read: an error, and nothing after it is read.
TEST_F(LogInputTest, OpenOrReadFailingIsAnError) {
  const std::vector<Text> paths = {put("a.log", "22/12 10:00:00 a\r\n"),
                                   put("b.log", "22/12 10:00:00 b\r\n"),
                                   put("c.log", "22/12 10:00:00 c\r\n")};
  {
    testing::FaultPlatform faults;
    faults.refuseOpens("b.log", dos::kAccessDenied);
    ScopedPlatform scoped(faults);
    const Read r = readLogs(paths, 4096);
    EXPECT_EQ(r.error, dos::kAccessDenied);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"22/12 10:00:00 a"}));
  }
  {
    testing::FaultPlatform faults;
    faults.failReads({[](const std::string& p, std::int64_t, std::size_t) {
                        return p.ends_with("c.log");
                      },
                      dos::kReadFault});
    ScopedPlatform scoped(faults);
    const Read r = readLogs(paths, 4096);
    EXPECT_EQ(r.error, dos::kReadFault);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"22/12 10:00:00 a", "22/12 10:00:00 b"}));
  }
  const Read none = readLogs({Text(dir_ / "missing.log")}, 4096);
  EXPECT_EQ(none.error, dos::kFileNotFound);
}

// Where the reads are made: on a thread of their own ahead of the scan, but
// the first open and read on the calling thread (the log test before the scan
// opened the log there too, and the first block tells a gzipped log); small
// logs, a gzipped first log, or one processor have every read made on it.
// The logs are told larger than they are by `extra` bytes each.
class ThreadsOfCalls : public PlatformWrapper {
 public:
  ThreadsOfCalls(int processors, std::int64_t extra)
      : PlatformWrapper(posixPlatform()), processors_(processors), extra_(extra) {}
  EntryInfo stat(const std::string& p) override {
    EntryInfo e = target().stat(p);
    if (e.exists) e.size += extra_;
    return e;
  }
  std::uint16_t open(const std::string& p, OpenKind k, int& fd) override {
    (std::this_thread::get_id() == caller_ ? opensHere : opensElsewhere) += 1;
    return target().open(p, k, fd);
  }
  std::uint16_t readAt(int fd, std::int64_t pos, void* b, std::size_t n,
                       std::size_t& got) override {
    (std::this_thread::get_id() == caller_ ? readsHere : readsElsewhere) += 1;
    return target().readAt(fd, pos, b, n, got);
  }
  int processors() override { return processors_; }
  int opensHere = 0, opensElsewhere = 0, readsHere = 0, readsElsewhere = 0;

 private:
  int processors_;
  std::int64_t extra_;
  std::thread::id caller_ = std::this_thread::get_id();
};

TEST_F(LogInputTest, LogsAreReadAheadOnAThreadOfTheirOwn) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "22/12 10:00:00 line " + std::to_string(i) + "\r\n";
  const Text plain = put("a.log", text), gzipped = put("b.log.gz", gzipMember(text));
  const std::vector<std::string> want = concat(referenceLines(text), referenceLines(text));
  struct Case {
    const char* name;
    std::vector<Text> paths;
    int processors;
    ReadAhead ahead;
    std::int64_t extra;
    bool onAThread;
  };
  const std::int64_t half = kReadAheadFrom / 2;
  const Case cases[] = {
      {"plain, then gzipped", {plain, gzipped}, 2, ReadAhead::kThread, 0, true},
      {"large", {plain, gzipped}, 2, ReadAhead::kWhenLarge, half, true},
      {"small", {plain, gzipped}, 2, ReadAhead::kWhenLarge, half - 100000, false},
      {"gzipped, then plain", {gzipped, plain}, 2, ReadAhead::kThread, 0, false},
      {"one processor", {plain, gzipped}, 1, ReadAhead::kThread, 0, false},
      {"in line", {plain, gzipped}, 2, ReadAhead::kInline, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadsOfCalls calls(c.processors, c.extra);
    ScopedPlatform scoped(calls);
    EXPECT_EQ(readLogs(c.paths, 4096, c.ahead), (Read{want, 0}));
    if (c.onAThread) {
      EXPECT_EQ(calls.opensHere, 1);
      EXPECT_EQ(calls.readsHere, 1);
      EXPECT_EQ(calls.opensElsewhere, 1);
      EXPECT_GT(calls.readsElsewhere, 10);
    } else {
      EXPECT_EQ(calls.opensHere, 2);
      EXPECT_GT(calls.readsHere, 10);
      EXPECT_EQ(calls.opensElsewhere + calls.readsElsewhere, 0);
    }
  }
}

// A reader given up before the end, or never closed, stops its thread: it may
// be waiting for the scanner to give back a buffer, or be in the middle of a
// read.
TEST_F(LogInputTest, ReadingAheadStopsWhenTheReaderIsGivenUp) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "22/12 10:00:00 line " + std::to_string(i) + "\r\n";
  const std::vector<Text> paths = {put("a.log", text), put("b.log", text)};
  for (int taken : {0, 1, 2, 5, 50}) {
    SCOPED_TRACE(taken);
    for (bool closed : {true, false}) {
      testing::FaultPlatform faults;
      ScopedPlatform scoped(faults);
      {
        LogBlocks blocks(300);
        blocks.openLogs(paths, ReadAhead::kThread);
        const char *a, *b;
        for (int i = 0; i < taken; ++i) ASSERT_TRUE(blocks.next(a, b));
        if (closed) {
          EXPECT_TRUE(blocks.close());
        }
      }
      // The ring bounds the reading ahead (a line of these is one read), and
      // nothing is read once the reader is gone.
      const int reads = faults.counts().reads;
      EXPECT_LE(reads, taken + static_cast<int>(LogBlocks::kAheadBuffers) + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(faults.counts().reads, reads);
    }
  }
}

// The control file is read as it is, never inflated.
TEST_F(LogInputTest, ControlFileIsNotInflated) {
  const Text path = put("ZELTRAK.CTL", gzipMember("ORIGIN x\r\n"));
  LogBlocks blocks(4096);
  ASSERT_TRUE(blocks.open(path));
  std::string_view line;
  ASSERT_TRUE(blocks.nextLine(line));
  EXPECT_TRUE(line.starts_with("\x1f\x8b"));
  EXPECT_TRUE(blocks.close());
}

}  // namespace
}  // namespace zeltrak
