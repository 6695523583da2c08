#include "options.h"

#include <string_view>

#include "../support/text.h"
#include "zeltrak_version.h"

namespace zeltrak {
namespace {

void fail(CommandLine& cl, std::string why) {
  if (cl.action == CommandAction::kUsageError) return;  // the first mistake is the one told
  cl.action = CommandAction::kUsageError;
  // An argument quoted in it may hold a line end, or a sequence that a
  // terminal would obey: each control byte is shown as "?".
  for (char& c : why)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  cl.error = std::move(why);
}

void setControlFile(CommandLine& cl, std::string_view option, const std::string& value) {
  if (value.empty()) {
    fail(cl, "option " + std::string(option) + " needs a file name");
  } else if (value.size() > Text::kMax) {
    // The file layer takes names of at most 255 characters; a longer one
    // would be cut into the name of some other file.
    fail(cl, "control file name longer than " + std::to_string(Text::kMax) + " characters");
  } else {
    cl.options.controlFile = value;
  }
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  bool help = false;
  bool version = false;
  bool check = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      fail(cl, "unexpected argument '" + arg + "'");
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      if (name == "--config") {
        if (eq != std::string::npos) {
          setControlFile(cl, name, arg.substr(eq + 1));
        } else if (i + 1 < args.size()) {
          setControlFile(cl, name, args[++i]);
        } else {
          fail(cl, "option --config needs a file name");
        }
        continue;
      }
      if (eq != std::string::npos &&
          (name == "--dry-run" || name == "--quiet" || name == "--help" || name == "--version" ||
           name == "--check-config")) {
        fail(cl, "option " + name + " takes no value");
      } else if (arg == "--check-config") {
        check = true;
      } else if (arg == "--dry-run") {
        cl.options.dryRun = true;
      } else if (arg == "--quiet") {
        cl.options.quiet = true;
      } else if (arg == "--help") {
        help = true;
      } else if (arg == "--version") {
        version = true;
      } else {
        fail(cl, "unknown option '" + arg + "'");
      }
      continue;
    }
    // Short options, which may be run together: -nq, -qc FILE, -cFILE.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      if (c == 'n') {
        cl.options.dryRun = true;
      } else if (c == 't') {
        check = true;
      } else if (c == 'q') {
        cl.options.quiet = true;
      } else if (c == 'h') {
        help = true;
      } else if (c == 'V') {
        version = true;
      } else if (c == 'c') {
        if (k + 1 < arg.size()) {
          setControlFile(cl, "-c", arg.substr(k + 1));
        } else if (i + 1 < args.size()) {
          setControlFile(cl, "-c", args[++i]);
        } else {
          fail(cl, "option -c needs a file name");
        }
        break;
      } else {
        fail(cl, std::string("unknown option '-") + c + "'");
        break;
      }
    }
  }
  if (cl.action == CommandAction::kUsageError) return cl;
  if (help) {
    cl.action = CommandAction::kHelp;
  } else if (version) {
    cl.action = CommandAction::kVersion;
  } else if (check) {
    cl.action = CommandAction::kCheckConfig;
  }
  return cl;
}

std::string usageText() {
  return "usage: zeltrak [-n] [-q] [-c FILE]\n"
         "       zeltrak -t [-c FILE]\n"
         "       zeltrak -h | -V\n"
         "Finds the FidoNet systems that called again too soon in the mailer's log and\n"
         "posts a report into the message area that the control file names.\n"
         "\n"
         "  -c, --config FILE   the control file (default: ZELTRAK.CTL in the current directory)\n"
         "  -n, --dry-run       show the report and the systems found; open no message base\n"
         "  -q, --quiet         nothing on standard output; failures still on standard error\n"
         "  -t, --check-config  check the control file, one line a problem; post nothing\n"
         "  -h, --help          show this text\n"
         "  -V, --version       show the name and version\n"
         "\n"
         "Exit status: 0 posted (or, with -t, no problem found), 64 bad usage, 65 no log\n"
         "line of LOGFORMAT's kind or a state file that makes no sense, 66 control file,\n"
         "log, state file or template cannot be opened, 73 message base cannot be opened,\n"
         "74 log read error, 75 message not saved, 78 unknown LOGFORMAT or a bad IGNORE\n"
         "address (or, with -t, a problem found). See zeltrak(1) and zeltrak.ctl(5).\n";
}

std::string usageErrorText(const std::string& error) {
  return "zeltrak: " + error + "\nTry 'zeltrak --help'.\n";
}

std::string versionText() {
  return "zeltrak " + std::string(kVersion) + "\n";
}

}  // namespace zeltrak
