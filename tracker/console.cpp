// The console of the tracker: colours as ANSI sequences on a terminal that
// may show them, plain text anywhere else, code page 866 shown as UTF-8.
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/platform.h"
#include "../support/text.h"


namespace zeltrak {
namespace {

class DescriptorSink : public ConsoleSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  bool isTerminal() override {
    return ::isatty(fd_) == 1 && coloursAllowed(std::getenv("NO_COLOR"), std::getenv("TERM"));
  }
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nobody is listening: the run goes on regardless
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

DescriptorSink stdoutSink(1);
DescriptorSink stderrSink(2);

// DOS palette index to ANSI colour: the two orders differ in blue and red.
constexpr int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int sgrForeground(int colour) {
  colour &= 15;
  return (colour < 8 ? 30 : 90) + kAnsiOfDos[colour & 7];
}

struct Console {
  ConsoleSink* sink = &stdoutSink;
  ConsoleSink* errorSink = &stderrSink;
  bool quiet = false;
  bool terminal = false;
  int ordinary = -1;  // -1: the terminal's own colours
  int lineColour = 7;
  // What the terminal currently shows: -1 its own colours, 0..15 an ordinary
  // foreground, 16 + n a coloured-line foreground n on black.
  int shown = -1;
  bool pendingCr = false;  // a CR at the end of the last text: maybe half of CR LF
};

Console console;

void show(int state) {
  if (!console.terminal || state == console.shown) return;
  char sgr[24];
  if (state >= 16)
    std::snprintf(sgr, sizeof sgr, "\x1b[0;%d;40m", sgrForeground(state - 16));
  else if (state >= 0)
    std::snprintf(sgr, sizeof sgr, "\x1b[0;%dm", sgrForeground(state));
  else
    std::snprintf(sgr, sizeof sgr, "\x1b[0m");
  console.sink->write(sgr);
  console.shown = state;
}

// Writes text in the given state; CR LF becomes one "\n". A line end is
// written in the ordinary colours so that a scrolling terminal does not fill
// the new line with the coloured line's black.
void emit(std::string_view text, int state, bool utf8 = false) {
  std::string out;
  auto flushOut = [&] {
    if (out.empty()) return;
    show(state);
    console.sink->write(utf8 ? out : cp866ToUtf8(out));
    out.clear();
  };
  auto lineEnd = [&] {
    flushOut();
    if (console.shown >= 16) show(console.ordinary);
    console.sink->write("\n");
  };
  std::size_t i = 0;
  if (console.pendingCr) {
    console.pendingCr = false;
    if (!text.empty() && text[0] == '\n') {
      lineEnd();
      i = 1;
    } else {
      console.sink->write("\r");
    }
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 == text.size()) {
        flushOut();
        console.pendingCr = true;
      } else if (text[i + 1] == '\n') {
        lineEnd();
        ++i;
      } else {
        flushOut();
        console.sink->write("\r");
      }
    } else if (c == '\n') {
      lineEnd();
    } else {
      out.push_back(c);
    }
  }
  flushOut();
}


}  // namespace

bool coloursAllowed(const char* noColor, const char* term) {
  if (noColor != nullptr && noColor[0] != '\0') return false;
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void setConsoleSink(ConsoleSink* sink) {
  console.sink = sink ? sink : &stdoutSink;
}

void setErrorSink(ConsoleSink* sink) {
  console.errorSink = sink ? sink : &stderrSink;
}

void setConsoleQuiet(bool quiet) {
  console.quiet = quiet;
}

void startConsole() {
  // A console reader that goes away (zeltrak | head) must not end the run
  // before the report is saved: the write fails instead, and is ignored.
  if (console.sink == &stdoutSink) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  console.terminal = console.sink->isTerminal();
  console.ordinary = -1;
  console.lineColour = 7;
  console.shown = -1;
  console.pendingCr = false;
}

void finishConsole() {
  if (console.quiet) return;
  if (console.pendingCr) {
    console.pendingCr = false;
    console.sink->write("\r");
  }
  show(-1);
  console.ordinary = -1;
}

void setTextColour(int colour) {
  console.ordinary = colour & 15;
}

namespace {

// A failure told on standard error: one plain line, without the line ends
// that place it on the screen.
void writeErrorLine(std::string_view cp866Text) {
  while (!cp866Text.empty() &&
         (cp866Text.front() == '\r' || cp866Text.front() == '\n' || cp866Text.front() == ' '))
    cp866Text.remove_prefix(1);
  while (!cp866Text.empty() && (cp866Text.back() == '\r' || cp866Text.back() == '\n'))
    cp866Text.remove_suffix(1);
  std::string line;
  for (std::size_t i = 0; i < cp866Text.size(); ++i) {
    if (cp866Text[i] == '\r' && i + 1 < cp866Text.size() && cp866Text[i + 1] == '\n') continue;
    line.push_back(cp866Text[i] == '\r' ? '\n' : cp866Text[i]);
  }
  console.errorSink->write(cp866ToUtf8(line) + "\n");
}

}  // namespace

void writeConsole(std::string_view cp866Text) {
  if (console.quiet) return;
  emit(cp866Text, console.ordinary);
}

void writeConsoleUtf8(std::string_view utf8Text) {
  if (console.quiet) return;
  emit(utf8Text, console.ordinary, true);
}

void writeConsoleFailure(std::string_view cp866Text) {
  if (console.quiet) {
    writeErrorLine(cp866Text);
    return;
  }
  writeConsole(cp866Text);
}

void writeFailureReason(std::string_view file, int error) {
  if (error == 0) return;
  console.errorSink->write("zeltrak: " + std::string(file) + ": " + systemErrorText(error) + "\n");
}

void writeColouredLine(int colour, std::string_view cp866Text) {
  if (console.quiet) {
    if ((colour & 15) == kFailureColour) writeErrorLine(cp866Text);
    return;
  }
  console.lineColour = colour & 15;
  emit(cp866Text, 16 + console.lineColour);
  emit("\r\n", 16 + console.lineColour);
}

}  // namespace zeltrak

namespace zeltrak {

void writeStandardError(std::string_view cp866Text) {
  writeErrorLine(cp866Text);
}

void writeWarningLine(std::string_view cp866Text) {
  if (console.quiet) {
    writeErrorLine(cp866Text);
    return;
  }
  writeColouredLine(kWarningColour, cp866Text);
}

}  // namespace zeltrak
