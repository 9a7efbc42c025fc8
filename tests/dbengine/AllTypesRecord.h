#pragma once
// The record of the all-types fixture table (one field of every stored type, values written by
// hand from the record layout), shared by the format and the data-file golden tests.

#include "tests/support/HexBytes.h"

#include <cstdint>
#include <vector>

namespace vorn::test {

inline std::vector<uint8_t> AllTypesRecordBytes(uint8_t recordId) {
    std::vector<uint8_t> record =
        Hex("00 01 00 00 00 00 00 00 00"                                        // status, link, id
            "01 48 45 4c 4c 4f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" // Name
            "01 d0 42 0b 00"                                                    // Born
            "01 03 00 00 00 09 00 00 00"                                        // Photo
            "01 01 00"                                                          // Active
            "01 fe ff"                                                          // Small
            "01 a0 86 01 00"                                                    // Count
            "01 3d 0a d7 a3 70 fd 33 40"                                        // Price
            "01 04 02 12 34 00 00 00 00 00 00 00 00 00 00 00 00 00 00"          // Amount
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
            "01 aa bb cc"                // Raw
            "01 fc ce 38 00"             // At
            "01 00 7e c7 8d 03 ff cc 42" // Stamp
            "01 ff ff"                   // W
            "01 01 02 00 00 00"          // VB
            "01 ff ff ff ff ff ff ff ff" // Big
        );
    record[5] = recordId; // low byte of the little-endian record id
    return record;
}

} // namespace vorn::test
