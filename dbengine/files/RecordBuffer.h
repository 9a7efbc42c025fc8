#pragma once
// Record buffers: the block of a table's record size in which callers build and read records,
// laid out as a stored record (status, link, record id, then per field a null flag and the value;
// an autoinc field is the record id itself). These routines fill new buffers with the fields'
// default values and read and write single field values.
//
// Values travel in value buffers: a string is its bytes and a zero byte, a BLOB its 4-byte first
// block (negative: an open BLOB buffer of a cursor), every other type its stored bytes (the
// field's physical size). A value buffer holds at least the physical size; ValueBufferSize bytes
// always suffice.

#include "dbengine/files/DataFileFormat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr size_t ValueBufferSize = MaxSizedFieldSize + 1;

// Bytes of a field's value buffer: 4 for a BLOB, else the physical size.
size_t FieldValueSize(const TFieldDescriptor& desc);

inline void ClearRecordBuffer(uint8_t* record, uint32_t recordSize) {
    std::memset(record, 0, recordSize);
}

// True when some field has a default text.
bool HasDefaultValues(const std::vector<TFieldDescriptor>& fields);

// Clears the buffer and stores every field's default value (in the order of the list):
// CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP (any case) take the clock's date and time;
// other texts are read in the engine's text forms. A default text that does not convert raises
// 10006 with the field name (definitions are checked when the table is made, so only a damaged
// table has one).
void InitRecordBuffer(uint8_t* record, uint32_t recordSize, const std::vector<TFieldDescriptor>& fields,
                      uint16_t languageId, uint16_t sortId, std::string_view database = {},
                      std::string_view table = {});

// Reads one field: blank is false for an autoinc field, else the flag byte is 0. When value is
// given it receives the value bytes (zero-filled first).
void GetFieldValue(const uint8_t* record, const TFieldDescriptor& desc, bool& blank, uint8_t* value);

// Writes one field; a null value makes it blank (an autoinc field is left alone).
// A string is taken up to its zero byte, trailing blanks removed, the field's character case
// applied with the table's language, then cut to the field size without splitting a UTF-8
// character; an empty result is stored blank. A BLOB reference: flag 1 for a positive first
// block, 0 for 0, and for a negative one (an open buffer) 1 unless blobEmpty. A boolean is
// stored as 0 or 1.
void SetFieldValue(uint8_t* record, const TFieldDescriptor& desc, bool blobEmpty, const uint8_t* value,
                   uint16_t languageId, uint16_t sortId);

// The value bytes of a value text (a default, minimum or maximum) for the field's type; the
// CURRENT_* words give the clock's values. False when the text does not convert.
bool FieldValueFromText(const TFieldDescriptor& desc, std::string_view text, uint8_t* value);

// Order of two value buffers of the field (-1, 0, 1): strings through the locale, numbers,
// dates and times by value; 0 for types without an order (BLOB, bytes).
int CompareFieldValues(const TFieldDescriptor& desc, const uint8_t* a, const uint8_t* b, uint16_t languageId,
                       uint16_t sortId);

// Conveniences over the two above for callers that hold texts and numbers.
void SetFieldString(uint8_t* record, const TFieldDescriptor& desc, std::string_view text, uint16_t languageId,
                    uint16_t sortId);
// The string of a string field; empty when blank.
std::string GetFieldString(const uint8_t* record, const TFieldDescriptor& desc);

} // namespace vorn
