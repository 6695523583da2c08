// zeltrak-dump (dump/): a sysop's look into a message area, through the
// MessageBase interface only, so it reads any format the factory knows and
// names none itself. Looking opens the area read-only; only --repair and
// --create write. Its command line (dump_options) and JSON (dump_json) are
// the zeltrak_dump library; its exit statuses are zeltrak's (exit_status.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../msgbase/message_base.h"
#include "../support/exit_status.h"
#include "../support/fido_address.h"
#include "../support/platform.h"
#include "../support/text.h"
#include "dump_json.h"
#include "dump_options.h"

namespace zeltrak::dump {
namespace {

// A damaged base must not keep the tool going for ever.
constexpr long kMaxMessages = 10'000'000;
constexpr long kMaxTextBytes = 16L * 1024 * 1024;

void print(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}
// A header text in the set of its message.
void printText(const Text& t, std::string_view charset = {}) {
  print(textAsUtf8(t.view(), charset));
}

std::vector<std::string> attributesOf(MessageBase& base) {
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
  std::vector<std::string> out;
  for (const Flag& f : kFlags) {
    if (!(base.*f.test)()) continue;
    out.push_back(f.test == &MessageBase::isAuditRequest ? std::string(base.auditRequestName())
                                                         : std::string(f.name));
  }
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The stored text as it is read, NULs and all.
std::string storedText(MessageBase& base) {
  base.rewindText();
  std::string out;
  for (long n = 0; !base.endOfText() && n < kMaxTextBytes; ++n) out.push_back(base.readChar());
  return out;
}

// The control lines at the head of the text, where a CHRS line stands: enough
// to tell a listed message's set without reading all of its text.
std::string charsetOfHead(MessageBase& base) {
  constexpr long kHeadMax = 4096;
  base.rewindText();
  std::string head;
  bool lineStart = true;
  for (long n = 0; !base.endOfText() && n < kHeadMax; ++n) {
    const char c = base.readChar();
    if (lineStart && c != '\x01' && c != '\n' && c != '\0') break;
    head.push_back(c);
    lineStart = c == '\r' || c == '\n';
  }
  return charsetOfText(head);
}

void printListLine(MessageBase& base) {
  const std::string charset = charsetOfHead(base);
  char number[16];
  std::snprintf(number, sizeof number, "%6ld  ", static_cast<long>(base.getMsgNum()));
  print(number);
  printText(base.getDateText());
  print(" ");
  printText(base.getTimeText());
  print("  ");
  printText(base.getFromName(), charset);
  print(" -> ");
  printText(base.getToName(), charset);
  print(": ");
  printText(base.getSubject(), charset);
  print("  [" + joined(attributesOf(base)) + "]\n");
}

// The stored text as it is: CR ends a line, a control byte shows as ^ and its
// letter (the kludge marker as ^A), the text's set as UTF-8. NUL bytes, which
// end or pad the texts of some formats, are left out.
void printMessageText(const std::string& stored, std::string_view charset) {
  bool atLineStart = true;
  bool afterCr = false;
  std::string out;
  for (char c : stored) {
    const auto ch = static_cast<unsigned char>(c);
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
  print(textAsUtf8(out, charset));
}

void printMessage(MessageBase& base) {
  const std::string stored = storedText(base);
  const std::string charset = charsetOfText(stored);
  FidoAddress orig;
  FidoAddress dest;
  base.getOrigAddr(orig);
  base.getDestAddr(dest);
  char number[48];
  std::snprintf(number, sizeof number, "Message %ld\n", static_cast<long>(base.getMsgNum()));
  print(number);
  print("From:    ");
  printText(base.getFromName(), charset);
  print(" (" + formatAddress(orig).str() + ")\nTo:      ");
  printText(base.getToName(), charset);
  print(" (" + formatAddress(dest).str() + ")\nSubject: ");
  printText(base.getSubject(), charset);
  print("\nDate:    ");
  printText(base.getDateText());
  print(" ");
  printText(base.getTimeText());
  print("\nAttrs:   " + joined(attributesOf(base)) + "\n");
  print("----\n");
  printMessageText(stored, charset);
  print("----\n");
}

MessageFields fieldsOf(MessageBase& base, bool withText) {
  MessageFields m;
  FidoAddress orig;
  FidoAddress dest;
  base.getOrigAddr(orig);
  base.getDestAddr(dest);
  m.number = base.getMsgNum();
  m.date = base.getDateText().str();
  m.time = base.getTimeText().str();
  m.from = base.getFromName().str();
  m.to = base.getToName().str();
  m.subject = base.getSubject().str();
  m.orig = formatAddress(orig).str();
  m.dest = formatAddress(dest).str();
  m.attributes = attributesOf(base);
  m.withText = withText;
  if (withText) {
    m.text = storedText(base);
    m.charset = charsetOfText(m.text);
  } else {
    m.charset = charsetOfHead(base);
  }
  return m;
}

// The object for an existing area only, so that a missing area is told as
// missing rather than as an open that failed.
bool objectFor(MessageBaseHandle& base, const AreaId& id) {
  if (!createMessageBase(base, id)) {
    std::fprintf(stderr, "zeltrak-dump: no message-base format for %s\n", id.str().c_str());
    return false;
  }
  if (!base->exists()) {
    std::fprintf(stderr, "zeltrak-dump: no message base at %s\n", id.str().c_str());
    disposeMessageBase(base);
    return false;
  }
  return true;
}

// A failure on an area: the system's reason where it gave one, in the words
// every Linux tool uses; the format's own status where it did not.
// `what` names the failure, the area standing for "@".
void tellFailure(const AreaId& id, std::string_view what, MsgBaseStatus status, int error) {
  std::string line = "zeltrak-dump: ";
  if (error != 0) {
    line += id.str() + ": " + systemErrorText(error);
  } else {
    const std::size_t at = what.find('@');
    line += std::string(what.substr(0, at)) + id.str() + std::string(what.substr(at + 1)) +
            " (status " + std::to_string(status) + ")";
  }
  std::fputs((line + "\n").c_str(), stderr);
}

bool openForLooking(MessageBaseHandle& base, const AreaId& id) {
  if (!objectFor(base, id)) return false;
  setLastSystemError(0);
  const MsgBaseStatus status = base->openReadOnly();
  if (status != 0) {
    tellFailure(id, "unable to open @", status, lastSystemError());
    disposeMessageBase(base);
    return false;
  }
  return true;
}

int create(const AreaId& id) {
  MessageBaseHandle base;
  if (!createMessageBase(base, id)) {
    std::fprintf(stderr, "zeltrak-dump: no message-base format for %s\n", id.str().c_str());
    return exit_status::kNoArea;
  }
  // Creating over a live area would reset its counters under the tosser.
  if (base->exists()) {
    std::fprintf(stderr, "zeltrak-dump: %s exists already\n", id.str().c_str());
    disposeMessageBase(base);
    return exit_status::kNoArea;
  }
  setLastSystemError(0);
  const MsgBaseStatus status = base->create(0, 0);
  const int error = lastSystemError();
  disposeMessageBase(base);
  if (status != 0) {
    tellFailure(id, "unable to create @", status, error);
    return exit_status::kNoArea;
  }
  return exit_status::kOk;
}

// What was shown is all the reader could trust: the status says the area is
// damaged, and one line says how to learn more.
int damaged(const Command& c) {
  std::fprintf(stderr, "zeltrak-dump: %s is damaged; run zeltrak-dump --check %s\n",
               c.areaId.c_str(), c.areaId.c_str());
  return exit_status::kFound;
}

// A read the file layer failed (its codes are below the library's own).
bool readFailed(MsgBaseStatus status) {
  return status != 0 && status < msgbase_status::kReadOnly;
}

int readError(const Command& c, MsgBaseStatus status) {
  std::fprintf(stderr, "zeltrak-dump: reading %s failed (status %u)\n", c.areaId.c_str(),
               static_cast<unsigned>(status));
  return exit_status::kIoError;
}

int show(const Command& c, MessageBase& base) {
  base.seekFirst(c.number);
  if (base.seekFound()) base.readHeader();
  if (readFailed(base.lastStatus())) return readError(c, base.lastStatus());
  if (!base.seekFound() || base.lastStatus() != 0 || base.getMsgNum() != c.number) {
    std::fprintf(stderr, "zeltrak-dump: no message %ld\n", static_cast<long>(c.number));
    if (base.metDamage()) (void)damaged(c);
    return exit_status::kFound;
  }
  if (c.json) {
    print(documentStart(c.areaId) + messageJson(fieldsOf(base, true)) + documentEnd({}));
  } else {
    printMessage(base);
  }
  return base.metDamage() ? damaged(c) : exit_status::kOk;
}

// The listing and --all. A damaged index can lead the walk to one stored
// header twice, or back to where it was: each such message is told once and
// not shown again, and a walk that turns back stops, so the output stays
// bounded by what the area holds. A message whose header cannot be trusted
// is passed over and the walk goes on; whatever damage the walk met, the
// area is then said to be damaged.
int walk(const Command& c, MessageBase& base) {
  const bool full = c.mode == Mode::kShowAll;
  std::unordered_map<std::int64_t, std::int32_t> seenAt;  // stored location -> number
  std::vector<std::int32_t> repeated;
  std::int32_t last = 0;
  long shown = 0;
  bool metDamage = false;
  MsgBaseStatus failed = 0;
  if (c.json) print(documentStart(c.areaId));
  long steps = 0;
  for (base.seekFirst(1); base.seekFound() && steps < kMaxMessages; base.seekNext(), ++steps) {
    base.readHeader();
    if (readFailed(base.lastStatus())) {
      failed = base.lastStatus();
      break;
    }
    if (base.lastStatus() != 0) {
      metDamage = true;
      continue;
    }
    const std::int32_t number = base.getMsgNum();
    if (const std::int64_t where = base.storedLocation(); where >= 0) {
      const auto [it, fresh] = seenAt.try_emplace(where, number);
      if (!fresh) {
        std::fprintf(stderr,
                     "zeltrak-dump: message %ld is stored where message %ld is; not shown again\n",
                     static_cast<long>(number), static_cast<long>(it->second));
        repeated.push_back(number);
        metDamage = true;
        continue;
      }
    }
    if (shown > 0 && number <= last) {
      std::fprintf(stderr, "zeltrak-dump: the walk went back from message %ld to %ld; stopped\n",
                   static_cast<long>(last), static_cast<long>(number));
      metDamage = true;
      break;
    }
    last = number;
    if (c.json) {
      if (shown > 0) print(",");
      print(messageJson(fieldsOf(base, full)));
    } else if (!full) {
      printListLine(base);
    } else {
      if (shown > 0) print("\n");
      printMessage(base);
    }
    ++shown;
  }
  if (c.json) {
    print(documentEnd(repeated));
  } else if (!full && shown == 0 && repeated.empty()) {
    print("No messages.\n");
  }
  if (failed != 0) return readError(c, failed);
  return metDamage || base.metDamage() ? damaged(c) : exit_status::kOk;
}

int check(const Command& c, MessageBase& base) {
  std::vector<std::string> problems;
  setLastSystemError(0);
  const MsgBaseStatus status = base.checkStructure(problems);
  for (const std::string& p : problems) print(cp866ToUtf8(p) + "\n");
  if (status != 0) {
    tellFailure(AreaId(c.areaId), "the check of @ could not be made", status,
                lastSystemError());
    return exit_status::kIoError;
  }
  if (problems.empty()) print("No problems found.\n");
  return problems.empty() ? exit_status::kOk : exit_status::kFound;
}

int repair(const Command& c) {
  MessageBaseHandle base;
  const AreaId id(c.areaId);
  if (!objectFor(base, id)) return exit_status::kNoArea;
  setLastSystemError(0);
  const MsgBaseStatus opened = base->open();
  const int openError = lastSystemError();
  if (opened != 0) {
    // A base damaged past what its open accepts is what a repair is for: a
    // format that can mend it unopened (Hudson opens its files itself) gets
    // the chance; one that cannot fails here as its open did.
    (void)objectFor(base, id);
  }
  std::vector<std::string> mends;
  std::vector<std::string> left;
  setLastSystemError(0);
  const MsgBaseStatus status = base ? base->repairStructure(mends, left) : opened;
  const int repairError = lastSystemError();
  if (opened != 0 && status != 0) {
    tellFailure(id, "unable to open @ for writing", opened, openError);
    disposeMessageBase(base);
    return exit_status::kNoArea;
  }
  for (const std::string& m : mends) print(cp866ToUtf8(m) + "\n");
  for (const std::string& l : left) print("not mended: " + cp866ToUtf8(l) + "\n");
  (void)closeMessageBase(base);
  if (status == msgbase_status::kNotLocked || status == dos::kLockViolation) {
    std::fprintf(stderr, "zeltrak-dump: %s is locked by another program; try again later\n",
                 c.areaId.c_str());
    return exit_status::kTryLater;
  }
  if (status != 0) {
    tellFailure(id, "the repair of @ failed", status, repairError);
    return exit_status::kIoError;
  }
  if (mends.empty() && left.empty()) print("Nothing to mend.\n");
  return left.empty() ? exit_status::kOk : exit_status::kFound;
}

int run(const Command& c) {
  if (c.mode == Mode::kCreate) return create(AreaId(c.areaId));
  if (c.mode == Mode::kRepair) return repair(c);
  MessageBaseHandle base;
  if (!openForLooking(base, AreaId(c.areaId))) return exit_status::kNoArea;
  int result = exit_status::kOk;
  switch (c.mode) {
    case Mode::kShowOne:
      result = show(c, *base);
      break;
    case Mode::kCheck:
      result = check(c, *base);
      break;
    default:
      result = walk(c, *base);
      break;
  }
  (void)closeMessageBase(base);
  return result;
}

}  // namespace
}  // namespace zeltrak::dump

int main(int argc, char** argv) {
  namespace dump = zeltrak::dump;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const dump::Command c = dump::parseCommand(args);
  switch (c.action) {
    case dump::Action::kHelp:
      std::fputs(dump::usageText().c_str(), stdout);
      return zeltrak::exit_status::kOk;
    case dump::Action::kVersion:
      std::fputs(dump::versionText().c_str(), stdout);
      return zeltrak::exit_status::kOk;
    case dump::Action::kUsageError:
      std::fprintf(stderr, "zeltrak-dump: %s\nTry 'zeltrak-dump --help'.\n", c.error.c_str());
      return zeltrak::exit_status::kUsage;
    case dump::Action::kRun:
      break;
  }
  return dump::run(c);
}
