// The control-file loader on any bytes, then the lookups the driver makes.
#include <cstdint>
#include <cstdlib>

#include "../support/charset.h"
#include "../tracker/control_file.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeltrak;
  const auto path = fuzz::scratchDir() / "ZELTRAK.CTL";
  fuzz::putFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  ControlFile table;
  if (loadControlFile(Text(path.string()), table) == 0) {
    for (const char* key : {"ORIGIN", "VEXNODETIME", "ANALYZELOG", "LOGFORMAT", "JAMPATH"}) {
      (void)controlValue(table, key);
    }
    // The texts of the report in either set: a UTF-8 one stays valid UTF-8.
    for (const char* key : {"ORIGIN", "SUBJECT", "FROMNAME"}) {
      (void)controlText(table, key, Charset::kCp866);
      if (!isValidUtf8(controlText(table, key, Charset::kUtf8).view())) std::abort();
    }
    for (int n = 0; n < 4; ++n) {
      const Text area = controlValue(table, numberedKey("AREA", static_cast<std::uint8_t>(n)));
      const SplitText s = splitFirstWord(trimBlanks(area), 8, 80);
      (void)splitFirstWord(s.rest, 80, 40);
    }
  }
  releaseControlFile(table);
  return 0;
}
