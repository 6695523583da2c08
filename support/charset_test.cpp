// Character sets: the UTF-8 rule for files, conversions through iconv against
// the code page 866 table of our own, cuts between characters, and the sets
// that CHRS lines name.
#include "support/charset.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text.h"

namespace zeltrak {
namespace {

TEST(Charset, ValidUtf8AndTheFileRule) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    bool validCutShort;
  };
  const Case cases[] = {
      {"ASCII", "ORIGIN My node", true, true},
      {"Cyrillic", "\xD0\x9C\xD0\xBE\xD0\xB9", true, true},
      {"a character of four bytes", "\xF0\x9F\x93\xAC", true, true},
      {"code page 866", "\x8C\xAE\xA9 \xE3\xA7\xA5\xAB", false, false},
      {"cut inside the last character", "\xD0\x9C\xD0", false, true},
      {"cut inside a character of three", "\xE2\x82", false, true},
      {"overlong", "\xC0\xAF", false, false},
      {"overlong of three", "\xE0\x80\xAF", false, false},
      {"a surrogate", "\xED\xA0\x80", false, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"a lone continuation byte", "a\x80", false, false},
      {"broken, then more", "\xD0 x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(isValidUtf8(c.bytes, true), c.validCutShort);
  }

  // A file is UTF-8 when every line is and one holds a byte of 80h or above.
  CharsetDetector ascii;
  ascii.add("ORIGIN plain");
  ascii.add("AREA JAM X 2:1/1");
  EXPECT_EQ(ascii.charset(), Charset::kCp866);
  CharsetDetector utf8;
  utf8.add("ORIGIN plain");
  utf8.add("ORIGIN \xD0\x9C\xD0\xBE\xD0\xB9");
  utf8.add(std::string(254, 'x') + "\xD0", true);  // a line cut at the reader's limit
  EXPECT_EQ(utf8.charset(), Charset::kUtf8);
  CharsetDetector dos;
  dos.add("ORIGIN \xD0\x9C\xD0\xBE\xD0\xB9");
  dos.add("ORIGIN \x8C\xAE\xA9");  // one line of code page 866 makes the file so
  dos.add("ORIGIN \xD0\x9C");
  EXPECT_EQ(dos.charset(), Charset::kCp866);
}

// The C library's code page 866 and the table of our own agree on every byte,
// so a text converted one way and back is what it was.
TEST(Charset, Cp866ThroughIconvIsTheTable) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(utf8ToCp866(cp866ToUtf8(all)), all);
  EXPECT_EQ(convertText(all, Charset::kCp866, Charset::kUtf8), cp866ToUtf8(all));
  EXPECT_EQ(convertText(cp866ToUtf8(all), Charset::kUtf8, Charset::kCp866), all);
  EXPECT_EQ(convertText("\xD0\x9C", Charset::kUtf8, Charset::kUtf8), "\xD0\x9C");
}

TEST(Charset, WhatCp866LacksBecomesAQuestionMark) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string cp866;
  };
  const Case cases[] = {
      {"Cyrillic", "\xD0\x9C\xD0\xBE\xD0\xB9 \xD1\x83\xD0\xB7\xD0\xB5\xD0\xBB",
       "\x8C\xAE\xA9 \xE3\xA7\xA5\xAB"},
      {"one character it lacks", "caf\xC3\xA9!", "caf?!"},
      {"a character of four bytes", "x\xF0\x9F\x93\xACy", "x?y"},
      {"the euro sign among letters", "5 \xE2\x82\xAC \xD0\x9C", "5 ? \x8C"},
      {"bytes that are no UTF-8", "a\xFF\x80z", "a??z"},
      {"cut inside the last character", "ab\xD0", "ab?"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8ToCp866(c.utf8), c.cp866);
  }
}

TEST(Charset, CutsFallBetweenCharacters) {
  const std::string word = "\xD0\x9C\xD0\xBE\xD0\xB9";  // three letters, six bytes
  EXPECT_EQ(utf8Fit(word, 6), 6u);
  EXPECT_EQ(utf8Fit(word, 5), 4u);
  EXPECT_EQ(utf8Fit(word, 4), 4u);
  EXPECT_EQ(utf8Fit(word, 1), 0u);
  EXPECT_EQ(utf8Fit("abc", 2), 2u);
  EXPECT_EQ(utf8Fit("a\xF0\x9F\x93\xAC", 4), 1u);
  EXPECT_EQ(utf8Prefix(word, 2), "\xD0\x9C\xD0\xBE");
  EXPECT_EQ(utf8Prefix(word, 9), word);
  EXPECT_EQ(utf8Prefix("abc", 0), "");
  EXPECT_EQ(utf8Prefix("a\xFF" "b", 2), "a\xFF");  // a broken byte counts as one
  EXPECT_EQ(sanitizedUtf8("ok \xD0\x9C \xFF\xD0"), "ok \xD0\x9C \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Charset, TextsInTheSetTheirChrsLineNames) {
  struct Case {
    const char* chrs;
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"CP866", "\x8C\xAE\xA9", "\xD0\x9C\xD0\xBE\xD0\xB9"},
      {"UTF-8", "\xD0\x9C\xFF", "\xD0\x9C\xEF\xBF\xBD"},
      {"utf-8", "x", "x"},
      {"LATIN-1", "caf\xE9", "caf\xC3\xA9"},
      {"LATIN-9", "\xA4", "\xE2\x82\xAC"},
      {"CP437", "\x82\xDB", "\xC3\xA9\xE2\x96\x88"},
      {"IBMPC", "\x82", "\xC3\xA9"},
      {"KOI8-R", "\xED\xCF\xCA", "\xD0\x9C\xD0\xBE\xD0\xB9"},
      {"CP1251", "\xCC\xEE\xE9", "\xD0\x9C\xD0\xBE\xD0\xB9"},
      {"ASCII", "a\xE9", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chrs);
    std::string out;
    ASSERT_TRUE(decodeCharset(c.bytes, c.chrs, out));
    EXPECT_EQ(out, c.utf8);
  }
  std::string out = "left";
  EXPECT_FALSE(decodeCharset("abc", "NO-SUCH-SET", out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace zeltrak
