// The Linux spelling of new base files, and names that are free.
#include "support/files/dos_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class FileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lastFileError = 0;
  }
  Text name(const std::string& rel) const { return Text(dir / rel); }
  TempDir dir;
};

TEST_F(FileNamesTest, BaseFileSpelling) {
  EXPECT_EQ(baseFileName("C:\\FIDO\\ECHO", ".JHR"), "C:\\FIDO\\ECHO.jhr");
  EXPECT_EQ(baseFileName("/srv/fido/MyArea", ".SQD"), "/srv/fido/MyArea.sqd");
  EXPECT_EQ(sharedBaseFileName("/srv/hmb", "MSGINFO.BBS"), "/srv/hmb/msginfo.bbs");
  EXPECT_EQ(sharedBaseFileName("/srv/hmb/", "MSGTXT.BBS"), "/srv/hmb/msgtxt.bbs");
  EXPECT_EQ(sharedBaseFileName("C:\\HMB", "LastRead.Bbs"), "C:\\HMB\\lastread.bbs");
  EXPECT_EQ(sharedBaseFileName("C:\\HMB\\", "ECHOMAIL.BBS"), "C:\\HMB\\echomail.bbs");
  EXPECT_EQ(sharedBaseFileName("", "NETMAIL.BBS"), "netmail.bbs");
}

// Runs the body with the current directory set to `to`.
template <typename Body>
void inDirectory(const fs::path& to, Body body) {
  const fs::path old = fs::current_path();
  fs::current_path(to);
  body();
  fs::current_path(old);
}

TEST_F(FileNamesTest, UniqueFileName) {
  inDirectory(dir.path(), [&] {
    const Text n = uniqueFileName("");
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.find('\\'), Text::npos);
    EXPECT_EQ(n.find('/'), Text::npos);
    EXPECT_FALSE(fs::exists(dir.path() / n.str()));  // free, and nothing left behind
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // The caller then creates it exclusively.
    DosFile f;
    ASSERT_TRUE(assignFile(f, n));
    ASSERT_TRUE(createNewFile(f, 1));
    ASSERT_TRUE(closeFile(f));
    EXPECT_TRUE(fs::exists(dir.path() / n.str()));
  });

  const Text inDir = uniqueFileName(Text(dir.path().string()));
  ASSERT_FALSE(inDir.empty());
  EXPECT_EQ(inDir.substr(0, dir.path().string().size() + 1), Text(dir.path().string() + "\\"));
  EXPECT_NE(uniqueFileName(Text(dir.path().string())), inDir);

  EXPECT_TRUE(uniqueFileName(name("no/such/dir")).empty());
}

}  // namespace
}  // namespace zeltrak
