// The report: one local echomail message listing the vexnodes, posted into the
// area that AREA names. Its built-in body is Russian; the message is stored in
// code page 866, or in UTF-8 when CHARSET says so.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../msgbase/message_base.h"
#include "../support/datetime.h"
#include "../support/fido_address.h"
#include "../support/platform.h"
#include "report.h"
#include "report_template.h"
#include "report_writer.h"
#include "text_collector.h"
#include "zeltrak_version.h"

namespace zeltrak {

namespace {

// Code-page-866 bytes of a UTF-8 literal, made at compile time so that the
// Russian lines stay readable here. Only ASCII and the Cyrillic alphabet occur.
template <std::size_t N>
struct Cp866Literal {
  char bytes[N] = {};
  std::size_t size = 0;

  consteval Cp866Literal(const char (&utf8)[N]) {  // NOLINT: built from literals
    for (std::size_t i = 0; i + 1 < N;) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      if (b < 0x80) {
        bytes[size++] = static_cast<char>(b);
        ++i;
        continue;
      }
      if ((b & 0xE0) != 0xC0 || i + 2 >= N) notConvertible();
      const unsigned code = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      unsigned out = 0;
      if (code >= 0x410 && code <= 0x43F) {
        out = 0x80 + (code - 0x410);  // А..п
      } else if (code >= 0x440 && code <= 0x44F) {
        out = 0xE0 + (code - 0x440);  // р..я
      } else if (code == 0x401) {
        out = 0xF0;  // Ё
      } else if (code == 0x451) {
        out = 0xF1;  // ё
      } else {
        notConvertible();
      }
      bytes[size++] = static_cast<char>(out);
      i += 2;
    }
  }
  std::string_view view() const { return {bytes, size}; }

 private:
  // Not constexpr: reaching it stops the compilation.
  static void notConvertible() {}
};

constexpr Cp866Literal kGreeting{"Привет!"};
constexpr Cp866Literal kPeriodFrom{"За отчетный период с "};
constexpr Cp866Literal kPeriodTo{" по "};
constexpr Cp866Literal kNoneFound{" векснодов не обнаружено."};
constexpr Cp866Literal kFound{" было обнаружено "};
constexpr Cp866Literal kFoundCount{" векснодов(ок)."};
constexpr Cp866Literal kListHeading{"Вот их список: "};
constexpr Cp866Literal kSignOff{"Засим позвольте раскланяться. Зельтракер."};

constexpr std::size_t kIdPartMax = 80;

Text cut(Text t, std::size_t n) {
  t.cut(n);
  return t;
}

// The base directory with its closing backslash; an empty one becomes "\".
Text basePath(const Text& value) {
  Text path = cut(value, kIdPartMax);
  if (path.empty() || path.back() != '\\') path = cut(path + '\\', kIdPartMax);
  return path;
}

// The length the base directory would have with its backslash, uncut. (A
// value cut by the control file is 82 characters long, so it is past the cut
// here as well.)
std::size_t fullPathLength(const Text& value) {
  return value.size() + (value.empty() || value.back() != '\\' ? 1 : 0);
}

}  // namespace

