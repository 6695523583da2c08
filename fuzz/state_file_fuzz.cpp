// The state file's parser on any bytes; what it accepts writes back to a
// text it reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tracker/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeltrak;
  TrackerStateFile state;
  std::string reason;
  if (!parseStateText(std::string_view(reinterpret_cast<const char*>(data), size), state, reason))
    return 0;
  TrackerStateFile again;
  if (!parseStateText(stateText(state), again, reason) || again.covered != state.covered)
    std::abort();
  return 0;
}
