#pragma once
// Engine field type and subtype codes: how a value is stored in a record and in an expression.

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

} // namespace vorn
