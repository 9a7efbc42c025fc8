// The date-time number against Python's calendar over years 1 to 9999.

#include "platform/values/DateTime.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(DateTimeTest, EncodesAndDecodesTheCalendar) {
    // Day 0 is 30 December 1899. Later days count up from it and earlier ones are negative.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
    // A time stamp counts its days from 1 at 1 January of year 1. That day is -693593 here, so
    // DateDelta has to be 693594.
    EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
    EXPECT_EQ(DateTimeToTimeStamp(0.0).Date, DateDelta);
    int y, m, d;
    DecodeDate(EncodeDate(2004, 2, 29), y, m, d);
    // The three parts are packed into one number, yyyymmdd, so that a single comparison checks
    // them all; year 1 therefore reads 10101.
    EXPECT_EQ((y * 100 + m) * 100 + d, 20040229);
    DecodeDate(EncodeDate(1, 1, 1), y, m, d);
    EXPECT_EQ((y * 100 + m) * 100 + d, 10101);

    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_TRUE(IsLeapYear(2004));
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2000, 13), 0);
}

TEST(DateTimeTest, RefusesImpossibleDatesAndTimes) {
    // The odd start value is checked after all the refusals, to show that a failed attempt leaves
    // the output as it was.
    TDateTime out = 123;
    for (auto [y, m, d] :
         {std::tuple{0, 1, 1}, {10000, 1, 1}, {2003, 2, 29}, {2004, 4, 31}, {2004, 0, 1}, {2004, 1, 0}})
        EXPECT_FALSE(TryEncodeDate(y, m, d, out)) << y << "-" << m << "-" << d;
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, out));
    EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, out));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, out));
    EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, out));
    EXPECT_EQ(out, 123);
    try {
        EncodeDate(2003, 2, 29);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
    try {
        EncodeTime(25, 0, 0, 0);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
}

TEST(DateTimeTest, TimesRoundToTheMillisecond) {
    int h, mi, s, ms;
    DecodeTime(EncodeTime(23, 59, 59, 999), h, mi, s, ms);
    EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999);
    // Every millisecond of a day survives encode and decode.
    for (int t = 0; t < MSecsPerDay; t += 997) {
        // The samples lie 997 milliseconds apart, so hours, minutes, seconds and milliseconds all
        // vary without walking through all 86.4 million values. Plain addition of date and time is
        // right only from day 0 on; earlier dates need ComposeDateTime.
        const TDateTime v =
            EncodeDate(2020, 6, 1) + EncodeTime(t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000);
        ASSERT_EQ(DateTimeToTimeStamp(v).Time, t);
    }
    // Just short of midnight rounds into the next day, date and time together.
    const TTimeStamp stamp = DateTimeToTimeStamp(EncodeDate(2020, 6, 1) + 0.9999999999);
    // The value is less than 0.01 ms short of midnight. If the date were cut off separately from
    // the rounded time, the result would be midnight at the start of 1 June, a whole day early.
    EXPECT_EQ(stamp.Date, DateTimeToTimeStamp(EncodeDate(2020, 6, 2)).Date);
    EXPECT_EQ(stamp.Time, 0);
}

TEST(DateTimeTest, BeforeTheZeroDayTheFractionIsTheTimeOfDay) {
    // -1.25 is 29 December 1899 at 06:00, not 28 December at 18:00.
    int y, m, d, h, mi, s, ms;
    DecodeDateTime(-1.25, y, m, d, h, mi, s, ms);
    EXPECT_EQ((y * 100 + m) * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    // For a negative day the time is subtracted: -1 - 0.25 = -1.25. Adding it would give -0.75,
    // which is a time on day 0.
    EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
    EXPECT_EQ(ComposeDateTime(EncodeDate(1900, 1, 1), EncodeTime(6, 0, 0, 0)), 2.25);
    EXPECT_EQ(DateOf(-1.25), -1.0);
    EXPECT_EQ(TimeOf(-1.25), 0.25);
    // The stamp holds the time first and then the date: 21600000 ms is 6 hours, and DateDelta - 1
    // is the day before day 0.
    const TTimeStamp stamp{21600000, DateDelta - 1};
    EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);
    EXPECT_EQ(DateTimeToTimeStamp(-1.25).Time, stamp.Time);
}

TEST(DateTimeTest, MillisecondTimestampsRoundTrip) {
    for (TDateTime v :
         {EncodeDateTime(1, 1, 1, 0, 0, 0, 1), EncodeDateTime(1850, 7, 4, 13, 14, 15, 16),
          EncodeDateTime(2004, 2, 29, 23, 59, 59, 999), EncodeDateTime(9999, 12, 31, 12, 0, 0, 0)}) {
        // The values lie on both sides of day 0, so the split into date and time is tried with
        // either sign. The stamp goes through a single millisecond count and back.
        const TTimeStamp stamp = DateTimeToTimeStamp(v);
        const TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(stamp));
        EXPECT_EQ(back.Date, stamp.Date);
        EXPECT_EQ(back.Time, stamp.Time);
        // Exact equality of doubles is meant: the stamp must rebuild the very number that
        // EncodeDateTime made.
        EXPECT_EQ(TimeStampToDateTime(stamp), v);
    }
}

TEST(DateTimeTest, DaysOfWeekAndYear) {
    const TDateTime sunday = EncodeDate(2004, 1, 4);
    // Two numberings exist side by side: DayOfWeek starts at 1 on Sunday, DayOfTheWeek at 1 on
    // Monday, with Sunday as 7.
    EXPECT_EQ(DayOfWeek(sunday), 1);
    EXPECT_EQ(DayOfTheWeek(sunday), 7);
    EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2); // a Monday
    EXPECT_EQ(DayOfTheWeek(EncodeDate(1, 1, 1)), 1);
    EXPECT_EQ(DayOfTheYear(EncodeDate(2004, 12, 31)), 366);
    // 31 + 28 + 1 = 60; a leap year would give 61.
    EXPECT_EQ(DayOfTheYear(EncodeDate(2005, 3, 1)), 60);
}

TDateTime FixedClock() {
    return EncodeDateTime(2010, 5, 6, 7, 8, 9, 10);
}

TEST(DateTimeTest, NowUsesTheInstalledClock) {
    SetNowFunction(FixedClock);
    EXPECT_EQ(Now(), FixedClock());
    EXPECT_EQ(Date(), EncodeDate(2010, 5, 6));
    // Compared as milliseconds, because a fraction taken from a large day number has lost low bits
    // that a freshly encoded time still has.
    EXPECT_EQ(DateTimeToTimeStamp(Time()).Time, DateTimeToTimeStamp(EncodeTime(7, 8, 9, 10)).Time);
    // The clock is shared by the whole process. Null brings back the real one; without this call
    // later tests would still see 2010.
    SetNowFunction(nullptr);
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

} // namespace
} // namespace vorn
