// The report's body in the sysop's words (TEMPLATE, TEMPLATENONE): a text
// file whose lines stand between the kludge lines and the tear line, with
// placeholders for what the run found.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../support/charset.h"
#include "../support/text.h"

namespace zeltrak {

struct ReportTemplate {
  // In the report's character set, the placeholders not yet filled in.
  std::vector<std::string> lines;
};

// Reads a template file into the character set `to`. The file is UTF-8 when
// it is valid UTF-8 and holds a byte of 80h or above, code page 866
// otherwise; its lines end in LF or CR LF, and a Ctrl-Z ends it. False when
// it is no file that can be read; `error` is then the system's reason (an
// errno), or 0 when none is known.
[[nodiscard]] bool readReportTemplate(const Text& path, Charset to, ReportTemplate& out,
                                      int& error);

// What the placeholders stand for: %FROM% and %TO% the period's dates,
// %COUNT% the number of vexnodes; %% is one "%".
struct TemplateValues {
  Text from;
  Text to;
  std::size_t count = 0;
};

// One line of the body as the report writes it: a text, or the place where
// the list of vexnodes goes.
struct BodyLine {
  Text text;
  bool list = false;
};

// The template's lines with the placeholders filled in, each cut to a line's
// 255 bytes (between characters in UTF-8). A line that holds only %LIST%,
// blanks aside, is the list's place.
std::vector<BodyLine> expandTemplate(const ReportTemplate& t, const TemplateValues& values,
                                     Charset charset);

// The longest beginning of s that a line can hold, cut between characters in
// UTF-8.
Text lineIn(Charset charset, std::string_view s);

}  // namespace zeltrak
