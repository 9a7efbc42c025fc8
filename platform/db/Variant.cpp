// The framework's variant value and its fixed-form conversions.

#include "platform/db/Variant.h"

#include "platform/values/NumberText.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace vorn {

// A default-constructed variant is Empty, which is a different kind: the two compare unequal,
// though IsClear is true for both.
Variant Variant::Null() {
    Variant v;
    v.m_kind = Kind::Null;
    return v;
}

// The number sits in m_double just as for a Double, and only the kind tells them apart. The kind
// makes AsString give a date text and keeps the value out of IsNumeric.
Variant Variant::FromDateTime(TDateTime value) {
    Variant v;
    v.m_kind = Kind::DateTime;
    v.m_double = value;
    return v;
}

Variant Variant::Array(std::vector<Variant> items) {
    Variant v;
    v.m_kind = Kind::Array;
    v.m_items = std::move(items);
    return v;
}

// These names go into the texts of the conversion errors, where DateTime appears as "Date" and Bcd
// as "FMTBcd".
const char* Variant::KindName(Kind kind) {
    switch (kind) {
    case Kind::Empty:
        return "Empty";
    case Kind::Null:
        return "Null";
    case Kind::Boolean:
        return "Boolean";
    case Kind::Integer:
        return "Integer";
    case Kind::Int64:
        return "Int64";
    case Kind::Double:
        return "Double";
    case Kind::Currency:
        return "Currency";
    case Kind::DateTime:
        return "Date";
    case Kind::String:
        return "String";
    case Kind::Bytes:
        return "Bytes";
    case Kind::Bcd:
        return "FMTBcd";
    case Kind::Array:
        return "Array";
    }
    return "Unknown";
}

void Variant::CastError(Kind target) const {
    throw EVariantError(std::string("Could not convert variant of type (") + KindName(m_kind) +
                        ") into type (" + KindName(target) + ")");
}

// Boolean and DateTime are left out although they are stored as numbers, so operator== does not
// match them with values of another kind.
bool Variant::IsNumeric() const {
    switch (m_kind) {
    case Kind::Integer:
    case Kind::Int64:
    case Kind::Double:
    case Kind::Currency:
    case Kind::Bcd:
        return true;
    default:
        return false;
    }
}

namespace {

int64_t RoundToInt64(double value) {
    // The upper limit is 2^63, one more than the largest int64_t, hence >= there; the lower limit
    // -2^63 itself fits. The test must come before the cast, which is undefined for values out of
    // range, infinities and NaN.
    if (!std::isfinite(value) || value >= 9.2233720368547758e18 || value < -9.2233720368547758e18)
        throw EConvertError("Invalid floating point operation");
    // 2.5 becomes 2 and 3.5 becomes 4.
    return static_cast<int64_t>(std::nearbyint(value)); // half to even in the default mode
}

} // namespace

bool Variant::AsBoolean() const {
    switch (m_kind) {
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Int64:
    case Kind::Currency:
        // Currency is tested in its scaled form, so an amount smaller than one unit still counts
        // as true.
        return m_int != 0;
    case Kind::Double:
    case Kind::DateTime:
        return m_double != 0;
    // The words are matched in any mix of ASCII case, then the text is tried as a number: "tRuE"
    // and "2.5" are true, "0" is false, and other text raises EConvertError.
    case Kind::String: {
        std::string t;
        for (char c : m_text)
            t += static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
        if (t == "TRUE") return true;
        if (t == "FALSE") return false;
        double d = 0;
        if (TryStrToFloat(m_text, d)) return d != 0;
        throw EConvertError("'" + m_text + "' is not a valid boolean value");
    }
    default:
        CastError(Kind::Boolean);
    }
}

int64_t Variant::AsInt64() const {
    switch (m_kind) {
    case Kind::Boolean:
        return m_int != 0 ? -1 : 0;
    case Kind::Integer:
    case Kind::Int64:
        return m_int;
    case Kind::Currency:
        // m_int holds the amount times CurrencyScale. With a scale of 10000, a stored 25000 is 2.5
        // and rounds to 2.
        return RoundToInt64(static_cast<double>(m_int) / CurrencyScale);
    case Kind::Double:
    case Kind::DateTime:
        return RoundToInt64(m_double);
    case Kind::Bcd: {
        int64_t r = 0;
        if (!BcdToInt64(m_bcd, r)) throw EConvertError("Invalid BCD value");
        return r;
    }
    case Kind::String: {
        int64_t r = 0;
        // The integer form is tried first because a double cannot hold every 64-bit integer
        // exactly. Only text such as "2.5" takes the way through a float, and is rounded to 2.
        if (TryStrToInt64(m_text, r)) return r;
        double d = 0;
        if (TryStrToFloat(m_text, d)) return RoundToInt64(d);
        throw EConvertError("'" + m_text + "' is not a valid integer value");
    }
    default:
        CastError(Kind::Int64);
    }
}

