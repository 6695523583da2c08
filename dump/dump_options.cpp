#include "dump_options.h"

#include <cstdlib>
#include <string_view>

#include "../support/text.h"
#include "zeltrak_version.h"

namespace zeltrak::dump {
namespace {

void fail(Command& c, std::string why) {
  if (c.action == Action::kUsageError) return;  // the first mistake is the one told
  c.action = Action::kUsageError;
  // An argument quoted in it may hold a line end, or a sequence that a
  // terminal would obey: each control byte is shown as "?".
  for (char& ch : why)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  c.error = std::move(why);
}

bool parseNumber(const std::string& s, std::int32_t& n) {
  if (s.empty() || s.size() > 10) return false;
  std::int64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  if (v < 1 || v > INT32_MAX) return false;
  n = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

Command parseCommand(const std::vector<std::string>& args) {
  Command c;
  bool help = false;
  bool version = false;
  int modes = 0;
  const auto setMode = [&](Mode m) {
    c.mode = m;
    ++modes;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--show" || arg == "-s") {
      setMode(Mode::kShowOne);
      if (i + 1 >= args.size()) {
        fail(c, "option " + arg + " needs a message number");
      } else if (!parseNumber(args[++i], c.number)) {
        fail(c, "not a message number: '" + args[i] + "'");
      }
    } else if (arg == "--all" || arg == "-a") {
      setMode(Mode::kShowAll);
    } else if (arg == "--check") {
      setMode(Mode::kCheck);
    } else if (arg == "--repair") {
      setMode(Mode::kRepair);
    } else if (arg == "--create" || arg == "-c") {
      setMode(Mode::kCreate);
    } else if (arg == "--json" || arg == "-j") {
      c.json = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version" || arg == "-V") {
      version = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail(c, "unknown option '" + arg + "'");
    } else if (!c.areaId.empty()) {
      fail(c, "unexpected argument '" + arg + "'");
    } else if (arg.empty()) {
      fail(c, "an empty area identifier");
    } else if (arg.size() > Text::kMax) {
      fail(c, "area identifier longer than " + std::to_string(Text::kMax) + " characters");
    } else {
      c.areaId = arg;
    }
  }
  if (c.action == Action::kUsageError) return c;
  if (help) {
    c.action = Action::kHelp;
    return c;
  }
  if (version) {
    c.action = Action::kVersion;
    return c;
  }
  if (modes > 1) {
    fail(c, "only one of --show, --all, --check, --repair and --create");
  } else if (c.json &&
             (c.mode == Mode::kCheck || c.mode == Mode::kRepair || c.mode == Mode::kCreate)) {
    fail(c, "--json goes with the listing, --show and --all");
  } else if (c.areaId.empty()) {
    fail(c, "no area identifier");
  }
  return c;
}

std::string usageText() {
  return "usage: zeltrak-dump [--json] AREAID            list the messages\n"
         "       zeltrak-dump [--json] --show N AREAID   show message N in full\n"
         "       zeltrak-dump [--json] --all AREAID      show every message in full\n"
         "       zeltrak-dump --check AREAID             list the area's structural problems\n"
         "       zeltrak-dump --repair AREAID            mend them where no message is lost\n"
         "       zeltrak-dump --create AREAID            create an empty area\n"
         "       zeltrak-dump --help | --version\n"
         "AREAID: J/path/area (JAM), S/path/area (Squish), H003/path/ (Hudson board 3)\n"
         "Exit status: 0 done (sound, all mended), 1 damaged or left (no such message),\n"
         "64 bad usage, 73 no such area or it cannot be opened or created, 74 read or\n"
         "write error, 75 the area is locked.\n"
         "See zeltrak-dump(1).\n";
}

std::string versionText() {
  return "zeltrak-dump " + std::string(kVersion) + "\n";
}

}  // namespace zeltrak::dump
