// The state file's text, as read and as written, and the files that cannot
// be read as one.
#include "state_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <string>

#include "testing/fault_platform.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

TEST(StateFile, TextReadAndWritten) {
  struct Case {
    const char* text;
    bool ok;
    LogStamp covered;
    const char* reason;
  };
  const Case cases[] = {
      {"zeltrak-state 1\ncovered 2026-12-25 10:00:00\n", true, 20261225100000, ""},
      {"zeltrak-state 1\r\ncovered 2027-01-01 00:00:09\r\n\r\n", true, 20270101000009, ""},
      {"zeltrak-state 1\ncovered 2028-02-29 23:59:59", true, 20280229235959, ""},
      {"", false, 0, "empty"},
      {"\n\n", false, 0, "empty"},
      {"zeltrak-state 1\n", false, 0, "no covered line"},
      {"zeltrak-state 2\ncovered 2026-12-25 10:00:00\n", false, 0, "unknown version 2"},
      {"zeltrak-state 01x\n", false, 0, "not a zeltrak state file"},
      {"zeltrak-state\n", false, 0, "not a zeltrak state file"},
      {"covered 2026-12-25 10:00:00\n", false, 0, "not a zeltrak state file"},
      {"\x1f\x8b\x08", false, 0, "not a zeltrak state file"},
      {"zeltrak-state 1\ncovered 2026-13-25 10:00:00\n", false, 0, "line 2 makes no sense"},
      {"zeltrak-state 1\ncovered 2026-12-32 10:00:00\n", false, 0, "line 2 makes no sense"},
      {"zeltrak-state 1\ncovered 2026-04-31 10:00:00\n", false, 0, "line 2 makes no sense"},
      {"zeltrak-state 1\ncovered 2026-12-25 24:00:00\n", false, 0, "line 2 makes no sense"},
      {"zeltrak-state 1\ncovered 2026-12-25 10:00\n", false, 0, "line 2 makes no sense"},
      {"zeltrak-state 1\ncovered  2026-12-25 10:00:00\n", false, 0, "line 2 makes no sense"},
      {"zeltrak-state 1\ncovered 2026-12-25 10:00:00\ncovered 2026-12-26 10:00:00\n", false, 0,
       "line 3 makes no sense"},
      {"zeltrak-state 1\nserial 7c93f0ed\n", false, 0, "line 2 makes no sense"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TrackerStateFile state;
    std::string reason;
    EXPECT_EQ(parseStateText(c.text, state, reason), c.ok);
    if (c.ok) {
      EXPECT_TRUE(state.covers);
      EXPECT_EQ(state.covered, c.covered);
      // What is written reads back as it was.
      TrackerStateFile again;
      ASSERT_TRUE(parseStateText(stateText(state), again, reason));
      EXPECT_EQ(again.covered, c.covered);
    } else {
      EXPECT_EQ(reason, c.reason);
    }
  }
  EXPECT_EQ(stateText({true, 20261225100203}), "zeltrak-state 1\ncovered 2026-12-25 10:02:03\n");
}

TEST(StateFile, FilesThatCannotBeRead) {
  testing::TempDir dir;
  const Text path(dir / "state");
  EXPECT_EQ(readStateFile(path).outcome, StateFileRead::kMissing);
  ASSERT_EQ(writeStateFile(path, {true, 20261225100000}), 0);
  StateFileResult r = readStateFile(path);
  EXPECT_EQ(r.outcome, StateFileRead::kRead);
  EXPECT_EQ(r.state.covered, 20261225100000);

  testing::writeBytes(dir / "bad", {'z', 'e', 'l', '\n'});
  r = readStateFile(Text(dir / "bad"));
  EXPECT_EQ(r.outcome, StateFileRead::kNonsense);
  EXPECT_EQ(r.reason, "not a zeltrak state file");
  testing::writeBytes(dir / "long", testing::Bytes(5000, '\n'));
  EXPECT_EQ(readStateFile(Text(dir / "long")).reason, "too long");

  std::filesystem::create_directory(dir / "a-directory");
  r = readStateFile(Text(dir / "a-directory"));
  EXPECT_EQ(r.outcome, StateFileRead::kNotOpened);
  EXPECT_EQ(r.reason, "not a file");

  testing::FaultPlatform refusing;
  refusing.refuseOpens("state", dos::kAccessDenied);
  {
    ScopedPlatform scoped(refusing);
    r = readStateFile(path);
  }
  EXPECT_EQ(r.outcome, StateFileRead::kNotOpened);
  EXPECT_EQ(r.reason, "permission denied");
  // Refused as the system refuses it: the system's own words.
  testing::FaultPlatform readOnly;
  readOnly.refuseOpensWith("state", EROFS);
  {
    ScopedPlatform scoped(readOnly);
    r = readStateFile(path);
  }
  EXPECT_EQ(r.outcome, StateFileRead::kNotOpened);
  EXPECT_EQ(r.reason, "Read-only file system");

  testing::FaultPlatform failing;
  failing.failReads({});
  {
    ScopedPlatform scoped(failing);
    r = readStateFile(path);
  }
  EXPECT_EQ(r.outcome, StateFileRead::kReadError);
  EXPECT_EQ(r.reason, "read error");
}

}  // namespace
}  // namespace zeltrak
