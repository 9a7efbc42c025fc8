// Texts of dates, times, numbers and booleans both ways.

#include "dbengine/base/ValueTexts.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Runs one conversion and turns the outcome into a string that can be compared. A text that is
// wrongly accepted gives "(no error)", so it shows up as a message mismatch instead of passing
// silently. An exception outside the EConvertError family is not caught here and fails the test by
// itself.
std::string ConvertMessage(void (*call)(std::string_view), std::string_view text) {
    try {
        call(text);
    } catch (const EConvertError& e) {
        return e.what();
    }
    return "(no error)";
}

// The order of the members matters, because the case tables fill them by position: {7, 5, 9, 25}
// is 07:05:09.025.
struct Hms {
    int h, m, s, ms;
};

// DecodeTime writes its four results through the arguments. Collecting them in one value lets the
// tests compare parts without four loose variables.
Hms TimeParts(TDateTime value) {
    Hms t{};
    DecodeTime(value, t.h, t.m, t.s, t.ms);
    return t;
}

// The year is padded to four digits and month and day to two, so the year 987 gives "0987". The
// first and last rows are the ends of the calendar, years 1 and 9999.
TEST(ValueTextsTest, DateToTextPadsYearMonthDay) {
    EXPECT_EQ(DateToText(EncodeDate(2004, 3, 5)), "2004-03-05");
    EXPECT_EQ(DateToText(EncodeDate(987, 11, 20)), "0987-11-20");
    EXPECT_EQ(DateToText(EncodeDate(1, 1, 1)), "0001-01-01");
    EXPECT_EQ(DateToText(EncodeDate(9999, 12, 31)), "9999-12-31");
    // A time of day that rounds up to midnight belongs to the next day.
    EXPECT_EQ(DateTimeToText(true, EncodeDate(2004, 12, 31) + 0.99999999999), "2005-01-01 00:00");
}

// Each row is checked in both directions. Seconds appear only when seconds or milliseconds are not
// zero, and milliseconds only when they are not zero. In the twelve-hour form the hours 0 and 12
// are both written as 12, so only AM or PM tells 00:30 from 12:30.
TEST(ValueTextsTest, TimeToTextForms) {
    struct Case {
        Hms t;
        bool twentyFour;
        const char* text;
    } cases[] = {
        {{7, 5, 0, 0}, true, "07:05"},
        {{7, 5, 9, 0}, true, "07:05:09"},
        // Milliseconds keep their seconds and three digits, so the value survives the text.
        {{7, 5, 0, 250}, true, "07:05:00.250"},
        {{7, 5, 9, 25}, true, "07:05:09.025"},
        {{7, 5, 9, 5}, true, "07:05:09.005"},
        {{23, 59, 59, 999}, true, "23:59:59.999"},
        {{0, 30, 0, 0}, false, "12:30 AM"},
        {{12, 0, 0, 0}, false, "12:00 PM"},
        {{13, 15, 1, 0}, false, "01:15:01 PM"},
        {{11, 59, 59, 1}, false, "11:59:59.001 AM"},
        {{0, 0, 0, 0}, true, "00:00"},
    };
    for (const Case& c : cases) {
        const TDateTime value = EncodeTime(c.t.h, c.t.m, c.t.s, c.t.ms);
        EXPECT_EQ(TimeToText(c.twentyFour, value), c.text);
        const Hms back = TimeParts(TextToTime(c.text));
        // Both sides are reduced to whole milliseconds of the day, which avoids comparing
        // fractions of a day bit for bit. For {7, 5, 9, 25} the sum is 25200000 + 300000 + 9000 +
        // 25 = 25509025.
        EXPECT_EQ(back.h * 3600000 + back.m * 60000 + back.s * 1000 + back.ms,
                  c.t.h * 3600000 + c.t.m * 60000 + c.t.s * 1000 + c.t.ms)
            << c.text;
    }
}

