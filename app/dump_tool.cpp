// zeltrak-dump: a sysop's look into a message area, through the MessageBase
// interface only, so it reads any format the factory knows.
//
//   zeltrak-dump AREAID              list the messages
//   zeltrak-dump --show N AREAID     one message in full, control lines included
//   zeltrak-dump --all AREAID        every message in full
//   zeltrak-dump --create AREAID     make a new, empty area (never over an existing one)
//
// AREAID is a type letter and the location: J/path/area, S/path/area or
// H003/path/ (board 3 of the Hudson base in /path/).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../msgbase/message_base.h"
#include "../support/fido_address.h"
#include "../support/text.h"

namespace zeltrak {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoBase = 1;
constexpr int kExitUsage = 2;

// A damaged base must not keep the tool going for ever.
constexpr long kMaxMessages = 10'000'000;
constexpr long kMaxTextBytes = 16L * 1024 * 1024;

void print(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}
void printText(const Text& t) {
  print(cp866ToUtf8(t.view()));
}

void usage() {
  std::fputs(
      "usage: zeltrak-dump AREAID              list the messages\n"
      "       zeltrak-dump --show N AREAID     show message N in full\n"
      "       zeltrak-dump --all AREAID        show every message in full\n"
      "       zeltrak-dump --create AREAID     create an empty area\n"
      "AREAID: J/path/area (JAM), S/path/area (Squish), H003/path/ (Hudson board 3)\n",
      stderr);
}

std::string attributesOf(MessageBase& base) {
  struct Flag {
    bool (MessageBase::*test)();
    const char* name;
  };
  static constexpr Flag kFlags[] = {
      {&MessageBase::isLocal, "Loc"},          {&MessageBase::isPrivate, "Pvt"},
      {&MessageBase::isReceived, "Rcv"},       {&MessageBase::isSent, "Snt"},
      {&MessageBase::isKillSent, "K/s"},       {&MessageBase::isCrash, "Cra"},
      {&MessageBase::isFileAttach, "Att"},     {&MessageBase::isFileRequest, "Frq"},
      {&MessageBase::isReceiptRequest, "RRq"}, {&MessageBase::isAuditRequest, "ARq"},
      {&MessageBase::isReturnReceipt, "RRc"},  {&MessageBase::isDeleted, "Del"},
      {&MessageBase::isExportPending, "Exp"},
  };
  std::string out;
  for (const Flag& f : kFlags) {
    if (!(base.*f.test)()) continue;
    if (!out.empty()) out += ' ';
    out += f.name;
  }
  return out;
}

void printListLine(MessageBase& base) {
  char number[16];
  std::snprintf(number, sizeof number, "%6ld  ", static_cast<long>(base.getMsgNum()));
  print(number);
  printText(base.getDateText());
  print(" ");
  printText(base.getTimeText());
  print("  ");
  printText(base.getFromName());
  print(" -> ");
  printText(base.getToName());
  print(": ");
  printText(base.getSubject());
  print("  [" + attributesOf(base) + "]\n");
}

// The stored text as it is: CR ends a line, a control byte shows as ^ and its
// letter (the kludge marker as ^A), code page 866 as UTF-8. NUL bytes, which
// end or pad the texts of some formats, are left out.
void printMessageText(MessageBase& base) {
  base.rewindText();
  bool atLineStart = true;
  bool afterCr = false;
  std::string out;
  for (long n = 0; !base.endOfText() && n < kMaxTextBytes; ++n) {
    const auto ch = static_cast<unsigned char>(base.readChar());
    if (ch == '\r') {
      out += '\n';
      atLineStart = true;
      afterCr = true;
      continue;
    }
    if (ch == '\n') {
      if (!afterCr) {
        out += '\n';
        atLineStart = true;
      }
      afterCr = false;
      continue;
    }
    afterCr = false;
    if (ch == 0) continue;
    atLineStart = false;
    if (ch < 0x20 && ch != '\t') {
      out += '^';
      out += static_cast<char>(ch + 0x40);
    } else if (ch == 0x7F) {
      out += "^?";
    } else {
      out += static_cast<char>(ch);
    }
  }
  if (!atLineStart) out += '\n';
  print(cp866ToUtf8(out));
}

void printMessage(MessageBase& base) {
  FidoAddress orig;
  FidoAddress dest;
  base.getOrigAddr(orig);
  base.getDestAddr(dest);
  char number[48];
  std::snprintf(number, sizeof number, "Message %ld\n", static_cast<long>(base.getMsgNum()));
  print(number);
  print("From:    ");
  printText(base.getFromName());
  print(" (" + formatAddress(orig).str() + ")\nTo:      ");
  printText(base.getToName());
  print(" (" + formatAddress(dest).str() + ")\nSubject: ");
  printText(base.getSubject());
  print("\nDate:    ");
  printText(base.getDateText());
  print(" ");
  printText(base.getTimeText());
  print("\nAttrs:   " + attributesOf(base) + "\n");
  print("----\n");
  printMessageText(base);
  print("----\n");
}

// Opens an existing area only: a Hudson base would otherwise be made by open.
bool openExisting(MessageBaseHandle& base, const AreaId& id) {
  if (!createMessageBase(base, id)) {
    std::fprintf(stderr, "zeltrak-dump: no message-base format for %s\n", id.str().c_str());
    return false;
  }
  if (!base->exists()) {
    std::fprintf(stderr, "zeltrak-dump: no message base at %s\n", id.str().c_str());
    disposeMessageBase(base);
    return false;
  }
  if (base->open() != 0) {
    std::fprintf(stderr, "zeltrak-dump: unable to open %s\n", id.str().c_str());
    disposeMessageBase(base);
    return false;
  }
  return true;
}

enum class Mode { kList, kShowOne, kShowAll, kCreate };

int dump(Mode mode, std::int32_t wanted, const AreaId& id) {
  MessageBaseHandle base;
  if (mode == Mode::kCreate) {
    if (!createMessageBase(base, id)) {
      std::fprintf(stderr, "zeltrak-dump: no message-base format for %s\n", id.str().c_str());
      return kExitNoBase;
    }
    // Creating over a live area would reset its counters under the tosser.
    if (base->exists()) {
      std::fprintf(stderr, "zeltrak-dump: %s exists already\n", id.str().c_str());
      disposeMessageBase(base);
      return kExitNoBase;
    }
    const MsgBaseStatus status = base->create(0, 0);
    disposeMessageBase(base);
    if (status != 0) {
      std::fprintf(stderr, "zeltrak-dump: unable to create %s (status %u)\n", id.str().c_str(),
                   static_cast<unsigned>(status));
      return kExitNoBase;
    }
    return kExitOk;
  }
  if (!openExisting(base, id)) return kExitNoBase;

  int result = kExitOk;
  if (mode == Mode::kShowOne) {
    base->seekFirst(wanted);
    if (base->seekFound()) base->readHeader();
    if (base->seekFound() && base->getMsgNum() == wanted) {
      printMessage(*base);
    } else {
      std::fprintf(stderr, "zeltrak-dump: no message %ld\n", static_cast<long>(wanted));
      result = kExitNoBase;
    }
  } else {
    long shown = 0;
    for (base->seekFirst(1); base->seekFound() && shown < kMaxMessages; base->seekNext()) {
      base->readHeader();
      if (mode == Mode::kList) {
        printListLine(*base);
      } else {
        if (shown > 0) print("\n");
        printMessage(*base);
      }
      ++shown;
    }
    if (mode == Mode::kList && shown == 0) print("No messages.\n");
  }
  (void)closeMessageBase(base);
  return result;
}

}  // namespace
}  // namespace zeltrak

