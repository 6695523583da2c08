// The report as composed onto a recording fake base: every operation in its
// order and every byte of every line; the area identifier and the serial.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../msgbase/message_base.h"
#include "../support/charset.h"
#include "../support/datetime.h"
#include "../support/platform.h"
#include "report.h"
#include "report_template.h"
#include "report_test_text.h"
#include "report_writer.h"
#include "text_collector.h"
#include "zeltrak_version.h"

namespace zeltrak {

namespace {

using Log = std::vector<std::string>;

std::string flag(bool on) {
  return on ? "1" : "0";
}
std::string addr(const FidoAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

// Records every call made on it as one line of text: the operation's name and
// its argument as raw bytes.
class RecordingBase : public MessageBase {
 public:
  RecordingBase(Log& log, MsgBaseStatus saveStatus = 0) : log_(log), saveStatus_(saveStatus) {}
  ~RecordingBase() override { log_.push_back("done"); }

  void setAreaPath(const Text& p) override { rec("setAreaPath", p.str()); }
  MsgBaseStatus open() override { return rec("open"), 0; }
  MsgBaseStatus close() override { return rec("close"), 0; }
  MsgBaseStatus create(std::uint16_t, std::uint16_t) override { return rec("create"), 0; }
  bool exists() override { return rec("exists"), true; }
  bool lock() override { return rec("lock"), true; }
  bool unlock() override { return rec("unlock"), true; }
  void setDestAddr(const FidoAddress& a) override { rec("setDestAddr", addr(a)); }
  void setOrigAddr(const FidoAddress& a) override { rec("setOrigAddr", addr(a)); }
  void setFromName(const Text& s) override { rec("setFromName", s.str()); }
  void setToName(const Text& s) override { rec("setToName", s.str()); }
  void setSubject(const Text& s) override { rec("setSubject", s.str()); }
  void setCost(std::uint16_t c) override { rec("setCost", std::to_string(c)); }
  void setReplyTo(std::int32_t n) override { rec("setReplyTo", std::to_string(n)); }
  void setSeeAlso(std::int32_t n) override { rec("setSeeAlso", std::to_string(n)); }
  void setDateText(const Text& s) override { rec("setDateText", s.str()); }
  void setTimeText(const Text& s) override { rec("setTimeText", s.str()); }
  void setLocal(bool on) override { rec("setLocal", flag(on)); }
  void setReceived(bool on) override { rec("setReceived", flag(on)); }
  void setPrivate(bool on) override { rec("setPrivate", flag(on)); }
  void setCrash(bool on) override { rec("setCrash", flag(on)); }
  void setKillSent(bool on) override { rec("setKillSent", flag(on)); }
  void setSent(bool on) override { rec("setSent", flag(on)); }
  void setFileAttach(bool on) override { rec("setFileAttach", flag(on)); }
  void setReceiptRequest(bool on) override { rec("setReceiptRequest", flag(on)); }
  void setAuditRequest(bool on) override { rec("setAuditRequest", flag(on)); }
  void setReturnReceipt(bool on) override { rec("setReturnReceipt", flag(on)); }
  void setFileRequest(bool on) override { rec("setFileRequest", flag(on)); }
  void writeText(const Text& s) override { rec("writeText", s.str()); }
  void writeChar(char c) override { rec("writeChar", std::string(1, c)); }
  void writeLine(const Text& s) override { rec("writeLine", s.str()); }
  void writeKludge(const Text& s) override { rec("writeKludge", s.str()); }
  MsgBaseStatus saveMessage() override { return rec("saveMessage"), saveStatus_; }
  char readChar() override { return rec("readChar"), '\0'; }
  bool endOfText() override { return rec("endOfText"), true; }
  Text readLine(std::uint16_t) override { return rec("readLine"), Text(); }
  Text readTextLine(std::uint16_t) override { return rec("readTextLine"), Text(); }
  Text getFromName() override { return rec("getFromName"), Text(); }
  Text getToName() override { return rec("getToName"), Text(); }
  Text getSubject() override { return rec("getSubject"), Text(); }
  Text getDateText() override { return rec("getDateText"), Text(); }
  Text getTimeText() override { return rec("getTimeText"), Text(); }
  std::int32_t getReplyTo() override { return rec("getReplyTo"), 0; }
  std::int32_t getSeeAlso() override { return rec("getSeeAlso"), 0; }
  std::int32_t getMsgNum() override { return rec("getMsgNum"), 0; }
  void getOrigAddr(FidoAddress&) override { rec("getOrigAddr"); }
  void getDestAddr(FidoAddress&) override { rec("getDestAddr"); }
  bool isLocal() override { return rec("isLocal"), false; }
  bool isCrash() override { return rec("isCrash"), false; }
  bool isKillSent() override { return rec("isKillSent"), false; }
  bool isSent() override { return rec("isSent"), false; }
  bool isFileAttach() override { return rec("isFileAttach"), false; }
  bool isReceiptRequest() override { return rec("isReceiptRequest"), false; }
  bool isAuditRequest() override { return rec("isAuditRequest"), false; }
  bool isReturnReceipt() override { return rec("isReturnReceipt"), false; }
  bool isFileRequest() override { return rec("isFileRequest"), false; }
  bool isReceived() override { return rec("isReceived"), false; }
  bool isPrivate() override { return rec("isPrivate"), false; }
  bool isDeleted() override { return rec("isDeleted"), false; }
  bool isExportPending() override { return rec("isExportPending"), false; }
  std::int32_t getCurrentMsgNum() override { return rec("getCurrentMsgNum"), 0; }
  void setCurrentMsgNum(std::int32_t) override { rec("setCurrentMsgNum"); }
  void readHeader() override { rec("readHeader"); }
  void rewindText() override { rec("rewindText"); }
  void startNewMessage() override { rec("startNewMessage"); }
  void seekFirst(std::int32_t) override { rec("seekFirst"); }
  void seekNext() override { rec("seekNext"); }
  void seekPrior() override { rec("seekPrior"); }
  bool seekFound() override { return rec("seekFound"), false; }
  void seekAddressedFirst(const Text&, const Text&) override { rec("seekAddressedFirst"); }
  void seekAddressedNext() override { rec("seekAddressedNext"); }
  bool addressedFound() override { return rec("addressedFound"), false; }
  std::int32_t getHighMsgNum() override { return rec("getHighMsgNum"), 0; }
  void setMailType(MsgKind k) override { rec("setMailType", std::to_string(static_cast<int>(k))); }
  std::uint16_t getSubArea() override { return rec("getSubArea"), 0; }
  void rewriteHeader() override { rec("rewriteHeader"); }
  void deleteMessage() override { rec("deleteMessage"); }
  void setExportPending(bool on) override { rec("setExportPending", flag(on)); }
  std::int32_t countActive() override { return rec("countActive"), 0; }
  std::int32_t getLastRead(std::int32_t) override { return rec("getLastRead"), 0; }
  void setLastRead(std::int32_t, std::int32_t) override { rec("setLastRead"); }
  std::int32_t getMsgOrdinal() override { return rec("getMsgOrdinal"), 0; }
  std::int32_t getTextPosition() override { return rec("getTextPosition"), 0; }
  void setTextPosition(std::int32_t) override { rec("setTextPosition"); }
  MsgBaseStatus openReadOnly() override { return rec("openReadOnly"), 0; }
  MsgBaseStatus checkStructure(std::vector<std::string>&) override {
    return rec("checkStructure"), 0;
  }
  MsgBaseStatus repairStructure(std::vector<std::string>&, std::vector<std::string>&) override {
    return rec("repairStructure"), 0;
  }
  std::int32_t seekLast() override { return rec("seekLast"), 0; }

 private:
  void rec(const char* op, const std::string& arg) { log_.push_back(std::string(op) + " " + arg); }
  void rec(const char* op) { log_.push_back(op); }
  Log& log_;
  MsgBaseStatus saveStatus_;
};

// A clock that always reads 22 Dec 2026, 10:20:30.40.
class FixedClock : public PlatformWrapper {
 public:
  FixedClock() : PlatformWrapper(posixPlatform()) {}
  LocalClock localNow() override { return LocalClock{2026, 12, 22, 10, 20, 30, 40}; }
};

using report_test::cp866;

std::string line(std::string_view utf8) {
  return "writeLine " + cp866(utf8);
}

CallRecord offender(const char* date, const char* address) {
  CallRecord r;
  r.date = date;
  r.address = address;
  return r;
}

class ReportWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_.platformTag = "DOS  ";
    in_.origin = "Vexnode Watch BBS";
    in_.firstLogDate = "18/12";
    in_.lastLogDate = "22/12";
    in_.serialSeed = msgIdSeedNow();
    address_ = "2:345/6";
  }
  void setOffenders(std::vector<CallRecord> offenders) {
    offenders_ = std::move(offenders);
    in_.offenders = offenders_;
  }

