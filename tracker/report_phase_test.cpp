// The report as the run makes it: its input from the control file (the area
// identifier built from AREA and the base paths), and the console lines of its
// outcomes, their text and colours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../report/report_writer.h"
#include "../report/text_collector.h"
#include "../support/platform.h"
#include "testing/fault_platform.h"
#include "testing/temp_dir.h"
#include "console.h"
#include "control_file.h"
#include "report_phase.h"

namespace zeltrak {
namespace {

// The console as a sysop's log would hold it: plain text, line ends as "\n".
class CapturedConsole : public ConsoleSink {
 public:
  CapturedConsole() {
    setConsoleSink(this);
    startConsole();  // plain text: the terminal test starts it again as a terminal
  }
  ~CapturedConsole() override { setConsoleSink(nullptr); }
  bool isTerminal() override { return false; }
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

class ReportPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_.platformTag = "DOS  ";
    in_.origin = "Vexnode Watch BBS";
    in_.area = "JAM VEXNODES 2:345/6";
  }
  ReportInput in_;
};

TEST_F(ReportPhaseTest, FailedSaveIsToldAfterAnEmptyLine) {
  CapturedConsole console;
  MessageBaseHandle handle = std::make_unique<TextCollector>();  // it saves nothing
  const ReportResult result = report_detail::postReportTo(handle, in_, "2:345/6");
  EXPECT_EQ(result.outcome, ReportOutcome::kNotSaved);
  tellReport(result);
  EXPECT_EQ(console.text, "\n\nError saving message\n");
}

// The colour a terminal is switched to last before the text: its SGR codes.
std::string sgrBefore(const std::string& screen, std::string_view text) {
  const std::size_t at = screen.find(text);
  if (at == std::string::npos) return "(text not shown)";
  const std::size_t esc = screen.rfind("\x1b[", at);
  if (esc == std::string::npos) return "(no colour)";
  return screen.substr(esc + 2, screen.find('m', esc) - esc - 2);
}

TEST_F(ReportPhaseTest, FailuresShowInTheirColours) {
  class Terminal : public CapturedConsole {
    bool isTerminal() override { return true; }
  } terminal;
  startConsole();
  setTextColour(7);
  const ReportResult unopened = postReport("X/nowhere", in_);
  EXPECT_EQ(unopened.outcome, ReportOutcome::kAreaNotOpened);
  tellReport(unopened);
  MessageBaseHandle handle = std::make_unique<TextCollector>();
  const ReportResult unsaved = report_detail::postReportTo(handle, in_, "2:345/6");
  EXPECT_EQ(unsaved.outcome, ReportOutcome::kNotSaved);
  tellReport(unsaved);
  finishConsole();
  // Light grey ordinary output, then light red on black.
  EXPECT_EQ(sgrBefore(terminal.text, "Unable to open msg base: X/nowhere"), "0;37");
  EXPECT_EQ(sgrBefore(terminal.text, "Error saving message"), "0;91;40");
}

TEST_F(ReportPhaseTest, AreaThatDoesNotOpenIsNamedOnTheConsole) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"X/var/fido/area", ""},
      {"J/nonexistent/zeltrak/area",
       "zeltrak: J/nonexistent/zeltrak/area: No such file or directory\n"},
  };
  for (const auto& [id, reason] : cases) {
    CapturedConsole errors;
    setErrorSink(&errors);
    CapturedConsole console;
    const ReportResult result = postReport(id, in_);
    EXPECT_EQ(result.outcome, ReportOutcome::kAreaNotOpened) << "the run goes on";
    tellReport(result);
    setErrorSink(nullptr);
    EXPECT_EQ(console.text, std::string("Unable to open msg base: ") + id + "\n");
    EXPECT_EQ(errors.text, reason) << "a system's reason only where the system gave one";
  }
}

// The base refused as the system refuses it: the failure line, then the
// system's reason on standard error, which the DOS code alone could not give.
TEST_F(ReportPhaseTest, BaseFailuresAreFollowedByTheSystemsReason) {
  testing::TempDir dir;
  const std::string id = "J" + (dir / "vexnodes");
  MessageBaseHandle made;
  ASSERT_TRUE(createMessageBase(made, AreaId(id)));
  ASSERT_EQ(made->create(0, 0), 0);
  disposeMessageBase(made);

  CapturedConsole console;
  CapturedConsole errors;
  setErrorSink(&errors);
  setConsoleSink(&console);
  {
    testing::FaultPlatform faults;
    ScopedPlatform scoped(faults);
    faults.refuseOpensWith(".jhr", EROFS);
    tellReport(postReport(Text(id), in_));
  }
  EXPECT_EQ(console.text, "Unable to open msg base: " + id + "\n");
  EXPECT_EQ(errors.text, "zeltrak: " + id + ": Read-only file system\n");

  console.text.clear();
  errors.text.clear();
  {
    testing::FaultPlatform faults;
    ScopedPlatform scoped(faults);
    faults.failWrites({.code = dosCodeOfFailure(FailedCall::kWrite, ENOSPC), .times = testing::kAlways,
                       .error = ENOSPC});
    tellReport(postReport(Text(id), in_));
  }
  EXPECT_EQ(console.text, "\n\nError saving message\n");
  EXPECT_EQ(errors.text, "zeltrak: " + id + ": No space left on device\n");

  // A refusal of the format's own has no system reason to tell.
  console.text.clear();
  errors.text.clear();
  tellReport(postReport("X/nowhere", in_));
  EXPECT_EQ(errors.text, "");
  setErrorSink(nullptr);
}

