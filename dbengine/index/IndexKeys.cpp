// Index keys: the byte forms of field values inside a key, key layouts, system-index keys and
// key comparison.
#include "dbengine/index/IndexKeys.h"

#include "dbengine/base/FieldTypes.h"
#include "platform/text/LocaleText.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace vorn {

namespace {

uint16_t ReadLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t ReadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t ReadLE64(const uint8_t* p) {
    return static_cast<uint64_t>(ReadLE32(p)) | (static_cast<uint64_t>(ReadLE32(p + 4)) << 32);
}

// Puts the most significant byte first, so that memcmp on two values of equal width gives their
// numeric order: 0x0102 in 2 bytes becomes 01 02 and sorts before 02 00.
void WriteBE(uint64_t value, size_t bytes, uint8_t* out) {
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

bool IsStringType(uint8_t fieldType) {
    return fieldType == ftString;
}

// Complementing every byte reverses the result of an unsigned byte comparison, and doing it twice
// restores the input. Descending segments and negative BCD values both rely on this.
void Invert(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(~p[i]);
}

// Digits of a valid BCD, or false for a value that is not one.
bool BcdDigits(const TBcd& value, int& precision, int& places) {
    // Both outputs are written before the checks, so they hold unchecked numbers when the answer
    // is false; EncodeBcdKey resets what it uses in that case.
    precision = value.Precision;
    places = value.Places();
    if (precision < 1 || precision > MaxBcdDigits || places > precision) return false;
    for (int i = 0; i < precision; ++i)
        if (value.Digit(i) > 9) return false;
    return true;
}

// Texts of upper-cased keys (case-insensitive indexes, "Sys Text") compare without the case level:
// their case is already equal, and the collator would otherwise tell an upper-case expansion
// ("UE") from a mixed one (phone-book "Ü" = "Ue") and split words that are one.
int TextCompareLimited(uint16_t languageId, uint16_t sortId, const uint8_t* a, const uint8_t* b, size_t count,
                       bool upperCased) {
    if (count == 0) return 0; // nothing of the text is part of the search key
    return CompareLocaleText(languageId, sortId, reinterpret_cast<const char*>(a),
                             reinterpret_cast<const char*>(b), count, upperCased);
}

} // namespace

size_t KeyLength(uint8_t fieldType, uint8_t size) {
    return fieldType == ftBcd ? BcdKeyLength : PhysicalFieldSize(fieldType, size);
}

void EncodeInt16Key(int16_t value, uint8_t* out) {
    // Flipping the sign bit moves the negatives below the rest in unsigned order: -1 becomes 7F
    // FF, 0 becomes 80 00 and 1 becomes 80 01.
    WriteBE(static_cast<uint16_t>(value) ^ 0x8000u, 2, out);
}
void EncodeUInt16Key(uint16_t value, uint8_t* out) {
    WriteBE(value, 2, out);
}
void EncodeInt32Key(int32_t value, uint8_t* out) {
    WriteBE(static_cast<uint32_t>(value) ^ 0x80000000u, 4, out);
}
void EncodeInt64Key(int64_t value, uint8_t* out) {
    WriteBE(static_cast<uint64_t>(value) ^ 0x8000000000000000ull, 8, out);
}

void EncodeDoubleKey(double value, uint8_t* out) {
    uint64_t bits;
    // The NaN test has to come first, because a NaN also fails value >= 0 and would otherwise be
    // encoded as a negative number.
    if (std::isnan(value))
        bits = ~uint64_t{0};
    else if (value >= 0)
        bits = std::bit_cast<uint64_t>(value) | 0x8000000000000000ull; // -0.0 lands on +0.0
    else
        bits = ~std::bit_cast<uint64_t>(value);
    // For example, -2.0 (C000...) inverts to 3FFF..., -1.0 (BFF0...) inverts to 400F... and 1.0
    // (3FF0...) becomes BFF0..., so the bytes ascend with the values.
    WriteBE(bits, 8, out);
}

int32_t DecodeInt32Key(const uint8_t* in) {
    uint32_t v = (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
                 (static_cast<uint32_t>(in[2]) << 8) | in[3];
    // The flip that EncodeInt32Key applied also undoes it: 7F FF FF FF gives -1.
    return static_cast<int32_t>(v ^ 0x80000000u);
}

// Byte 0: 0 negative, 1 zero, 2 positive. Byte 1: the decimal exponent E of 0.d1d2... x 10^E,
// biased by 64 (E runs from -62 to 64), inverted for negatives. Bytes 2-33: the significant digits,
// two per byte, zero-padded, inverted for negatives; a larger magnitude sorts first there.
void EncodeBcdKey(const TBcd& value, uint8_t* out) {
    // The digits are OR-ed in below, so the bytes must start at zero; the same zeros pad short
    // numbers.
    std::memset(out, 0, BcdKeyLength);
    int precision;
    int places;
    int first = 0;
    if (BcdDigits(value, precision, places))
        while (first < precision && value.Digit(first) == 0)
            ++first;
    else
        precision = first = 0;
    // No significant digit is left for zero, for negative zero and, through the reset above, for
    // an invalid value. They share one key, a 1 followed by zeros.
    if (first >= precision) {
        out[0] = 1;
        return;
    }
    bool negative = value.IsNegative();
    // Digits before the decimal point, less the leading zeros skipped. 1.50 with precision 3 and 2
    // places gives 3 - 2 - 0 = 1, stored as 65 and followed by the digit bytes 15 00; 1.5 with
    // precision 2 and 1 place gives the same bytes. 0.05 held as the digits 05 with 2 places gives
    // 0 - 1 = -1, stored as 63.
    int exponent = (precision - places) - first;
    out[0] = negative ? 0 : 2;
    out[1] = static_cast<uint8_t>(exponent + 64);
    // n counts from the first significant digit and i from the first stored one, so skipped zeros
    // take no room. An even n fills the high half of a byte, an odd n the low half.
    for (int i = first, n = 0; i < precision; ++i, ++n) {
        uint8_t digit = static_cast<uint8_t>(value.Digit(i));
        out[2 + n / 2] |= (n % 2 == 0) ? static_cast<uint8_t>(digit << 4) : digit;
    }
    // The class byte is left out, so negatives stay below zero. Inverting the rest puts -2 (digit
    // byte 20, now DF) before -1 (10, now EF).
    if (negative) Invert(out + 1, BcdKeyLength - 1);
}

// The flag in segment[0] must be set before the call, because the inversion at the end covers it
// too.
void MakeKeyValue(uint8_t fieldType, uint8_t size, const uint8_t* value, uint8_t* segment,
                  bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId) {
    uint8_t* out = segment + 1;
    size_t keyLength = KeyLength(fieldType, size);
    switch (fieldType) {
    case ftString: {
        // The search stops at size, so text that fills the field needs no terminator. Upper-casing
        // then runs in place over these n bytes and leaves the zero padding alone.
        size_t n = strnlen(reinterpret_cast<const char*>(value), size);
        std::memcpy(out, value, n);
        std::memset(out + n, 0, keyLength - n);
        if (caseInsensitive) UpperCaseLocale(languageId, sortId, reinterpret_cast<char*>(out), n);
        break;
    }
    case ftDate:
    case ftInteger:
    case ftTime:
        EncodeInt32Key(static_cast<int32_t>(ReadLE32(value)), out);
        break;
    case ftSmallInt:
        EncodeInt16Key(static_cast<int16_t>(ReadLE16(value)), out);
        break;
    case ftBoolean:
    case ftWord:
        EncodeUInt16Key(ReadLE16(value), out);
        break;
    case ftLargeInt:
        EncodeInt64Key(static_cast<int64_t>(ReadLE64(value)), out);
        break;
    case ftFloat:
    case ftTimeStamp:
        EncodeDoubleKey(std::bit_cast<double>(ReadLE64(value)), out);
        break;
    case ftBcd: {
        TBcd bcd;
        // The copy avoids reading a TBcd through a pointer that may be unaligned inside the
        // record.
        std::memcpy(&bcd, value, sizeof bcd);
        EncodeBcdKey(bcd, out);
        break;
    }
    default:
        // Other types go in as raw bytes, so they are ordered by the plain byte order of the
        // stored value.
        std::memcpy(out, value, keyLength);
        break;
    }
    // Under language 0 the bytes alone decide the order, so a descending field must be turned
    // round here. With a language CompareIndexKeys negates the result instead, and inverting here
    // as well would cancel that. The flag 1 becomes FE and 0 becomes FF, so NULLs come last in
    // such a field.
    if (languageId == 0 && descending)
        Invert(segment, IsStringType(fieldType) ? static_cast<size_t>(size) + 1 : keyLength + 1);
}

size_t IndexKeySize(const TIndexKeyLayout& index) {
    if (index.IndexNumber == SysDeletedIndex) return SysDeletedKeySize;
    if (index.IndexNumber == SysTextIndex) return SysTextKeySize;
    // A single field of 4 value bytes makes a key of 5 bytes in a unique index and 9 otherwise.
    size_t size = 0;
    for (size_t i = 0; i < index.FieldCount; ++i)
        size += KeyLength(index.Fields[i].FieldType, index.Fields[i].Size) + 1;
    return index.Unique ? size : size + RecordIdSuffixSize;
}

void BuildRecordKey(const TIndexKeyLayout& index, const uint8_t* record, uint8_t* key) {
    std::memset(key, 0, IndexKeySize(index));
    uint8_t* segment = key;
    for (size_t i = 0; i < index.FieldCount; ++i) {
        const TKeyField& f = index.Fields[i];
        const uint8_t* value;
        // An autoinc field has no null flag in front of it, so its offset is that of the value
        // itself.
        if (f.FieldType == ftInteger && f.SubType == fstAutoInc) {
            segment[0] = 1;
            value = record + f.Offset;
        } else {
            segment[0] = record[f.Offset];
            value = record + f.Offset + 1;
        }
        // The field's own flag is withheld when the whole index is descending: CompareIndexKeys
        // reverses such an index as a whole, and an inverted segment would be reversed twice, back
        // to ascending.
        MakeKeyValue(f.FieldType, f.Size, value, segment, index.CaseInsensitive,
                     index.Descending ? false : f.Descending, index.LanguageId, index.SortId);
        segment += KeyLength(f.FieldType, f.Size) + 1;
    }
    // The suffix tells apart records whose fields are equal, so one record's entry can be found
    // again among its duplicates.
    if (!index.Unique) EncodeInt32Key(static_cast<int32_t>(ReadLE32(record + 5)), segment);
}

void BuildDeletedKey(uint8_t status, int32_t recordId, uint8_t* key) {
    // With the status in front, records of one status lie together, ordered by record id.
    key[0] = status;
    EncodeInt32Key(recordId, key + 1);
}

void BuildTextKey(uint16_t fieldNumber, std::string_view word, uint16_t languageId, uint16_t sortId,
                  int32_t recordId, uint8_t* key) {
    std::memset(key, 0, SysTextKeySize);
    key[0] = 1;
    EncodeUInt16Key(fieldNumber, key + 1);
    // The cut at a character boundary keeps a multi-byte character from being stored in half.
    // Bytes the word does not use stay zero from the memset.
    size_t n = Utf8CutLength(word, SysTextWordLength);
    n = strnlen(word.data(), n); // a zero byte would end the word anyway
    std::memcpy(key + SysTextWordOffset, word.data(), n);
    UpperCaseLocale(languageId, sortId, reinterpret_cast<char*>(key + SysTextWordOffset), n);
    EncodeInt32Key(recordId, key + SysTextRecordIdOffset);
}

int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t length, bool inverted) {
    // This check precedes the length test and the inversion, so a missing first key gives 1 even
    // for length 0 or a descending index. b is not checked.
    if (a == nullptr) return 1;
    if (length == 0) return 0;
    int c = std::memcmp(a, b, length);
    if (c == 0) return 0;
    int r = c < 0 ? -1 : 1;
    return inverted ? -r : r;
}

int CompareIndexKeys(const TIndexKeyLayout& index, const uint8_t* key1, const uint8_t* key2, size_t length) {
    if (index.IndexNumber == SysTextIndex) {
        // A shorter length makes a prefix search: 3 bytes match the words of one field, 64 bytes
        // the records of one word. A null key1 gives 1 in this first call and goes no further.
        int c = CompareKeyBytes(key1, key2, std::min<size_t>(length, SysTextWordOffset), false);
        if (c != 0 || length <= SysTextWordOffset) return c;
        c = TextCompareLimited(index.LanguageId, index.SortId, key1 + SysTextWordOffset,
                               key2 + SysTextWordOffset,
                               std::min(length - SysTextWordOffset, SysTextWordLength), true);
        if (c != 0 || length <= SysTextRecordIdOffset) return c;
        return CompareKeyBytes(key1 + SysTextRecordIdOffset, key2 + SysTextRecordIdOffset,
                               std::min(length - SysTextRecordIdOffset, RecordIdSuffixSize), false);
    }
    if (index.IndexNumber == SysDeletedIndex) return CompareKeyBytes(key1, key2, length, false);
    // Descending fields are already inverted in the stored bytes, so just the direction of the
    // whole index remains to be applied.
    if (index.LanguageId == 0) return CompareKeyBytes(key1, key2, length, index.Descending);
    if (key1 == nullptr) return 1;

    size_t p = 0;
    for (size_t i = 0; i < index.FieldCount; ++i) {
        // p may have passed length, since a string segment adds its full width even when the
        // search key ends inside it.
        if (p >= length) return 0;
        const TKeyField& f = index.Fields[i];
        bool descending = index.Descending || f.Descending;
        size_t keyLength = KeyLength(f.FieldType, f.Size);
        int c;
        if (IsStringType(f.FieldType)) {
            c = CompareKeyBytes(key1 + p, key2 + p, 1, descending);
            if (c == 0) {
                // p is below length here, so the subtraction cannot wrap round; it gives 0 when
                // the key ends at the flag byte.
                size_t count = std::min(keyLength, length - p - 1);
                c = TextCompareLimited(index.LanguageId, index.SortId, key1 + p + 1, key2 + p + 1, count,
                                       index.CaseInsensitive);
                if (descending) c = -c;
            }
            p += keyLength + 1;
        } else {
            size_t count = std::min(keyLength + 1, length - p);
            c = CompareKeyBytes(key1 + p, key2 + p, count, descending);
            p += count;
        }
        if (c != 0) return c;
    }
    if (p >= length) return 0;
    // What is left is the record id suffix, which follows the direction of the index but not that
    // of a single field.
    return CompareKeyBytes(key1 + p, key2 + p, length - p, index.Descending);
}

namespace {

// Whether key byte `position` is a text byte (not a flag) that steps through the character map.
bool IsCharByte(const TIndexKeyLayout& index, size_t position) {
    if (index.LanguageId == 0 || index.IndexNumber == SysDeletedIndex) return false;
    if (index.IndexNumber == SysTextIndex)
        return position >= SysTextWordOffset && position < SysTextRecordIdOffset;
    size_t start = 0;
    for (size_t i = 0; i < index.FieldCount; ++i) {
        const size_t length = KeyLength(index.Fields[i].FieldType, index.Fields[i].Size);
        // The position equal to start is the flag, which steps as a plain byte.
        if (position < start + length + 1) return position > start && IsStringType(index.Fields[i].FieldType);
        start += length + 1;
    }
    return false;
}

// The extreme key, low or high, by the rules of LowestKey.
void ExtremeKey(const TIndexKeyLayout& index, const TCharMap& map, bool high, uint8_t* key) {
    const size_t size = IndexKeySize(index);
    const uint8_t fill = high ? 0xFF : 0x00;
    const uint8_t letter = high ? map.back() : map.front();
    std::memset(key, fill, size);
    if (index.LanguageId == 0 || index.IndexNumber == SysDeletedIndex) return;
    if (index.IndexNumber == SysTextIndex) {
        std::memset(key + SysTextWordOffset, letter, SysTextWordLength);
        return;
    }
    uint8_t* segment = key;
    for (size_t i = 0; i < index.FieldCount; ++i) {
        const TKeyField& f = index.Fields[i];
        const size_t length = KeyLength(f.FieldType, f.Size);
        // A flag goes no higher than 1, so the high key does not use 255 here. The suffix behind
        // the last segment keeps the fill from the memset.
        segment[0] = high ? 1 : 0;
        std::memset(segment + 1, IsStringType(f.FieldType) ? letter : fill, length);
        segment += length + 1;
    }
}

// NextKey (up) and PriorKey (down).
bool StepKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key, size_t length, bool up) {
    const uint16_t language = index.LanguageId, sort = index.SortId;
    // Works like an odometer from the last byte: for plain bytes, up from 01 FF gives 02 00 and
    // down from 02 00 gives 01 FF. The first byte that moves without wrapping ends the step.
    // Length 0 goes straight to the part after the loop.
    for (size_t i = length; i-- > 0;) {
        if (IsCharByte(index, i)) {
            const bool atEnd =
                up ? IsHighestChar(language, sort, map, key[i]) : IsLowestChar(language, sort, map, key[i]);
            if (!atEnd) {
                key[i] = up ? NextChar(language, sort, map, key[i]) : PriorChar(language, sort, map, key[i]);
                return true;
            }
            key[i] = up ? map.front() : map.back();
        } else {
            if (key[i] != (up ? 0xFF : 0x00)) {
                key[i] = static_cast<uint8_t>(up ? key[i] + 1 : key[i] - 1);
                return true;
            }
            key[i] = up ? 0x00 : 0xFF;
        }
    }
    // Nothing left to carry into.
    if (index.LanguageId == 0) {
        std::memset(key, up ? 0xFF : 0x00, length);
    } else {
        // The prefix keeps its wrapped bytes and the bytes from length to the end of the key are
        // overwritten, so key needs room for IndexKeySize bytes even when a short prefix is
        // stepped.
        std::vector<uint8_t> pad(IndexKeySize(index));
        ExtremeKey(index, map, up, pad.data());
        std::copy(pad.begin() + static_cast<std::ptrdiff_t>(std::min(length, pad.size())), pad.end(),
                  key + std::min(length, pad.size()));
    }
    return false;
}

} // namespace

void LowestKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key) {
    ExtremeKey(index, map, false, key);
}

void HighestKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key) {
    ExtremeKey(index, map, true, key);
}

uint8_t KeyByteKind(const TIndexKeyLayout& index, size_t position) {
    if (index.IndexNumber == SysTextIndex) {
        if (position <= SysTextWordOffset) return ftWord;
        return position <= SysTextRecordIdOffset ? ftString : ftInteger;
    }
    if (index.IndexNumber == SysDeletedIndex) return ftInteger;
    size_t end = 0;
    for (size_t i = 0; i < index.FieldCount; ++i) {
        end += KeyLength(index.Fields[i].FieldType, index.Fields[i].Size) + 1;
        // The end is inclusive because position is a length, not an index: a first field with 4
        // value bytes answers for positions up to 5, and 6 belongs to what follows.
        if (position <= end) return index.Fields[i].FieldType;
    }
    return ftInteger;
}

bool NextKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key, size_t length) {
    return StepKey(index, map, key, length, true);
}

bool PriorKey(const TIndexKeyLayout& index, const TCharMap& map, uint8_t* key, size_t length) {
    return StepKey(index, map, key, length, false);
}

} // namespace vorn