namespace report_detail {

// AREA reads: type, area name (or Hudson board number), the node's address.
ReportTarget reportTargetOf(const ReportInput& in) {
  const SplitText typeAndRest = splitFirstWord(in.area, kIdPartMax, kIdPartMax);
  const SplitText nameAndAddress = splitFirstWord(typeAndRest.rest, kIdPartMax, Text::kMax);
  const Text type = upperCaseText(typeAndRest.first);
  const Text& name = nameAndAddress.first;
  ReportTarget target;
  target.address = nameAndAddress.rest;
  if (type == "HMB") {
    // The board number is filled to three digits; longer or empty stays as is.
    Text id = cut(name + basePath(in.hudsonPath), kIdPartMax);
    if (name.size() == 1) id = cut(Text("00") + id, kIdPartMax);
    if (name.size() == 2) id = cut(Text("0") + id, kIdPartMax);
    target.areaId = cut(Text("H") + id, kIdPartMax);
    const std::size_t board = name.size() == 1 || name.size() == 2 ? 3 : name.size();
    target.cut = 1 + board + fullPathLength(in.hudsonPath) > kIdPartMax;
    target.boardTooLong = name.size() > 3;
  } else if (type == "SQU") {
    target.areaId = cut(Text("S") + basePath(in.squishPath) + name, kIdPartMax);
    target.cut = 1 + fullPathLength(in.squishPath) + name.size() > kIdPartMax;
  } else if (type == "JAM") {
    target.areaId = cut(Text("J") + basePath(in.jamPath) + name, kIdPartMax);
    target.cut = 1 + fullPathLength(in.jamPath) + name.size() > kIdPartMax;
  }
  return target;
}

// A Hudson or Squish message holds a bounded text and drops the rest without
// notice, which would take the tear and origin lines with it. Only a list
// longer than the old 120 entries can come near, and it is shortened instead.
// The limit is asked of the area's own object, which touches no file until it
// is opened.
std::size_t textLimitOf(const Text& areaId) {
  MessageBaseHandle base;
  if (!createMessageBase(base, areaId)) return kNoTextLimit;
  const std::size_t limit = base->textLimit();
  return limit == 0 ? kNoTextLimit : limit;
}

namespace {

// The body's built-in lines, Russian, in the report's character set.
Text builtIn(std::string_view cp866, Charset charset) {
  return lineIn(charset, convertText(cp866, Charset::kCp866, charset));
}

// The body between the kludges and the tear line, and how many of its lines
// come before the header is set (the built-in one sets it after the list, as
// it always has).
struct Body {
  std::vector<BodyLine> lines;
  std::size_t beforeHeader = 0;
};

Body bodyOf(const ReportInput& in) {
  const std::size_t count = in.offenders.size();
  const Charset cs = in.charset;
  const std::optional<ReportTemplate>& chosen =
      count == 0 && in.bodyNoneFound ? in.bodyNoneFound : in.body;
  Body body;
  if (chosen) {
    body.lines = expandTemplate(*chosen, {in.firstLogDate, in.lastLogDate, count}, cs);
    body.beforeHeader = body.lines.size();
    return body;
  }
  const auto text = [&](std::string_view cp866) {
    return BodyLine{builtIn(cp866, cs)};
  };
  const std::string dates = std::string(kPeriodFrom.view()) + in.firstLogDate.str() +
                            std::string(kPeriodTo.view()) + in.lastLogDate.str();
  body.lines = {text(kGreeting.view()), text("")};
  if (count == 0) {
    body.lines.push_back(text(dates + std::string(kNoneFound.view())));
  } else {
    body.lines.push_back(text(dates + std::string(kFound.view()) + std::to_string(count) +
                              std::string(kFoundCount.view())));
    body.lines.push_back(text(""));
    body.lines.push_back(text(kListHeading.view()));
    body.lines.push_back(text(""));
    body.lines.push_back(BodyLine{Text(), true});
  }
  body.beforeHeader = body.lines.size();
  for (std::string_view l : {std::string_view(), kSignOff.view(), std::string_view()})
    body.lines.push_back(text(l));
  return body;
}

// A header text as the format keeps it: a field cut to its width in the
// middle of a UTF-8 character is cut again before that character.
void setHeaderText(MessageBase& base, void (MessageBase::*set)(const Text&),
                   Text (MessageBase::*get)(), const Text& text, Charset charset) {
  (base.*set)(text);
  if (charset != Charset::kUtf8) return;
  const Text kept = (base.*get)();
  if (kept.empty() || kept.size() >= text.size() || !text.view().starts_with(kept.view())) return;
  const std::size_t fit = utf8Fit(text.view(), kept.size());
  if (fit != kept.size()) (base.*set)(text.substr(0, fit));
}

}  // namespace

Text tzutcLine(int utcOffsetMinutes) {
  const int minutes = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%s%02d%02d", utcOffsetMinutes < 0 ? "-" : "",
                minutes / 60 % 100, minutes % 60);
  return Text("\x01TZUTC: ") + digits;
}

