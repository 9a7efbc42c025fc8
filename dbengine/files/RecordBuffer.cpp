// Record buffers: filling new buffers with defaults, and reading and writing field values in them.
#include "dbengine/files/RecordBuffer.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/ValueTexts.h"
#include "platform/Exceptions.h"
#include "platform/text/LocaleText.h"
#include "platform/text/Utf8.h"
#include "platform/values/Bcd.h"
#include "platform/values/DateTime.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vorn {

namespace {

// Strips every byte up to and including the space character from both ends, so control characters
// such as tabs and line ends go too. The cast to uint8_t matters: where char is signed, UTF-8
// bytes of 0x80 and above would compare as negative and be cut off as blanks.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<uint8_t>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// Only the text is folded to upper case, so the word must be passed in capitals: " current_date "
// matches "CURRENT_DATE". Folding covers the letters a to z alone and depends on no locale.
bool IsWord(std::string_view text, std::string_view word) {
    text = Trimmed(text);
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

template <typename T> bool ParseInteger(std::string_view text, T& value) {
    text = Trimmed(text);
    // from_chars takes no leading plus sign, so it is removed here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up and the number must fit T. For int16_t, "12x" fails because
    // parsing stops at the x, and "70000" fails as out of range.
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

// The value bytes of a default text; false when it does not convert.
bool DefaultValueBytes(const TFieldDescriptor& d, std::string_view text, uint8_t* value) {
    // Failure arrives in two ways: the integer and BCD cases return false themselves, while the
    // text conversions throw EConvertError, which becomes false below.
    try {
        switch (d.FieldType) {
        case ftString: {
            // A string default is copied literally, so CURRENT_DATE is no keyword here. The cut
            // leaves room for the zero byte, and the caller's buffer must hold ValueBufferSize
            // bytes.
            size_t n = std::min(text.size(), ValueBufferSize - 1);
            std::memcpy(value, text.data(), n);
            value[n] = 0;
            return true;
        }
        case ftDate: {
            TDateTime v = IsWord(text, "CURRENT_DATE") ? Date() : TextToDate(text);
            WriteInt32LE(value, DateTimeToTimeStamp(v).Date);
            return true;
        }
        case ftBoolean:
            WriteUInt16LE(value, TextToBool(text) ? 1 : 0);
            return true;
        case ftSmallInt: {
            int16_t v;
            if (!ParseInteger(text, v)) return false;
            WriteInt16LE(value, v);
            return true;
        }
        case ftInteger: {
            int32_t v;
            if (!ParseInteger(text, v)) return false;
            WriteInt32LE(value, v);
            return true;
        }
        case ftWord: {
            uint16_t v;
            if (!ParseInteger(text, v)) return false;
            WriteUInt16LE(value, v);
            return true;
        }
        case ftLargeInt: {
            int64_t v;
            if (!ParseInteger(text, v)) return false;
            WriteInt64LE(value, v);
            return true;
        }
        case ftFloat:
            WriteFloat64LE(value, TextToFloat(text));
            return true;
        case ftBcd: {
            TBcd bcd;
            // The text goes through a currency value, so no more than 4 decimals are requested
            // even where the field's scale is larger: a scale of 6 asks for 4, a scale of 2 asks
            // for 2.
            if (!CurrToBcd(TextToCurrency(text), bcd, 32, std::min<int>(d.Scale, 4))) return false;
            std::memcpy(value, &bcd, sizeof bcd);
            return true;
        }
        case ftTime: {
            TDateTime v = IsWord(text, "CURRENT_TIME") ? Time() : TextToTime(text);
            WriteInt32LE(value, DateTimeToTimeStamp(v).Time);
            return true;
        }
        case ftTimeStamp: {
            TTimeStamp stamp;
            if (IsWord(text, "CURRENT_TIMESTAMP"))
                stamp = DateTimeToTimeStamp(Now());
            else if (IsWord(text, "CURRENT_DATE"))
                stamp = DateTimeToTimeStamp(Date());
            else if (IsWord(text, "CURRENT_TIME"))
                stamp = TTimeStamp{DateTimeToTimeStamp(Time()).Time, 0};
            else
                stamp = DateTimeToTimeStamp(TextToDateTime(text));
            WriteFloat64LE(value, TimeStampToMSecs(stamp));
            return true;
        }
        // Nothing is written here, so the zero bytes must already be in the caller's buffer, as
        // they are in InitRecordBuffer.
        default:
            // A default of a type without a text form stores a value of zero bytes.
            return true;
        }
    } catch (const EConvertError&) {
        return false;
    }
}

} // namespace

// For types without a text form this returns true and leaves value untouched, so clear the buffer
// before the call.
bool FieldValueFromText(const TFieldDescriptor& desc, std::string_view text, uint8_t* value) {
    return DefaultValueBytes(desc, text, value);
}

int CompareFieldValues(const TFieldDescriptor& desc, const uint8_t* a, const uint8_t* b, uint16_t languageId,
                       uint16_t sortId) {
    // Comparing instead of subtracting keeps extreme integers from overflowing. Two floats of
    // which one is NaN give 0, because neither comparison holds.
    auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (desc.FieldType) {
    case ftString: {
        const size_t size = PhysicalFieldSize(desc.FieldType, desc.Size);
        // The length is bounded by the physical size, so a string that fills its buffer without a
        // zero byte is not read past the end.
        std::string_view x(reinterpret_cast<const char*>(a), strnlen(reinterpret_cast<const char*>(a), size));
        std::string_view y(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), size));
        const int c = CompareLocaleText(languageId, sortId, x, y, false);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ftDate:
    case ftTime:
    case ftInteger:
        return order(ReadInt32LE(a), ReadInt32LE(b));
    case ftSmallInt:
        return order(ReadInt16LE(a), ReadInt16LE(b));
    case ftWord:
    case ftBoolean:
        return order(ReadUInt16LE(a), ReadUInt16LE(b));
    case ftLargeInt:
        return order(ReadInt64LE(a), ReadInt64LE(b));
    case ftFloat:
    case ftTimeStamp:
        return order(ReadFloat64LE(a), ReadFloat64LE(b));
    case ftBcd: {
        TBcd x, y;
        // Copied out first because a byte pointer need not be aligned for a TBcd.
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return BcdCompare(x, y);
    }
    default:
        return 0;
    }
}

size_t FieldValueSize(const TFieldDescriptor& desc) {
    if (desc.IsBlob()) return 4;
    return PhysicalFieldSize(desc.FieldType, desc.Size);
}

bool HasDefaultValues(const std::vector<TFieldDescriptor>& fields) {
    return std::any_of(fields.begin(), fields.end(),
                       [](const TFieldDescriptor& d) { return !d.DefaultValue.empty(); });
}

void InitRecordBuffer(uint8_t* record, uint32_t recordSize, const std::vector<TFieldDescriptor>& fields,
                      uint16_t languageId, uint16_t sortId, std::string_view database,
                      std::string_view table) {
    ClearRecordBuffer(record, recordSize);
    for (const TFieldDescriptor& d : fields) {
        // An autoinc field is the record id itself, so a default text must not be written over it.
        if (d.DefaultValue.empty() || d.IsAutoInc()) continue;
        // Declared inside the loop so that each field starts from zero bytes and nothing of the
        // previous field's default carries over.
        uint8_t value[ValueBufferSize + 8] = {};
        // When this raises, the record already holds the defaults of the fields earlier in the
        // list.
        if (!DefaultValueBytes(d, d.DefaultValue, value))
            RaiseTableError(CELLAR_INVALIDVCHKSTRUCT, database, table, d.Name);
        if (d.IsBlob()) continue; // a BLOB default has no value of its own: the field stays blank
        // Going through SetFieldValue gives defaults the same treatment as entered values: a
        // string default is trimmed, case-mapped and cut, and one of blanks alone leaves the field
        // blank.
        SetFieldValue(record, d, false, value, languageId, sortId);
    }
}

void GetFieldValue(const uint8_t* record, const TFieldDescriptor& desc, bool& blank, uint8_t* value) {
    blank = desc.IsAutoInc() ? false : record[desc.Offset] == 0;
    // A null value pointer lets callers ask only whether the field is blank.
    if (value == nullptr) return;
    size_t size = FieldValueSize(desc);
    std::memset(value, 0, size);
    // The bytes are copied whatever the flag says, so callers must look at blank to tell a missing
    // value from a stored zero.
    std::memcpy(value, FieldValuePtr(record, desc), desc.IsAutoInc() ? 4 : size);
}

void SetFieldValue(uint8_t* record, const TFieldDescriptor& desc, bool blobEmpty, const uint8_t* value,
                   uint16_t languageId, uint16_t sortId) {
    // Handled before desc.Offset is used, since an autoinc field has no flag byte and its 4 bytes
    // live in the record header.
    if (desc.IsAutoInc()) {
        if (value != nullptr) std::memcpy(record + AutoIncFieldOffset, value, 4);
        return;
    }
    uint8_t* flag = record + desc.Offset;
    uint8_t* data = flag + 1;
    const size_t physical = PhysicalFieldSize(desc.FieldType, desc.Size);
    if (value == nullptr) {
        *flag = 0;
        // GetFieldValue copies the data even for a blank field, so the old value is wiped along
        // with the flag.
        std::memset(data, 0, desc.IsBlob() ? 4 : physical);
        return;
    }
    switch (desc.FieldType) {
    case ftString: {
        const char* chars = reinterpret_cast<const char*>(value);
        std::string text(chars, strnlen(chars, physical));
        // Trailing blanks go before the case mapping and the cut, so they take up none of the
        // field's size.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (desc.CharCase == ccLower)
            LowerCaseLocale(languageId, sortId, text);
        else if (desc.CharCase == ccUpper)
            UpperCaseLocale(languageId, sortId, text);
        // Case mapping may lengthen UTF-8 text; the cut comes after it and never splits a
        // character.
        text = Utf8Cut(text, desc.Size);
        // The cut can expose a new trailing blank: with a size of 4, "abc def" becomes "abc " and
        // is stored as "abc".
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        // Clearing first removes the tail of a longer old value. Without it, writing "Hi" over
        // "Hello" would read back as "Hillo".
        std::memset(data, 0, physical);
        std::memcpy(data, text.data(), text.size());
        *flag = text.empty() ? 0 : 1;
        return;
    }
    case ftBlob: {
        int32_t first = ReadInt32LE(value);
        // The reference is stored whatever the flag becomes: -3 with blobEmpty set writes -3 and
        // flag 0.
        WriteInt32LE(data, first);
        *flag = first > 0 ? 1 : (first < 0 ? (blobEmpty ? 0 : 1) : 0);
        return;
    }
    case ftBoolean:
        // Any nonzero input becomes 1, which lets CompareFieldValues compare stored booleans as
        // plain numbers and find two true values equal.
        WriteUInt16LE(data, ReadUInt16LE(value) != 0 ? 1 : 0);
        *flag = 1;
        return;
    default:
        // The full physical size is read from value, so the caller's buffer must hold that much.
        // The flag is set even for zero bytes: an integer 0 is a value, not a blank.
        std::memcpy(data, value, physical);
        *flag = 1;
        return;
    }
}

// Hands the text's bytes to SetFieldValue as they are. Unlike FieldValueFromText it converts
// nothing, so "12" does not become a number in an integer field.
void SetFieldString(uint8_t* record, const TFieldDescriptor& desc, std::string_view text, uint16_t languageId,
                    uint16_t sortId) {
    // Sized for the larger of field and text, because SetFieldValue may read the whole physical
    // size even when the text is short. The extra byte keeps a zero after the longest text.
    std::vector<uint8_t> value(std::max(FieldValueSize(desc), text.size()) + 1, 0);
    std::memcpy(value.data(), text.data(), text.size());
    SetFieldValue(record, desc, false, value.data(), languageId, sortId);
}

std::string GetFieldString(const uint8_t* record, const TFieldDescriptor& desc) {
    if (desc.FieldType != ftString || record[desc.Offset] == 0) return {};
    const char* chars = reinterpret_cast<const char*>(record + desc.Offset + 1);
    // Reading stops at desc.Size, so a string that fills the field needs no zero byte to end it.
    return std::string(chars, strnlen(chars, desc.Size));
}

} // namespace vorn