int32_t Variant::AsInteger() const {
    // AsInt64 would refuse these kinds too, but its message would name Int64 as the target instead
    // of Integer.
    if (m_kind == Kind::Empty || m_kind == Kind::Null || m_kind == Kind::Array || m_kind == Kind::Bytes)
        CastError(Kind::Integer);
    const int64_t v = AsInt64();
    // The range is checked on the 64-bit result, after rounding, so a value that does not fit
    // raises an error instead of losing its high bits.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw EConvertError("Overflow while converting variant of type (" + std::string(KindName(m_kind)) +
                            ") into type (Integer)");
    return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
    switch (m_kind) {
    case Kind::Boolean:
        return m_int != 0 ? -1.0 : 0.0;
    case Kind::Integer:
    case Kind::Int64:
        return static_cast<double>(m_int);
    case Kind::Currency:
        return CurrToDouble(vorn::Currency{m_int});
    case Kind::Double:
    case Kind::DateTime:
        return m_double;
    case Kind::Bcd: {
        double d = 0;
        if (!BcdToDouble(m_bcd, d)) throw EConvertError("Invalid BCD value");
        return d;
    }
    case Kind::String: {
        // A number is tried before a date, so "12.5" is a plain number while "2024-05-01" gives
        // the date's day number.
        double d = 0;
        if (TryStrToFloat(m_text, d)) return d;
        TDateTime t = 0;
        if (TryTextToDateTime(m_text, t)) return t;
        throw EConvertError("'" + m_text + "' is not a valid floating point value");
    }
    default:
        CastError(Kind::Double);
    }
}

vorn::Currency Variant::AsCurrency() const {
    switch (m_kind) {
    case Kind::Currency:
        // The stored integer is already scaled and is passed on as it is. Integer kinds hold whole
        // units and have to go through FromUnits.
        return vorn::Currency{m_int};
    case Kind::Integer:
    case Kind::Int64:
        return vorn::Currency::FromUnits(m_int);
    case Kind::Bcd: {
        vorn::Currency c;
        if (!BcdToCurr(m_bcd, c)) throw EConvertError("Invalid BCD value");
        return c;
    }
    case Kind::String:
        return StrToCurr(m_text);
    default:
        // Boolean, Double and DateTime are what remains for AsDouble, so true becomes -1. The
        // kinds without a number are refused first to make the error name Currency.
        if (m_kind == Kind::Empty || m_kind == Kind::Null || m_kind == Kind::Array || m_kind == Kind::Bytes)
            CastError(Kind::Currency);
        return DoubleToCurr(AsDouble());
    }
}

TDateTime Variant::AsDateTime() const {
    // Text must be in one of the date or time forms. A number text such as "1.5", which AsDouble
    // accepts, is refused here.
    if (m_kind == Kind::String) {
        TDateTime t = 0;
        if (TryTextToDateTime(m_text, t)) return t;
        throw EConvertError("'" + m_text + "' is not a valid date and time");
    }
    if (m_kind == Kind::Empty || m_kind == Kind::Null || m_kind == Kind::Array || m_kind == Kind::Bytes)
        CastError(Kind::DateTime);
    return AsDouble();
}

TBcd Variant::AsBcd() const {
    TBcd r;
    switch (m_kind) {
    case Kind::Bcd:
        return m_bcd;
    case Kind::Integer:
    case Kind::Int64:
        if (Int64ToBcd(m_int, r)) return r;
        // A conversion that reports failure leaves the switch for the shared EConvertError at the
        // end; kinds with no BCD form raise EVariantError through CastError instead.
        break;
    case Kind::Currency:
        if (CurrToBcd(vorn::Currency{m_int}, r)) return r;
        break;
    case Kind::String:
        return StrToBcd(m_text);
    case Kind::Double:
        if (DoubleToBcd(m_double, r, 32, 15)) return r;
        break;
    default:
        CastError(Kind::Bcd);
    }
    throw EConvertError("Invalid BCD value");
}

std::string Variant::AsString() const {
    switch (m_kind) {
    case Kind::Boolean:
        return m_int != 0 ? "True" : "False";
    case Kind::Integer:
    case Kind::Int64:
        return std::to_string(m_int);
    case Kind::Double:
        return FloatToStr(m_double);
    case Kind::Currency:
        return CurrToStr(vorn::Currency{m_int});
    case Kind::DateTime:
        return DateTimeText(m_double);
    case Kind::String:
    case Kind::Bytes:
        // Bytes share m_text with strings and come back unchanged, with no check that they are
        // readable text. Null and Empty do not give an empty string; they raise EVariantError.
        return m_text;
    case Kind::Bcd:
        return BcdToStr(m_bcd);
    default:
        CastError(Kind::String);
    }
}

std::vector<uint8_t> Variant::AsBytes() const {
    if (m_kind == Kind::Bytes || m_kind == Kind::String) return {m_text.begin(), m_text.end()};
    CastError(Kind::Bytes);
}

size_t Variant::Count() const {
    if (m_kind != Kind::Array) CastError(Kind::Array);
    return m_items.size();
}

