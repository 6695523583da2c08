// zeltrak's command line: every accepted spelling and every refusal.
#include "options.h"
#include "zeltrak_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrak {
namespace {

// Feeds argument lists straight to the parser and compares the returned action, options and error
// text, so no program is started and no file is touched. Two tables carry most of the checks, one
// of lines that parse and one of lines that are refused, and a new spelling or mistake is covered
// by adding a row. The remaining tests pin the defaults and the wording of the usage, error and
// version texts.
TEST(CommandLine, NoArgumentsIsTheUsualRun) {
  const CommandLine cl = parseCommandLine({});
  EXPECT_EQ(cl.action, CommandAction::kRun);
  // The name is spelled out rather than taken from kDefaultControlFile, so changing the constant
  // fails here.
  EXPECT_EQ(cl.options.controlFile, "ZELTRAK.CTL");
  EXPECT_FALSE(cl.options.dryRun);
  EXPECT_FALSE(cl.options.quiet);
}

TEST(CommandLine, AcceptedSpellings) {
  struct Case {
    std::vector<std::string> args;
    CommandAction action;
    std::string controlFile;
    bool dryRun, quiet;
  };
  // Short options may share one dash, and a c among them that ends its argument takes the next
  // one: {"-qc", "a.ctl", "-n"} sets quiet, reads a.ctl as the file, then sets dryRun. A repeated
  // -c keeps the last name. Where a row mixes two actions, the later one is expected, and options
  // given beside it keep their values, as dryRun does in {"-n", "--help"}.
  const Case cases[] = {
      {{"-c", "node.ctl"}, CommandAction::kRun, "node.ctl", false, false},
      {{"-cnode.ctl"}, CommandAction::kRun, "node.ctl", false, false},
      {{"--config", "/etc/fido/z.ctl"}, CommandAction::kRun, "/etc/fido/z.ctl", false, false},
      {{"--config=z.ctl"}, CommandAction::kRun, "z.ctl", false, false},
      {{"-n"}, CommandAction::kRun, "ZELTRAK.CTL", true, false},
      {{"--dry-run"}, CommandAction::kRun, "ZELTRAK.CTL", true, false},
      {{"-q"}, CommandAction::kRun, "ZELTRAK.CTL", false, true},
      {{"--quiet"}, CommandAction::kRun, "ZELTRAK.CTL", false, true},
      {{"-nq"}, CommandAction::kRun, "ZELTRAK.CTL", true, true},
      {{"-qc", "a.ctl", "-n"}, CommandAction::kRun, "a.ctl", true, true},
      {{"-c", "a.ctl", "-c", "b.ctl"}, CommandAction::kRun, "b.ctl", false, false},
      {{"-c", "-n"}, CommandAction::kRun, "-n", false, false},  // the value is taken as given
      {{
           "--",
       },
       CommandAction::kRun,
       "ZELTRAK.CTL",
       false,
       false},
      {{"-h"}, CommandAction::kHelp, "ZELTRAK.CTL", false, false},
      {{"--help"}, CommandAction::kHelp, "ZELTRAK.CTL", false, false},
      {{"-n", "--help"}, CommandAction::kHelp, "ZELTRAK.CTL", true, false},
      {{"-V"}, CommandAction::kVersion, "ZELTRAK.CTL", false, false},
      {{"--version"}, CommandAction::kVersion, "ZELTRAK.CTL", false, false},
      {{"--version", "--help"}, CommandAction::kHelp, "ZELTRAK.CTL", false, false},
      {{"-t"}, CommandAction::kCheckConfig, "ZELTRAK.CTL", false, false},
      {{"--check-config", "-c", "a.ctl"}, CommandAction::kCheckConfig, "a.ctl", false, false},
      {{"-tc", "a.ctl"}, CommandAction::kCheckConfig, "a.ctl", false, false},
      {{"-t", "--help"}, CommandAction::kHelp, "ZELTRAK.CTL", false, false},
      {{"-t", "-V"}, CommandAction::kVersion, "ZELTRAK.CTL", false, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CommandLine cl = parseCommandLine(c.args);
    // A row refused by mistake shows the parser's own reason in the failure output.
    EXPECT_EQ(cl.action, c.action) << cl.error;
    EXPECT_EQ(cl.options.controlFile, c.controlFile);
    EXPECT_EQ(cl.options.dryRun, c.dryRun);
    EXPECT_EQ(cl.options.quiet, c.quiet);
  }
}

// A mistake anywhere on the line runs nothing, --help included, and says what
// was wrong first.
TEST(CommandLine, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // In a cluster only the letter at fault is named, so "-nx" complains of '-x'. With two mistakes
  // the first is reported, and an empty file name counts as a missing one. In the last row the
  // newline, the escape and the delete character each become '?', while the printable "[1m" stays.
  const Case cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"--dryrun"}, "unknown option '--dryrun'"},
      {{"-nx"}, "unknown option '-x'"},
      {{"ZELTRAK.CTL"}, "unexpected argument 'ZELTRAK.CTL'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--", "-n"}, "unexpected argument '-n'"},
      {{"-c"}, "option -c needs a file name"},
      {{"-n", "--config"}, "option --config needs a file name"},
      {{"--config="}, "option --config needs a file name"},
      {{"-c", ""}, "option -c needs a file name"},
      {{"--quiet=yes"}, "option --quiet takes no value"},
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
      {{"--bogus", "stray"}, "unknown option '--bogus'"},
      {{"-c", std::string(256, 'a')}, "control file name longer than 255 characters"},
      {{"--check-config=1"}, "option --check-config takes no value"},
      // What the argument holds cannot break the line or steer the terminal.
      {{"a\nb\x1b[1m\x7f"}, "unexpected argument 'a?b?[1m?'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    const CommandLine cl = parseCommandLine(c.args);
    EXPECT_EQ(cl.action, CommandAction::kUsageError);
    EXPECT_EQ(cl.error, c.error);
  }
  // The longest name still accepted; the table's 256 characters are one too many.
  EXPECT_EQ(parseCommandLine({"-c", std::string(255, 'a')}).action, CommandAction::kRun);
}

TEST(CommandLine, UsageNamesEveryOption) {
  const std::string usage = usageText();
  EXPECT_TRUE(usage.starts_with("usage: zeltrak "));
  // A plain substring search is enough: "--check-config" has a single dash before "config", so it
  // cannot stand in for "--config".
  for (const char* option :
       {"--config", "--dry-run", "--quiet", "--check-config", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_EQ(usageErrorText("unknown option '-x'"),
            "zeltrak: unknown option '-x'\nTry 'zeltrak --help'.\n");
  // Only the beginning is compared, so text after the version number would pass here.
  EXPECT_TRUE(versionText().starts_with("zeltrak " + std::string(kVersion)));
}

}  // namespace
}  // namespace zeltrak
