// CRC-32 of the reflected polynomial EDB88320h, one byte at a time: the
// checksum JAM keeps of each receiver's name. The caller chooses the start
// value and any final inversion (JAM starts at FFFFFFFFh and inverts nothing).
#pragma once

#include <cstdint>
#include <string_view>

namespace zeltrak {

std::uint32_t crc32Step(std::uint8_t b, std::uint32_t crc);
std::uint32_t crc32Update(std::string_view bytes, std::uint32_t crc);

}  // namespace zeltrak
