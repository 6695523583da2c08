// zeltrak-dump's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeltrak::dump {

enum class Mode { kList, kShowOne, kShowAll, kCheck, kRepair, kCreate };

enum class Action { kRun, kHelp, kVersion, kUsageError };

struct Command {
  Action action = Action::kRun;
  Mode mode = Mode::kList;
  std::int32_t number = 0;  // for kShowOne
  bool json = false;        // with kList, kShowOne and kShowAll
  std::string areaId;
  std::string error;  // what was wrong, for kUsageError
};

// The arguments after the program name; every one is looked at before
// anything is run.
Command parseCommand(const std::vector<std::string>& args);

std::string usageText();
std::string versionText();

}  // namespace zeltrak::dump
