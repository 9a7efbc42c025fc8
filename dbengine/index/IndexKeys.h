#pragma once
// Index keys: the order-preserving byte form of every field type inside a key, the layout of a
// whole key, the keys of the system indexes "Sys Deleted" and "Sys Text", and key comparison.
//
// The index pages store keys in exactly this form, so it is part of the file format. Under
// language id 0 an unsigned byte comparison of two keys gives their order (descending fields are
// stored inverted); under any other language text segments compare through the locale and
// descending order is applied by the comparison instead.
//
// Key segment of one field: a flag byte (1 = has a value, 0 = NULL; an autoinc field always 1),
// then KeyLength value bytes. Whole key: the segments in index order, then, for an index that is not
// unique, the record id as a 4-byte suffix in the 32-bit integer form.
//
// BCD values take a 34-byte exact form (sign class, decimal exponent, the significant digits)
// rather than the 8-byte currency form, which made values that differ beyond four decimals equal
// and could not hold values beyond ±9.22e14. KeyLength of a BCD field is therefore 34.

#include "dbengine/base/FieldTypes.h"
#include "dbengine/base/Languages.h"
#include "platform/values/Bcd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn {

inline constexpr uint8_t SysDeletedIndex = 31;
inline constexpr uint8_t SysTextIndex = 32;
inline constexpr size_t SysDeletedKeySize = 5;
inline constexpr size_t SysTextKeySize = 68;
inline constexpr size_t SysTextWordOffset = 3;
inline constexpr size_t SysTextWordLength = 61;
inline constexpr size_t SysTextRecordIdOffset = 64;
inline constexpr size_t MaxKeyFieldsPart = 522; // bytes of the fields' part of a key
inline constexpr size_t MaxIndexFields = 16;
inline constexpr size_t RecordIdSuffixSize = 4;
inline constexpr size_t BcdKeyLength = 34;

// Value bytes of the field in a key segment (the physical size, BCD included).
size_t KeyLength(uint8_t fieldType, uint8_t size);

// The order-preserving forms, big-endian. Integers: the top bit inverted (words and booleans
// unchanged). Doubles: 0 and above (also -0.0) get the top bit set, negatives are inverted
// bitwise; a NaN takes the highest form, after +infinity. BCD: see above; -0 equals 0, 1.50
// equals 1.5, invalid values encode as 0.
void EncodeInt16Key(int16_t value, uint8_t* out);
void EncodeUInt16Key(uint16_t value, uint8_t* out);
void EncodeInt32Key(int32_t value, uint8_t* out);
void EncodeInt64Key(int64_t value, uint8_t* out);
void EncodeDoubleKey(double value, uint8_t* out);
void EncodeBcdKey(const TBcd& value, uint8_t* out); // BcdKeyLength bytes
int32_t DecodeInt32Key(const uint8_t* in);          // the record id of a suffix

// Writes the value bytes of one field's segment: segment[0] is the flag byte, already written by
// the caller; the value bytes go to segment[1 .. KeyLength]. `value` is the field's stored bytes as
// the record holds them (little-endian numbers, zero-terminated text of at most size bytes).
// A string is copied up to its terminator and zero-padded; when caseInsensitive it is upper-cased
// (UpperCaseLocale of the locale, US English rules under language 0) in the key, never in the
// record. Then, under language id 0 with descending set, the segment is inverted bitwise, flag
// included: for a string the flag and the first size text bytes (the last byte stays 0), for other
// types the flag and all value bytes. Under another language nothing is inverted.
void MakeKeyValue(uint8_t fieldType, uint8_t size, const uint8_t* value, uint8_t* segment,
                  bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId);

// What key building and comparison need of one index field and of an index.
struct TKeyField {
    uint8_t FieldType = 0;
    uint8_t SubType = 0;
    uint8_t Size = 0;
    uint16_t Offset = 0; // of the field in the record (its null flag; an autoinc field: 5)
    bool Descending = false;
};

struct TIndexKeyLayout {
    uint8_t IndexNumber = 0; // SysDeletedIndex, SysTextIndex or an ordinary index (0 to 30)
    bool Descending = false; // the whole index
    bool CaseInsensitive = false;
    bool Unique = true;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint8_t FieldCount = 0;
    std::array<TKeyField, MaxIndexFields> Fields{};
};

