// Exact decimal digit strings shared by the currency, BCD and float texts.

#include "platform/values/DecimalNumber.h"

#include <algorithm>

namespace vorn {

namespace {

// Line breaks do not count as blanks, so ParseDecimal rejects a text that ends in one.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A string of zeros becomes empty, which is the form Whole has for 0.
void StripLeadingZeros(std::string& digits) {
    std::size_t n = 0;
    while (n < digits.size() && digits[n] == '0')
        ++n;
    digits.erase(0, n);
}

} // namespace

// Empty strings count as zero too, so a default-constructed number is zero; the sign is not looked
// at.
bool DecimalNumber::IsZero() const {
    return Whole.find_first_not_of('0') == std::string::npos &&
           Fraction.find_first_not_of('0') == std::string::npos;
}

void DecimalNumber::TrimFraction() {
    const std::size_t last = Fraction.find_last_not_of('0');
    // When no digit other than 0 is found, the whole fraction goes and ToText then writes no
    // point.
    Fraction.erase(last == std::string::npos ? 0 : last + 1);
}

void DecimalNumber::RoundTo(int places) {
    if (places < 0) places = 0;
    const std::size_t p = static_cast<std::size_t>(places);
    if (Fraction.size() <= p) {
        Fraction.append(p - Fraction.size(), '0');
        return;
    }
    // The first dropped digit alone decides, which rounds halves away from zero because the sign
    // is kept apart from the digits.
    const bool up = Fraction[p] >= '5';
    Fraction.erase(p);
    if (!up) return;
    // Add one unit in the last kept place, carrying into the whole part.
    std::string all = Whole + Fraction;
    // Works from the last kept digit to the left, turning each 9 into 0 until a digit can take the
    // carry. With 9.995 and two places, "999" becomes "000", the loop runs off the front and a "1"
    // is inserted, so "1000" splits into "10" and "00".
    int i = static_cast<int>(all.size()) - 1;
    while (i >= 0 && all[i] == '9')
        all[i--] = '0';
    if (i >= 0)
        ++all[i];
    else
        all.insert(all.begin(), '1');
    // The last p characters are still the fraction, since a carry can only lengthen the string at
    // the front.
    Whole = all.substr(0, all.size() - p);
    Fraction = all.substr(all.size() - p);
    StripLeadingZeros(Whole);
}

std::string DecimalNumber::ToText() const {
    std::string text;
    // A negative number that rounded to zero prints without its sign.
    if (Negative && !IsZero()) text += '-';
    text += Whole.empty() ? std::string("0") : Whole;
    if (!Fraction.empty()) {
        text += '.';
        text += Fraction;
    }
    return text;
}

// Leaves result untouched on each failure, as it is assigned only just before returning true.
bool ParseDecimal(std::string_view text, bool allowExponent, DecimalNumber& result, int maxShift) {
    std::size_t i = 0, n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    while (n > i && IsBlank(text[n - 1]))
        --n;
    DecimalNumber num;
    if (i < n && (text[i] == '+' || text[i] == '-')) num.Negative = text[i++] == '-';
    const std::size_t wholeStart = i;
    while (i < n && IsDigit(text[i]))
        ++i;
    // Both sides of the point are collected in one string and fracLen remembers where the point
    // was, so an exponent only has to move that position.
    std::string digits(text.substr(wholeStart, i - wholeStart));
    std::size_t fracLen = 0;
    if (i < n && text[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < n && IsDigit(text[i]))
            ++i;
        fracLen = i - fracStart;
        digits.append(text.substr(fracStart, fracLen));
    }
    if (digits.empty()) return false;
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        if (!allowExponent) return false;
        ++i;
        bool negExp = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negExp = text[i++] == '-';
        const std::size_t expStart = i;
        while (i < n && IsDigit(text[i])) {
            // Stops accumulating once the exponent reaches 1000000, so a long run of exponent
            // digits cannot overflow; the remaining digits are still consumed.
            if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == expStart) return false;
        if (negExp) exponent = -exponent;
    }
    if (i != n) return false;

    // The value is digits * 10^(exponent - fracLen).
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    // Zero is settled before the shift limit, so a zero with a huge exponent is accepted. It keeps
    // its sign and the number of decimals typed, but ignores the exponent.
    if (zero) {
        result = DecimalNumber{};
        result.Negative = num.Negative;
        result.Fraction.assign(fracLen, '0');
        return true;
    }
    if (exponent > maxShift || exponent < -maxShift) return false;
    // Position of the point within digits after the shift. "12.5e-3" has digits "125" and gives 2
    // - 3 = -1, so one zero goes in front and the fraction is "0125"; "1.5e3" gives 4, so "15" is
    // padded to "1500".
    long long wholeLen = static_cast<long long>(digits.size() - fracLen) + exponent;
    if (wholeLen < 0) {
        digits.insert(0, static_cast<std::size_t>(-wholeLen), '0');
        wholeLen = 0;
    } else if (wholeLen > static_cast<long long>(digits.size())) {
        digits.append(static_cast<std::size_t>(wholeLen) - digits.size(), '0');
    }
    num.Whole = digits.substr(0, static_cast<std::size_t>(wholeLen));
    num.Fraction = digits.substr(static_cast<std::size_t>(wholeLen));
    StripLeadingZeros(num.Whole);
    result = std::move(num);
    return true;
}

int CompareDecimal(const DecimalNumber& a, const DecimalNumber& b) {
    const bool az = a.IsZero(), bz = b.IsZero();
    // Zero has sign 0 whatever its Negative flag, so -0 and 0 compare equal.
    const int as = az ? 0 : (a.Negative ? -1 : 1);
    const int bs = bz ? 0 : (b.Negative ? -1 : 1);
    if (as != bs) return as < bs ? -1 : 1;
    if (as == 0) return 0;
    int mag = 0;
    std::string aw = a.Whole, bw = b.Whole;
    StripLeadingZeros(aw);
    StripLeadingZeros(bw);
    // Without leading zeros the longer whole part is the larger; at equal length, text order is
    // numeric order.
    if (aw.size() != bw.size()) {
        mag = aw.size() < bw.size() ? -1 : 1;
    } else if (int c = aw.compare(bw); c != 0) {
        mag = c < 0 ? -1 : 1;
    } else {
        std::string af = a.Fraction, bf = b.Fraction;
        const std::size_t len = std::max(af.size(), bf.size());
        // Padding to a common length makes "5" and "50" equal as fractions.
        af.resize(len, '0');
        bf.resize(len, '0');
        const int c2 = af.compare(bf);
        mag = c2 == 0 ? 0 : (c2 < 0 ? -1 : 1);
    }
    // The magnitudes were compared without sign, so the order turns round for two negative
    // numbers.
    return as < 0 ? -mag : mag;
}

} // namespace vorn
