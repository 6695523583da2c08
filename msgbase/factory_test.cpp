// The factory: which identifiers select a format, what location a format is
// given, and that a failed open leaves nothing behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "message_base.h"

#include "hudson/hudson.h"
#include "jam/jam.h"
#include "squish/squish.h"

namespace zeltrak {

namespace factory_detail {
// Declared by hand so the test can call it; namespace and parameter type must match the definition
// in factory.cpp, or the test does not link.
Text areaLocation(const AreaId& areaId);
}

namespace {

namespace fs = std::filesystem;

TEST(FactoryLocation, IsCharactersTwoTo129) {
  // 1 + 127 + 72 = 200 characters. The cut keeps 128 after the type letter: all 127 a's and a
  // single b, so a cut one place off in either direction shows.
  const std::string long200 = "J" + std::string(127, 'a') + std::string(72, 'b');
  struct Case {
    std::string id;
    std::string location;
  };
  // The empty and the one-letter identifier have no location and give an empty text. The last row,
  // 129 characters long, is the longest that loses nothing.
  const Case cases[] = {
      {"", ""},
      {"J", ""},
      {"J/x", "/x"},
      {"H003/var/hudson\\", "003/var/hudson\\"},
      {long200, std::string(127, 'a') + "b"},
      {"S" + std::string(128, 'c'), std::string(128, 'c')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(factory_detail::areaLocation(AreaId(c.id)).str(), c.location) << c.id;
  }
}

TEST(Factory, UnknownTypeSelectsNothing) {
  // Only the very first character selects a format, so a J behind a space or a control byte does
  // not count.
  for (const char* id : {"", "X/var/fido/area", "x", "1/area", " J/area", "Q", "\x01J"}) {
    SCOPED_TRACE(id);
    MessageBaseHandle handle;
    EXPECT_FALSE(createMessageBase(handle, AreaId(id)));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(openMessageBase(handle, AreaId(id)));
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(Factory, FormatNamesFollowTheTypeLetter) {
  const std::pair<const char*, const char*> cases[] = {
      {"J/var/fido/jam/area", "JAM"}, {"j", "JAM"},       {"S/sq/area", "Squish"},
      {"s/sq/area", "Squish"},        {"H005/h/", "Hudson"}, {"h", "Hudson"},
      {"", ""},                       {"X/area", ""},      {" J/area", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(formatNameOf(AreaId(id)), name) << id;
}

// closeMessageBase tests the handle before using it, so an empty one gives false, not a crash.
TEST(Factory, ClosingNoBaseDoesNothing) {
  MessageBaseHandle handle;
  EXPECT_FALSE(closeMessageBase(handle));
  EXPECT_EQ(handle, nullptr);
  disposeMessageBase(handle);
  EXPECT_EQ(handle, nullptr);
}

// Gives each test its own directory, named from the process id and the test name, so that test
// processes running side by side do not meet.
class FactoryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zeltrak-factory-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again: files left by a run that died before TearDown would upset the
    // tests that expect an empty directory.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Makes the files of an empty area. The base is never opened here, so it is disposed of rather
  // than closed, and the result is taken first because the handle is empty afterwards.
  static bool makeArea(const AreaId& id) {
    MessageBaseHandle handle;
    if (!createMessageBase(handle, id)) return false;
    const bool made = handle->create(0, 0) == 0;
    disposeMessageBase(handle);
    return made;
  }
  fs::path dir_;
};

TEST_F(FactoryFilesTest, JamInEitherCase) {
  const std::string stem = (dir_ / "area").string();
  ASSERT_TRUE(makeArea(AreaId("J" + stem)));
  for (const char* letter : {"J", "j"}) {
    SCOPED_TRACE(letter);
    MessageBaseHandle handle;
    ASSERT_TRUE(openMessageBase(handle, AreaId(letter + stem)));
    EXPECT_NE(dynamic_cast<JamMessageBase*>(handle.get()), nullptr);
    EXPECT_EQ(handle->getHighMsgNum(), 0);
    EXPECT_TRUE(closeMessageBase(handle));
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(FactoryFilesTest, JamWithoutItsFilesFailsToOpen) {
  MessageBaseHandle handle;
  // First the directory exists but the files do not, then the directory is missing too.
  EXPECT_FALSE(openMessageBase(handle, AreaId("J" + (dir_ / "missing").string())));
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(openMessageBase(handle, AreaId("J" + (dir_ / "no" / "such" / "dir").string())));
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(fs::is_empty(dir_)) << "a failed open creates nothing";
}

TEST_F(FactoryFilesTest, JamWithPartOfItsFilesFailsAndKeepsThem) {
  const std::string stem = (dir_ / "half").string();
  ASSERT_TRUE(makeArea(AreaId("J" + stem)));
  fs::remove(stem + ".jdx");
  MessageBaseHandle handle;
  EXPECT_FALSE(openMessageBase(handle, AreaId("J" + stem)));
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(fs::exists(stem + ".jhr"));
  EXPECT_TRUE(fs::exists(stem + ".jdt"));
}

// createMessageBase resets the handle before it looks at the type letter, so even an unknown
// letter ends the earlier base.
TEST_F(FactoryFilesTest, FailedCreateClearsAHandleInUse) {
  const std::string stem = (dir_ / "area").string();
  ASSERT_TRUE(makeArea(AreaId("J" + stem)));
  MessageBaseHandle handle;
  ASSERT_TRUE(openMessageBase(handle, AreaId("J" + stem)));
  // The caller's earlier base is let go, not leaked or kept under the handle.
  EXPECT_FALSE(openMessageBase(handle, AreaId("X" + stem)));
  EXPECT_EQ(handle, nullptr);
}

TEST_F(FactoryFilesTest, LongIdentifierOpensTheAreaItsLocationNames) {
  // The base keeps 124 characters of the location; the identifier goes on
  // far past the 129th character.
  std::string stem = (dir_ / "").string();
  // The directory with its slash must be at most 124 characters long: the subtraction is unsigned
  // and would wrap.
  stem += std::string(124 - stem.size(), 'n');
  ASSERT_TRUE(makeArea(AreaId("J" + stem)));
  // 1 + 124 + 75 = 200 characters. The factory passes on the 124 and four z's; the base has to
  // drop those four to find the files.
  const std::string id = "J" + stem + std::string(200 - 1 - stem.size(), 'z');
  ASSERT_EQ(id.size(), 200u);
  MessageBaseHandle handle;
  EXPECT_TRUE(openMessageBase(handle, AreaId(id)));
  EXPECT_TRUE(closeMessageBase(handle));
}

TEST_F(FactoryFilesTest, SquishInEitherCase) {
  const std::string stem = (dir_ / "area").string();
  ASSERT_TRUE(makeArea(AreaId("S" + stem)));
  for (const char* letter : {"S", "s"}) {
    SCOPED_TRACE(letter);
    MessageBaseHandle handle;
    ASSERT_TRUE(openMessageBase(handle, AreaId(letter + stem)));
    EXPECT_NE(dynamic_cast<SquishMessageBase*>(handle.get()), nullptr);
    EXPECT_TRUE(closeMessageBase(handle));
    EXPECT_EQ(handle, nullptr);
  }
  MessageBaseHandle missing;
  EXPECT_FALSE(openMessageBase(missing, AreaId("S" + (dir_ / "none").string())));
  EXPECT_EQ(missing, nullptr);
}

TEST_F(FactoryFilesTest, HudsonInEitherCase) {
  // The directory ends in a backslash here and in a slash in formats_test.cpp, so both endings are
  // tried.
  const std::string location = "003" + dir_.string() + "\\";
  ASSERT_TRUE(makeArea(AreaId("H" + location)));
  for (const char* letter : {"H", "h"}) {
    SCOPED_TRACE(letter);
    MessageBaseHandle handle;
    ASSERT_TRUE(openMessageBase(handle, AreaId(letter + location)));
    EXPECT_NE(dynamic_cast<HudsonMessageBase*>(handle.get()), nullptr);
    EXPECT_TRUE(closeMessageBase(handle));
    EXPECT_EQ(handle, nullptr);
  }
}

}  // namespace
}  // namespace zeltrak
