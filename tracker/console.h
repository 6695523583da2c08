// The tracker's console: ordinary output in a current colour, coloured lines,
// and a quiet mode in which only failures reach standard error.
#pragma once

#include <string_view>

namespace zeltrak {

// Where console bytes go. The default writes to standard output and asks
// isatty once; tests install their own.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual bool isTerminal() = 0;
  virtual void write(std::string_view bytes) = 0;
};
void setConsoleSink(ConsoleSink* sink);  // nullptr restores standard output
void setErrorSink(ConsoleSink* sink);    // nullptr restores standard error

// Failures are the lines in this colour.
inline constexpr int kFailureColour = 12;
// Warnings: the run goes on, but the sysop should know (a log skipped).
inline constexpr int kWarningColour = 14;

// Quiet: nothing reaches the console; the failures (lines in kFailureColour,
// and writeConsoleFailure) go to the error sink as plain lines instead.
void setConsoleQuiet(bool quiet);

void setTextColour(int colour);
void writeConsole(std::string_view cp866Text);  // ordinary output, current colour
// Ordinary output that tells of a failure or a loss, so that a quiet run
// still reports it.
void writeConsoleFailure(std::string_view cp866Text);
void writeColouredLine(int colour, std::string_view cp866Text);
// One plain line on standard error, quiet or not: a failure after the report
// was posted, which the console's transcript of a good run would hide.
void writeStandardError(std::string_view cp866Text);
// A coloured line in kWarningColour; a quiet run tells it on standard error.
void writeWarningLine(std::string_view cp866Text);

// Start-up: ordinary output in the terminal's own colours, the coloured-line
// writer in light grey on black.
void startConsole();
// Text attribute 7: on a terminal this hands back the terminal's own colours.
void finishConsole();

}  // namespace zeltrak
