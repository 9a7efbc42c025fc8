#pragma once
// The date-time number of the system and its calendar arithmetic.
//
// A TDateTime counts days since 30 December 1899; the fraction is the time of day. Before that day
// the integer part still names the day and the magnitude of the fraction is the time of day
// (-1.25 is 29 December 1899, 06:00). Dates follow the proleptic Gregorian calendar, years 1 to 9999.
// Day numbers (TTimeStamp::Date) count from 1 January of year 1 as day 1, the form the engine
// stores in date fields; times of day are milliseconds since midnight.

#include <cstdint>

namespace vorn {

using TDateTime = double;

constexpr int HoursPerDay = 24;
constexpr int MinsPerHour = 60;
constexpr int SecsPerMin = 60;
constexpr int MSecsPerSec = 1000;
constexpr std::int32_t MSecsPerDay = 86400000;
// Day number of 30 December 1899, the zero of TDateTime.
constexpr std::int32_t DateDelta = 693594;
constexpr int MinYear = 1;
constexpr int MaxYear = 9999;

// Day number and time of day, the split form of a TDateTime.
struct TTimeStamp {
    std::int32_t Time = 0; // milliseconds since midnight, 0 .. MSecsPerDay - 1
    std::int32_t Date = 0; // day number, 1 = 1 January 0001
};

bool IsLeapYear(int year);
// Days of the month (28 to 31); 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Day number of a calendar date in the proleptic Gregorian calendar, for any year (no range
// check); the inverse of DayNumberToDate. Used for arithmetic near the ends of the year range.
std::int64_t DateToDayNumber(int year, int month, int day);
void DayNumberToDate(std::int64_t dayNumber, int& year, int& month, int& day);

// Date of year, month, day; false when the date does not exist or the year is outside 1..9999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// As TryEncodeDate; raises EConvertError "Invalid argument to date encode" on failure.
TDateTime EncodeDate(int year, int month, int day);
// Calendar date of a value (its time of day rounded to the millisecond may carry into the next day).
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// Time of day; false unless hour < 24, min < 60, sec < 60, msec < 1000 (all >= 0).
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// As TryEncodeTime; raises EConvertError "Invalid argument to time encode" on failure.
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// Time of day of a value, rounded to the millisecond.
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

// Date plus time of day, respecting the sign rule above (a date before 1899-12-30 gets the time
// subtracted so that it stays on its day). Use this instead of adding the two numbers.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& result);
// Raises EConvertError "Invalid argument to date encode" or "Invalid argument to time encode".
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);

// Split and join. The value is rounded to the millisecond first.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Milliseconds since the start of day 0 (day number * MSecsPerDay + time): the engine's stored
// timestamp form.
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double msecs);

// Whole days of a value (its day, without the time) and its time of day alone.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
// 1 = Monday .. 7 = Sunday.
int DayOfTheWeek(TDateTime value);
// 1 for 1 January.
int DayOfTheYear(TDateTime value);

// Local date and time now. Tests may install a clock (nullptr restores the system clock); the
// clock is process-wide and meant to be set before threads start.
using TNowFunction = TDateTime (*)();
void SetNowFunction(TNowFunction clock);
TDateTime Now();
TDateTime Date();
TDateTime Time();

} // namespace vorn