// The AM or PM mark may stand before or after the time, in either case, and outer blanks are
// ignored. Digits after the dot count milliseconds and are not a decimal fraction, so "3.4" is 3
// seconds and 4 ms, not 400 ms. That is why the zeros TimeToText puts in front, as in ".025", do
// no harm on the way back.
TEST(ValueTextsTest, TextToTimeReadsHalvesAndParts) {
    struct Case {
        const char* text;
        Hms t;
    } cases[] = {
        {"12:10 am", {0, 10, 0, 0}},         {"12:10 PM", {12, 10, 0, 0}},
        {"1:02:03.4 pm", {13, 2, 3, 4}}, // whole milliseconds, as such texts always meant
        {"am 9:15", {9, 15, 0, 0}},          {" 9:15 ", {9, 15, 0, 0}},
        {"23:59:59.999", {23, 59, 59, 999}}, {"0:0", {0, 0, 0, 0}},
        {"8:07:06", {8, 7, 6, 0}},
    };
    for (const Case& c : cases) {
        const Hms t = TimeParts(TextToTime(c.text));
        EXPECT_EQ(t.h, c.t.h) << c.text;
        EXPECT_EQ(t.m, c.t.m) << c.text;
        EXPECT_EQ(t.s, c.t.s) << c.text;
        EXPECT_EQ(t.ms, c.t.ms) << c.text;
    }
}

