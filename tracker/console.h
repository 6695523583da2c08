// The tracker's console: ordinary output in a current colour, coloured lines,
// and a quiet mode in which only failures reach standard error.
#pragma once

#include <string_view>

namespace zeltrak {

// Where console bytes go. The default writes to standard output and asks
// once whether it is a terminal that may be shown colours; tests install
// their own.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual bool isTerminal() = 0;  // a terminal to be shown colours
  virtual void write(std::string_view bytes) = 0;
};
void setConsoleSink(ConsoleSink* sink);  // nullptr restores standard output

// Whether the environment lets a terminal be shown colours: not when NO_COLOR
// is set to anything but the empty text (no-color.org), nor when TERM is
// "dumb". Either may be null (unset).
bool coloursAllowed(const char* noColor, const char* term);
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
void writeConsoleUtf8(std::string_view utf8Text);  // the same, of a text in UTF-8
// Ordinary output that tells of a failure or a loss, so that a quiet run
// still reports it.
void writeConsoleFailure(std::string_view cp866Text);
void writeColouredLine(int colour, std::string_view cp866Text);
// The system's reason for the failure just told, on standard error (in a
// quiet run too): "zeltrak: FILE: Permission denied". Nothing when no reason
// is known (error 0). The file's name goes out as it is.
void writeFailureReason(std::string_view file, int error);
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