int main(int argc, char** argv) {
  using zeltrak::Mode;
  Mode mode = Mode::kList;
  long wanted = 0;
  const char* id = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--show" || arg == "-s") {
      if (i + 1 >= argc) {
        zeltrak::usage();
        return zeltrak::kExitUsage;
      }
      char* end = nullptr;
      wanted = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || wanted < 1 || wanted > INT32_MAX) {
        zeltrak::usage();
        return zeltrak::kExitUsage;
      }
      mode = Mode::kShowOne;
    } else if (arg == "--all" || arg == "-a") {
      mode = Mode::kShowAll;
    } else if (arg == "--create" || arg == "-c") {
      mode = Mode::kCreate;
    } else if (arg == "--help" || arg == "-h") {
      zeltrak::usage();
      return zeltrak::kExitOk;
    } else if (id == nullptr && !arg.empty() && arg[0] != '-') {
      id = argv[i];
    } else {
      zeltrak::usage();
      return zeltrak::kExitUsage;
    }
  }
  if (id == nullptr || std::string_view(id).size() > zeltrak::Text::kMax) {
    zeltrak::usage();
    return zeltrak::kExitUsage;
  }
  return zeltrak::dump(mode, static_cast<std::int32_t>(wanted), zeltrak::AreaId(id));
}
