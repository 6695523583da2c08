// The one reader of DOS text files, line by line as the control file reads
// it: CR, LF and CR LF line ends, Ctrl-Z, long lines, across block edges.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"
#include "log_blocks.h"
#include "log_test_lines.h"

namespace zeltrak {
namespace {

TEST(LogBlocksTest, LinesAcrossBlockEdges) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("zeltrak-reader-" + std::to_string(std::random_device{}()));
  std::ofstream(path, std::ios::binary)
      << "ab\r\ncd\rx\n\n\r\n" + std::string(300, 'L') + "\ry\x1az\r\n";
  for (std::size_t block : {1u, 2u, 3u, 5u, 64u, 4096u}) {
    SCOPED_TRACE(block);
    LogBlocks reader(block);
    ASSERT_TRUE(reader.open(Text(path.string())));
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.nextLine(line)) lines.push_back(std::string(line));
    EXPECT_EQ(reader.error(), 0);
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"ab", "cd", "x", "", "", std::string(255, 'L'), "y"}));
  }
  std::filesystem::remove(path);
}

// Texts of short and long lines (past the buffer too) with every kind of line
// end, read in blocks of many sizes, give the lines the rules give.
TEST(LogBlocksTest, LinesAsTheRulesReadThemOnRandomTexts) {
  testing::TempDir dir;
  const std::string path = dir / "TEXT";
  std::mt19937 rng(20261227);
  auto pick = [&](int n) { return static_cast<std::size_t>(rng() % static_cast<unsigned>(n)); };
  const char* ends[] = {"\r", "\n", "\r\n", "\r\r", "\n\r"};
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const std::size_t lines = 1 + pick(30);
    for (std::size_t i = 0; i < lines; ++i) {
      const std::size_t length = pick(3) == 0 ? 200 + pick(900) : pick(20);
      text += std::string(length, static_cast<char>('a' + i % 26));
      if (i + 1 < lines || pick(2)) text += ends[pick(5)];
    }
    if (pick(8) == 0) text.insert(pick(static_cast<int>(text.size()) + 1), "\x1a");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const std::vector<std::string> want = referenceLines(text);
    for (std::size_t block : {1u, 7u, 255u, 256u, 300u, 4096u}) {
      SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(block));
      LogBlocks reader(block);
      ASSERT_TRUE(reader.open(Text(path)));
      std::vector<std::string> got;
      for (std::string_view line; reader.nextLine(line);) got.emplace_back(line);
      EXPECT_EQ(reader.error(), 0);
      EXPECT_TRUE(reader.close());
      ASSERT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace zeltrak
