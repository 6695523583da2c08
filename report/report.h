// The report (report/): one message posted into the area that AREA names,
// through the message-base factory. Everything it needs is handed to it and it
// reads no global; what the sysop is told about it is the caller's to print
// from the result. report_writer.h has its inner steps, report_template.h the
// sysop's own body text, text_collector.h the stand-in base a dry run
// composes into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "../mailer_logs/call_record.h"
#include "../support/charset.h"
#include "../support/text.h"
#include "report_template.h"

namespace zeltrak {

struct ReportInput {
  Text area;        // the AREA value: type, area name or board number, the node's address
  Text hudsonPath;  // HMBPATH
  Text squishPath;  // SQUPATH
  Text jamPath;     // JAMPATH
  // The texts of the message, in its character set.
  Charset charset = Charset::kCp866;  // CHARSET
  Text origin;                        // ORIGIN
  Text fromName = "automatic vexnode tracker";  // FROMNAME
  Text toName = "all";                          // TONAME
  Text subject = "badasses list";               // SUBJECT
  // TEMPLATE and TEMPLATENONE; without them the body is the Russian one.
  std::optional<ReportTemplate> body;
  std::optional<ReportTemplate> bodyNoneFound;
  Text platformTag;
  Text firstLogDate;
  Text lastLogDate;
  std::span<const CallRecord> offenders;
  std::uint32_t serialSeed = 0;  // the MSGID serial's clock, msgIdSeedNow() at start-up
};

enum class ReportOutcome {
  kPosted,
  kAreaNotOpened,  // the run goes on to its closing line
  kNotSaved,       // the run ends here
};

struct ReportResult {
  ReportOutcome outcome = ReportOutcome::kPosted;
  Text areaId;               // the area as it was tried
  std::size_t unlisted = 0;  // vexnodes the area's text had no room for
  // The system's reason (an errno) why the area did not open or the message
  // was not saved; 0 when none is known (a format's own check refused it).
  int systemError = 0;
};

// Builds the area identifier from AREA and the base path and posts the report.
ReportResult writeReport(const ReportInput& in);
ReportResult postReport(const Text& areaId, const ReportInput& in);

// For a dry run: the report as writeReport would post it. Opens no message base.
struct ReportPreview {
  Text areaId;
  // The identifier names another place than the sysop's: a real run reports
  // the area as not opened without trying it.
  bool refused = false;
  std::string text;  // as stored: each line ends in CR
  Charset charset = Charset::kCp866;  // the text's
  std::size_t unlisted = 0;
};
ReportPreview previewReport(const ReportInput& in);

// The MSGID serial (msgid_serial.cpp): eight lower-case hexadecimal digits
// of the moment in seed, which then moves on a tenth of a second.
Text msgIdSerial(std::uint32_t& seed);
// The moment now: the local time in tenths of a second since 1970, modulo 2^32.
std::uint32_t msgIdSeedNow();
// The invertible mix that turns a moment into its serial, and its inverse.
std::uint32_t msgIdMix(std::uint32_t moment);
std::uint32_t msgIdUnmix(std::uint32_t serial);

}  // namespace zeltrak