  Log compose() {
    Log log;
    {
      RecordingBase base(log);
      report_detail::composeReport(base, in_, address_);
    }
    log.pop_back();  // "done"
    return log;
  }

  // Lines 1 to 6 and the header operations, as every report has them.
  static Log head() {
    return {"startNewMessage",
            "writeLine \x01MSGID: 2:345/6 f3056c60",
            "writeLine \x01PID: Zeltrak " + std::string(kVersion) + "/DOS  ",
            "writeLine \x01" "CHRS: CP866 2",
            "writeLine \x01TZUTC: 0000",
            line("Привет!"),
            "writeLine "};
  }
  static Log middle(const char* origAddr = "2:345/6.0") {
    return {"setFromName automatic vexnode tracker",
            "setToName all",
            "setSubject badasses list",
            "setPrivate 0",
            "setDateText 12-22-26",
            "setTimeText 10:20:30",
            "setLocal 1",
            "setExportPending 1",
            std::string("setOrigAddr ") + origAddr,
            "setDestAddr 0:0/0.0",
            "setSent 0",
            "setMailType 1"};
  }
  // The same in a UTF-8 report: each header text is read back, in case its
  // field cut it inside a character.
  static Log utf8Middle() {
    Log m = middle();
    m.insert(m.begin() + 3, "getSubject");
    m.insert(m.begin() + 2, "getToName");
    m.insert(m.begin() + 1, "getFromName");
    return m;
  }
  static Log tail(const char* tag = "DOS  ", const char* address = "2:345/6") {
    return {"writeLine ", line("Засим позвольте раскланяться. Зельтракер."), "writeLine ",
            "writeLine --- Zeltrak " + std::string(kVersion) + "/" + tag,
            std::string("writeLine  * Origin: Vexnode Watch BBS (") + address + ")"};
  }
  static Log join(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  FixedClock clock_;
  ScopedPlatform scoped_{clock_};
  ReportInput in_;
  Text address_;  // the AREA value's words after the second
  std::vector<CallRecord> offenders_;
};

TEST_F(ReportWriterTest, NoVexnodesIsTenLinesInOrder) {
  const Log expected = join({head(),
                             {line("За отчетный период с 18/12 по 22/12 векснодов не обнаружено.")},
                             middle(),
                             tail()});
  EXPECT_EQ(compose(), expected);
}

TEST_F(ReportWriterTest, EveryOffenderIsListedDuplicatesIncluded) {
  setOffenders({offender("22/12", "2:5020/1"), offender("22/12", "2:5020/1"),
                offender("21/12", "2:463/68.1")});
  const Log expected =
      join({head(),
            {line("За отчетный период с 18/12 по 22/12 было обнаружено 3 векснодов(ок)."),
             "writeLine ", line("Вот их список: "), "writeLine ", "writeLine 22/12 2:5020/1",
             "writeLine 22/12 2:5020/1", "writeLine 21/12 2:463/68.1"},
            middle(),
            tail()});
  EXPECT_EQ(compose(), expected);
}

TEST_F(ReportWriterTest, LinesAreCodePage866Bytes) {
  // Hand-checked bytes, in case the two conversions above share a mistake.
  const Log log = compose();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[5], "writeLine \x8f\xe0\xa8\xa2\xa5\xe2!");
  EXPECT_EQ(log[7].substr(0, 14), "writeLine \x87\xa0 \xae");
  EXPECT_EQ(log[7].substr(log[7].size() - 4), "\xa5\xad\xae.");
  EXPECT_EQ(cp866("Вот их список: "), "\x82\xae\xe2 \xa8\xe5 \xe1\xaf\xa8\xe1\xae\xaa: ");
}

TEST_F(ReportWriterTest, EmptyLogDatesLeaveNothingBetweenTheLiterals) {
  in_.firstLogDate = "";
  in_.lastLogDate = "";
  const Log log = compose();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[7], line("За отчетный период с  по  векснодов не обнаружено."));
}

