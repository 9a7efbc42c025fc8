// The engine's locale-independent text forms of dates, times, numbers and booleans, and the
// calendar functions behind the expression language.
#include "dbengine/base/ValueTexts.h"

#include "platform/Exceptions.h"
#include "platform/values/NumberText.h"

#include <string>

namespace vorn {

namespace {

// Converts engine values to fixed text forms and back, and computes week numbers. Reading is built
// on quiet Try functions that return false on bad text: the TextTo functions turn that false into
// an EConvertError, while the IsValid functions hand it back, so a text passes the test exactly
// when it converts. Combined date and time text is split at its first blank and its parts go
// through the separate date and time readers. Week calculations work on whole day numbers rather
// than TDateTime, so the time of day plays no part. Nothing here keeps state between calls.
std::string Padded(int value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Cuts blanks and control characters, that is bytes up to 32, from both ends. The cast to unsigned
// keeps bytes above 127 from comparing as negative and being cut too. The result is a view into
// the caller's text and must not outlive it.
std::string_view Trimmed(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

// Changes only a to z and leaves other bytes alone, so the result has the same length and does not
// depend on the locale.
std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Leaves value untouched on failure, so callers can rely on their own defaults.
bool ReadInt(std::string_view text, int& value) {
    std::int32_t v = 0;
    if (!TryStrToInt(text, v)) return false;
    value = v;
    return true;
}

// Splits at the first two hyphens; a third one stays in the day text. Padding is not required:
// "2024-1-5" gives 2024, 1 and 5. Whether the day exists in that month is left to TryEncodeDate.
bool TryTextToDate(std::string_view text, TDateTime& result) {
    const std::size_t first = text.find('-');
    if (first == std::string_view::npos) return false;
    const std::size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    int year = 0, month = 0, day = 0;
    return ReadInt(text.substr(0, first), year) &&
           ReadInt(text.substr(first + 1, second - first - 1), month) &&
           ReadInt(text.substr(second + 1), day) && TryEncodeDate(year, month, day, result);
}

bool TryTextToTime(std::string_view text, TDateTime& result) {
    // The upper-cased copy keeps every digit and separator where it was.
    std::string work = UpperAscii(text);
    enum { None, Am, Pm } half = None;
    // The marker is cut out wherever it stands, so "PM 3:04" and "3:04 PM" leave the same digits.
    // Only the first marker found is removed.
    if (std::size_t pos = work.find("AM"); pos != std::string::npos) {
        work.erase(pos, 2);
        half = Am;
    } else if (pos = work.find("PM"); pos != std::string::npos) {
        work.erase(pos, 2);
        half = Pm;
    }
    // This is a view into work, as are the pieces cut from it below, so work must stay unchanged
    // from here on.
    const std::string_view rest = Trimmed(work);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    int hour = 0, min = 0, sec = 0, msec = 0;
    if (!ReadInt(rest.substr(0, colon), hour)) return false;
    const std::string_view afterHour = rest.substr(colon + 1);
    const std::size_t colon2 = afterHour.find(':');
    if (colon2 == std::string_view::npos) {
        if (!ReadInt(afterHour, min)) return false;
    } else {
        if (!ReadInt(afterHour.substr(0, colon2), min)) return false;
        const std::string_view secPart = afterHour.substr(colon2 + 1);
        const std::size_t dot = secPart.find('.');
        if (dot == std::string_view::npos) {
            if (!ReadInt(secPart, sec)) return false;
        } else {
            // Whole milliseconds: "03.4" is 4 ms, as texts of this form always meant; the writer
            // pads to three digits so that its texts read the same either way.
            if (!ReadInt(secPart.substr(0, dot), sec) || !ReadInt(secPart.substr(dot + 1), msec))
                return false;
        }
    }
    // 12 AM is midnight and 12 PM is noon, so 12 is the one hour treated apart: 12:30 AM becomes
    // 0:30, 12:30 PM stays 12:30 and 1:30 PM becomes 13:30. An hour such as 13 PM turns into 25
    // and is left for TryEncodeTime to judge.
    if (half == Am && hour == 12) hour = 0;
    if (half == Pm && hour != 12) hour += 12;
    return TryEncodeTime(hour, min, sec, msec, result);
}

bool TryTextToDateTime(std::string_view text, TDateTime& result) {
    // Only the first blank splits, so in "2024-01-05 03:04 PM" the time reader gets "03:04 PM"
    // with its marker. Without a blank, a colon decides between time and date.
    if (const std::size_t blank = text.find(' '); blank != std::string_view::npos) {
        TDateTime date = 0, time = 0;
        if (!TryTextToDate(text.substr(0, blank), date) || !TryTextToTime(text.substr(blank + 1), time))
            return false;
        // Composed, not added: before 30 December 1899 the time of day counts away from zero.
        result = ComposeDateTime(date, time);
        return true;
    }
    if (text.find(':') != std::string_view::npos) return TryTextToTime(text, result);
    return TryTextToDate(text, result);
}

// The second argument must already be in upper case, because only the first is converted.
// Comparing lengths first avoids the copy for most mismatches.
bool EqualsIgnoreCase(std::string_view text, std::string_view upperWord) {
    return text.size() == upperWord.size() && UpperAscii(text) == upperWord;
}

std::int64_t DayNumberOf(TDateTime value) {
    return DateTimeToTimeStamp(value).Date;
}

// Gives the day number of the Monday that begins week 1. If 1 January is a Friday, the first
// Monday is three days later, on the 4th, and is kept. If it is a Wednesday, that Monday is the
// 6th, too late to hold the 4th in its week, so the result goes back seven days to 30 December.
std::int64_t FirstWeekStartDay(int year) {
    const std::int64_t jan1 = DateToDayNumber(year, 1, 1);
    // The remainder is taken twice because % gives a negative result for a negative left side,
    // which happens for years before year 1.
    const std::int64_t isoDay = (((jan1 - 1) % 7) + 7) % 7 + 1; // day 1 was a Monday
    const std::int64_t monday = jan1 + (8 - isoDay) % 7;        // first Monday on or after 1 January
    return monday <= jan1 + 3 ? monday : monday - 7;
}

} // namespace

std::string DateToText(TDateTime value) {
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    return Padded(year, 4) + "-" + Padded(month, 2) + "-" + Padded(day, 2);
}

std::string TimeToText(bool twentyFourHour, TDateTime value) {
    int hour = 0, min = 0, sec = 0, msec = 0;
    DecodeTime(value, hour, min, sec, msec);
    int shownHour = hour;
    // Hours 0 and 12 both show as 12, and 13 shows as 01. The AM or PM added at the end is taken
    // from the unchanged hour, which is what tells midnight from noon.
    if (!twentyFourHour) shownHour = hour % 12 == 0 ? 12 : hour % 12;
    std::string text = Padded(shownHour, 2) + ":" + Padded(min, 2);
    // Seconds whenever milliseconds follow, and milliseconds as three digits: both keep the value.
    if (sec != 0 || msec != 0) text += ":" + Padded(sec, 2);
    if (msec != 0) text += "." + Padded(msec, 3);
    if (!twentyFourHour) text += hour < 12 ? " AM" : " PM";
    return text;
}

std::string DateTimeToText(bool twentyFourHour, TDateTime value) {
    return DateToText(value) + " " + TimeToText(twentyFourHour, value);
}

std::string BoolToText(bool flag) {
    return flag ? "True" : "False";
}

std::string FloatToText(double value) {
    return FloatToStr(value);
}

std::string CurrencyToText(Currency value) {
    return CurrToStr(value);
}

// Arguments are copied in without being scanned again, so a "%s" inside a user's text stays as it
// is. When the arguments run out, further "%s" marks are copied literally, and surplus arguments
// are ignored.
void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string message;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
            message += *arg++;
            ++i;
        } else {
            message += format[i];
        }
    }
    throw EConvertError(message);
}