// From startNewMessage up to the origin line.
std::size_t composeReport(MessageBase& base, const ReportInput& in, const Text& address,
                          std::size_t textLimit) {
  const Text& tag = in.platformTag;
  const Charset cs = in.charset;
  const std::size_t count = in.offenders.size();
  std::uint32_t seed = in.serialSeed;
  const auto line = [cs](std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s += p;
    return lineIn(cs, s);
  };

  const Text msgId = line({"\x01MSGID: ", address.view(), " ", msgIdSerial(seed).view()});
  const Text pid = line({"\x01PID: Zeltrak ", kVersion, "/", tag.view()});
  const Text chrs = cs == Charset::kUtf8 ? Text("\x01" "CHRS: UTF-8 4") : Text("\x01" "CHRS: CP866 2");
  const Text tzutc = tzutcLine(platform().localNow().utcOffsetMinutes);
  const Text tearLine = line({"--- Zeltrak ", kVersion, "/", tag.view()});
  const Text originLine = line({" * Origin: ", in.origin.view(), " (", address.view(), ")"});
  const Body body = bodyOf(in);

  std::vector<Text> list;
  std::size_t listCopies = 0;
  for (const BodyLine& b : body.lines) listCopies += b.list ? 1 : 0;
  if (listCopies > 0) {
    list.reserve(count);
    for (const CallRecord& entry : in.offenders)
      list.push_back(line({entry.date.view(), " ", entry.address.view()}));
  }

  // The list gets what the area's text leaves after every other line; each
  // place of the list holds the same entries.
  std::size_t listed = list.size();
  if (textLimit != kNoTextLimit && listCopies > 0) {
    std::size_t fixed = 0;
    for (const Text* t : {&msgId, &pid, &chrs, &tzutc, &tearLine, &originLine})
      fixed += t->size() + 1;
    for (const BodyLine& b : body.lines)
      if (!b.list) fixed += b.text.size() + 1;
    std::size_t room = fixed < textLimit ? textLimit - fixed : 0;
    listed = 0;
    for (const Text& entry : list) {
      const std::size_t cost = (entry.size() + 1) * listCopies;
      if (cost > room) break;
      room -= cost;
      ++listed;
    }
  }

  const auto writeBody = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (!body.lines[i].list) {
        base.writeLine(body.lines[i].text);
        continue;
      }
      for (std::size_t k = 0; k < listed; ++k) base.writeLine(list[k]);
    }
  };

  base.startNewMessage();
  base.writeLine(msgId);
  base.writeLine(pid);
  base.writeLine(chrs);
  base.writeLine(tzutc);
  writeBody(0, body.beforeHeader);
  setHeaderText(base, &MessageBase::setFromName, &MessageBase::getFromName, in.fromName, cs);
  setHeaderText(base, &MessageBase::setToName, &MessageBase::getToName, in.toName, cs);
  setHeaderText(base, &MessageBase::setSubject, &MessageBase::getSubject, in.subject, cs);
  base.setPrivate(false);
  base.setDateText(dateTextOf(nowPacked()));
  base.setTimeText(timeTextOf(nowPacked()));
  base.setLocal(true);
  base.setExportPending(true);
  // The parse's verdict does not matter: a failed field stays 0.
  base.setOrigAddr(parseAddress(address, FidoAddress{}));
  base.setDestAddr(FidoAddress{});
  base.setSent(false);
  base.setMailType(MsgKind::kEchomail);
  writeBody(body.beforeHeader, body.lines.size());
  base.writeLine(tearLine);
  base.writeLine(originLine);
  return listCopies > 0 ? count - listed : 0;
}

ReportResult postReportTo(MessageBaseHandle& base, const ReportInput& in, const Text& address,
                          std::size_t textLimit) {
  ReportResult result;
  result.unlisted = composeReport(*base, in, address, textLimit);
  setLastSystemError(0);
  if (base->saveMessage() != 0) {
    // The run ends here with the base still open, as the halt would leave it:
    // the object goes without a close.
    result.outcome = ReportOutcome::kNotSaved;
    result.systemError = lastSystemError();
    return result;
  }
  (void)closeMessageBase(base);
  return result;
}

}  // namespace report_detail

namespace {

ReportResult notOpened(const Text& areaId) {
  ReportResult result;
  result.outcome = ReportOutcome::kAreaNotOpened;
  result.areaId = areaId;
  return result;
}

ReportResult postTo(const Text& areaId, const Text& address, const ReportInput& in) {
  const std::size_t textLimit = report_detail::textLimitOf(areaId);
  MessageBaseHandle base;
  setLastSystemError(0);
  if (!openMessageBase(base, areaId)) {
    ReportResult result = notOpened(areaId);
    result.systemError = lastSystemError();
    return result;
  }
  ReportResult result = report_detail::postReportTo(base, in, address, textLimit);
  result.areaId = areaId;
  return result;
}

}  // namespace

ReportResult writeReport(const ReportInput& in) {
  const report_detail::ReportTarget target = report_detail::reportTargetOf(in);
  // A cut identifier, or a board number too long for its field, names another
  // place than the sysop's; a Hudson base would even be made there. It is
  // reported as an area that does not open.
  if (target.cut || target.boardTooLong) return notOpened(target.areaId);
  return postTo(target.areaId, target.address, in);
}

ReportResult postReport(const Text& areaId, const ReportInput& in) {
  return postTo(areaId, report_detail::reportTargetOf(in).address, in);
}

ReportPreview previewReport(const ReportInput& in) {
  const report_detail::ReportTarget target = report_detail::reportTargetOf(in);
  ReportPreview preview;
  preview.areaId = target.areaId;
  preview.refused = target.cut || target.boardTooLong;
  TextCollector message;
  preview.unlisted = report_detail::composeReport(message, in, target.address,
                                                  report_detail::textLimitOf(target.areaId));
  preview.text = message.text();
  preview.charset = in.charset;
  return preview;
}

}  // namespace zeltrak