// The message quotes the input exactly as given, leading blank included, and names the kind of
// value that was asked for. TextToDateTime therefore speaks of a date and time even when only one
// half is wrong. The lambdas drop the results, which lets converters with different return types
// share one function pointer type.
TEST(ValueTextsTest, InvalidTextsRaiseExactMessages) {
    struct Case {
        void (*call)(std::string_view);
        const char* text;
        const char* message;
    } cases[] = {
        {[](std::string_view t) { TextToTime(t); }, "10", "'10' is not a valid time"},
        {[](std::string_view t) { TextToTime(t); }, "24:00", "'24:00' is not a valid time"},
        {[](std::string_view t) { TextToTime(t); }, "10:60", "'10:60' is not a valid time"},
        {[](std::string_view t) { TextToTime(t); }, "10:00:00.1000", "'10:00:00.1000' is not a valid time"},
        {[](std::string_view t) { TextToTime(t); }, "10:00:00.", "'10:00:00.' is not a valid time"},
        {[](std::string_view t) { TextToTime(t); }, "1:00 pm pm", "'1:00 pm pm' is not a valid time"},
        {[](std::string_view t) { TextToTime(t); }, "13:00 PM", "'13:00 PM' is not a valid time"},
        {[](std::string_view t) { TextToTime(t); }, "a:b", "'a:b' is not a valid time"},
        {[](std::string_view t) { TextToDate(t); }, "2004-2-30", "'2004-2-30' is not a valid date"},
        {[](std::string_view t) { TextToDate(t); }, "2003-02-29", "'2003-02-29' is not a valid date"},
        {[](std::string_view t) { TextToDate(t); }, "2004-02", "'2004-02' is not a valid date"},
        {[](std::string_view t) { TextToDate(t); }, "0-01-01", "'0-01-01' is not a valid date"},
        {[](std::string_view t) { TextToDate(t); }, "10000-01-01", "'10000-01-01' is not a valid date"},
        {[](std::string_view t) { TextToDate(t); }, "2004-01-01x", "'2004-01-01x' is not a valid date"},
        {[](std::string_view t) { TextToDate(t); }, "", "'' is not a valid date"},
        {[](std::string_view t) { TextToDateTime(t); }, "2004-02-30 10:00",
         "'2004-02-30 10:00' is not a valid date and time"},
        {[](std::string_view t) { TextToDateTime(t); }, "2004-02-29 25:00",
         "'2004-02-29 25:00' is not a valid date and time"},
        {[](std::string_view t) { TextToDateTime(t); }, "25:00", "'25:00' is not a valid date and time"},
        {[](std::string_view t) { TextToDateTime(t); }, "soon", "'soon' is not a valid date and time"},
        {[](std::string_view t) { TextToBool(t); }, "yes", "'yes' is not a valid boolean"},
        {[](std::string_view t) { TextToBool(t); }, " true", "' true' is not a valid boolean"},
        {[](std::string_view t) { TextToFloat(t); }, "1,5", "'1,5' is not a valid floating point value"},
        {[](std::string_view t) { TextToFloat(t); }, "nan", "'nan' is not a valid floating point value"},
        {[](std::string_view t) { TextToCurrency(t); }, "1e30", "'1e30' is not a valid floating point value"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertMessage(c.call, c.text), c.message);
}

// A text may hold a date and a time, a time alone or a date alone. A lone time gives the same
// value as EncodeTime, and a lone date gives midnight. The afternoon row joins two rules: 1:30 pm
// becomes 13:30, and ".5" becomes 5 ms.
TEST(ValueTextsTest, TextToDateTimeChoosesByShape) {
    EXPECT_EQ(TextToDateTime("2004-02-29 13:00"), EncodeDateTime(2004, 2, 29, 13, 0, 0, 0));
    EXPECT_EQ(TextToDateTime("13:00"), EncodeTime(13, 0, 0, 0));
    EXPECT_EQ(TextToDateTime("2004-02-29"), EncodeDate(2004, 2, 29));
    EXPECT_EQ(TextToDateTime("2004-02-29 1:30:00.5 pm"), EncodeDateTime(2004, 2, 29, 13, 30, 0, 5));
    // Before 30 December 1899 the time must stay on its day (adding would move it to the next day).
    const TDateTime old = TextToDateTime("1899-12-29 06:00");
    // In TDateTime 29 December 1899 is day -1, and the fraction counts away from zero, so 06:00 on
    // it is -1.25. Plain addition would give -1 + 0.25 = -0.75, which is 18:00 on 30 December.
    EXPECT_EQ(DateTimeToText(true, old), "1899-12-29 06:00");
    EXPECT_EQ(old, EncodeDateTime(1899, 12, 29, 6, 0, 0, 0));
}

TEST(ValueTextsTest, BooleansAndNumbers) {
    EXPECT_TRUE(TextToBool("true"));
    EXPECT_TRUE(TextToBool("TRUE"));
    EXPECT_FALSE(TextToBool("fAlSe"));
    EXPECT_EQ(BoolToText(true), "True");
    EXPECT_EQ(BoolToText(false), "False");
    // The sum is 0.30000000000000004 as a double. The text is rounded to fewer digits, which hides
    // that last-bit error.
    EXPECT_EQ(FloatToText(0.1 + 0.2), "0.3");
    EXPECT_EQ(FloatToText(-1234.5), "-1234.5");
    EXPECT_EQ(TextToFloat("1.5"), 1.5);
    EXPECT_EQ(TextToFloat("-2.5e3"), -2500.0);
    // Currency counts ten-thousandths, so 12.34565 is 123456.5 units. The half goes up to 123457,
    // where rounding to the even neighbour would give 123456.
    EXPECT_EQ(TextToCurrency("12.34565").Value, 123457);
    EXPECT_EQ(CurrencyToText(Currency::FromScaled(-15000)), "-1.5");
}

// Number rows sit on both sides of a range limit, such as 65535 and 65536 for a word. The currency
// limit is the largest 64-bit integer, 9223372036854775807, divided by 10000. These functions
// answer with a bool, so an exception from one of them would fail the test.
TEST(ValueTextsTest, ValidityTests) {
    struct Case {
        bool (*test)(std::string_view);
        const char* text;
        bool valid;
    } cases[] = {
        {IsValidWordText, "0", true},
        {IsValidWordText, "65535", true},
        {IsValidWordText, "65536", false},
        {IsValidWordText, "-1", false},
        {IsValidSmallIntText, "32767", true},
        {IsValidSmallIntText, "-32768", true},
        {IsValidSmallIntText, "32768", false},
        {IsValidSmallIntText, "-32769", false},
        {IsValidIntegerText, "2147483647", true},
        {IsValidIntegerText, "-2147483648", true},
        {IsValidIntegerText, "2147483648", false},
        {IsValidIntegerText, "12x", false},
        {IsValidIntegerText, "", false},
        {IsValidIntegerText, "1.0", false},
        {IsValidLargeIntText, "-9223372036854775808", true},
        {IsValidLargeIntText, "9223372036854775808", false},
        {IsValidBoolText, "False", true},
        {IsValidBoolText, "0", false},
        {IsValidFloatText, "1e308", true},
        {IsValidFloatText, "1e309", false},
        {IsValidFloatText, ".5", true},
        {IsValidFloatText, ".", false},
        {IsValidCurrencyText, "922337203685477.5807", true},
        {IsValidCurrencyText, "922337203685477.5808", false},
        {IsValidDateText, "2004-02-29", true},
        {IsValidDateText, "2004/02/29", false},
        {IsValidTimeText, "12:00 AM", true},
        {IsValidTimeText, "12", false},
        {IsValidDateTimeText, "2004-02-29 12:00", true},
        {IsValidDateTimeText, "2004-02-29 12", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(c.text), c.valid) << c.text;
}

// Weeks start on Monday, and week 1 is the one that holds 4 January, as in ISO 8601. Dates near
// New Year can therefore belong to a week of the neighbouring year.
TEST(ValueTextsTest, WeekOfYearAroundNewYear) {
    EXPECT_EQ(WeekOfYear(EncodeDate(2005, 1, 1)), 53); // a Saturday, still in 2004's last week
    EXPECT_EQ(WeekOfYear(EncodeDate(2005, 1, 3)), 1);
    EXPECT_EQ(WeekOfYear(EncodeDate(2008, 12, 29)), 1); // a Monday, already in 2009's first week
    // Sunday is day 7, not day 0.
    EXPECT_EQ(DayOfWeekIso(EncodeDate(2004, 1, 4)), 7);
    // 1 January 2005 is a Saturday, so week 1 begins on the Monday after it. 1 January 2009 is a
    // Thursday, so that week 1 already begins in December 2008.
    EXPECT_EQ(FirstWeekStart(2005), EncodeDate(2005, 1, 3));
    EXPECT_EQ(FirstWeekStart(2009), EncodeDate(2008, 12, 29));
    // A pure time is taken on 30 December 1899, a Saturday of week 52.
    EXPECT_EQ(WeekOfYear(EncodeTime(10, 0, 0, 0)), 52);
    // 1899 has 365 days, which makes 30 December day 364.
    EXPECT_EQ(DayOfYear(EncodeTime(10, 0, 0, 0)), 364);
}

// Day numbers, ISO weeks, days of the year and the date and timestamp texts, checked against
// Python's datetime over the whole calendar.
TEST(ValueTextsTest, CalendarAgreesWithPythonOracle) {
    const std::string command = std::string(VORN_PYTHON) + " " + VORN_SOURCE_DIR + "/tests/oracles/dates.py";
    // With pclose as the deleter the pipe is closed on every way out, including the early return
    // of a failing ASSERT.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "re"), pclose);
    ASSERT_TRUE(pipe) << command;
    char line[256];
    long rows = 0, failures = 0;
    // Reading stops after 20 bad rows, so one broken calendar rule does not flood the output with
    // thousands of failures.
    while (fgets(line, sizeof line, pipe.get()) && failures < 20) {
        long ordinal = 0;
        int y, m, d, isoYear, isoWeek, isoDay, yday;
        ASSERT_EQ(std::sscanf(line, "%ld %d %d %d %d %d %d %d", &ordinal, &y, &m, &d, &isoYear, &isoWeek,
                              &isoDay, &yday),
                  8)
            << line;
        ++rows;
        const TDateTime date = EncodeDate(y, m, d);
        // Python's ordinal counts 1 January of year 1 as day 1, and the Date part of a timestamp
        // must be the same number.
        const bool ok = DateTimeToTimeStamp(date).Date == ordinal && DayOfWeekIso(date) == isoDay &&
                        DayOfYear(date) == yday && WeekOfYear(date) == isoWeek &&
                        TextToDate(DateToText(date)) == date;
        // A timestamp with milliseconds on every day survives its text, before 1899 as well.
        const int msOfDay = static_cast<int>((ordinal * 7919) % MSecsPerDay);
        // The multiplier spreads the times over the day while keeping each row repeatable: ordinal
        // 1 gives 7919 ms, which is 00:00:07.919. Above ordinal 271181 the product no longer fits
        // 32 bits.
        const TDateTime stamp = EncodeDateTime(y, m, d, msOfDay / 3600000, msOfDay / 60000 % 60,
                                               msOfDay / 1000 % 60, msOfDay % 1000);
        const TTimeStamp back = DateTimeToTimeStamp(TextToDateTime(DateTimeToText(true, stamp)));
        // The 24-hour text is checked for day and time, the twelve-hour text for the time only.
        const bool stampOk =
            back.Date == ordinal && back.Time == msOfDay &&
            DateTimeToTimeStamp(TextToDateTime(DateTimeToText(false, stamp))).Time == msOfDay;
        if (!ok || !stampOk) {
            ++failures;
            ADD_FAILURE() << "oracle row: " << line << "engine: day " << DateTimeToTimeStamp(date).Date
                          << " iso day " << DayOfWeekIso(date) << " yday " << DayOfYear(date) << " week "
                          << WeekOfYear(date) << " text " << DateTimeToText(true, stamp);
        }
    }
    // popen can succeed even when the shell cannot run the command, and then the loop reads
    // nothing and finds no failure. The row count turns such an empty run into a failure.
    EXPECT_GT(rows, 100000) << "the oracle did not run: " << command;
}

} // namespace
} // namespace vorn