// --- The area identifier from the control file's AREA and base paths ---

class AreaIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zeltrak-areaid-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    releaseControlFile();
    std::filesystem::remove_all(dir_);
  }
  void loadControl(const std::string& text) {
    const auto path = dir_ / "ZELTRAK.CTL";
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(loadControlFile(Text(path.string()), state_.control), 0);
  }
  void releaseControlFile() { zeltrak::releaseControlFile(state_.control); }
  report_detail::ReportTarget target() const {
    return report_detail::reportTargetOf(reportInputOf(state_));
  }
  std::filesystem::path dir_;
  TrackerState state_;
};

TEST_F(AreaIdTest, BuiltFromAreaAndItsPath) {
  struct Case {
    const char* control;
    const char* areaId;
    const char* address;
  };
  const Case cases[] = {
      {"AREA JAM MYAREA 2:345/6\rJAMPATH C:\\MAIL\\JAM\r", "JC:\\MAIL\\JAM\\MYAREA", "2:345/6"},
      {"AREA squ MYAREA 2:345/6\nSQUPATH C:\\SQ\\\n", "SC:\\SQ\\MYAREA", "2:345/6"},
      {"AREA HMB 5 2:345/6\nHMBPATH C:\\HUDSON\n", "H005C:\\HUDSON\\", "2:345/6"},
      {"AREA hmb 42 2:345/6\nHMBPATH /var/hmb/\n", "H042/var/hmb/\\", "2:345/6"},
      {"AREA Hmb 123 2:345/6\nHMBPATH /h\n", "H123/h\\", "2:345/6"},
      {"AREA HMB 1234 2:345/6\nHMBPATH /h\n", "H1234/h\\", "2:345/6"},
      {"AREA Jam MYAREA 1:2/3\n", "J\\MYAREA", "1:2/3"},
      {"AREA jam vex 1:2/3\nJAMPATH /srv/fido/jam\n", "J/srv/fido/jam\\vex", "1:2/3"},
      // Two words: no area name, the second word is the address.
      {"AREA JAM MYAREA\nJAMPATH /srv/jam\n", "J/srv/jam\\", "MYAREA"},
      // Everything after the second word, inner blanks kept.
      {"AREA JAM A 2:5020/1 in  the north\n", "J\\A", "2:5020/1 in  the north"},
      // One word, no AREA, an unknown type: no identifier at all.
      {"AREA JAM\n", "", "JAM"},
      {"ORIGIN x\n", "", ""},
      {"AREA FOO A 1:2/3\nJAMPATH /x\n", "", "1:2/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    loadControl(c.control);
    const report_detail::ReportTarget t = target();
    EXPECT_EQ(t.areaId, c.areaId);
    EXPECT_EQ(t.address, c.address);
    EXPECT_FALSE(t.cut);
    releaseControlFile();
  }
}

TEST_F(AreaIdTest, OnlyBoardNumbersOfUpToThreeCharactersNameTheirBoard) {
  const std::pair<const char*, bool> cases[] = {
      {"AREA HMB 5 1:2/3\nHMBPATH /h\n", false},
      {"AREA HMB 200 1:2/3\nHMBPATH /h\n", false},
      {"AREA HMB 1000 1:2/3\nHMBPATH /h\n", true},  // would be board 100 in "0/h\"
      {"AREA JAM 1000 1:2/3\nJAMPATH /j\n", false},
  };
  for (const auto& [control, tooLong] : cases) {
    SCOPED_TRACE(control);
    loadControl(control);
    EXPECT_EQ(target().boardTooLong, tooLong);
    releaseControlFile();
  }
}

TEST_F(AreaIdTest, EachPartIsCutToEightyCharacters) {
  const std::string path(82, 'p');
  loadControl("AREA JAM NAME 1:2/3\nJAMPATH " + path + "\n");
  const report_detail::ReportTarget t = target();
  // 80 characters of the path leave no room for the backslash; J + 80, then cut.
  EXPECT_EQ(t.areaId.str(), "J" + std::string(79, 'p'));
  EXPECT_TRUE(t.cut);
  releaseControlFile();

  // Exactly 80 characters are not cut; one more is.
  struct Case {
    std::string control;
    bool cut;
  };
  const Case cases[] = {
      {"AREA JAM " + std::string(10, 'n') + " 1:2/3\nJAMPATH " + std::string(68, 'p'), false},
      {"AREA JAM " + std::string(10, 'n') + " 1:2/3\nJAMPATH " + std::string(69, 'p'), true},
      {"AREA JAM " + std::string(10, 'n') + " 1:2/3\nJAMPATH " + std::string(68, 'p') + "\\",
       false},
      {"AREA SQU " + std::string(11, 'n') + " 1:2/3\nSQUPATH " + std::string(68, 'p'), true},
      {"AREA HMB 7 1:2/3\nHMBPATH " + std::string(75, 'p'), false},
      {"AREA HMB 7 1:2/3\nHMBPATH " + std::string(76, 'p'), true},
      {"AREA HMB 1234 1:2/3\nHMBPATH " + std::string(75, 'p'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    loadControl(c.control + "\n");
    const report_detail::ReportTarget cutOrNot = target();
    EXPECT_EQ(cutOrNot.cut, c.cut);
    if (!c.cut) {
      EXPECT_EQ(cutOrNot.areaId.size(), 80u);
    }
    releaseControlFile();
  }
}

}  // namespace
}  // namespace zeltrak
