// A template file of any bytes, read into either set of the report and
// filled in: every line a text can hold, and a UTF-8 report's lines valid
// UTF-8 whatever the file held. The same bytes through the conversions.
#include <cstdint>
#include <cstdlib>

#include "../report/report_template.h"
#include "../support/charset.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeltrak;
  fuzz::FuzzInput in(data, size);
  const Charset to = in.byte() % 2 == 0 ? Charset::kCp866 : Charset::kUtf8;
  const std::size_t count = in.byte();
  const std::string_view bytes = in.rest();
  const auto path = fuzz::scratchDir() / "report.txt";
  fuzz::putFile(path, bytes);
  ReportTemplate t;
  int error = 0;
  if (readReportTemplate(Text(path.string()), to, t, error)) {
    const TemplateValues values{"18/12", "22/12", count};
    for (const BodyLine& line : expandTemplate(t, values, to)) {
      if (to == Charset::kUtf8 && !isValidUtf8(line.text.view())) std::abort();
    }
  }
  const std::string cp866 = utf8ToCp866(bytes);
  if (cp866.size() > bytes.size()) std::abort();  // never more than one byte a character
  if (!isValidUtf8(convertText(cp866, Charset::kCp866, Charset::kUtf8))) std::abort();
  if (!isValidUtf8(sanitizedUtf8(bytes))) std::abort();
  if (utf8Fit(bytes, 255) > 255) std::abort();
  std::string decoded;
  for (const char* chrs : {"LATIN-1", "KOI8-R", "CP437", "UTF-8"}) {
    if (decodeCharset(bytes, chrs, decoded) && !isValidUtf8(decoded)) std::abort();
  }
  return 0;
}
