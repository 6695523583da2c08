// zeltrak -t (tracker/check/): the check of a control file. A run keeps
// silent about what it cannot use, as the reader's rules ask; the check names
// every such thing, one line a problem, and opens no message base.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zeltrak {

struct ConfigProblem {
  std::size_t line = 0;  // from 1; 0 for a key that no line gives
  std::string key;       // as the file spells it
  std::string what;      // UTF-8
};

struct ConfigCheck {
  // 0: the file was read (problems or not); otherwise the system's reason
  // (an errno) why it could not be, or -1 when none is known.
  int unreadable = 0;
  std::vector<ConfigProblem> problems;  // in the order of the lines
};

// Reads the control file and looks at every line, then at the files and
// directories it names (whether they are there; nothing is opened for
// writing).
ConfigCheck checkControlFileAt(const std::string& path);

// One problem as -t prints it: "FILE:LINE: KEY: what is wrong", or
// "FILE: KEY: what is wrong" for a key that no line gives.
std::string problemLine(const std::string& file, const ConfigProblem& p);

// zeltrak -t: the problems on standard output, or "FILE: no problems found";
// returns the exit status: 0, 78 (problems found), or 66 when the file cannot
// be read (its reason on standard error).
int checkControlFile(const std::string& path);

}  // namespace zeltrak
