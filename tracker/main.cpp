// zeltrak: the command line read, then the run (driver.h) or the check of the
// control file (check/config_check.h).
#include <cstdio>
#include <string>
#include <vector>

#include "../support/exit_status.h"
#include "check/config_check.h"
#include "options.h"
#include "tracker.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const zeltrak::CommandLine cl = zeltrak::parseCommandLine(args);
  switch (cl.action) {
    case zeltrak::CommandAction::kHelp:
      std::fputs(zeltrak::usageText().c_str(), stdout);
      return zeltrak::exit_status::kOk;
    case zeltrak::CommandAction::kVersion:
      std::fputs(zeltrak::versionText().c_str(), stdout);
      return zeltrak::exit_status::kOk;
    case zeltrak::CommandAction::kUsageError:
      std::fputs(zeltrak::usageErrorText(cl.error).c_str(), stderr);
      return zeltrak::exit_status::kUsage;
    case zeltrak::CommandAction::kCheckConfig:
      return zeltrak::checkControlFile(cl.options.controlFile);
    case zeltrak::CommandAction::kRun:
      break;
  }
  return zeltrak::runTracker(cl.options);
}
