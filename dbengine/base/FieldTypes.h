#pragma once
// Engine field type and subtype codes: how a value is stored in a record and in an expression.

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr uint8_t ftUnknown = 0;    // untyped (the NULL literal of an expression)
inline constexpr uint8_t ftString = 1;     // characters, zero-terminated
inline constexpr uint8_t ftDate = 2;       // int32 day number, 1 January of year 1 = 1
inline constexpr uint8_t ftBlob = 3;       // 8-byte BLOB reference in a record
inline constexpr uint8_t ftBoolean = 4;    // uint16 0 or 1
inline constexpr uint8_t ftSmallInt = 5;   // int16
inline constexpr uint8_t ftInteger = 6;    // int32
inline constexpr uint8_t ftFloat = 7;      // float64
inline constexpr uint8_t ftBcd = 8;        // 34-byte decimal record
inline constexpr uint8_t ftBytes = 9;      // raw bytes of fixed size
inline constexpr uint8_t ftTime = 10;      // int32 milliseconds since midnight
inline constexpr uint8_t ftTimeStamp = 11; // float64 milliseconds: day number x 86,400,000 + time
inline constexpr uint8_t ftWord = 12;      // uint16
inline constexpr uint8_t ftVarBytes = 15;  // raw bytes of variable size
inline constexpr uint8_t ftLargeInt = 18;  // int64

inline constexpr uint8_t fstNone = 0;
inline constexpr uint8_t fstMoney = 21;         // float
inline constexpr uint8_t fstMemo = 22;          // BLOB
inline constexpr uint8_t fstBinary = 23;        // BLOB
inline constexpr uint8_t fstFormattedMemo = 24; // BLOB
inline constexpr uint8_t fstGraphic = 26;       // BLOB
inline constexpr uint8_t fstTypedBinary = 28;   // BLOB
inline constexpr uint8_t fstAutoInc = 29;       // integer

inline constexpr int32_t MillisecondsPerDay = 86400000;

// Physical size of a field in a record, from its engine type and size byte: string size + 1;
// date, integer, time and type 13: 4; BLOB, float, timestamp and large integer: 8; boolean,
// smallint and word: 2; BCD: 34; type 14: 10; any other type: the size byte.
inline size_t PhysicalFieldSize(uint8_t fieldType, uint8_t size) {
    switch (fieldType) {
    case ftString:
        return static_cast<size_t>(size) + 1;
    case ftDate:
    case ftInteger:
    case ftTime:
    case 13:
        return 4;
    case ftBlob:
    case ftFloat:
    case ftTimeStamp:
    case ftLargeInt:
        return 8;
    case ftBoolean:
    case ftSmallInt:
    case ftWord:
        return 2;
    case ftBcd:
        return 34;
    case 14:
        return 10;
    default:
        return size;
    }
}

} // namespace vorn
