// The date-time number and its calendar arithmetic.

#include "platform/values/DateTime.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace vorn {

namespace {

// Day number of 1 January 1970 (1 = 1 January 0001).
constexpr std::int64_t UnixEpochDay = 719163;

// C++ division rounds toward zero; this rounds down, so -1 by 400 gives -1 and not 0. Dates before
// the reference points of the day arithmetic need that to land in the right era.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (era-based, exact for any year).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 31 for
    // April, 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the distance from 1 March of year 0 to 1
    // January 1970. For 1 March 2000: 5 * 146097 + 0 - 719468 = 11017.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era: 146096 gives year 399, where 400 would result without it.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Milliseconds of a value, rounded; saturated far outside the calendar so that nothing overflows.
std::int64_t RoundedMSecs(TDateTime value) {
    constexpr double limit = 1.0e8; // days; the calendar ends near 2.96e6
    // The result of llround is unspecified for NaN, so NaN is mapped to 0.
    if (std::isnan(value)) return 0;
    if (value > limit) value = limit;
    if (value < -limit) value = -limit;
    return std::llround(value * MSecsPerDay);
}

std::atomic<TNowFunction> nowFunction{nullptr};

TDateTime SystemNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    TDateTime result = 0;
    // The encoder refuses second 60, so a leap second is held at 59; otherwise result would stay
    // 0.
    TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000), result);
    return result;
}

} // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int DaysInMonth(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : days[month - 1];
}

std::int64_t DateToDayNumber(int year, int month, int day) {
    return DaysFromCivil(year, month, day) + UnixEpochDay;
}

void DayNumberToDate(std::int64_t dayNumber, int& year, int& month, int& day) {
    std::int64_t y = 0;
    CivilFromDays(dayNumber - UnixEpochDay, y, month, day);
    year = static_cast<int>(y);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < MinYear || year > MaxYear || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    result = static_cast<double>(DateToDayNumber(year, month, day) - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
    return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    // Day numbers below 1 lie before year 1 and decode as 0, 0, 0.
    if (stamp.Date <= 0) {
        year = month = day = 0;
        return;
    }
    DayNumberToDate(stamp.Date, year, month, day);
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    if (hour < 0 || hour >= HoursPerDay || min < 0 || min >= MinsPerHour || sec < 0 || sec >= SecsPerMin ||
        msec < 0 || msec >= MSecsPerSec)
        return false;
    const std::int32_t ms = ((hour * MinsPerHour + min) * SecsPerMin + sec) * MSecsPerSec + msec;
    result = static_cast<double>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, min, sec, msec, result)) throw EConvertError("Invalid argument to time encode");
    return result;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
    std::int32_t t = DateTimeToTimeStamp(value).Time;
    msec = t % MSecsPerSec;
    t /= MSecsPerSec;
    sec = t % SecsPerMin;
    t /= SecsPerMin;
    min = t % MinsPerHour;
    hour = t / MinsPerHour;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    // The whole part counts days and the size of the fraction is the time, whatever the sign: day
    // -2 at 06:00 is -2.25, not -1.75.
    const double day = std::trunc(date);
    const double tod = std::fabs(time - std::trunc(time));
    return day < 0 ? day - tod : day + tod;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& result) {
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time)) return false;
    result = ComposeDateTime(date, time);
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    // For -1.25 the milliseconds are -108000000: the day is one before DateDelta and the
    // remainder, taken from the absolute value, is 21600000, which is 06:00. Rounding comes before
    // the split, so 23:59:59.9996 on a positive day becomes midnight of the next.
    const std::int64_t ms = RoundedMSecs(value);
    TTimeStamp stamp;
    stamp.Date = static_cast<std::int32_t>(DateDelta + ms / MSecsPerDay); // toward zero: the day
    stamp.Time = static_cast<std::int32_t>((ms < 0 ? -ms : ms) % MSecsPerDay);
    return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
    const double days = static_cast<double>(static_cast<std::int64_t>(stamp.Date) - DateDelta);
    const double tod = static_cast<double>(stamp.Time) / MSecsPerDay;
    return days < 0 ? days - tod : days + tod;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
    return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
    if (std::isnan(msecs)) return {};
    constexpr double limit = 1.0e8 * MSecsPerDay;
    if (msecs > limit) msecs = limit;
    if (msecs < -limit) msecs = -limit;
    const std::int64_t ms = std::llround(msecs);
    TTimeStamp stamp;
    // Rounds down so that Time stays at 0 or above and below a full day: -1 ms is day -1 with
    // 86399999.
    stamp.Date = static_cast<std::int32_t>(FloorDiv(ms, MSecsPerDay));
    stamp.Time = static_cast<std::int32_t>(ms - static_cast<std::int64_t>(stamp.Date) * MSecsPerDay);
    return stamp;
}

TDateTime DateOf(TDateTime value) {
    // Using the stamp rather than trunc applies the same millisecond rounding as DecodeDate.
    return TimeStampToDateTime({0, DateTimeToTimeStamp(value).Date});
}

TDateTime TimeOf(TDateTime value) {
    // Not negative even for negative values: -1.25 gives 0.25.
    return static_cast<double>(DateTimeToTimeStamp(value).Time) / MSecsPerDay;
}

int DayOfWeek(TDateTime value) {
    // Day 1 (1 January 0001) was a Monday.
    const std::int64_t d = DateTimeToTimeStamp(value).Date;
    // Sunday is 1 and Saturday 7: day 1 gives 1 + 1 = 2. Adding 7 keeps day numbers before year 1
    // from giving a negative remainder.
    return static_cast<int>(((d % 7) + 7) % 7) + 1;
}

int DayOfTheWeek(TDateTime value) {
    const std::int64_t d = DateTimeToTimeStamp(value).Date;
    // Monday is 1 and Sunday 7, as day 7 gives 6 + 1.
    return static_cast<int>((((d - 1) % 7) + 7) % 7) + 1;
}

int DayOfTheYear(TDateTime value) {
    const std::int64_t d = DateTimeToTimeStamp(value).Date;
    int y = 0, m = 0, day = 0;
    DayNumberToDate(d, y, m, day);
    return static_cast<int>(d - DateToDayNumber(y, 1, 1) + 1);
}

void SetNowFunction(TNowFunction clock) {
    nowFunction.store(clock);
}

TDateTime Now() {
    // Read once, so the test and the call use the same function even if it is replaced meanwhile;
    // null selects the system clock.
    const TNowFunction clock = nowFunction.load();
    return clock ? clock() : SystemNow();
}

// Date and Time each read the clock, so a pair of calls can straddle midnight; split a single
// Now() when both must match.
TDateTime Date() {
    return DateOf(Now());
}

TDateTime Time() {
    return TimeOf(Now());
}

} // namespace vorn
