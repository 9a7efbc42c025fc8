#pragma once
// The engine's own text forms of dates, times, timestamps, numbers and booleans, independent of
// regional settings, and the calendar functions behind the expression functions.
//
// Forms: date "YYYY-MM-DD" (year padded to 4 digits); time "HH:MM", "HH:MM:SS" or "HH:MM:SS.mmm"
// (milliseconds always three digits, so that no reader takes ".25" for a quarter second),
// optionally 12-hour with " AM"/" PM"; timestamp "date time"; booleans "True"/"False"; numbers
// with "." as the decimal separator.

#include "platform/values/Bcd.h"
#include "platform/values/Currency.h"
#include "platform/values/DateTime.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn {

// Value to text.
std::string DateToText(TDateTime value);
std::string TimeToText(bool twentyFourHour, TDateTime value);
std::string DateTimeToText(bool twentyFourHour, TDateTime value);
std::string BoolToText(bool flag);
// 15 significant digits, the platform's general float form with ".".
std::string FloatToText(double value);
// Exact shortest text of a currency value ("1.5", "-0.0001").
std::string CurrencyToText(Currency value);

// Text to value. Each raises EConvertError:
//   "'<text>' is not a valid date" / "... valid time" / "... valid date and time" /
//   "... valid boolean" / "... valid floating point value".
TDateTime TextToDate(std::string_view text);
// Hour ":" minute [":" second ["." milliseconds]] with an optional AM/PM anywhere (any case).
// The digits after "." are read as a whole number of milliseconds (0..999), as texts written
// before always meant them.
TDateTime TextToTime(std::string_view text);
TDateTime TextToDateTime(std::string_view text);
bool TextToBool(std::string_view text);
double TextToFloat(std::string_view text);
Currency TextToCurrency(std::string_view text);

// Raises EConvertError with `format`, each "%s" replaced by the next argument in order.
[[noreturn]] void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> args);

// Validity tests: true when the text converts.
bool IsValidWordText(std::string_view text);     // 0..65535
bool IsValidIntegerText(std::string_view text);  // 32-bit
bool IsValidSmallIntText(std::string_view text); // -32768..32767
bool IsValidLargeIntText(std::string_view text); // 64-bit
bool IsValidBoolText(std::string_view text);
bool IsValidFloatText(std::string_view text);
bool IsValidCurrencyText(std::string_view text);
bool IsValidDateText(std::string_view text);
bool IsValidTimeText(std::string_view text);
bool IsValidDateTimeText(std::string_view text);

// Calendar functions of the expression functions.
int DayOfWeekIso(TDateTime value); // 1 = Monday .. 7 = Sunday
int DayOfYear(TDateTime value);    // 1 for 1 January
// The Monday that begins week 1 of `year` (the week holding 4 January); works for any year, also
// beyond 1..9999, so that the ends of the range need no special case.
TDateTime FirstWeekStart(int year);
// The week of the year (1..53) whose week 1 holds 4 January.
int WeekOfYear(TDateTime value);

} // namespace vorn
