#pragma once
// The one table of SQL functions (kind 10 nodes): for every function code its name, how a call is
// written between its parentheses, its argument count, the type the parser gives the call, the
// binder's entry (argument types checked, result type derived), the evaluator's entry and the
// call's legacy serialised layout. The parser finds names and reads the call's form here, the
// binder and the evaluator dispatch here, the serialiser converts by it.

#include "dbengine/expr/ExprTokens.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorn {

class TExprBinder;    // ExprBinding.cpp
class TExprEvaluator; // ExprEval.cpp

// How one argument of a call is written.
enum class TSqlArgForm : uint8_t {
    None,       // no further argument
    Sum,        // an additive expression
    Primary,    // one primary: a constant, a name, a function call or a parenthesised expression
    Condition,  // a whole expression in which predicates are allowed
    Expression, // a whole expression under the caller's options
    DataType,   // a data type: sets the call's type and fills arguments 1 and 2 (CAST)
};

// One argument as written after "(" (and after the selector keyword, if the function has one).
// Arguments fill the call's argument list in order.
struct TSqlArgSlot {
    TSqlArgForm Form = TSqlArgForm::None;
    const char* Lead = nullptr; // keyword written before the argument
    // 1 or 2: the lead is required, and its absence is reported as expected after the first or
    // second function argument; 0: the lead is optional and the argument is there only with it.
    uint8_t LeadAfter = 0;
    bool CommaLeads = false; // a comma may stand for the lead
    bool Repeats = false;    // further arguments of the same form follow, each after a comma
};

// Wording of the message for a missing ")" at the end of a call.
enum class TSqlCallClose : uint8_t {
    Argument,            // "Right parentheses expected after NAME function argument, ..."
    Arguments,           // "Right parentheses expected after NAME function arguments, ..."
    ExpressionArguments, // "Expected right parentheses after NAME expression arguments, ..."
};

// Where the legacy serialised layout (Left, Right and Third links instead of an argument list)
// puts a call's arguments.
enum class TSqlLegacyLayout : uint8_t {
    Kept,         // the argument list stays
    Left,         // argument 0 as Left
    Pair,         // arguments 0 and 1 as Left and Right
    Swapped,      // argument 1 as Left, argument 0 as Right
    Triple,       // arguments 0, 1 and 2 as Left, Right and Third
    Chain,        // argument 0 as Left, then 1 as Right and 2 as that argument's Right
    ReplaceChain, // argument 2 as Left, then 0 as Right and 1 as that argument's Right
    List,         // argument 0 as Left, every further one as the Right of the one before (IN, BETWEEN)
};

// Binds the call's arguments below call (through the binder, which raises its errors), checks
// their types and gives call its result DataType / SubType / DataSize / Scale.
using TSqlBindEntry = void (*)(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
// Evaluates the call's arguments (through the evaluator) and puts the value into result.
using TSqlEvalEntry = void (*)(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);

inline constexpr uint8_t AnyArgumentCount = 255;    // MaxArguments of a list without a limit
inline constexpr uint8_t TypeOfFirstArgument = 255; // ParsedType: the first argument's type and size

struct TSqlFunction {
    uint8_t Code;
    const char* Name;     // in upper case; a call may write it in any case
    const char* Selector; // keyword right after "(" that picks this row among the rows of its name
    const char* Label;    // in tree dumps
    bool Aggregate;       // SUM, RUNSUM, COUNT, MIN, MAX, AVG: allowed only with poAllowAggregates
    uint8_t MinArguments; // length of the argument list of a parsed call
    uint8_t MaxArguments;
    uint8_t ParsedType; // the provisional DataType the parser gives the call
    TSqlCallClose Close;
    std::array<TSqlArgSlot, 3> Slots;
    TSqlLegacyLayout Legacy;
    TSqlBindEntry Bind;
    TSqlEvalEntry Eval;
};

// Every function, rows of one name together and in the order their selectors are listed.
std::span<const TSqlFunction> SqlFunctions();
// The row of a function code; nullptr for any other code.
const TSqlFunction* SqlFunctionOfCode(uint8_t code);
// The first row of a name (any case); nullptr for a name of no function.
const TSqlFunction* SqlFunctionNamed(std::string_view name);

// The table's entries: the binder's are defined in ExprBinding.cpp, the evaluator's in ExprEval.cpp.
// Entries shared by several codes tell them apart by the call's Code.
void BindSumCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call); // SUM, RUNSUM
void BindCountCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindMinMaxAvgCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindCaseCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call); // UPPER, LOWER
void BindSubstringCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindReplaceCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindSearchCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call); // POS, OCCURS
void BindTrimCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindLengthCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindCastCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindExtractCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindIfCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindIfNullCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindCoalesceCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindAbsCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindRoundCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call);
void BindTextSearchCall(TExprBinder& binder, bool constantsAsColumns, TExpToken* call); // and TEXTOCCURS
void BindAutoIncCall(TExprBinder& binder, bool constantsAsColumns,
                     TExpToken* call); // LASTAUTOINC, IDENT_CURRENT

void EvalAggregateCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result); // the row's value
void EvalCountCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalCaseCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalSubstringCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalReplaceCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalSearchCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalTrimCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalLengthCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalCastCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalExtractCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalIfCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalIfNullCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalCoalesceCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalAbsCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalRoundCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalTextSearchCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);
void EvalAutoIncCall(TExprEvaluator& evaluator, TExpToken* call, TExpToken* result);

} // namespace vorn
