// Placeholder until the report writer lands: posts nothing.
#include "tracker.h"

namespace zeltrak {

bool writeReport() { return true; }
bool postReport(const Text&) { return true; }
Text msgIdSerial() { return "00000000"; }
void seedMsgIdSerial() {}

}  // namespace zeltrak