TDateTime TextToDate(std::string_view text) {
    TDateTime result = 0;
    // RaiseConvertError does not return, so the zero set above can't reach the caller as if it
    // were a date.
    if (!TryTextToDate(text, result)) RaiseConvertError("'%s' is not a valid date", {text});
    return result;
}

TDateTime TextToTime(std::string_view text) {
    TDateTime result = 0;
    if (!TryTextToTime(text, result)) RaiseConvertError("'%s' is not a valid time", {text});
    return result;
}

TDateTime TextToDateTime(std::string_view text) {
    TDateTime result = 0;
    if (!TryTextToDateTime(text, result)) RaiseConvertError("'%s' is not a valid date and time", {text});
    return result;
}

bool TextToBool(std::string_view text) {
    if (EqualsIgnoreCase(text, "TRUE")) return true;
    if (EqualsIgnoreCase(text, "FALSE")) return false;
    // No return follows because the call is declared noreturn; without that attribute this path
    // would run off the end of the function.
    RaiseConvertError("'%s' is not a valid boolean", {text});
}

double TextToFloat(std::string_view text) {
    double result = 0;
    if (!TryStrToFloat(text, result)) RaiseConvertError("'%s' is not a valid floating point value", {text});
    return result;
}

Currency TextToCurrency(std::string_view text) {
    Currency result;
    if (!TryStrToCurr(text, result)) RaiseConvertError("'%s' is not a valid floating point value", {text});
    return result;
}

