#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console.h"

namespace zeltrak {
namespace {

class CaptureSink : public ConsoleSink {
 public:
  explicit CaptureSink(bool terminal) : terminal_(terminal) {}
  bool isTerminal() override { return terminal_; }
  void write(std::string_view bytes) override { out.append(bytes); }
  std::string out;

 private:
  bool terminal_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  std::string run(bool terminal, const std::function<void()>& body) {
    CaptureSink sink(terminal);
    setConsoleSink(&sink);
    startConsole();
    body();
    finishConsole();
    setConsoleSink(nullptr);
    return sink.out;
  }
};

TEST_F(ConsoleTest, ColoursOnlyOnATerminal) {
  auto body = [] {
    writeConsole("plain ");
    setTextColour(15);
    writeConsole("white");
    writeColouredLine(11, " cyan");
    writeConsole("again");
  };
  EXPECT_EQ(run(false, body), "plain white cyan\nagain");
  // Ordinary output keeps the terminal's background; the coloured line is on
  // black, and its line end is written in the ordinary colours again.
  EXPECT_EQ(run(true, body), "plain \x1b[0;97mwhite\x1b[0;96;40m cyan\x1b[0;97m\nagain\x1b[0m");
}

TEST_F(ConsoleTest, PaletteMapsToAnsiColours) {
  const std::pair<int, const char*> cases[] = {
      {0, "30"}, {1, "34"}, {2, "32"},  {3, "36"},  {4, "31"},  {5, "35"},  {6, "33"},  {7, "37"},
      {8, "90"}, {9, "94"}, {10, "92"}, {11, "96"}, {12, "91"}, {13, "95"}, {14, "93"}, {15, "97"},
  };
  for (const auto& [colour, sgr] : cases) {
    SCOPED_TRACE(colour);
    EXPECT_EQ(run(true, [c = colour] { writeColouredLine(c, "x"); }),
              std::string("\x1b[0;") + sgr + ";40mx\x1b[0m\n");
  }
}

TEST_F(ConsoleTest, LineEndsAndCodePage866) {
  // CR LF is one line end, also when split over two writes; a lone CR stays.
  EXPECT_EQ(run(false,
                [] {
                  writeConsole("a\r\nb\r");
                  writeConsole("\nc\rd\ne\r");
                }),
            "a\nb\nc\rd\ne\r");
  EXPECT_EQ(run(false, [] { writeColouredLine(12, "\r\n\r\nError"); }), "\n\nError\n");
  EXPECT_EQ(run(false, [] { writeConsole("\x8f\xe0\xa8\xa2\xa5\xe2 \xfe"); }),
            "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x96\xa0");
}

TEST(ConsoleColours, TheEnvironmentMayForbidThem) {
  struct Case {
    const char* noColor;
    const char* term;
    bool allowed;
  };
  const Case cases[] = {
      {nullptr, "xterm", true}, {nullptr, nullptr, true}, {"", "xterm", true},
      {"1", "xterm", false},    {"no", nullptr, false},   {nullptr, "dumb", false},
      {"", "dumb", false},      {nullptr, "dumb-ish", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noColor ? c.noColor : "(unset)") + " " + (c.term ? c.term : "(unset)"));
    EXPECT_EQ(coloursAllowed(c.noColor, c.term), c.allowed);
  }
}

TEST_F(ConsoleTest, NothingWrittenWhenNothingChanged) {
  EXPECT_EQ(run(true, [] { writeConsole("x\r\n"); }), "x\n");
  EXPECT_EQ(run(true, [] {}), "");
}

}  // namespace
}  // namespace zeltrak
