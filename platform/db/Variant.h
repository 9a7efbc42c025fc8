#pragma once
// The framework's variant value: empty, Null, a boolean, 32- or 64-bit integer, float, currency,
// date-time number, text, bytes, BCD or an array of variants (the values of Locate, Lookup's
// results and FindKey's key values). Conversions follow one fixed, locale-free text form.

#include "platform/Exceptions.h"
#include "platform/values/Bcd.h"
#include "platform/values/Currency.h"
#include "platform/values/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// A conversion the variant cannot make: "Could not convert variant of type (Null) into type
// (Integer)".
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

class Variant {
public:
    enum class Kind : uint8_t {
        Empty,
        Null,
        Boolean,
        Integer,
        Int64,
        Double,
        Currency,
        DateTime,
        String,
        Bytes,
        Bcd,
        Array
    };

    Variant() = default;
    Variant(bool value) : m_kind(Kind::Boolean), m_int(value ? 1 : 0) {}
    Variant(int32_t value) : m_kind(Kind::Integer), m_int(value) {}
    Variant(int64_t value) : m_kind(Kind::Int64), m_int(value) {}
    Variant(double value) : m_kind(Kind::Double), m_double(value) {}
    Variant(vorn::Currency value) : m_kind(Kind::Currency), m_int(value.Value) {}
    Variant(std::string value) : m_kind(Kind::String), m_text(std::move(value)) {}
    Variant(const char* value) : m_kind(Kind::String), m_text(value) {}
    Variant(std::vector<uint8_t> value) : m_kind(Kind::Bytes), m_text(value.begin(), value.end()) {}
    Variant(const TBcd& value) : m_kind(Kind::Bcd), m_bcd(value) {}
    static Variant Null();
    static Variant FromDateTime(TDateTime value);
    static Variant Array(std::vector<Variant> items);

    Kind GetKind() const { return m_kind; }
    bool IsNull() const { return m_kind == Kind::Null; }
    bool IsEmpty() const { return m_kind == Kind::Empty; }
    // Null or empty: no value.
    bool IsClear() const { return m_kind == Kind::Null || m_kind == Kind::Empty; }
    bool IsArray() const { return m_kind == Kind::Array; }
    bool IsNumeric() const;

    // Conversions; EVariantError for Null, empty or an array, EConvertError for a text that is
    // not a value of the type. Floats round half to even to integers; a true boolean is -1.
    bool AsBoolean() const;
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    vorn::Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    TBcd AsBcd() const;
    // Booleans "True"/"False"; numbers in the fixed form; dates "yyyy-mm-dd", date-times
    // "yyyy-mm-dd hh:nn:ss" with ".zzz" when there are milliseconds.
    std::string AsString() const;
    std::vector<uint8_t> AsBytes() const;

    // Array access (EVariantError for another kind or an index out of range).
    size_t Count() const;
    const Variant& operator[](size_t i) const;
    const std::vector<Variant>& Items() const;

    // Same kind and value; numbers of different kinds compare by value; Null equals Null.
    bool operator==(const Variant& other) const;

    static const char* KindName(Kind kind);

private:
    [[noreturn]] void CastError(Kind target) const;
    Kind m_kind = Kind::Empty;
    int64_t m_int = 0;
    double m_double = 0;
    std::string m_text;
    TBcd m_bcd{};
    std::vector<Variant> m_items;
};

// Date texts of the variant and the date fields: "yyyy-mm-dd", "hh:nn:ss[.zzz]",
// "yyyy-mm-dd hh:nn:ss[.zzz]"; reading accepts each of the three forms.
std::string DateText(TDateTime value);
std::string TimeText(TDateTime value);
std::string DateTimeText(TDateTime value);
bool TryTextToDateTime(std::string_view text, TDateTime& result);

} // namespace vorn