TEST_F(ReportWriterTest, Windows95TagEndsPidAndTearLine) {
  in_.platformTag = "Win95";
  const Log log = compose();
  EXPECT_EQ(log[2], "writeLine \x01PID: Zeltrak " + std::string(kVersion) + "/Win95");
  EXPECT_EQ(log[log.size() - 2], "writeLine --- Zeltrak " + std::string(kVersion) + "/Win95");
}

TEST_F(ReportWriterTest, AddressThatDoesNotParseLeavesZeroOrigin) {
  address_ = "MYAREA";
  const Log log = compose();
  EXPECT_EQ(log[1], "writeLine \x01MSGID: MYAREA f3056c60");
  EXPECT_EQ(log[16], "setOrigAddr 0:0/0.0");
  EXPECT_EQ(log.back(), "writeLine  * Origin: Vexnode Watch BBS (MYAREA)");
}

TEST_F(ReportWriterTest, PointAddressIsTheOrigin) {
  address_ = "2:5020/1042.7";
  const Log log = compose();
  EXPECT_EQ(log[16], "setOrigAddr 2:5020/1042.7");
}

TEST_F(ReportWriterTest, TimeTextKeepsTheEvenSecondOfTheDosClock) {
  class OddSecond : public PlatformWrapper {
   public:
    OddSecond() : PlatformWrapper(posixPlatform()) {}
    LocalClock localNow() override { return LocalClock{2027, 1, 3, 9, 5, 31, 99}; }
  } clock;
  ScopedPlatform scoped(clock);
  const Log log = compose();
  EXPECT_EQ(log[12], "setDateText 01-03-27");
  EXPECT_EQ(log[13], "setTimeText 09:05:30");
}

