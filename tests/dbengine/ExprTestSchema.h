/*
 * Lets expression tests run on text alone, without a table. ParseAndBind turns a text into a tree
 * whose column nodes are resolved by Lookup against the fixed list in Columns. Evaluate then
 * computes the tree, with FillColumn supplying column values from a map of texts, and ValueText
 * turns the result back into text for comparison. BindError serves the tests that expect a text to
 * be refused.
 */
#pragma once
// A table schema with one column of every expression type, for the expression tests.

#include "dbengine/expr/ExprBinding.h"
#include "dbengine/expr/ExprParser.h"

#include <cstring>
#include <string>
#include <vector>

namespace vorn::exprtest {

struct TColumn {
    const char* Name;
    uint8_t Type;
    uint8_t SubType;
    int32_t Size;
    uint8_t Scale;
};

// The position in this list gives the field number, so a column inserted in the middle renumbers
// those after it.
inline const std::vector<TColumn>& Columns() {
    static const std::vector<TColumn> columns = {
        {"Name", ftString, 0, 31, 0},
        {"Qty", ftInteger, 0, 4, 0},
        {"Small", ftSmallInt, 0, 2, 0},
        {"Price", ftFloat, fstMoney, 8, 0},
        {"Amount", ftBcd, 0, 34, 2},
        {"OrderDate", ftDate, 0, 4, 0},
        {"T", ftTime, 0, 4, 0},
        {"TS", ftTimeStamp, 0, 8, 0},
        {"Active", ftBoolean, 0, 2, 0},
        {"Notes", ftBlob, fstMemo, 8, 0},
        {"Pic", ftBlob, fstGraphic, 8, 0},
        {"Big", ftLargeInt, 0, 8, 0},
        {"W", ftWord, 0, 2, 0},
        {"Raw", ftBytes, 0, 10, 0},
        {"A", ftString, 0, 31, 0},
        {"B", ftString, 0, 11, 0},
        {"C", ftString, 0, 21, 0},
        {"F", ftFloat, 0, 8, 0},
        {"Id", ftInteger, fstAutoInc, 4, 0},
    };
    return columns;
}

// Ignores case, so "qty" in an expression finds the column Qty.
inline bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

inline bool Lookup(TExprOwner*, TExpToken* node) {
    const auto& cols = Columns();
    for (size_t i = 0; i < cols.size(); ++i) {
        if (SameName(node->ColumnName, cols[i].Name)) {
            // Field numbers start at 1: Qty, at index 1, becomes field 2.
            node->FieldNo = static_cast<uint16_t>(i + 1);
            node->DataType = cols[i].Type;
            node->SubType = cols[i].SubType;
            node->DataSize = cols[i].Size;
            node->Scale = cols[i].Scale;
            return true;
        }
    }
    // An unknown name leaves the node untouched and reports failure to the binder.
    return false;
}

// Parses and binds text as a table filter does; the caller frees the tree.
inline TExpToken* ParseAndBind(const std::string& text, uint8_t options = poAllowPredicates) {
    TExpressionParser parser;
    parser.TableName = "orders";
    // The holder frees the tree if binding throws; release() below hands it to the caller once
    // binding has succeeded.
    TExpTreeHolder tree(parser.ParseText(text, options));
    BindExpression(CELLAR_INVALIDFILTER, "", "orders", true, true, TColumnLookup(Lookup), nullptr, nullptr,
                   tree.get(), "filter expression");
    return tree.release();
}

// The error detail of parsing and binding, or "" when it binds.
inline std::string BindError(const std::string& text) {
    // Catches engine errors alone, so any other exception still fails the test that called it.
    try {
        TExpToken* t = ParseAndBind(text);
        FreeExpressionTree(t);
        return "";
    } catch (const ECellarEngineError& e) {
        return e.ContextDetail;
    }
}

} // namespace vorn::exprtest

#include "dbengine/base/ValueTexts.h"
#include "dbengine/expr/ExprEval.h"
#include "platform/values/Bcd.h"
#include "platform/values/DateTime.h"
#include "platform/values/NumberText.h"

#include <map>

