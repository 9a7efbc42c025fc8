// The table of SQL functions read by the parser, the binder and the evaluator, and its look-ups
// by code (an index built at compile time) and by name.

#include "dbengine/expr/SqlFunctions.h"

#include "platform/text/Charset.h"

#include <string>

namespace vorn {

namespace {

using F = TSqlArgForm;
using C = TSqlCallClose;
using L = TSqlLegacyLayout;

// Argument slots as the rows write them.
constexpr TSqlArgSlot First(F form) {
    // Sets only the form and leaves the slot's other members at their defaults. The EXTRACT rows
    // don't use it, because their one argument comes after the selector and FROM.
    return {form};
}
// After a required keyword, reported as expected after the `after`th argument.
constexpr TSqlArgSlot After(const char* lead, uint8_t after, F form) {
    // The number is not always the slot's position. REPLACE passes 1 for WITH and 2 for IN, but
    // the TRIM and EXTRACT rows pass 2 for FROM, even though FROM leads to the only argument in
    // EXTRACT.
    return {form, lead, after};
}
// After a required keyword or a comma.
constexpr TSqlArgSlot AfterOrComma(const char* lead, uint8_t after, F form) {
    // Serves IF and IFNULL, whose second and third arguments may follow THEN and ELSE or plain
    // commas: IF(A > 1 THEN B ELSE C) or IF(A > 1, B, C).
    return {form, lead, after, true};
}
// Present only when its keyword is.
constexpr TSqlArgSlot Optional(const char* lead, F form) {
    // A row with such a slot needs a minimum argument count one below its maximum: SUBSTRING takes
    // 2 to 3 because of FOR, and ROUND takes 1 to 2 because of TO.
    return {form, lead, 0};
}
// One or more, separated by commas.
constexpr TSqlArgSlot List(F form) {
    // One slot stands for the whole list, so the number of slots in a row doesn't tell how many
    // arguments a call may have. The row's minimum and maximum do.
    return {form, nullptr, 0, false, true};
}

// Belongs with a List slot, and COALESCE is the one row that has both. The other rows give a fixed
// maximum of 1, 2 or 3.
constexpr uint8_t Any = AnyArgumentCount;

// clang-format off
constexpr TSqlFunction Table[] = {
    // code, name, selector, label, aggregate, min and max arguments, parsed type, closing message,
    // argument slots, legacy layout, binder entry, evaluator entry.

    // Aggregates: NAME ( sum ), with messages of their own.
    {fcSum, "SUM", nullptr, "SUM", true, 1, 1, ftUnknown, C::Argument,
     {First(F::Sum)}, L::Left, BindSumCall, EvalAggregateCall},
    {fcRunSum, "RUNSUM", nullptr, "RUNSUM", true, 1, 1, ftUnknown, C::Argument,
     {First(F::Sum)}, L::Left, BindSumCall, EvalAggregateCall},
    {fcCount, "COUNT", nullptr, "COUNT", true, 1, 1, ftUnknown, C::Argument,
     {First(F::Sum)}, L::Left, BindCountCall, EvalCountCall},
    {fcMin, "MIN", nullptr, "MIN", true, 1, 1, ftUnknown, C::Argument,
     {First(F::Sum)}, L::Left, BindMinMaxAvgCall, EvalAggregateCall},
    {fcMax, "MAX", nullptr, "MAX", true, 1, 1, ftUnknown, C::Argument,
     {First(F::Sum)}, L::Left, BindMinMaxAvgCall, EvalAggregateCall},
    {fcAvg, "AVG", nullptr, "AVG", true, 1, 1, ftUnknown, C::Argument,
     {First(F::Sum)}, L::Left, BindMinMaxAvgCall, EvalAggregateCall},

    {fcUpper, "UPPER", nullptr, "UPPER", false, 1, 1, ftString, C::Argument,
     {First(F::Sum)}, L::Left, BindCaseCall, EvalCaseCall},
    {fcLower, "LOWER", nullptr, "LOWER", false, 1, 1, ftString, C::Argument,
     {First(F::Sum)}, L::Left, BindCaseCall, EvalCaseCall},
    {fcSubstring, "SUBSTRING", nullptr, "SUBSTRING", false, 2, 3, ftString, C::Arguments,
     {First(F::Sum), After("FROM", 1, F::Sum), Optional("FOR", F::Sum)},
     L::Chain, BindSubstringCall, EvalSubstringCall},
    {fcReplace, "REPLACE", nullptr, "REPLACE", false, 3, 3, ftString, C::Arguments,
     {First(F::Sum), After("WITH", 1, F::Sum), After("IN", 2, F::Sum)},
     L::ReplaceChain, BindReplaceCall, EvalReplaceCall},
    {fcPos, "POS", nullptr, "POS", false, 2, 2, ftInteger, C::Arguments,
     {First(F::Sum), After("IN", 1, F::Sum)}, L::Swapped, BindSearchCall, EvalSearchCall},
    {fcOccurs, "OCCURS", nullptr, "OCCURS", false, 2, 2, ftInteger, C::Arguments,
     {First(F::Sum), After("IN", 1, F::Sum)}, L::Swapped, BindSearchCall, EvalSearchCall},
    {fcTrimLeading, "TRIM", "LEADING", "TRIM-LEADING", false, 2, 2, ftString, C::Arguments,
     {First(F::Primary), After("FROM", 2, F::Sum)}, L::Swapped, BindTrimCall, EvalTrimCall},
    {fcTrimTrailing, "TRIM", "TRAILING", "TRIM-TRAILING", false, 2, 2, ftString, C::Arguments,
     {First(F::Primary), After("FROM", 2, F::Sum)}, L::Swapped, BindTrimCall, EvalTrimCall},
    {fcTrimBoth, "TRIM", "BOTH", "TRIM-BOTH", false, 2, 2, ftString, C::Arguments,
     {First(F::Primary), After("FROM", 2, F::Sum)}, L::Swapped, BindTrimCall, EvalTrimCall},
    {fcLength, "LENGTH", nullptr, "LENGTH", false, 1, 1, ftInteger, C::Argument,
     {First(F::Sum)}, L::Left, BindLengthCall, EvalLengthCall},
    // The data type gives the call its type, and its length, precision or scale arguments 1 and 2.
    {fcCast, "CAST", nullptr, "CAST", false, 1, 3, ftUnknown, C::Arguments,
     {First(F::Sum), After("AS", 1, F::DataType)}, L::Chain, BindCastCall, EvalCastCall},
    {fcExtractYear, "EXTRACT", "YEAR", "YEAR", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcExtractMonth, "EXTRACT", "MONTH", "MONTH", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcExtractWeek, "EXTRACT", "WEEK", "WEEK", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcExtractDay, "EXTRACT", "DAY", "DAY", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcExtractDayOfWeek, "EXTRACT", "DAYOFWEEK", "DAYOFWEEK", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcExtractDayOfYear, "EXTRACT", "DAYOFYEAR", "DAYOFYEAR", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcExtractHour, "EXTRACT", "HOUR", "HOUR", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcExtractMinute, "EXTRACT", "MINUTE", "MINUTE", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcExtractSecond, "EXTRACT", "SECOND", "SECOND", false, 1, 1, ftInteger, C::Arguments,
     {After("FROM", 2, F::Sum)}, L::Left, BindExtractCall, EvalExtractCall},
    {fcIf, "IF", nullptr, "IF", false, 3, 3, ftUnknown, C::Arguments,
     {First(F::Condition), AfterOrComma("THEN", 1, F::Sum), AfterOrComma("ELSE", 2, F::Sum)},
     L::Triple, BindIfCall, EvalIfCall},
    {fcIfNull, "IFNULL", nullptr, "IFNULL", false, 3, 3, ftUnknown, C::Arguments,
     {First(F::Expression), AfterOrComma("THEN", 1, F::Sum), AfterOrComma("ELSE", 2, F::Sum)},
     L::Kept, BindIfNullCall, EvalIfNullCall},
    {fcCoalesce, "COALESCE", nullptr, "COALESCE", false, 1, Any, ftUnknown, C::ExpressionArguments,
     {List(F::Sum)}, L::Kept, BindCoalesceCall, EvalCoalesceCall},
    {fcAbs, "ABS", nullptr, "ABS", false, 1, 1, ftUnknown, C::Argument,
     {First(F::Sum)}, L::Left, BindAbsCall, EvalAbsCall},
    {fcRound, "ROUND", nullptr, "ROUND", false, 1, 2, TypeOfFirstArgument, C::Arguments,
     {First(F::Sum), Optional("TO", F::Primary)}, L::Pair, BindRoundCall, EvalRoundCall},
    {fcTextSearch, "TEXTSEARCH", nullptr, "TEXTSEARCH", false, 2, 2, ftBoolean, C::Argument,
     {First(F::Sum), After("IN", 1, F::Primary)}, L::Kept, BindTextSearchCall, EvalTextSearchCall},
    {fcTextOccurs, "TEXTOCCURS", nullptr, "TEXTOCCURS", false, 2, 2, ftWord, C::Argument,
     {First(F::Sum), After("IN", 1, F::Primary)}, L::Kept, BindTextSearchCall, EvalTextSearchCall},
    {fcLastAutoInc, "LASTAUTOINC", nullptr, "LASTAUTOINC", false, 1, 1, ftInteger, C::Argument,
     {First(F::Primary)}, L::Kept, BindAutoIncCall, EvalAutoIncCall},
    {fcIdentCurrent, "IDENT_CURRENT", nullptr, "IDENT_CURRENT", false, 1, 1, ftInteger, C::Argument,
     {First(F::Primary)}, L::Kept, BindAutoIncCall, EvalAutoIncCall},
};
// clang-format on

constexpr size_t RowCount = sizeof Table / sizeof Table[0];

// Row number + 1 of each code, 0 for a code of no function.
constexpr std::array<uint8_t, 256> MakeCodeIndex() {
    // The braces zero all 256 entries, so a code that no row carries keeps 0. Storing the row
    // number + 1 sets the first row apart from that: SUM is row 0 with code 23, so entry 23 holds
    // 1.
    std::array<uint8_t, 256> index{};
    // Rows may stand in any order: IFNULL (66) comes before COALESCE (65), and each still lands at
    // its own code. Codes must be unique, since a second row with the same code would replace the
    // first. An entry is one byte, which limits the table to 255 rows.
    for (size_t i = 0; i < RowCount; ++i)
        index[Table[i].Code] = static_cast<uint8_t>(i + 1);
    return index;
}

// Being a compile-time constant, the index is ready before any code runs, static initialisers
// included. It follows the table by itself, so a new row needs no change here.
constexpr std::array<uint8_t, 256> CodeIndex = MakeCodeIndex();

} // namespace

// The span refers to static storage and stays valid for the whole run. It is the way to reach
// every row of a shared name, such as the three TRIM rows, which differ in their selectors.
std::span<const TSqlFunction> SqlFunctions() {
    return Table;
}

// Expects the code of a function node. Predicate codes such as pcLike (32) have no row here and
// give nullptr, as do operator codes. The result points into the constant table, so the caller
// must not free it.
const TSqlFunction* SqlFunctionOfCode(uint8_t code) {
    // Needs no range check: a uint8_t can't exceed 255, and the index has an entry for each value.
    uint8_t row = CodeIndex[code];
    // Takes back the 1 added in the index: code 36 (UPPER) holds 7 and leads to row 6, while code
    // 38 holds 0 and gives nullptr.
    return row ? &Table[row - 1] : nullptr;
}

// Returns the first row of that name. For TRIM this is the LEADING row and for EXTRACT the YEAR
// row, so the caller still has to pick the row by its selector. Selectors and labels are not
// searched: YEAR or TRIM-LEADING gives nullptr.
const TSqlFunction* SqlFunctionNamed(std::string_view name) {
    // Converted once, before the loop, so that trim and Trim find the same row as TRIM.
    const std::string upper = AsciiUpperCase(name); // the table's names are in upper case
    for (const TSqlFunction& f : Table)
        if (upper == f.Name) return &f;
    return nullptr;
}

} // namespace vorn