TEST_F(ReportWriterTest, SavedReportIsClosedThenDisposed) {
  Log log;
  MessageBaseHandle handle = std::make_unique<RecordingBase>(log);
  EXPECT_EQ(report_detail::postReportTo(handle, in_, address_).outcome, ReportOutcome::kPosted);
  EXPECT_EQ(handle, nullptr);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{"saveMessage", "close", "done"}));
}

TEST_F(ReportWriterTest, FailedSaveEndsTheRunWithoutClose) {
  Log log;
  MessageBaseHandle handle = std::make_unique<RecordingBase>(log, 5);
  const ReportResult result = report_detail::postReportTo(handle, in_, address_);
  handle.reset();
  EXPECT_EQ(result.outcome, ReportOutcome::kNotSaved);
  EXPECT_EQ(Log(log.end() - 2, log.end()), (Log{"saveMessage", "done"}));
}

// A clock that stands still at the moment given.
class ClockAt : public PlatformWrapper {
 public:
  explicit ClockAt(LocalClock t) : PlatformWrapper(posixPlatform()), t_(t) {}
  LocalClock localNow() override { return t_; }
  LocalClock t_;
};

TEST_F(ReportWriterTest, SerialComesFromTheDateAndTime) {
  struct Case {
    LocalClock clock;
    const char* serial;
  };
  // The local time in tenths of a second since 1970, mixed.
  const Case cases[] = {
      {{2026, 12, 22, 10, 20, 30, 40}, "f3056c60"},
      {{1999, 1, 1, 0, 0, 0, 0}, "8b177461"},
      {{2026, 6, 30, 23, 59, 59, 99}, "efaececb"},
      // A daily run at the same time of day (cron's 23:55) gets a new serial each day.
      {{2026, 12, 23, 23, 55, 0, 0}, "cb49b92a"},
      {{2026, 12, 24, 23, 55, 0, 0}, "32661ae9"},
      {{2026, 12, 25, 23, 55, 0, 0}, "53fcf654"},
  };
  for (const Case& c : cases) {
    ClockAt clock(c.clock);
    ScopedPlatform scoped(clock);
    std::uint32_t seed = msgIdSeedNow();
    EXPECT_EQ(msgIdSerial(seed), c.serial);
    seed = msgIdSeedNow();
    EXPECT_EQ(msgIdSerial(seed), c.serial) << "the same moment gives the same serial";
  }
}