namespace vorn::exprtest {

// One record: column name -> value text ("" for a NULL string, absent or "NULL" for NULL).
using TRow = std::map<std::string, std::string>;

inline void FillColumn(const TRow& row, TExpToken* r) {
    // The map compares names exactly, unlike Lookup, so a row key must match the case of the name
    // in the node. A key that does not match reads as NULL.
    auto it = row.find(r->ColumnName);
    // Clearing first matters for narrow types, as a two-byte value fills just the start of Data.
    r->ZeroValue();
    r->IsNull = it == row.end() || it->second == "NULL";
    if (r->IsNull) {
        if (r->DataType == ftString) r->SetTextValue("");
        return;
    }
    const std::string& v = it->second;
    switch (r->DataType) {
    case ftString:
    case ftBlob:
        r->SetTextValue(v);
        // An empty text counts as NULL for strings and BLOBs, in line with the rule for rows.
        r->IsNull = v.empty();
        break;
    case ftSmallInt: {
        int16_t x = static_cast<int16_t>(StrToInt(v));
        std::memcpy(r->Data, &x, 2);
        break;
    }
    case ftWord:
    case ftBoolean: {
        // Exactly "TRUE" gives 1; any other text, "true" included, gives 0.
        uint16_t x = static_cast<uint16_t>(r->DataType == ftBoolean ? (v == "TRUE" ? 1 : 0) : StrToInt(v));
        std::memcpy(r->Data, &x, 2);
        break;
    }
    case ftInteger:
        r->SetInt32(StrToInt(v));
        break;
    case ftLargeInt:
        r->SetInt64(StrToInt64(v));
        break;
    case ftFloat:
        r->SetFloat(StrToFloat(v));
        break;
    case ftDate:
        // A date is kept as the day number of the timestamp, and a time below as its milliseconds
        // since midnight.
        r->SetInt32(DateTimeToTimeStamp(TextToDate(v)).Date);
        break;
    case ftTime:
        r->SetInt32(DateTimeToTimeStamp(TextToTime(v)).Time);
        break;
    case ftTimeStamp:
        r->SetFloat(TimeStampToMSecs(DateTimeToTimeStamp(TextToDateTime(v))));
        break;
    case ftBcd: {
        TBcd b;
        TBcd n;
        // A text that is no valid decimal, or does not fit 32 digits at the column's scale, leaves
        // the zeroed value in place and not a NULL.
        if (TryStrToBcd(v, b) && NormalizeBcd(b, n, 32, r->Scale)) std::memcpy(r->Data, &n, sizeof n);
        break;
    }
    default:
        break;
    }
}

// The value of a result as text: "NULL", "TRUE"/"FALSE", numbers, 'text', dates as text.
inline std::string ValueText(const TExpToken* r) {
    // Tested before the type, so a NULL of any type reads the same. The text 'NULL' stays distinct
    // through its quotes.
    if (r->IsNull) return "NULL";
    switch (r->DataType) {
    case ftString:
    case ftBlob:
        return "'" + r->TextValue() + "'";
    case ftBoolean:
        return r->Data[0] ? "TRUE" : "FALSE";
    case ftSmallInt: {
        int16_t v;
        std::memcpy(&v, r->Data, 2);
        return std::to_string(v);
    }
    case ftWord: {
        uint16_t v;
        std::memcpy(&v, r->Data, 2);
        return std::to_string(v);
    }
    case ftInteger:
        return std::to_string(r->Int32Value());
    case ftLargeInt:
        return std::to_string(r->Int64Value());
    case ftFloat:
        return FloatToStr(r->FloatValue());
    case ftDate:
        // Takes off the offset between the timestamp's day number and the day count that
        // DateToText expects.
        return DateToText(r->Int32Value() - DateDelta);
    case ftTime:
        // Milliseconds become a fraction of a day: 43,200,000 gives 0.5, which is noon.
        return TimeToText(true, r->Int32Value() / 86400000.0);
    case ftTimeStamp:
        return DateTimeToText(true, TimeStampToDateTime(MSecsToTimeStamp(r->FloatValue())));
    case ftBcd: {
        TBcd b;
        std::memcpy(&b, r->Data, sizeof b);
        // The prefix tells a decimal result from an integer or float with the same digits, so a
        // test also notices a change of type.
        return "bcd:" + BcdToStr(b);
    }
    default:
        return "type" + std::to_string(r->DataType);
    }
}

// Parses, binds and evaluates text against row (language 0, byte order).
inline std::string Evaluate(const std::string& text, const TRow& row = {}, uint16_t languageId = 0) {
    // Aggregates are allowed here in addition to the predicates that ParseAndBind accepts by
    // default.
    TExpTreeHolder tree(ParseAndBind(text, poAllowPredicates | poAllowAggregates));
    // Holds row by reference, which is sound because the callback is used within this call.
    TColumnCallback callback = [&row](TExprSource*, const uint8_t*, TExpToken* r) { FillColumn(row, r); };
    TExpToken* result = EvaluateExpression(tree.get(), nullptr, nullptr, 0, languageId, callback);
    // The text is taken before the result token is released, since ValueText reads from it.
    std::string v = ValueText(result);
    ReleaseExpToken(result);
    return v;
}

} // namespace vorn::exprtest
