// The structure check and its repair.
#include "squish.h"

namespace zeltrak {

MsgBaseStatus SquishMessageBase::checkStructure(std::vector<std::string>& problems) {
  beginStatus();
  (void)problems;
  return noteStatus(msgbase_status::kNotSupported);
}

MsgBaseStatus SquishMessageBase::repairStructure(std::vector<std::string>& mends,
                                                 std::vector<std::string>& left) {
  beginStatus();
  (void)mends;
  (void)left;
  if (refuseReadOnly()) return msgbase_status::kReadOnly;
  return noteStatus(msgbase_status::kNotSupported);
}

}  // namespace zeltrak