// FTS-0009 asks for serials unique over three years: a report every day at
// 23:55:00.00 for 13 years never repeats one.
TEST_F(ReportWriterTest, SerialsOfDailyRunsNeverRepeat) {
  std::set<std::string> seen;
  DateTime day{2026, 1, 1, 0, 0, 0};
  const std::int32_t first = dayNumber(day);
  for (std::int32_t j = first; j < first + 13 * 365; ++j) {
    const DateTime d = dateOfDayNumber(j);
    for (int hundredths : {0, 4}) {
      ClockAt clock({d.year, d.month, d.day, 23, 55, 0, hundredths});
      ScopedPlatform scoped(clock);
      std::uint32_t seed = msgIdSeedNow();
      const std::string serial = msgIdSerial(seed).str();
      if (hundredths == 0) {
        EXPECT_TRUE(seen.insert(serial).second) << serial << " again on " << d.day << "."
                                                << d.month << "." << d.year;
      } else {
        EXPECT_TRUE(seen.contains(serial)) << "the same tenth of a second, the same serial";
      }
    }
  }
}

TEST_F(ReportWriterTest, SerialMixIsABijection) {
  std::uint32_t x = 0;
  for (int i = 0; i < 1'000'000; ++i, x = x * 2654435761u + 12345u) {
    ASSERT_EQ(msgIdUnmix(msgIdMix(x)), x);
    ASSERT_EQ(msgIdMix(msgIdUnmix(x)), x);
  }
  for (std::uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_EQ(msgIdUnmix(msgIdMix(v)), v);
}

TEST_F(ReportWriterTest, SerialsKeepDrawingFromOneGenerator) {
  std::uint32_t seed = in_.serialSeed;
  const Text first = msgIdSerial(seed);
  const Text second = msgIdSerial(seed);
  EXPECT_NE(first, second);
  for (const Text& s : {first, second}) {
    ASSERT_EQ(s.size(), 8u);
    for (char c : s.view()) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
  }
}

// --- The kludges after the PID line ---

class ZoneClock : public PlatformWrapper {
 public:
  explicit ZoneClock(int offset) : PlatformWrapper(posixPlatform()), offset_(offset) {}
  LocalClock localNow() override { return LocalClock{2026, 12, 22, 10, 20, 30, 40, offset_}; }

 private:
  int offset_;
};

TEST_F(ReportWriterTest, TzutcIsTheOffsetWhenTheReportIsWritten) {
  const std::pair<int, const char*> cases[] = {
      {0, "0000"},     {180, "0300"},  {-300, "-0500"}, {330, "0530"},  {345, "0545"},
      {-570, "-0930"}, {840, "1400"},  {-720, "-1200"}, {-30, "-0030"}, {60, "0100"},
  };
  for (const auto& [offset, text] : cases) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(report_detail::tzutcLine(offset).str(), std::string("\x01TZUTC: ") + text);
    ZoneClock clock(offset);
    ScopedPlatform scoped(clock);
    const Log log = compose();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[3], "writeLine \x01" "CHRS: CP866 2");
    EXPECT_EQ(log[4], std::string("writeLine \x01TZUTC: ") + text);
  }
}

