// What the structure walk finds of a whole base: shared by the check, the
// repair and the lock's look at what an interrupted writer left.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "squish.h"

namespace zeltrak {

struct SquishMessageBase::Survey {
  std::int64_t dataSize = 0;
  std::int64_t records = 0;
  bool ragged = false;
  std::vector<SquishIndexEntry> index;               // every record in the file
  std::vector<std::int32_t> chain;                   // the message chain as far as it is sound
  std::map<std::int32_t, SquishFrameHeader> frames;  // every frame header read
  bool chainClean = false;
  std::vector<std::int32_t> freeChain;
  bool freeClean = false;
  std::vector<std::int32_t> laid;  // frames end to end from the base header on
  bool laidClean = false;
};

}  // namespace zeltrak