const Variant& Variant::operator[](size_t i) const {
    if (m_kind != Kind::Array) CastError(Kind::Array);
    // The index is unsigned, so this one test also catches a negative number converted to size_t.
    if (i >= m_items.size()) throw EVariantError("Variant array index out of bounds");
    return m_items[i];
}

const std::vector<Variant>& Variant::Items() const {
    if (m_kind != Kind::Array) CastError(Kind::Array);
    return m_items;
}

// Kinds are compared before values. Integer 2 equals Double 2.0, but Boolean true does not equal
// Integer 1, and Empty does not equal Null.
bool Variant::operator==(const Variant& other) const {
    if (m_kind == other.m_kind) {
        switch (m_kind) {
        case Kind::Empty:
        case Kind::Null:
            return true;
        case Kind::Double:
        case Kind::DateTime:
            return m_double == other.m_double;
        case Kind::String:
        case Kind::Bytes:
            return m_text == other.m_text;
        case Kind::Bcd:
            return BcdCompare(m_bcd, other.m_bcd) == 0;
        // The vectors compare by length and then item by item through this same operator, so
        // nested arrays work too.
        case Kind::Array:
            return m_items == other.m_items;
        default:
            // Boolean, Integer, Int64 and Currency end here. Both sides have the same kind, so two
            // currencies have the same scale and their raw integers can be compared.
            return m_int == other.m_int;
        }
    }
    if (IsNumeric() && other.IsNumeric()) return AsDouble() == other.AsDouble();
    return false;
}

std::string DateText(TDateTime value) {
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
    return out;
}

std::string TimeText(TDateTime value) {
    int h = 0, n = 0, s = 0, z = 0;
    DecodeTime(value, h, n, s, z);
    char out[24];
    // Milliseconds are written with three digits because ReadTime takes exactly three after the
    // point: 50 ms is ".050".
    if (z != 0)
        std::snprintf(out, sizeof out, "%02d:%02d:%02d.%03d", h, n, s, z);
    else
        std::snprintf(out, sizeof out, "%02d:%02d:%02d", h, n, s);
    return out;
}

std::string DateTimeText(TDateTime value) {
    // Date and time are both taken from one stamp in whole milliseconds, so rounding cannot make
    // them disagree, as when a time just before midnight rounds up into the next day.
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    const TDateTime date = TimeStampToDateTime(TTimeStamp{0, stamp.Date});
    const TDateTime time = static_cast<double>(stamp.Time) / MSecsPerDay;
    // A value at midnight is written as the date alone, which TryTextToDateTime reads back as the
    // same day.
    if (stamp.Time == 0) return DateText(date);
    return DateText(date) + " " + TimeText(time);
}

namespace {

// Takes exactly count digits and moves pos past them: "07" with count 2 gives 7. On failure pos
// stays at the offending place and out may hold part of the number, so callers must give up.
bool Digits(std::string_view text, size_t& pos, size_t count, int& out) {
    out = 0;
    for (size_t i = 0; i < count; ++i, ++pos) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
        out = out * 10 + (text[pos] - '0');
    }
    return true;
}

bool ReadTime(std::string_view text, size_t& pos, TDateTime& result) {
    int h = 0, n = 0, s = 0, z = 0;
    // The || order matters: pos is checked against the length before the separator is read and
    // stepped over.
    if (!Digits(text, pos, 2, h) || pos >= text.size() || text[pos++] != ':' || !Digits(text, pos, 2, n))
        return false;
    // Seconds are optional, and a fraction is accepted only after them: "09:05" and "09:05:07.250"
    // pass, "09:05.250" leaves text over and is refused by the caller.
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!Digits(text, pos, 2, s)) return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            if (!Digits(text, pos, 3, z)) return false;
        }
    }
    return TryEncodeTime(h, n, s, z, result);
}

} // namespace

bool TryTextToDateTime(std::string_view text, TDateTime& result) {
    size_t pos = 0;
    int y = 0, m = 0, d = 0;
    // A dash at index 4 marks a text that begins with a date. The length of at least 10 also keeps
    // the separator reads at indexes 4 and 7 inside the text.
    if (text.size() >= 10 && text[4] == '-') {
        if (!Digits(text, pos, 4, y) || text[pos++] != '-' || !Digits(text, pos, 2, m) ||
            text[pos++] != '-' || !Digits(text, pos, 2, d))
            return false;
        TDateTime date = 0;
        if (!TryEncodeDate(y, m, d, date)) return false;
        if (pos == text.size()) {
            result = date;
            return true;
        }
        if (text[pos] != ' ' && text[pos] != 'T') return false;
        ++pos;
        TDateTime time = 0;
        // The time must use up the text, so trailing characters make the whole text invalid. The
        // result is assigned only after everything has passed.
        if (!ReadTime(text, pos, time) || pos != text.size()) return false;
        result = ComposeDateTime(date, time);
        return true;
    }
    TDateTime time = 0;
    if (!ReadTime(text, pos, time) || pos != text.size()) return false;
    result = time;
    return true;
}

} // namespace vorn