// CHARSET UTF-8: the kludge says so and every line, the Russian ones too, is
// UTF-8; the sysop's texts arrive in it already.
TEST_F(ReportWriterTest, Utf8ReportIsUtf8Throughout) {
  in_.charset = Charset::kUtf8;
  in_.origin = "Узел Васи";
  in_.fromName = "Трекер";
  in_.toName = "Всем";
  in_.subject = "Список";
  setOffenders({offender("22/12", "2:5020/1")});
  Log expected = join({head(), {}});
  expected[3] = "writeLine \x01" "CHRS: UTF-8 4";
  expected[5] = "writeLine Привет!";
  Log mid = utf8Middle();
  mid[0] = "setFromName Трекер";
  mid[2] = "setToName Всем";
  mid[4] = "setSubject Список";
  expected = join({expected,
                   {"writeLine За отчетный период с 18/12 по 22/12 было обнаружено 1 векснодов(ок).",
                    "writeLine ", "writeLine Вот их список: ", "writeLine ",
                    "writeLine 22/12 2:5020/1"},
                   mid,
                   {"writeLine ", "writeLine Засим позвольте раскланяться. Зельтракер.", "writeLine ",
                    "writeLine --- Zeltrak " + std::string(kVersion) + "/DOS  ",
                    "writeLine  * Origin: Узел Васи (2:345/6)"}});
  EXPECT_EQ(compose(), expected);
}

// A line too long for the 255 bytes of a text is cut before the character
// that does not fit, never inside it.
TEST_F(ReportWriterTest, Utf8LinesAreCutBetweenCharacters) {
  in_.charset = Charset::kUtf8;
  std::string origin;
  for (int i = 0; i < 130; ++i) origin += "Я";  // 260 bytes
  in_.origin = lineIn(Charset::kUtf8, origin);  // as the control file hands it over
  EXPECT_EQ(in_.origin.size(), 254u);
  const Log log = compose();
  const std::string originLine = log.back().substr(std::string("writeLine ").size());
  EXPECT_EQ(originLine.size(), 255u);
  EXPECT_TRUE(originLine.starts_with(" * Origin: "));
  EXPECT_TRUE(isValidUtf8(originLine)) << "cut between two letters";
  EXPECT_EQ(originLine.size() % 2, 1u);
}

// A header field narrower than the text keeps whole characters: the format's
// own cut, repeated before a character it would split.
TEST_F(ReportWriterTest, Utf8HeaderFieldsKeepWholeCharacters) {
  class NarrowFields : public TextCollector {
   public:
    void setFromName(const Text& t) override {
      Text kept = t;
      kept.cut(35);
      from = kept;
      ++sets;
    }
    Text getFromName() override { return from; }
    Text from;
    int sets = 0;
  } base;
  in_.charset = Charset::kUtf8;
  in_.fromName = "#Автоматический трекер";  // 42 bytes: 35 would end inside "е"
  report_detail::composeReport(base, in_, address_);
  EXPECT_EQ(base.from, "#Автоматический тр");
  EXPECT_EQ(base.sets, 2);
  in_.charset = Charset::kCp866;
  in_.fromName = std::string(40, 'x');
  base.sets = 0;
  report_detail::composeReport(base, in_, address_);
  EXPECT_EQ(base.from.str(), std::string(35, 'x'));
  EXPECT_EQ(base.sets, 1) << "bytes are cut where the format cuts them";
}

// --- The sysop's own body ---