// The text is read as a 32-bit number first and the narrower range is tested afterwards, so 70000
// parses but is refused here.
bool IsValidWordText(std::string_view text) {
    std::int32_t v = 0;
    return TryStrToInt(text, v) && v >= 0 && v <= 65535;
}

bool IsValidIntegerText(std::string_view text) {
    std::int32_t v = 0;
    return TryStrToInt(text, v);
}

bool IsValidSmallIntText(std::string_view text) {
    std::int32_t v = 0;
    return TryStrToInt(text, v) && v >= -32768 && v <= 32767;
}

bool IsValidLargeIntText(std::string_view text) {
    std::int64_t v = 0;
    return TryStrToInt64(text, v);
}

bool IsValidBoolText(std::string_view text) {
    return EqualsIgnoreCase(text, "TRUE") || EqualsIgnoreCase(text, "FALSE");
}

bool IsValidFloatText(std::string_view text) {
    double v = 0;
    return TryStrToFloat(text, v);
}

bool IsValidCurrencyText(std::string_view text) {
    Currency v;
    return TryStrToCurr(text, v);
}

bool IsValidDateText(std::string_view text) {
    TDateTime v = 0;
    return TryTextToDate(text, v);
}

bool IsValidTimeText(std::string_view text) {
    TDateTime v = 0;
    return TryTextToTime(text, v);
}

bool IsValidDateTimeText(std::string_view text) {
    TDateTime v = 0;
    return TryTextToDateTime(text, v);
}

int DayOfWeekIso(TDateTime value) {
    return DayOfTheWeek(value);
}

int DayOfYear(TDateTime value) {
    return DayOfTheYear(value);
}

TDateTime FirstWeekStart(int year) {
    // Subtracting DateDelta moves from day numbers, where day 1 is 1 January of year 1, to the
    // TDateTime scale, whose day 0 is 30 December 1899.
    return static_cast<double>(FirstWeekStartDay(year) - DateDelta);
}

// The days around New Year may belong to a week of the neighbouring year, so the start of next
// year's week 1 is tried first, then this year's, then last year's. 31 December 2024 lies after
// the start of 2025's week 1 on 30 December and gives week 1. 1 January 2021 falls back to the
// start of 2020's week 1 on 30 December 2019 and gives week 53.
int WeekOfYear(TDateTime value) {
    const std::int64_t day = DayNumberOf(value);
    int year = 0, month = 0, dayOfMonth = 0;
    DayNumberToDate(day, year, month, dayOfMonth);
    std::int64_t start = FirstWeekStartDay(year + 1);
    if (day < start) start = FirstWeekStartDay(year);
    if (day < start) start = FirstWeekStartDay(year - 1);
    const std::int64_t d = day - start + 1;
    // Rounds up to whole weeks: days 1 to 7 give 1, day 8 gives 2, and day 369 gives 53.
    return static_cast<int>((d + 6) / 7);
}

} // namespace vorn
