// libFuzzer target of the expression language: parses the input with the option bits taken from
// its first byte (and once with all of them), serialises and reads back every tree (which must
// give the same tree), binds against a table with one column of each type and evaluates the
// bound tree on records made from the input. Only the engine's own errors may escape the engine.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/expr/ExprBinding.h"
#include "dbengine/expr/ExprEval.h"
#include "dbengine/expr/ExprParser.h"
#include "dbengine/expr/ExprSerial.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace vorn;

struct TColumn {
    const char* Name;
    uint8_t Type, SubType;
    int32_t Size;
    uint8_t Scale;
};

const TColumn Columns[] = {
    {"S", ftString, 0, 21, 0},      {"D", ftDate, 0, 4, 0},
    {"M", ftBlob, fstMemo, 8, 0},   {"G", ftBlob, fstGraphic, 8, 0},
    {"L", ftBoolean, 0, 2, 0},      {"SI", ftSmallInt, 0, 2, 0},
    {"I", ftInteger, 0, 4, 0},      {"F", ftFloat, 0, 8, 0},
    {"Y", ftFloat, fstMoney, 8, 0}, {"B", ftBcd, 0, 34, 2},
    {"R", ftBytes, 0, 6, 0},        {"T", ftTime, 0, 4, 0},
    {"TS", ftTimeStamp, 0, 8, 0},   {"W", ftWord, 0, 2, 0},
    {"LI", ftLargeInt, 0, 8, 0},    {"A", ftInteger, fstAutoInc, 4, 0},
};

bool Lookup(TExprOwner*, TExpToken* node) {
    for (size_t i = 0; i < sizeof Columns / sizeof Columns[0]; ++i) {
        if (strcasecmp(node->ColumnName.c_str(), Columns[i].Name) == 0) {
            node->FieldNo = static_cast<uint16_t>(i + 1);
            node->DataType = Columns[i].Type;
            node->SubType = Columns[i].SubType;
            node->DataSize = Columns[i].Size;
            node->Scale = Columns[i].Scale;
            return true;
        }
    }
    return false;
}

// Fills a column's value from record bytes (any bytes: the evaluator must cope with them).
void FillColumn(const std::string& record, TExpToken* r) {
    size_t at = (static_cast<size_t>(r->FieldNo) * 37) % (record.size() + 1);
    std::string bytes = record.substr(at) + record.substr(0, at);
    r->IsNull = !bytes.empty() && (bytes[0] & 7) == 0;
    if (r->DataType == ftString || r->DataType == ftBlob) {
        std::string text =
            bytes.substr(0, std::min<size_t>(bytes.size(), r->DataType == ftString ? 20 : 300));
        text = text.substr(0, text.find('\0'));
        r->SetTextValue(r->IsNull ? std::string() : text);
        r->IsNull = r->IsNull || text.empty();
        return;
    }
    r->ZeroValue();
    int32_t size = std::max(r->DataSize, 0);
    r->SetDataSize(size);
    if (!r->IsNull)
        std::memcpy(r->Data, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(size)));
}

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "expression fuzz failure: %s\ntext: %s\n", what, text.c_str());
    std::abort();
}

// Clears what the serialised form does not carry (the qualifier and the parameter mark).
void ForgetUntransmitted(TExpToken* t) {
    if (!t) return;
    t->TableName.clear();
    t->IsParam = false;
    ForgetUntransmitted(t->Left);
    ForgetUntransmitted(t->Right);
    for (TExpToken* a : t->Arguments)
        ForgetUntransmitted(a);
}

void RoundTrip(TExpToken* original, const std::string& text) {
    TExpTreeHolder copy(CopyExpressionTree(original));
    TExpToken* tree = copy.get();
    ForgetUntransmitted(tree);
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    try {
        size = WriteExpressionTree(tree, buffer);
    } catch (const ECellarEngineError&) {
        return; // deeper than the serialiser accepts
    }
    TExpToken* back = nullptr;
    int32_t end = ReadExpressionTree(buffer, static_cast<size_t>(size), back);
    if (end != size || !SameExpressionTree(tree, back))
        Fail("serialised tree does not read back the same", text);
    // Any prefix of the buffer is refused or read, never read outside.
    for (int32_t cut : {size / 2, size - 1}) {
        TExpToken* part = nullptr;
        try {
            ReadExpressionTree(buffer, static_cast<size_t>(std::max(cut, 0)), part);
        } catch (const ECellarEngineError&) {
        }
        FreeExpressionTree(part);
    }
    FreeExpressionTree(back);
    FreeMemAndNil(buffer);
}

void Exercise(const std::string& text, uint8_t options, const std::string& record) {
    TExpressionParser parser;
    TExpToken* tree = nullptr;
    try {
        tree = parser.ParseText(text, options);
    } catch (const ECellarEngineError&) {
        return;
    }
    TExpTreeHolder holder(tree);
    RoundTrip(tree, text);
    try {
        BindExpression(CELLAR_INVALIDFILTER, "", "t", true, true, TColumnLookup(Lookup), nullptr, nullptr,
                       tree, "filter expression");
    } catch (const ECellarEngineError&) {
        return;
    }
    RoundTrip(tree, text);
    TColumnCallback callback = [&record](TExprSource*, const uint8_t*, TExpToken* r) {
        FillColumn(record, r);
    };
    for (uint16_t language : {uint16_t(0), uint16_t(0x0407)}) {
        try {
            TExpToken* result = EvaluateExpression(tree, nullptr, nullptr, 0, language, callback);
            ReleaseExpToken(result);
        } catch (const ECellarEngineError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t options = data[0] & 31;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // The text ends at the first zero byte; what follows makes the record.
    size_t zero = rest.find('\0');
    std::string text = rest.substr(0, zero);
    std::string record = zero == std::string::npos ? rest : rest.substr(zero + 1);
    try {
        Exercise(text, options, record);
        if (options != 31) Exercise(text, 31, record);
    } catch (const std::exception& e) {
        Fail(e.what(), text);
    }
    return 0;
}