TEST_F(ReportWriterTest, TemplateFillsEveryPlaceholder) {
  in_.charset = Charset::kUtf8;
  in_.body = ReportTemplate{{"Hello, all!", "", "From %FROM% to %TO%: %COUNT% vexnodes, 100%% sure.",
                             "%LIST%", "  %LIST%\t", "Kept: 50% %UNKNOWN% %%COUNT%% %FROM", ""}};
  setOffenders({offender("22/12", "2:5020/1"), offender("21/12", "2:463/68.1")});
  const Log list = {"writeLine 22/12 2:5020/1", "writeLine 21/12 2:463/68.1"};
  Log expected = head();
  expected[3] = "writeLine \x01" "CHRS: UTF-8 4";
  expected.resize(5);  // no greeting: the template is the whole body
  expected = join({expected,
                   {"writeLine Hello, all!", "writeLine ",
                    "writeLine From 18/12 to 22/12: 2 vexnodes, 100% sure."},
                   list, list,
                   {"writeLine Kept: 50% %UNKNOWN% %COUNT% %FROM", "writeLine "},
                   utf8Middle(),
                   {"writeLine --- Zeltrak " + std::string(kVersion) + "/DOS  ",
                    "writeLine  * Origin: Vexnode Watch BBS (2:345/6)"}});
  EXPECT_EQ(compose(), expected);
}

TEST_F(ReportWriterTest, NoneFoundTemplateWhenThereIsNoVexnode) {
  in_.body = ReportTemplate{{"Found %COUNT%:", "%LIST%"}};
  in_.bodyNoneFound = ReportTemplate{{"Nothing from %FROM% to %TO%."}};
  const auto bodyLines = [this] {
    const Log log = compose();
    Log body;
    for (std::size_t i = 5; i < log.size() && !log[i].starts_with("set"); ++i)
      body.push_back(log[i]);
    return body;
  };
  EXPECT_EQ(bodyLines(), (Log{"writeLine Nothing from 18/12 to 22/12."}));
  setOffenders({offender("22/12", "2:5020/1")});
  EXPECT_EQ(bodyLines(), (Log{"writeLine Found 1:", "writeLine 22/12 2:5020/1"}));
  // Without TEMPLATENONE the one template serves, its list empty.
  in_.bodyNoneFound.reset();
  setOffenders({});
  EXPECT_EQ(bodyLines(), (Log{"writeLine Found 0:"}));
}

// Squish and Hudson keep a bounded text: the list gets only what the kludges,
// the body, the tear and the origin line leave, so that the last two stay.
TEST_F(ReportWriterTest, ListRoomLeavesTheTearAndOriginLines) {
  std::vector<CallRecord> many;
  for (int i = 0; i < 100; ++i) many.push_back(offender("22/12", "2:5020/1"));
  setOffenders(many);
  const std::size_t entry = std::string("22/12 2:5020/1\r").size();
  const auto composed = [this](std::size_t limit, std::size_t& unlisted) {
    TextCollector text;
    unlisted = report_detail::composeReport(text, in_, address_, limit);
    return text.text();
  };
  std::size_t unlisted = 0;
  const std::string whole = composed(report_detail::kNoTextLimit, unlisted);
  EXPECT_EQ(unlisted, 0u);
  const std::string ending = "\r * Origin: Vexnode Watch BBS (2:345/6)\r";
  for (const bool withTemplate : {false, true}) {
    SCOPED_TRACE(withTemplate ? "template, two lists" : "built-in body");
    if (withTemplate) in_.body = ReportTemplate{{"Found:", "%LIST%", "Again:", "%LIST%"}};
    const std::size_t full = composed(report_detail::kNoTextLimit, unlisted).size();
    const std::size_t copies = withTemplate ? 2 : 1;
    for (const std::size_t drop : {1u, 10u, 99u}) {
      SCOPED_TRACE(drop);
      const std::size_t limit = full - drop * entry * copies;
      for (const std::size_t slack : {std::size_t{0}, entry * copies - 1}) {
        const std::string text = composed(limit + slack, unlisted);
        EXPECT_EQ(unlisted, drop);
        EXPECT_EQ(text.size(), limit);
        EXPECT_TRUE(text.ends_with(ending));
      }
    }
  }
  EXPECT_NE(whole.find("\x01" "CHRS: CP866 2\r\x01TZUTC: 0000\r"), std::string::npos);
}

}  // namespace
}  // namespace zeltrak
