// zeltrak-dump's JSON against hand-written documents: escapes, code page 866,
// and a stored text split into control lines and text.
#include "dump_json.h"

#include <gtest/gtest.h>

#include <string>

namespace zeltrak::dump {
namespace {

TEST(DumpJson, StringsAreEscapedAndConverted) {
  struct Case {
    std::string cp866;
    std::string json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("\0x", 2), "\"\\u0000x\""},
      {"\x8f\xa5\xe2\xe0", "\"Петр\""},  // Cyrillic
      {"\xf0\xf1", "\"Ёё\""},            // Ё and ё
      {"\xb0\xdb\xfe", "\"░█■\""},       // box drawing, the square bullet
      {"\x8d", "\"Н\""},                 // 8Dh is a letter here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonString(c.cp866), c.json);
  }
}

TEST(DumpJson, HeaderOnlyMessage) {
  MessageFields m;
  m.number = 12;
  m.date = "12-21-26";
  m.time = "09:05:00";
  m.from = "\x88\xa2\xa0\xad";  // Иван
  m.to = "All";
  m.subject = "Re: \"x\"";
  m.orig = "2:5020/1";
  m.dest = "0:0/0";
  m.attributes = {"Loc", "K/s"};
  EXPECT_EQ(messageJson(m),
            "{\"number\":12,\"date\":\"12-21-26\",\"time\":\"09:05:00\",\"from\":\"Иван\","
            "\"to\":\"All\",\"subject\":\"Re: \\\"x\\\"\",\"orig\":\"2:5020/1\","
            "\"dest\":\"0:0/0\",\"attributes\":[\"Loc\",\"K/s\"]}");
}

TEST(DumpJson, TextSplitsIntoControlLinesAndText) {
  struct Case {
    const char* name;
    std::string stored;
    std::string control;
    std::string text;
  };
  const Case cases[] = {
      {"CR lines", "\x01MSGID: 2:1/1 1\r\x01PID: Z\rHello\r\rBye\r",
       "[\"MSGID: 2:1/1 1\",\"PID: Z\"]", "\"Hello\\n\\nBye\\n\""},
      {"CR LF and lone LF",
       "\x01"
       "A\r\nOne\r\nTwo\nThree\r",
       "[\"A\"]", "\"One\\nTwo\\nThree\\n\""},
      {"last line left open", "Top\rleft open", "[]", "\"Top\\nleft open\""},
      {"NUL padding", std::string("Text\r\0\0\0", 7), "[]", "\"Text\\n\""},
      {"marker inside a line", "Not \x01 a kludge\r", "[]", "\"Not \\u0001 a kludge\\n\""},
      {"control line last, unended",
       "Body\r\x01"
       "END",
       "[\"END\"]", "\"Body\\n\""},
      {"Cyrillic", "\x8f\xe0\xa8\xa2\xa5\xe2!\r", "[]", "\"Привет!\\n\""},
      {"empty", "", "[]", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageFields m;
    m.withText = true;
    m.text = c.stored;
    const std::string json = messageJson(m);
    EXPECT_NE(json.find(",\"control\":" + c.control + ",\"text\":" + c.text + "}"),
              std::string::npos)
        << json;
  }
}

// A text is read in the set its CHRS line names; without one, or with one no
// converter knows, as code page 866 as always.
TEST(DumpJson, TextsInTheSetTheirChrsLineNames) {
  struct Case {
    const char* name;
    std::string stored;
    std::string charset;
  };
  const Case cases[] = {
      {"none", "\x01MSGID: 2:1/1 1\rHello\r", ""},
      {"after the other kludges", "\x01MSGID: 2:1/1 1\r\x01" "CHRS: UTF-8 4\rX\r", "UTF-8"},
      {"without the level", "\x01" "CHRS: LATIN-1\r", "LATIN-1"},
      {"blanks after the colon", "\x01" "CHRS:   KOI8-R 2\n", "KOI8-R"},
      {"in the text, not a kludge", "CHRS: UTF-8 4\r", ""},
      {"the first one counts", "\x01" "CHRS: CP437 2\r\x01" "CHRS: UTF-8 4\r", "CP437"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(charsetOfText(c.stored), c.charset);
  }
  EXPECT_EQ(textAsUtf8("\x8f\xa5\xe2\xe0", ""), "Петр");
  EXPECT_EQ(textAsUtf8("\x8f\xa5\xe2\xe0", "NO-SUCH"), "Петр");
  EXPECT_EQ(textAsUtf8("caf\xe9", "LATIN-1"), "café");
  EXPECT_EQ(textAsUtf8("Петр\xff", "UTF-8"), "Петр\xef\xbf\xbd");

  MessageFields m;
  m.from = "Jos\xe9";
  m.subject = "\xf0\xd2\xc9\xd7\xc5\xd4";  // Привет in KOI8-R
  m.charset = "KOI8-R";
  const std::string header = messageJson(m);
  EXPECT_NE(header.find("\"subject\":\"Привет\""), std::string::npos) << header;
  m.charset = "LATIN-1";
  m.withText = true;
  m.text = "\x01" "CHRS: LATIN-1 2\rGr\xfc\xdf" "e\r";
  const std::string json = messageJson(m);
  EXPECT_NE(json.find("\"from\":\"José\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"control\":[\"CHRS: LATIN-1 2\"],\"text\":\"Grüße\\n\"}"),
            std::string::npos)
      << json;
}

TEST(DumpJson, DocumentAroundTheMessages) {
  EXPECT_EQ(documentStart("J/srv/fido/jam/\xd0\xb0rea") + documentEnd({}),
            "{\"area\":\"J/srv/fido/jam/\xd0\xb0rea\",\"messages\":[],\"repeated\":[]}\n")
      << "the identifier is the sysop's own UTF-8, not code page 866";
  EXPECT_EQ(documentEnd({3, 9}), "],\"repeated\":[3,9]}\n");
}

}  // namespace
}  // namespace zeltrak::dump
