// Template files as a sysop writes them: UTF-8 or code page 866, LF or CR LF
// line ends, read into either set of the report; and the files that cannot
// be read, with the system's reason.
#include "report_template.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../support/platform.h"
#include "testing/fault_platform.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

using Lines = std::vector<std::string>;

class ReportTemplateTest : public ::testing::Test {
 protected:
  Text file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ / name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return Text(path);
  }
  Lines read(const Text& path, Charset to) {
    ReportTemplate t;
    int error = -1;
    EXPECT_TRUE(readReportTemplate(path, to, t, error)) << error;
    EXPECT_EQ(error, 0);
    return t.lines;
  }
  testing::TempDir dir_;
};

TEST_F(ReportTemplateTest, LinesInEitherFileSetAndEitherReportSet) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines cp866;
    Lines utf8;
  };
  const Case cases[] = {
      {"ASCII, LF", "Hello %FROM%\n\n%LIST%\nBye\n", {"Hello %FROM%", "", "%LIST%", "Bye"},
       {"Hello %FROM%", "", "%LIST%", "Bye"}},
      {"ASCII, CR LF, no line end at the end", "One\r\n\r\nTwo", {"One", "", "Two"},
       {"One", "", "Two"}},
      {"UTF-8", "Привет, café\n", {"\x8f\xe0\xa8\xa2\xa5\xe2, caf?"}, {"Привет, café"}},
      {"code page 866", "\x8f\xe0\xa8\xa2\xa5\xe2\r\n", {"\x8f\xe0\xa8\xa2\xa5\xe2"},
       {"Привет"}},
      {"a Ctrl-Z ends it", "Kept\r\n\x1AGone\r\n", {"Kept"}, {"Kept"}},
      {"empty", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Text path = file("report.txt", c.bytes);
    EXPECT_EQ(read(path, Charset::kCp866), c.cp866);
    EXPECT_EQ(read(path, Charset::kUtf8), c.utf8);
  }
}

// A line longer than a text holds is cut between characters: the reader's
// limit, then the report's 255 bytes.
TEST_F(ReportTemplateTest, LongLinesAreCutBetweenCharacters) {
  std::string longUtf8;
  for (int i = 0; i < 200; ++i) longUtf8 += "Ж";  // 400 bytes
  const Text path = file("long.txt", longUtf8 + "\n");
  const Lines asUtf8 = read(path, Charset::kUtf8);
  ASSERT_EQ(asUtf8.size(), 1u);
  EXPECT_EQ(asUtf8[0].size(), 254u);
  EXPECT_TRUE(isValidUtf8(asUtf8[0]));
  const Lines asCp866 = read(path, Charset::kCp866);
  ASSERT_EQ(asCp866.size(), 1u);
  EXPECT_EQ(asCp866[0], std::string(127, '\x86')) << "the letters the reader kept, no ?";

  const Text cp866 = file("long866.txt", std::string(200, '\x86') + "\r\n");
  const Lines widened = read(cp866, Charset::kUtf8);
  ASSERT_EQ(widened.size(), 1u);
  EXPECT_EQ(widened[0].size(), 254u);
  EXPECT_TRUE(isValidUtf8(widened[0]));
}

TEST_F(ReportTemplateTest, PlaceholdersAreFilledIn) {
  const TemplateValues v{"18/12", "22/12", 7};
  struct Case {
    std::string line;
    std::string filled;
    bool list;
  };
  const Case cases[] = {
      {"%FROM% - %TO%: %COUNT%", "18/12 - 22/12: 7", false},
      {"100%% of %COUNT%%%", "100% of 7%", false},
      {"%%FROM%%", "%FROM%", false},
      {"% %UNKNOWN% %from% %COUNT", "% %UNKNOWN% %from% %COUNT", false},
      {"%", "%", false},
      {"%LIST%", "", true},
      {" \t%LIST%  ", "", true},
      {"List: %LIST%", "List: %LIST%", false},
      {"%LIST%%LIST%", "%LIST%LIST%", false},  // read left to right: its "%%" is one "%"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<BodyLine> body = expandTemplate({{c.line}}, v, Charset::kCp866);
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0].text.str(), c.filled);
    EXPECT_EQ(body[0].list, c.list);
  }
  // Filled in past a line's length: cut, between characters in UTF-8.
  const std::vector<BodyLine> cut = expandTemplate(
      {{std::string(250, 'x') + "Я%FROM%"}}, v, Charset::kUtf8);
  EXPECT_EQ(cut[0].text.str(), std::string(250, 'x') + "Я18/");
  const std::vector<BodyLine> between = expandTemplate(
      {{std::string(251, 'x') + "%COUNT%ЯЯ"}}, v, Charset::kUtf8);
  EXPECT_EQ(between[0].text.str(), std::string(251, 'x') + "7Я");
}

TEST_F(ReportTemplateTest, UnreadableFilesGiveTheSystemsReason) {
  ReportTemplate t;
  int error = 0;
  EXPECT_FALSE(readReportTemplate(Text(dir_ / "missing.txt"), Charset::kCp866, t, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(readReportTemplate(Text(dir_.path().string()), Charset::kCp866, t, error));
  EXPECT_EQ(error, EISDIR);
  const Text notDir = file("plain", "x\n");
  EXPECT_FALSE(readReportTemplate(Text(notDir.str() + "/x.txt"), Charset::kCp866, t, error));
  EXPECT_EQ(error, ENOTDIR);

  // Refused by the system, and a read that fails on the way.
  const Text path = file("report.txt", "Line\n");
  {
    testing::FaultPlatform faults;
    ScopedPlatform scoped(faults);
    faults.refuseOpensWith("report.txt", EACCES);
    EXPECT_FALSE(readReportTemplate(path, Charset::kCp866, t, error));
    EXPECT_EQ(error, EACCES);
  }
  {
    testing::FaultPlatform faults;
    ScopedPlatform scoped(faults);
    faults.failReads({.code = dosCodeOfFailure(FailedCall::kRead, EIO), .error = EIO});
    EXPECT_FALSE(readReportTemplate(path, Charset::kCp866, t, error));
    EXPECT_EQ(error, EIO);
    EXPECT_TRUE(t.lines.empty());
  }
  // The permission a sysop lacks, as an ordinary user.
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.str().c_str(), 0600), 0);
  EXPECT_EQ(testing::runInChild([&] {
              if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return 1;
              ReportTemplate mine;
              int why = 0;
              if (readReportTemplate(path, Charset::kCp866, mine, why)) return 2;
              return why == EACCES ? 0 : 3;
            }),
            0);
}

}  // namespace
}  // namespace zeltrak
