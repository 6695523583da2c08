// zeltrak-dump's command line: what each spelling selects, and every refusal.
#include "dump_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrak::dump {
namespace {

TEST(DumpCommand, AcceptedSpellings) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    Mode mode;
    std::int32_t number;
    bool json;
  };
  const Case cases[] = {
      {{"J/a/b"}, Action::kRun, Mode::kList, 0, false},
      {{"--json", "J/a/b"}, Action::kRun, Mode::kList, 0, true},
      {{"J/a/b", "-j"}, Action::kRun, Mode::kList, 0, true},
      {{"--show", "7", "J/a/b"}, Action::kRun, Mode::kShowOne, 7, false},
      {{"-s", "2147483647", "--json", "J/a/b"}, Action::kRun, Mode::kShowOne, 2147483647, true},
      {{"--all", "J/a/b"}, Action::kRun, Mode::kShowAll, 0, false},
      {{"-a", "-j", "J/a/b"}, Action::kRun, Mode::kShowAll, 0, true},
      {{"--check", "S/a/b"}, Action::kRun, Mode::kCheck, 0, false},
      {{"--repair", "H001/a/"}, Action::kRun, Mode::kRepair, 0, false},
      {{"--create", "J/a/b"}, Action::kRun, Mode::kCreate, 0, false},
      {{"-c", "J/a/b"}, Action::kRun, Mode::kCreate, 0, false},
      {{"--help"}, Action::kHelp, Mode::kList, 0, false},
      {{"-h", "J/a/b"}, Action::kHelp, Mode::kList, 0, false},
      {{"--version"}, Action::kVersion, Mode::kList, 0, false},
      {{"-V"}, Action::kVersion, Mode::kList, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Command cmd = parseCommand(c.args);
    EXPECT_EQ(cmd.action, c.action) << cmd.error;
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(cmd.mode, c.mode);
    EXPECT_EQ(cmd.number, c.number);
    EXPECT_EQ(cmd.json, c.json);
    EXPECT_EQ(cmd.areaId, c.args.back() == "-j" ? c.args[0] : c.args.back());
  }
}

TEST(DumpCommand, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "no area identifier"},
      {{"--json"}, "no area identifier"},
      {{"--show"}, "option --show needs a message number"},
      {{"--show", "x", "J/a"}, "not a message number: 'x'"},
      {{"--show", "0", "J/a"}, "not a message number: '0'"},
      {{"--show", "-3", "J/a"}, "not a message number: '-3'"},
      {{"--show", "2147483648", "J/a"}, "not a message number: '2147483648'"},
      {{"--show", "1", "--all", "J/a"},
       "only one of --show, --all, --check, --repair and --create"},
      {{"--check", "--repair", "J/a"}, "only one of --show, --all, --check, --repair and --create"},
      {{"--json", "--check", "J/a"}, "--json goes with the listing, --show and --all"},
      {{"--json", "--create", "J/a"}, "--json goes with the listing, --show and --all"},
      {{"--bogus", "J/a"}, "unknown option '--bogus'"},
      {{"J/a", "J/b"}, "unexpected argument 'J/b'"},
      {{""}, "an empty area identifier"},
      {{"J" + std::string(255, 'a')}, "area identifier longer than 255 characters"},
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Command cmd = parseCommand(c.args);
    EXPECT_EQ(cmd.action, Action::kUsageError);
    EXPECT_EQ(cmd.error, c.error);
  }
}

}  // namespace
}  // namespace zeltrak::dump
