#pragma once
// CRC-32 of a byte string (reflected polynomial 0xEDB88320, start all ones, result inverted).

#include <cstdint>
#include <string_view>

namespace vorn {

uint32_t Crc32(std::string_view bytes);

} // namespace vorn
