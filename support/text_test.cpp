#include "support/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <string>

namespace zeltrak {
namespace {

TEST(Text, CutsAtCapacityOnStoreAndAppend) {
  const std::string long300(300, 'x');
  Text t(long300);
  EXPECT_EQ(t.size(), 255u);

  Text a(std::string(250, 'a'));
  a.append("0123456789");
  EXPECT_EQ(a.size(), 255u);
  EXPECT_EQ(a.view().substr(250), "01234");
  a.push_back('z');
  EXPECT_EQ(a.back(), '4');

  EXPECT_EQ(Text("abc")[7], '\0');  // past the end reads as NUL
  EXPECT_EQ(Text("abcdef").substr(2, 3), "cde");
  EXPECT_TRUE(Text("abc").substr(5).empty());
}

TEST(Text, FieldCutsToItsDeclaredWidth) {
  TextField<5> f = Text("Sysop Ivan");
  EXPECT_EQ(f, "Sysop");
  f = "ab";
  f.push_back('c');
  f.push_back('d');
  f.push_back('e');
  f.push_back('f');
  EXPECT_EQ(f, "abcde");
  TextField<35> name = Text(std::string(40, 'N'));
  EXPECT_EQ(name.size(), 35u);
}

TEST(Text, CaseFoldingIsAsciiOnly) {
  EXPECT_EQ(upperCaseText("Sysop Ivan"), "SYSOP IVAN");
  EXPECT_EQ(lowerCaseText("ECHO.JHR"), "echo.jhr");
  // Code page 866: 80h (capital A) .. AFh, E0h..F1h must never be touched.
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(lowerCaseChar(c), c) << b;
    EXPECT_EQ(upperCaseChar(c), c) << b;
  }
  EXPECT_EQ(lowerCaseChar('@'), '@');
  EXPECT_EQ(lowerCaseChar('['), '[');
  EXPECT_EQ(upperCaseChar('`'), '`');
  EXPECT_EQ(upperCaseChar('{'), '{');
  EXPECT_TRUE(sameTextIgnoringCase("MsgInfo.Bbs", "MSGINFO.BBS"));
  EXPECT_FALSE(sameTextIgnoringCase("MSGINFO.BBS", "MSGINFO.BB"));
  EXPECT_FALSE(sameTextIgnoringCase("\x80", "\xA0"));  // cp866 capital and small A differ
}

TEST(Text, Backslashes) {
  Text p("C:\\MAIL");
  addBackslash(p);
  EXPECT_EQ(p, "C:\\MAIL\\");
  addBackslash(p);
  EXPECT_EQ(p, "C:\\MAIL\\");
  Text e;
  addBackslash(e);
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(withBackslash("x"), "x\\");
}

TEST(Text, TrimOnlyTheGivenCharacter) {
  EXPECT_EQ(trimLeftChar("  a b  ", ' '), "a b  ");
  EXPECT_EQ(trimRightChar("  a b  ", ' '), "  a b");
  EXPECT_EQ(trimChar("  a b  ", ' '), "a b");
  EXPECT_EQ(trimChar("     ", ' '), "");
  EXPECT_EQ(trimChar("", ' '), "");
  EXPECT_EQ(trimChar("00700", '0'), "7");
  EXPECT_EQ(trimChar("\ta\t", ' '), "\ta\t");
}

TEST(Text, PadLeft) {
  struct Case {
    const char* text;
    char fill;
    std::int16_t width;
    const char* want;
  } cases[] = {
      {"123", '0', 2, "12"},  // cut on the right
      {"7", '0', 2, "07"},    {"", ' ', 2, "  "},  {"1996", '0', 4, "1996"}, {"96", '0', 4, "0096"},
      {"abc", '*', 3, "abc"}, {"abc", '*', 0, ""}, {"abc", '*', -5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(padLeft(c.text, c.fill, c.width), c.want) << c.text << "/" << c.width;
  }
  EXPECT_EQ(padLeft("x", '.', 1000).size(), 255u);
}

TEST(Text, SplitFirstWord) {
  struct Case {
    const char* text;
    std::size_t m1, m2;
    const char* first;
    const char* rest;
  };
  const Case cases[] = {
      {"JAM MYAREA", 80, 80, "JAM", "MYAREA"},
      {"MYAREA", 80, 80, "", "MYAREA"},
      {"JAM  A  B", 80, 80, "JAM", "A  B"},
      {"JAM=MYAREA 2:5020/1", 80, 80, "JAMMYAREA", "2:5020/1"},
      {"JAM = MYAREA", 80, 80, "JAM", "MYAREA"},
      {"LONGWORD rest of it", 4, 7, "LONG", "rest of"},
      {"", 80, 80, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SplitText s = splitFirstWord(c.text, c.m1, c.m2);
    EXPECT_EQ(s.first, c.first);
    EXPECT_EQ(s.rest, c.rest);
  }
  EXPECT_EQ(trimBlanks("  a b \t "), "a b \t");
}

TEST(Text, LongToText) {
  EXPECT_EQ(longToText(0), "0");
  EXPECT_EQ(longToText(-7), "-7");
  EXPECT_EQ(longToText(65535), "65535");
  EXPECT_EQ(longToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(longToText(INT32_MAX), "2147483647");
}

TEST(Text, TextToLong) {
  struct Case {
    const char* text;
    std::int32_t want;
  } cases[] = {
      {" 42 ", 42},
      {"", 0},
      {"   ", 0},
      {"4x", 0},
      {"99999999999", 0},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"-7", -7},
      {"+7", 7},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"- 7", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"$7FFFFFFF", INT32_MAX},
      {"$80000000", 0},
      {"1.5", 0},
      {"0x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(textToLong(c.text), c.want) << '"' << c.text << '"';

  std::int32_t v = 99;
  EXPECT_FALSE(parseLong(" 1", v));  // parseLong itself does not trim
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(parseLong("70000", v));
  EXPECT_EQ(v, 70000);
}

TEST(Text, TextToFieldWritesTerminatorAndLeavesTheRest) {
  std::array<std::uint8_t, 35> field;
  field.fill(0xEE);
  textToField(Text(std::string(40, 'N')), field.size(), field.data());
  for (std::size_t i = 0; i < 34; ++i) EXPECT_EQ(field[i], 'N');
  EXPECT_EQ(field[34], 0);

  field.fill(0xEE);
  textToField("abc", field.size(), field.data());
  const std::uint8_t head[] = {'a', 'b', 'c', 0};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), field.begin()));
  for (std::size_t i = 4; i < field.size(); ++i) EXPECT_EQ(field[i], 0xEE) << i;

  // Exactly as long as the field: the last character gives way to the NUL.
  std::uint8_t four[4] = {1, 1, 1, 1};
  textToField("WXYZ", 4, four);
  const std::uint8_t want4[] = {'W', 'X', 'Y', 0};
  EXPECT_TRUE(std::equal(std::begin(want4), std::end(want4), four));

  std::uint8_t one = 0x55;
  textToField("abc", 0, &one);  // no room at all: nothing written
  EXPECT_EQ(one, 0x55);
}

TEST(Text, TextFromField) {
  const std::uint8_t withNul[] = {'A', 'r', 'e', 'a', 0, 'x', 'y'};
  EXPECT_EQ(textFromField(withNul, sizeof withNul), "Area");
  const std::uint8_t noNul[] = {'2', ':', '5', '/', '6'};
  EXPECT_EQ(textFromField(noNul, sizeof noNul), "2:5/6");
  const std::uint8_t empty[] = {0, 'z'};
  EXPECT_EQ(textFromField(empty, sizeof empty), "");
}

TEST(Text, LastPosOfChar) {
  EXPECT_EQ(lastPosOfChar('\\', "C:\\MSG\\AREA"), 7);
  EXPECT_EQ(lastPosOfChar('\\', "AREA"), 0);
  EXPECT_EQ(lastPosOfChar('A', "A"), 1);
  EXPECT_EQ(lastPosOfChar('A', ""), 0);
}

TEST(Text, Cp866ToUtf8) {
  // "Привет" in code page 866, a box corner, the No sign and a plain byte.
  EXPECT_EQ(cp866ToUtf8("\x8F\xE0\xA8\xA2\xA5\xE2"), "Привет");
  EXPECT_EQ(cp866ToUtf8("\xC9\xFC\xF0\xF1"), "╔№Ёё");
  EXPECT_EQ(cp866ToUtf8("a\r\n"), "a\r\n");
  EXPECT_EQ(cp866ToUtf8("\xFF"), "\xC2\xA0");
}

// Every byte of the code page against the C library's own converter, one at a
// time, so a single wrong glyph names its byte.
TEST(Text, Cp866ToUtf8MatchesTheSystemConverterForEveryByte) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP866 converter";
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << b;
    const std::string want(out, sizeof out - outLeft);
    EXPECT_EQ(cp866ToUtf8(std::string_view(in, 1)), want) << std::hex << b;
  }
  iconv_close(cd);
}

}  // namespace
}  // namespace zeltrak
