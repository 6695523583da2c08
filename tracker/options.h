// zeltrak's command line. Without arguments the run is the one it always was.
#pragma once

#include <string>
#include <vector>

namespace zeltrak {

inline constexpr const char* kDefaultControlFile = "ZELTRAK.CTL";

struct RunOptions {
  std::string controlFile = kDefaultControlFile;
  bool dryRun = false;  // scan, detect and show the report; open no message base
  bool quiet = false;   // nothing on standard output; failures on standard error
};

enum class CommandAction { kRun, kCheckConfig, kHelp, kVersion, kUsageError };

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  RunOptions options;
  std::string error;  // what was wrong, for kUsageError
};

// Reads the arguments after the program name. Every argument is looked at
// before anything is run, so a mistake anywhere runs nothing.
CommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText();
std::string versionText();
// What a bad command line prints, "zeltrak: " and what was wrong, then the
// way to the usage: two lines, whatever the arguments held.
std::string usageErrorText(const std::string& error);

}  // namespace zeltrak