// Sum over the fields of KeyLength + 1, plus 4 when not unique; the fixed sizes for the system
// indexes.
size_t IndexKeySize(const TIndexKeyLayout& index);

// Builds the key of a record for an ordinary index into key (IndexKeySize bytes): zero-fill, per
// field the flag byte from the record (1 for an autoinc field) and MakeKeyValue (the field's own
// descending flag when the index is ascending, none when the whole index is descending), then
// the record id suffix unless unique. The record id is read at record offset 5.
void BuildRecordKey(const TIndexKeyLayout& index, const uint8_t* record, uint8_t* key);

// "Sys Deleted" key (5 bytes): the record's status byte (0 active, 1 deleted), then the record id.
void BuildDeletedKey(uint8_t status, int32_t recordId, uint8_t* key);
// "Sys Text" key (68 bytes): 1; the field number big-endian; the word upper-cased for the locale,
// cut to at most 61 bytes at a character boundary and zero-padded; the record id.
void BuildTextKey(uint16_t fieldNumber, std::string_view word, uint16_t languageId, uint16_t sortId,
                  int32_t recordId, uint8_t* key);

// Compares the first `length` bytes of a and b as unsigned bytes: -1, 0 or 1, negated when
// inverted. An absent a (null) gives 1 whatever b holds.
int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t length, bool inverted);

// Order of two keys of one index over `length` bytes (the key size, or less for a partial search
// key that then compares equal to every key it is a prefix of):
// "Sys Text": bytes 0-2, then the words through the locale, then the record id;
// "Sys Deleted": the bytes; any index under language id 0: the bytes, inverted when the index is
// descending; under a language field by field: a string's flag byte, then its text through the
// locale (case-sensitive, except that upper-cased texts - "Sys Text" words and the strings of a
// case-insensitive index - compare without regard to case, so that a collator's case level cannot
// split "MÜLLER" from "MUELLER"), other fields by bytes, each negated when the index or the field
// is descending; the suffix by bytes, inverted when the index is descending. A partial key that
// ends right after a string's flag byte compares none of its text.
// Allocates nothing under language id 0.
int CompareIndexKeys(const TIndexKeyLayout& index, const uint8_t* key1, const uint8_t* key2, size_t length);

// ---- Key arithmetic (the open ends and steps of key ranges) ----------------------------------
// `map` is the character-order map of the index's locale (GetCharMap); it only matters for the
// text bytes of a table with a language.

// The lowest / highest key of an index (IndexKeySize bytes). Language id 0 and "Sys Deleted": all 0
// / all 255. "Sys Text": 3 bytes 0, 61 lowest characters, 4 bytes 0 (mirrored: 255, the highest
// character, 255). Any other index: per field the flag 0, then its key length in lowest characters
// (strings) or 0 bytes; the suffix 0 (mirrored: flag 1, the highest character or 255, 255).
void LowestKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key);
void HighestKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key);

// Engine type of the key byte at position - 1 (position is a prefix length). "Sys Text": ftWord up to
// 3, ftString up to 64, then ftInteger; "Sys Deleted": ftInteger; any other index: the first field
// whose segment, flag included, reaches the position (a segment's end still counts for it), and
// ftInteger for the record id suffix.
uint8_t KeyByteKind(const TIndexKeyLayout& index, size_t position);

// Advances the prefix of `length` bytes to the next possible value in index order: the byte at
// length - 1 moves on by one (a text byte of a table with a language, outside "Sys Deleted": to
// NextChar); a byte at its highest (255, or the map's highest character) wraps to its lowest and
// carries to the byte before. False when the carry runs past byte 0: the prefix then becomes all
// 255 under language id 0, and the rest of the key is padded from HighestKey otherwise.
// PriorKey is the mirror image (PriorChar, borrow, all 0 / padded from LowestKey).
// Under a language a text compares through the collator up to its first zero byte, so a step on a
// text byte orders like the map only for texts that fill their segment; ranges over text under a
// language are bounded by whole values instead (see the filter optimiser).
bool NextKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key, size_t length);
bool PriorKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key, size_t length);

} // namespace vorn
