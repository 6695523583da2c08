// The tracker's own seams to the operating system: the console it prints to,
// the Windows probe, and DOS text files read line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "../support/dos_file.h"
#include "../support/text.h"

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

// Quiet: nothing reaches the console; the failures (lines in kFailureColour,
// and writeConsoleFailure) go to the error sink as plain lines instead.
void setConsoleQuiet(bool quiet);

void setTextColour(int colour);
void writeConsole(std::string_view cp866Text);  // ordinary output, current colour
// Ordinary output that tells of a failure or a loss, so that a quiet run
// still reports it.
void writeConsoleFailure(std::string_view cp866Text);
void writeColouredLine(int colour, std::string_view cp866Text);

// Start-up: ordinary output in the terminal's own colours, the coloured-line
// writer in light grey on black.
void startConsole();
// Text attribute 7: on a terminal this hands back the terminal's own colours.
void finishConsole();

// The results of multiplex functions 4680h and 1600h. Without the multiplex
// interrupt both come back unchanged, which reads as "no Windows".
struct WindowsProbe {
  std::uint16_t result4680 = 0x4680;
  std::uint16_t result1600 = 0x1600;
};
WindowsProbe probeWindows();
void setWindowsProbe(const WindowsProbe& probe);  // for tests
void resetWindowsProbe();

// A DOS text file read in blocks: a line ends at CR or LF (an LF after a CR
// belongs to the same line end), Ctrl-Z ends the text, and only the first 255
// characters of a longer line are kept.
class TextFileReader {
 public:
  explicit TextFileReader(std::size_t blockSize = 64 * 1024) : block_(blockSize ? blockSize : 1) {}

  // Opens an existing file for reading; false with lastFileError set.
  [[nodiscard]] bool open(const Text& name);
  // The next line; false at the end of the text or on a read error.
  bool readLine(Text& line);
  // False on a close error.
  [[nodiscard]] bool close();
  // The DOS code of a failed read, 0 while none failed.
  std::uint16_t error() const { return error_; }

 private:
  bool fill();

  DosFile file_;
  std::size_t block_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool textEnded_ = false;  // end of file or Ctrl-Z reached: nothing more to read
  std::uint16_t error_ = 0;
};

}  // namespace zeltrak
