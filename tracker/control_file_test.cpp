#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/files/dos_file.h"
#include "testing/temp_dir.h"
#include "control_file.h"

namespace zeltrak {
namespace {

using testing::TempDir;

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ControlFileTest : public ::testing::Test {
 protected:
  void TearDown() override { releaseControlFile(table_); }

  int load(const std::string& content) {
    const std::string path = dir_ / "ZELTRAK.CTL";
    writeBytes(path, content);
    return loadControlFile(Text(path), table_);
  }
  std::string value(const char* key) { return controlValue(table_, key).str(); }

  TempDir dir_;
  ControlFile table_;
};

TEST_F(ControlFileTest, LineRules) {
  struct Case {
    const char* content;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"ORIGIN My BBS\r\n", "origin", "My BBS"},
      {"ORIGIN My BBS\r\n", "Origin", "My BBS"},
      {"ORIGIN   My  BBS ;comment\r\n", "ORIGIN", "My  BBS"},
      {"   ORIGIN\tMy\tBBS\r\n", "ORIGIN", "My BBS"},
      {"ORIGIN a=b\r\n", "ORIGIN", "ab"},
      {"ORIGIN a=b=c\r\n", "ORIGIN", "ab=c"},
      {"ANALYZELOG=C:\\T\\T.LOG\r\n", "ANALYZELOG", ""},
      {"ANALYZELOG = C:\\T\\T.LOG\r\n", "ANALYZELOG", "C:\\T\\T.LOG"},
      {"ANALYZELOG =C:\\T\\T.LOG\r\n", "ANALYZELOG", "C:\\T\\T.LOG"},
      {"%ORIGIN My BBS\r\n", "%ORIGIN", ""},
      {"  %ORIGIN My BBS\r\n", "%ORIGIN", ""},
      {"; ORIGIN My BBS\r\n", "ORIGIN", ""},
      // A leading tab is not trimmed: the line gets the empty key.
      {"\t%ORIGIN My BBS\r\n", "", "%ORIGIN My BBS"},
      {"\t%ORIGIN My BBS\r\n", "%ORIGIN", ""},
      {"ORIGIN ;nothing\r\n", "ORIGIN", ""},
      {"KEY_OF_TWENTY_CHARS x\r\n", "KEY_OF_TWENTY_CH", "x"},
      {"KEY_OF_TWENTY_CHARS x\r\n", "KEY OF TWENTY CH and more", "x"},
      {"MY_KEY x\r\n", "my key", "x"},
      // Line ends: CR alone, LF alone, and the last line without one.
      {"A 1\rORIGIN cr\rB 2\r", "ORIGIN", "cr"},
      {"A 1\nORIGIN lf\nB 2\n", "ORIGIN", "lf"},
      {"A 1\r\nORIGIN last", "ORIGIN", "last"},
      // Ctrl-Z ends the text.
      {"A 1\r\n\x1aORIGIN hidden\r\n", "ORIGIN", ""},
      {"ORIGIN seen\x1a more\r\n", "ORIGIN", "seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.content)) + " key " + c.key);
    ASSERT_EQ(load(c.content), 0);
    EXPECT_EQ(value(c.key), c.value);
    releaseControlFile(table_);
  }
}

TEST_F(ControlFileTest, ValueIsCutTo82AndLineTo255) {
  ASSERT_EQ(load("ORIGIN " + std::string(100, 'v') + "\r\n"), 0);
  EXPECT_EQ(value("ORIGIN"), std::string(82, 'v'));
  releaseControlFile(table_);

  // The part of a line past 255 characters is dropped, not read as a line.
  ASSERT_EQ(load(std::string(250, 'x') + " abcd" + "TAILKEY tail\r\nNEXT n\r\n"), 0);
  EXPECT_EQ(value(std::string(16, 'x').c_str()), "abcd");
  EXPECT_EQ(value("TAILKEY"), "");
  EXPECT_EQ(value("NEXT"), "n");
  releaseControlFile(table_);

  // A blank only past column 255 does not count.
  ASSERT_EQ(load(std::string(256, 'y') + " value\r\n"), 0);
  EXPECT_TRUE(table_.entries.empty());
}

TEST_F(ControlFileTest, RepeatedKeysAreNumberedInFileOrder) {
  ASSERT_EQ(load("ORIGIN one\r\nAREA a\r\nORIGIN two\r\nORIGIN three\r\n"), 0);
  EXPECT_EQ(value("ORIGIN"), "");
  EXPECT_EQ(controlValue(table_, numberedKey("ORIGIN", 0)), "one");
  EXPECT_EQ(controlValue(table_, numberedKey("ORIGIN", 1)), "two");
  EXPECT_EQ(controlValue(table_, numberedKey("ORIGIN", 2)), "three");
  EXPECT_EQ(value("AREA"), "a");

  std::vector<std::string> keys;
  for (const ControlEntry& e : table_.entries) keys.push_back(e.key.text().str());
  EXPECT_EQ(keys, (std::vector<std::string>{"ORIGIN_______000", "AREA____________",
                                            "ORIGIN_______001", "ORIGIN_______002"}));
}

// The keys that may be repeated (ANALYZELOG, IGNORE) are read as every value
// in file order, whether the key came once or many times.
TEST_F(ControlFileTest, EveryValueOfAKeyInFileOrder) {
  const auto values = [&](const char* key) {
    std::vector<std::string> v;
    for (const Text& t : controlValues(table_, key)) v.push_back(t.str());
    return v;
  };
  ASSERT_EQ(load("ANALYZELOG /var/log/binkd/binkd.1\r\nIGNORE 2:5020/1\r\n"
                 "analyzelog = /var/log/binkd/binkd\r\nAREA a\r\nAnalyzeLog third\r\n"),
            0);
  EXPECT_EQ(values("ANALYZELOG"), (std::vector<std::string>{"/var/log/binkd/binkd.1",
                                                            "/var/log/binkd/binkd", "third"}));
  EXPECT_EQ(values("IGNORE"), (std::vector<std::string>{"2:5020/1"}));  // given once
  EXPECT_EQ(values("AREA"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(values("ORIGIN"), (std::vector<std::string>{}));
  EXPECT_EQ(values("ANALYZE"), (std::vector<std::string>{})) << "another key's stem";
  // 256 occurrences, numbered 000 to 255, all found.
  std::string content;
  for (int i = 0; i < 256; ++i) content += "IGNORE 1:1/" + std::to_string(i) + "\r\n";
  ASSERT_EQ(load(content), 0);
  const std::vector<std::string> all = values("IGNORE");
  ASSERT_EQ(all.size(), 256u);
  EXPECT_EQ(all.front(), "1:1/0");
  EXPECT_EQ(all.back(), "1:1/255");
}

TEST_F(ControlFileTest, EmptyValueDoesNotStartNumbering) {
  // An empty value looks like a missing key, so the next line is stored plainly
  // and the last entry wins.
  ASSERT_EQ(load("ORIGIN ;\r\nORIGIN real\r\n"), 0);
  EXPECT_EQ(value("ORIGIN"), "real");
  EXPECT_EQ(table_.entries.size(), 2u);
}

TEST_F(ControlFileTest, TooManyOccurrencesOfOneKeyEndTheLoad) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += "ORIGIN v" + std::to_string(i) + "\r\n";
  content += "LATER x\r\n";
  ASSERT_EQ(load(content), 0);
  EXPECT_EQ(controlValue(table_, numberedKey("ORIGIN", 0)), "v0");
  EXPECT_EQ(controlValue(table_, numberedKey("ORIGIN", 255)), "v255");
  EXPECT_EQ(value("LATER"), "");  // the load ended at the 257th
}

TEST_F(ControlFileTest, TableHoldsAtMost600Entries) {
  std::string content;
  for (int i = 0; i < 700; ++i) content += "K" + std::to_string(i) + " v\r\n";
  ASSERT_EQ(load(content), 0);
  EXPECT_EQ(table_.entries.size(), kMaxControlEntries);
  EXPECT_EQ(value("K599"), "v");
  EXPECT_EQ(value("K600"), "");
}

TEST_F(ControlFileTest, MissingFileIs27) {
  EXPECT_EQ(loadControlFile(Text(dir_ / "NOPE.CTL"), table_), 27);
}

// Refuses reads of one file, as a failing disk would.
class FailingReads : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::uint16_t readAt(int, std::int64_t, void*, std::size_t, std::size_t& got) override {
    got = 0;
    return dos::kReadFault;
  }
};

TEST_F(ControlFileTest, ReadErrorGivesItsNumber) {
  const std::string path = dir_ / "ZELTRAK.CTL";
  writeBytes(path, "A b\r\n");
  FailingReads failing(posixPlatform());
  ScopedPlatform scoped(failing);
  EXPECT_EQ(loadControlFile(Text(path), table_), 100);
}

// A file edited on Linux is UTF-8: told by its bytes, its values cut to 82
// characters rather than bytes, and its texts converted for the report.
TEST_F(ControlFileTest, Utf8FileAndItsTexts) {
  struct Case {
    const char* what;
    std::string content;
    Charset charset;
    std::string cp866;  // ORIGIN for a code page 866 report
    std::string utf8;   // and for a UTF-8 one
  };
  const std::string dosOrigin = "\x8c\xae\xa9 \xe3\xa7\xa5\xab";  // "Мой узел"
  const Case cases[] = {
      {"ASCII", "ORIGIN My node\r\n", Charset::kCp866, "My node", "My node"},
      {"UTF-8", "ORIGIN Мой узел\n", Charset::kUtf8, dosOrigin, "Мой узел"},
      {"UTF-8 with what code page 866 lacks", "ORIGIN Café 5€\n", Charset::kUtf8, "Caf? 5?",
       "Café 5€"},
      {"code page 866", "ORIGIN " + dosOrigin + "\r\n", Charset::kCp866, dosOrigin, "Мой узел"},
      {"UTF-8 but for one line", "ORIGIN Мой узел\nSUBJECT \x8c\r\n", Charset::kCp866,
       "\xd0\x9c\xd0\xbe\xd0\xb9 \xd1\x83\xd0\xb7\xd0\xb5\xd0\xbb",
       "╨Ь╨╛╨╣ ╤Г╨╖╨╡╨╗"},  // its bytes as today: the mangling the sysop sees
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(load(c.content), 0);
    EXPECT_EQ(table_.charset, c.charset);
    EXPECT_EQ(controlText(table_, "ORIGIN", Charset::kCp866).str(), c.cp866);
    EXPECT_EQ(controlText(table_, "ORIGIN", Charset::kUtf8).str(), c.utf8);
  }

  // 82 characters of a UTF-8 value, not 82 bytes; bytes in any other file.
  std::string letters;
  for (int i = 0; i < 100; ++i) letters += "Ж";
  ASSERT_EQ(load("ORIGIN " + letters + "\n"), 0);
  EXPECT_EQ(value("ORIGIN").size(), 164u);
  EXPECT_EQ(controlText(table_, "ORIGIN", Charset::kCp866).str(), std::string(82, '\x86'));
  ASSERT_EQ(load("ORIGIN " + std::string(100, '\x86') + "\r\n"), 0);
  EXPECT_EQ(value("ORIGIN"), std::string(82, '\x86'));
  // A line cut at the reader's 255 bytes inside a character keeps the whole ones.
  ASSERT_EQ(load("ORIGIN" + std::string(90, ' ') + letters + "\n"), 0);
  EXPECT_EQ(table_.charset, Charset::kUtf8);
  EXPECT_EQ(value("ORIGIN"), letters.substr(0, 158));
  // 82 characters of three bytes each in UTF-8 still fit a text.
  ASSERT_EQ(load("ORIGIN " + std::string(90, '\xb0') + "\r\n"), 0);
  const Text wide = controlText(table_, "ORIGIN", Charset::kUtf8);
  EXPECT_EQ(wide.size(), 246u);
  EXPECT_EQ(utf8ToCp866(wide.view()), std::string(82, '\xb0'));
}

// The check of the control file reads the lines as the load did, numbered.
TEST_F(ControlFileTest, LinesAsReadForTheCheck) {
  const std::string path = dir_ / "ZELTRAK.CTL";
  writeBytes(path, "; comment\r\nORIGIN x\r\n\r\nVEXNODETIME=300\nAREA JAM A 2:1/1");
  std::vector<ControlLine> lines;
  ASSERT_EQ(loadControlFile(Text(path), table_, lines), 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].number, 1u);
  EXPECT_EQ(lines[0].text, "; comment");
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].number, 4u);
  EXPECT_EQ(lines[3].text, "VEXNODETIME=300");
  EXPECT_EQ(lines[4].text, "AREA JAM A 2:1/1");
  EXPECT_EQ(value("AREA"), "JAM A 2:1/1");
  EXPECT_EQ(table_.entries.size(), 2u) << "the same table as a plain load";
  Text key, val;
  EXPECT_FALSE(parseControlLine("VEXNODETIME=300", key, val));
  ASSERT_TRUE(parseControlLine("VEXNODETIME = 300", key, val));
  EXPECT_EQ(key, "VEXNODETIME_____");
  EXPECT_EQ(val, "300");
}

TEST(ControlKeys, NormaliseAndNumber) {
  EXPECT_EQ(normaliseKey("Origin"), "ORIGIN__________");
  EXPECT_EQ(normaliseKey(""), "________________");
  EXPECT_EQ(normaliseKey("a b"), "A_B_____________");
  EXPECT_EQ(normaliseKey("abcdefghijklmnopqrst"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(normaliseKey("\x8f\xe0\xa8"), "\x8f\xe0\xa8_____________");  // cp866 never folded
  EXPECT_EQ(numberedKey("AREA", 0), "AREA_________000");
  EXPECT_EQ(numberedKey("AREA", 7), "AREA_________007");
  EXPECT_EQ(numberedKey("AREA", 42), "AREA_________042");
  EXPECT_EQ(numberedKey("AREA", 255), "AREA_________255");
  EXPECT_EQ(numberedKey("FOURTEEN_CHARS", 1), "FOURTEEN_CHAR001");
  EXPECT_EQ(numberedKey("SIXTEEN_CHARS_XY", 3), "SIXTEEN_CHARS003");
}

}  // namespace
}  // namespace zeltrak
