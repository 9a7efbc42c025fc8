// The query planner: opens the source tables, types the select list, builds the join tree from
// FROM, JOIN and WHERE, splits the WHERE condition, and chooses between a live result (the first
// source table's cursor with a field list of its own and the WHERE as its filter) and a result
// table (DataQueryResult.cpp). Nothing here reads or writes a record.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/expr/ExprBinding.h"
#include "dbengine/expr/ExprParser.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/QueryStatement.h"

#include <algorithm>

namespace vorn {

namespace {

// Checked after "*" has been expanded, so two tables of 600 fields each fail under SELECT *,
// although the statement lists one item. The error message spells the number as text, so the two
// must change together.
constexpr size_t MaxResultColumns = 1024;

[[noreturn]] void Fail(const std::string& message) {
    RaiseEngineError(CELLAR_SQLPARSE, {}, {}, {}, {}, {}, {}, message);
}

// Relies on the comparison operator codes being contiguous from ocEqual to ocLessEqual. Accepts
// null, so callers can pass an operand without testing it first.
bool IsComparison(const TExpToken* n) {
    return n && n->Kind == ekBinary && n->Code >= ocEqual && n->Code <= ocLessEqual;
}

bool IsNot(const TExpToken* n) {
    return n && n->Kind == ekUnary && n->Code == ocNot;
}

// Frees a node whose children were taken elsewhere.
void FreeBareNode(TExpToken* node) {
    // The links are cut before the free because the children now belong to another tree, which
    // freeing through this node would take down with it.
    node->Left = node->Right = nullptr;
    node->Arguments.clear();
    FreeExpressionTree(node);
}

// The node comes back unbound, without a type or field number. The caller has to run it through
// BindExpression, as the select list does, or fill those members itself, as PlanTargetColumns
// does.
TExpToken* NewColumnRef(const std::string& correlation, const std::string& column) {
    TExpToken* n = NewExpToken();
    n->Kind = ekColumn;
    n->ColumnName = column;
    n->TableName = correlation;
    n->Text = column;
    return n;
}

} // namespace

// ---- Source tables ----------------------------------------------------------------------------

void TSourceTable::Open(bool live) {
    TDataDirectory* statementDirectory = Query->Statement->Directory();
    TDataSession* session = statementDirectory ? statementDirectory->Session() : nullptr;
    if (!session) Fail("Source table '" + TableName + "' cannot be opened without a database");
    // A memory table lives in the directory opened as "Memory" with the session's default
    // database, so its own Database member is not used. The session is needed in both cases, which
    // is why its absence fails first.
    if (InMemory) {
        std::string defaultDatabase;
        session->DoGetDefaultDatabase(defaultDatabase, MaxEngineText);
        Directory = session->OpenDirectory("Memory", defaultDatabase);
    } else {
        Directory = session->OpenDirectory("", Database);
    }
    Cursor = std::make_unique<TDataCursor>(Directory);
    Cursor->SetTableName(TableName);
    // The caller's live flag decides whether the cursor may write. OpenSourceTables passes
    // LiveRequested here, before it is known whether the query can really be live.
    Cursor->SetReadOnly(!live);
    Cursor->SetExclusive(false);
    Cursor->SetInMemory(InMemory);
    Cursor->SetQuerySource(true);
    Cursor->SetPasswordCallback(Query->Statement, [](void* owner, TDataCursor*) {
        return static_cast<TQueryStatement*>(owner)->AskPassword();
    });
    Cursor->OpenCursor();
    // The statement's password callback serves only the open.
    Cursor->SetPasswordCallback(nullptr, {});
}

// fieldNo is a 1-based position in the cursor's field list, not a FieldNumber. The look-ups answer
// 0 for "no field", so test for that before calling: 0 would index before the start of the list.
const TFieldDescriptor& TSourceTable::TableField(int fieldNo) const {
    return Cursor->FieldDescs()[static_cast<size_t>(fieldNo - 1)];
}

// ---- Look-ups ---------------------------------------------------------------------------------

TSourceTable* TDataQuery::FindSourceColumn(const std::string& correlation, const std::string& column,
                                           int& fieldNo) const {
    // On return fieldNo holds the field's position, or 0 when only a table was matched. An empty
    // column name or "*" asks for the table alone, so callers that need a real field must test
    // fieldNo as well as the pointer.
    fieldNo = 0;
    const bool realColumn = !column.empty() && column != "*";
    if (!correlation.empty()) {
        for (const auto& t : SourceTables) {
            if (!SameTextUtf8(t->CorrelationName, correlation)) continue;
            if (!realColumn) return t.get();
            if (!t->Cursor) continue;
            if (const int position = t->Cursor->GetTableFieldNumber(column)) {
                fieldNo = position;
                return t.get();
            }
        }
        return nullptr;
    }
    // An unqualified name goes to the first table in list order that has it, with no error for
    // ambiguity: if A and B both have ID and A stands first, ID means A.ID. Reordering
    // SourceTables can therefore change the answer.
    if (realColumn) {
        for (const auto& t : SourceTables) {
            if (!t->Cursor) continue;
            if (const int position = t->Cursor->GetTableFieldNumber(column)) {
                fieldNo = position;
                return t.get();
            }
        }
        return nullptr;
    }
    // With neither name given the first table is the answer. That is how an expression column,
    // which has no column name of its own, still gets a source table in PlanSelectList.
    return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

TSourceTable* TDataQuery::FindSourceTable(const std::string& correlation) const {
    if (correlation.empty()) return SourceTables.empty() ? nullptr : SourceTables.front().get();
    for (const auto& t : SourceTables)
        if (SameTextUtf8(t->CorrelationName, correlation)) return t.get();
    return nullptr;
}

TResultField* TDataQuery::FindResultColumn(bool includeAggregates, const std::string& column,
                                           const std::string& correlation) const {
    for (const auto& c : ResultColumns) {
        // A qualified name is compared with the source column alone and finds aggregates whatever
        // includeAggregates says. The result name counts only for unqualified names.
        if (!correlation.empty()) {
            if (SameTextUtf8(c->CorrelationName, correlation) && SameTextUtf8(c->ColumnName, column))
                return c.get();
            continue;
        }
        // For SUM(Qty) AS Total, "Total" matches through the result name in either mode, while
        // "Qty" matches this column only with includeAggregates set.
        const bool byColumn =
            (includeAggregates || c->Aggregate == agNone) && SameTextUtf8(c->ColumnName, column);
        if (byColumn || SameTextUtf8(c->ResultName, column)) return c.get();
    }
    return nullptr;
}

// Answers whether the tree's columns come from more than one table and, on the way, binds each
// column it finds to its table. When the answer is true, correlation is merely whichever table the
// stack walk met first, so it is meaningful only for false. Names that match no table are passed
// over without an error.
bool TDataQuery::TableSetOf(TExpToken* tree, std::string& correlation) const {
    correlation.clear();
    bool several = false;
    std::vector<TExpToken*> pending{tree};
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->Kind == ekColumn && n->ColumnName != "*" && !n->FromConstant) {
            int fieldNo = 0;
            if (TSourceTable* t = FindSourceColumn(n->TableName, n->ColumnName, fieldNo)) {
                n->Source = t;
                n->TableName = t->CorrelationName;
                // The look-up gives a position, but the node stores the field's own FieldNumber,
                // so it goes through the descriptor.
                if (fieldNo) n->FieldNo = static_cast<uint16_t>(t->TableField(fieldNo).FieldNumber);
                if (correlation.empty())
                    correlation = t->CorrelationName;
                else if (!SameTextUtf8(correlation, t->CorrelationName))
                    several = true;
            }
        }
        pending.push_back(n->Left);
        pending.push_back(n->Right);
        for (TExpToken* a : n->Arguments)
            pending.push_back(a);
    }
    return several;
}

namespace {

// The binder's column look-up for source columns: the node gets its table, field number,
// correlation name and the field's type.
TColumnLookup SourceColumnResolver(const TDataQuery& query) {
    // The lambda holds the query by reference and must not outlive it. It refuses a name that
    // matches a table but no field.
    return [&query](TExprOwner*, TExpToken* node) {
        int fieldNo = 0;
        TSourceTable* t = query.FindSourceColumn(node->TableName, node->ColumnName, fieldNo);
        if (!t || fieldNo == 0 || !t->Cursor) return false;
        // The name is saved and put back, so whatever the cursor's resolver leaves in the node,
        // later look-ups by ColumnName still use the spelling of the statement.
        const std::string column = node->ColumnName;
        if (!t->Cursor->FilterResolveColumn(node)) return false;
        node->ColumnName = column;
        node->Source = t;
        node->TableName = t->CorrelationName;
        return true;
    };
}

} // namespace

void TDataQuery::OpenSourceTables() {
    for (size_t i = 0; i < SourceTables.size(); ++i) {
        TSourceTable& t = *SourceTables[i];
        // Levels start as 1-based FROM positions. The join code depends on them: a driving table
        // must have a lower level than the table it joins.
        t.Level = static_cast<int16_t>(i + 1);
        t.Open(LiveRequested);
        if (i == 0) {
            // The first table supplies the language and sort order for the query unless the
            // statement named them.
            if (!LanguageGiven) LanguageId = t.Cursor->GetTableLanguageId();
            if (!SortGiven) SortId = t.Cursor->GetTableSortId();
        }
    }
}

// Tables that already have a cursor are skipped, so the call can be repeated. These tables open
// read-only even when the query asked for a live result.
void TDataQuery::OpenFunctionTables() {
    for (auto& t : FunctionTables)
        if (!t->Cursor) t->Open(false);
}

// ---- Plan -------------------------------------------------------------------------------------

void TDataQuery::Plan() {
    TDataSession* session = Statement->Directory() ? Statement->Directory()->Session() : nullptr;
    // Does nothing without a session, and passes a null directory when the query has no source
    // table.
    auto report = [&](int code) {
        if (session)
            session->DoDirectoryEvent(SourceTables.empty() ? nullptr : SourceTables[0]->Directory, code);
    };
    switch (Kind) {
    case skSelect:
        PlanSelect();
        break;
    case skInsert:
        OpenSourceTables();
        for (auto& t : SourceTables)
            t->AllocRecordBuffer();
        report(1);
        // The target columns come before the values because CheckValues compares each value with
        // the type that PlanTargetColumns put into the field at the same index.
        PlanTargetColumns(true);
        CheckValues();
        OpenFunctionTables();
        break;
    case skUpdate:
    case skDelete:
        OpenSourceTables();
        for (auto& t : SourceTables)
            t->AllocRecordBuffer();
        // The order matters. SplitWhere adds to the joins made here and may change levels,
        // OrderTablesByLevel turns levels into list positions, and CleanUpJoins then takes the
        // front table as the root.
        PlanJoins();
        if (WhereGiven) SplitWhere();
        OrderTablesByLevel();
        report(Kind == skUpdate ? 2 : 3);
        CleanUpJoins();
        if (Kind == skUpdate) {
            PlanTargetColumns(false);
            CheckValues();
        }
        OpenFunctionTables();
        break;
    case skCreateTable:
    case skAlterTable:
    case skDropTable:
    case skCreateIndex:
    case skDropIndex:
        // Definition statements have no source tables to open or expressions to plan; locating the
        // target is the whole plan.
        LocateResultTable();
        PlanPath = "target";
        break;
    default:
        break;
    }
}

void TDataQuery::PlanSelect() {
    // GROUP BY switches DISTINCT off before CanBeLive and CheckDistinct look at it. The implicit
    // grouping set further down comes later and leaves DISTINCT as it was.
    if (Grouped) Distinct = false;
    OpenSourceTables();
    PlanSelectList();
    OpenFunctionTables();
    if (!Grouped) {
        // Tested before a list of aggregates turns Grouped on by itself, so SELECT COUNT(*) with
        // HAVING but no GROUP BY is refused.
        if (HasHaving) Fail("A GROUP BY clause must exist in order to use the HAVING clause");
        // SELECT SUM(Qty), 5 has an aggregate and otherwise constants, so the whole input forms
        // one implicit group. In SELECT SUM(Qty), Name the plain column makes othersConstant false
        // and no group is implied.
        bool anyAggregate = false, othersConstant = true;
        for (const auto& c : ResultColumns) {
            if (c->Aggregate != agNone)
                anyAggregate = true;
            else if (!c->Expression || !c->Tree || ContainsColumnRef(c->Tree.get()))
                othersConstant = false;
        }
        AggregatesOnly = anyAggregate && othersConstant;
        if (AggregatesOnly) Grouped = true;
    }
    CountStarOnly = SourceTables.size() == 1 && ResultColumns.size() == 1 && ResultColumns[0]->CountStar;
    // Has to run before CanBeLive, which accepts an ORDER BY only when OrderByIndex has been set
    // here.
    if (LiveRequested) FindOrderIndex();
    if (CanBeLive()) {
        PlanLive();
        return;
    }
    // From here on the rows go to a result table. The tables are reordered before the ORDER BY and
    // GROUP BY items are resolved, and the result table is created last, once the plan can no
    // longer fail on the statement's clauses.
    for (auto& t : SourceTables)
        t->AllocRecordBuffer();
    PlanJoins();
    if (WhereGiven) SplitWhere();
    if (HasHaving) BindHaving();
    OrderTablesByLevel();
    CleanUpJoins();
    if (!OrderList.empty()) ResolveOrderBy();
    if (Grouped && !AggregatesOnly)
        ResolveGroupBy();
    else if (Distinct)
        CheckDistinct();
    LocateResultTable();
    CreateResultTable();
    PlanPath = "result";
}

// ---- B. Select list ---------------------------------------------------------------------------

void TDataQuery::PlanSelectList() {
    // 1. "*" becomes the columns of its table(s).
    std::vector<std::unique_ptr<TResultField>> expanded;
    for (auto& c : ResultColumns) {
        // COUNT(*) also carries "*" as its column name, but its aggregate keeps it from being
        // expanded.
        if (c->ColumnName != "*" || c->Aggregate != agNone) {
            expanded.push_back(std::move(c));
            continue;
        }
        // A "*" stands for several columns, so SELECT * AS X has nothing a single name could apply
        // to.
        if (!c->AutomaticName)
            Fail("Invalid use of column correlation name '" + c->ResultName + "'" + " for " + "'" + "*" +
                 "'" + " specified in source columns");
        std::vector<TSourceTable*> tables;
        if (!c->CorrelationName.empty()) {
            int fieldNo = 0;
            TSourceTable* t = FindSourceColumn(c->CorrelationName, "*", fieldNo);
            if (!t)
                Fail("Invalid column name '" + std::string("*") + "'" + " or table correlation name " + "'" +
                     c->CorrelationName + "'" + " specified in source columns");
            tables.push_back(t);
        } else {
            for (auto& t : SourceTables)
                tables.push_back(t.get());
            // The expansion follows each table's Number and not its place in SourceTables, so the
            // order of the result columns does not depend on how that list is arranged.
            std::stable_sort(tables.begin(), tables.end(), [](const TSourceTable* a, const TSourceTable* b) {
                return a->Number < b->Number;
            });
        }
        for (TSourceTable* t : tables) {
            for (const TFieldDescriptor& d : t->Cursor->FieldDescs()) {
                auto f = std::make_unique<TResultField>(this);
                f->Source = t;
                f->CorrelationName = t->CorrelationName;
                f->ColumnName = d.Name;
                f->ResultName = d.Name;
                f->SourceFieldNo = static_cast<int16_t>(d.FieldNumber);
                // The reference is still unbound; the binding loop below treats it like a column
                // written in the statement.
                f->Tree.reset(NewColumnRef(t->CorrelationName, d.Name));
                f->ExpressionText = d.Name;
                expanded.push_back(std::move(f));
            }
        }
    }
    ResultColumns = std::move(expanded);
    // 2.
    if (ResultColumns.size() > MaxResultColumns)
        Fail("Maximum number of columns (" + std::string("1024") + ") in result set exceeded");
    // 3. Binding; a bound expression that is only a column is a plain column.
    const TColumnLookup lookup = SourceColumnResolver(*this);
    const std::string database =
        Statement->Directory() ? Statement->Directory()->DatabaseNameForErrors() : "";
    for (auto& c : ResultColumns) {
        BindExpression(CELLAR_SQLPARSE, database, {}, false, false, lookup, this, nullptr, c->Tree.get(),
                       "source columns");
        TExpToken* tree = c->Tree.get();
        // For an aggregate the argument is examined: SUM(Qty) becomes a plain column Qty that
        // keeps its aggregate, while SUM(Qty * 2) stays an expression. An automatic result name is
        // replaced only without an aggregate, so SUM(Qty) is not simply called Qty at this point.
        TExpToken* reference = c->Aggregate != agNone ? tree->GetArgument(0) : tree;
        if (c->Expression && reference && reference->Kind == ekColumn && !reference->FromConstant) {
            c->Expression = false;
            c->CorrelationName = reference->TableName;
            c->SetColumnName(reference->ColumnName);
            c->SourceFieldNo = static_cast<int16_t>(reference->FieldNo);
            if (c->AutomaticName && c->Aggregate == agNone) c->ResultName = c->ColumnName;
        }
    }
    // Counted after the demotion above, so a bare column does not keep a sub-select from being
    // live.
    HasExpressionColumns =
        std::any_of(ResultColumns.begin(), ResultColumns.end(), [](const auto& c) { return c->Expression; });
    // 4. Types.
    for (auto& c : ResultColumns) {
        TExpToken* tree = c->Tree.get();
        // Source type and result type differ only for aggregates: the source is what the argument
        // delivers, the result what the function returns. Other columns take both from the same
        // tree.
        const TExpToken* typed = c->Aggregate != agNone && tree->GetArgument(0) ? tree->GetArgument(0) : tree;
        // The sizes are stored in a byte. Anything above 251 becomes 251 and negative sizes become
        // 0, which lets the byte-field test below recognise an oversized expression by the value
        // 251.
        auto cap = [](int32_t size) { return static_cast<uint8_t>(std::clamp<int32_t>(size, 0, 251)); };
        c->SourceType = typed->DataType;
        c->SourceSubType = typed->SubType;
        c->SourceSize = cap(typed->DataSize);
        c->SourceScale = typed->Scale;
        c->ResultType = tree->DataType;
        // The result receives values copied from the source, so its column must not be declared as
        // autoincrement itself.
        c->ResultSubType = tree->SubType == fstAutoInc ? uint8_t(0) : tree->SubType;
        c->ResultSize = cap(tree->DataSize);
        c->ResultScale = tree->Scale;
        if (c->SourceType == ftBlob) {
            HasBlobResult = true;
            if (c->Expression) HasBlobExpression = true;
        }
        if (c->ResultType == ftString) {
            // String sizes count one byte more than the characters, so 1 means no room for any
            // text. Such a column gets the full 251, that is 250 characters.
            if (c->SourceSize == 1) c->SourceSize = 251;
            if (c->ResultSize == 1) c->ResultSize = 251;
        } else if (c->ResultType == ftBytes || c->ResultType == ftVarBytes) {
            // 251 here means the size was above the 250 a byte field can have, since the cap stops
            // there. A size of 0 is unknown and takes the full 250 instead of failing.
            if (c->ResultSize == 251)
                Fail("Column expression '" + c->ExpressionText + "'" +
                     " exceeds the maximum allowable field size");
            if (c->ResultSize == 0) c->ResultSize = 250;
            if (c->SourceSize == 0) c->SourceSize = 250;
        } else if (c->ResultType == ftUnknown && !c->CountStar) {
            // A bare NULL in the select list carries no type from which a column could be made.
            // COUNT(*) is exempt from the test.
            Fail("Column expression cannot be a NULL constant, use the CAST() function to specify a data "
                 "type");
        }
    }
    // 5. Sources and names.
    for (size_t i = 0; i < ResultColumns.size(); ++i) {
        TResultField& c = *ResultColumns[i];
        c.ResultFieldNo = static_cast<int16_t>(i + 1);
        int fieldNo = 0;
        TSourceTable* t = FindSourceColumn(c.CorrelationName, c.ColumnName, fieldNo);
        if (!t)
            Fail("Invalid column name '" + c.ColumnName + "'" + " or table correlation name " + "'" +
                 c.CorrelationName + "'" + " specified in source columns");
        c.Source = t;
        c.CorrelationName = t->CorrelationName;
        if (c.CountStar) {
            // COUNT(*) reads no particular column, so the table's first field stands in as its
            // source. A table without fields leaves the number at 0.
            c.SourceFieldNo = t->Cursor->GetFieldCount() > 0
                                  ? static_cast<int16_t>(t->TableField(1).FieldNumber)
                                  : int16_t(0);
            c.ResultName = MakeResultName("*", c.ResultName, &c, c.Aggregate);
        } else if (!c.Expression) {
            if (fieldNo) c.SourceFieldNo = static_cast<int16_t>(t->TableField(fieldNo).FieldNumber);
            c.ResultName = MakeResultName(c.ColumnName, c.ResultName, &c, c.Aggregate);
        } else {
            c.ResultName = MakeResultName({}, c.ResultName, &c, c.Aggregate);
        }
    }
    // 6. Aggregates beside columns need GROUP BY.
    bool anyAggregate = false, columnsOutside = false;
    // SELECT Name, SUM(Qty) without GROUP BY is refused here. Grouped is still false at this stage
    // for a list made of aggregates alone, which passes because it has no column outside them.
    // Sub-selects are not tested, and any other query that is not the main one is tested only when
    // the main query is ungrouped.
    for (const auto& c : ResultColumns) {
        if (c->Aggregate != agNone)
            anyAggregate = true;
        else if (!c->Expression || !c->Tree || ContainsColumnRef(c->Tree.get()))
            columnsOutside = true;
    }
    const bool mainQuery = Statement->MainQuery() == this;
    if (anyAggregate && columnsOutside && !Grouped &&
        (mainQuery || (!SubSelect && Statement->MainQuery() && !Statement->MainQuery()->Grouped)))
        Fail("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    // 7. The next UNION part must match.
    if (FollowedByUnion && NextUnionPart) {
        // The next part must already have its select list planned: the count needs its "*"
        // expanded and the comparison needs its types. Types must be identical, but sizes and
        // scales are not compared.
        const TDataQuery& next = *NextUnionPart;
        const std::string label = next.UnionAll ? "UNION ALL" : "UNION";
        if (next.ResultColumns.size() != ResultColumns.size())
            Fail("The number of columns  in the " + label + " query must match the " +
                 " number of columns in the master query");
        for (size_t i = 0; i < ResultColumns.size(); ++i)
            if (next.ResultColumns[i]->ResultType != ResultColumns[i]->ResultType)
                Fail("Type mismatch between column expression '" + next.ResultColumns[i]->ExpressionText +
                     "'" + " in the " + label + " query and " + "column expression " + "'" +
                     ResultColumns[i]->ExpressionText + "'" + " in the master query");
    }
}

// ---- C. Joins ---------------------------------------------------------------------------------

namespace {

// The table driving a join condition relative to the joined table (see PlanJoins).
TSourceTable* DrivingTableOf(const TDataQuery& q, TExpToken* node, const TSourceTable* joined) {
    // Besides finding the table, this turns comparisons round so that the driving side stands on
    // the left. Null means the condition has no comparison between columns that involves a table
    // other than the joined one.
    if (!node) return nullptr;
    if (IsNot(node)) return DrivingTableOf(q, node->Left, joined);
    if (IsAndNode(node) || IsOrNode(node)) {
        TSourceTable* a = DrivingTableOf(q, node->Left, joined);
        TSourceTable* b = DrivingTableOf(q, node->Right, joined);
        // With several candidates the highest level wins, because the join can be evaluated only
        // once the last of its tables has a row. For A (1), B (2), and C joined ON A.X = C.X AND
        // B.Y = C.Y, the driver is B.
        if (a && b) return b->Level > a->Level ? b : a;
        return a ? a : b;
    }
    if (!IsComparison(node) || !ContainsColumnRef(node->Left) || !ContainsColumnRef(node->Right))
        return nullptr;
    auto tableOf = [&](TExpToken* side) -> TSourceTable* {
        // The first column found speaks for the whole operand; other tables in the same operand
        // are not noticed here.
        const TExpToken* ref = FirstColumnRef(side);
        int fieldNo = 0;
        return ref ? q.FindSourceColumn(ref->TableName, ref->ColumnName, fieldNo) : nullptr;
    };
    TSourceTable* left = tableOf(node->Left);
    TSourceTable* right = tableOf(node->Right);
    if (left && left != joined) return left;
    // For A JOIN B ON B.ID = A.ID the left side is the joined table, so the comparison becomes
    // A.ID = B.ID and A is returned.
    if (right && right != joined) {
        SwapComparison(node);
        return right;
    }
    return nullptr;
}

} // namespace

void TDataQuery::PlanJoins() {
    // A chain of plain joins, A to B and B to C, connects all tables in FROM order as a fallback.
    // CleanUpJoins later removes the links that a real join condition makes superfluous.
    for (size_t i = 0; i + 1 < SourceTables.size(); ++i)
        SourceTables[i]->AddJoin(jtPlain, nullptr, SourceTables[i + 1].get());
    for (auto& on : JoinExpressions) {
        TSourceTable* joined = on->Joined;
        TSourceTable* driving = DrivingTableOf(*this, on->Condition.get(), joined);
        const std::string name = joined ? joined->CorrelationName : std::string();
        if (!driving)
            Fail("Internal join error - JOIN clause expression for table \"" + name + "\" is invalid");
        // An ON condition must be driven by a table that stands before the joined one in FROM,
        // otherwise its row would not be there yet.
        if (driving->Level >= joined->Level)
            Fail("Internal join error - table correlation name \"" + driving->CorrelationName +
                 "\" in JOIN clause expression is invalid");
        // The condition now belongs to the join; the entry in JoinExpressions is left with an
        // empty one.
        driving->AddJoin(on->JoinType, on->Condition.release(), joined);
    }
    // Each pass takes the first right outer join and turns it into a left outer join from the
    // other side. The search then starts afresh, because ReverseJoin rearranges both SourceTables
    // and the join lists being walked. No right outer join is added, so the loop ends.
    for (;;) {
        TSourceTable* target = nullptr;
        TSourceTable* parent = nullptr;
        for (auto& t : SourceTables)
            for (auto& j : t->JoinList)
                if (!target && j->JoinType == jtRightOuter) {
                    target = j->Target;
                    parent = t.get();
                }
        if (!target) break;
        // Reversing would put another table ahead of the first one, which an UPDATE or DELETE may
        // not have displaced this way, so the statement is refused.
        if (Kind != skSelect && parent == SourceTables.front().get())
            Fail("Internal join error - table correlation name \"" + target->CorrelationName +
                 "\" cannot be the target of a RIGHT OUTER JOIN");
        ReverseJoin(jtRightOuter, target);
        for (size_t i = 0; i < SourceTables.size(); ++i)
            SourceTables[i]->Level = static_cast<int16_t>(i + 1);
    }
}

// Turns round the chain of joins that leads to the table, so that the table becomes its start:
// with A to B and B to C, a call for C gives C to B and B to A. A search for inner joins also
// follows plain ones. A table that no such join reaches ends the recursion unchanged.
void TDataQuery::ReverseJoin(uint8_t joinType, TSourceTable* table) {
    TSourceTable* parent = nullptr;
    for (auto& t : SourceTables)
        for (auto& j : t->JoinList)
            if (!parent && j->Target == table &&
                (j->JoinType == joinType || (joinType == jtInner && j->JoinType == jtPlain)))
                parent = t.get();
    if (!parent) return;
    // The parent's own chain is reversed first. That changes join lists, so the join is looked up
    // again afterwards instead of being remembered from the search above.
    ReverseJoin(joinType, parent);
    auto it = std::find_if(parent->JoinList.begin(), parent->JoinList.end(), [&](const auto& j) {
        return j->Target == table &&
               (j->JoinType == joinType || (joinType == jtInner && j->JoinType == jtPlain));
    });
    if (it == parent->JoinList.end()) Fail("Internal join optimization error");
    // Counted before the join is removed. If the parent has further joins, the table moves to just
    // ahead of it and the parent's other targets keep their places behind; otherwise the two trade
    // places.
    const bool parentHadSeveral = parent->JoinList.size() > 1;
    std::unique_ptr<TJoin> join = std::move(*it);
    parent->JoinList.erase(it);
    const int position = table->JoinInsertPosition(*join);
    join->Driving = table;
    join->Target = parent;
    join->Reverse();
    // A right outer join seen from its other side is a left outer join: A RIGHT JOIN B returns the
    // same rows as B LEFT JOIN A.
    if (join->JoinType == jtRightOuter) join->JoinType = jtLeftOuter;
    table->JoinList.insert(table->JoinList.begin() + std::min<size_t>(position, table->JoinList.size()),
                           std::move(join));
    auto find = [&](const TSourceTable* t) {
        return std::find_if(SourceTables.begin(), SourceTables.end(),
                            [&](const auto& s) { return s.get() == t; });
    };
    auto p = find(parent);
    auto t = find(table);
    if (p == SourceTables.end() || t == SourceTables.end()) Fail("Internal join optimization error");
    if (parentHadSeveral) {
        std::unique_ptr<TSourceTable> moved = std::move(*t);
        SourceTables.erase(t);
        // The erase invalidates iterators, so the parent's position is searched for again before
        // the insert.
        p = find(parent);
        SourceTables.insert(p, std::move(moved));
    } else {
        std::swap(*p, *t);
    }
}

// ---- D. WHERE split ---------------------------------------------------------------------------

namespace {

// Deals the conditions of WHERE out to three places: comparisons between tables become join
// conditions, conditions on one table stay, and the rest go to PostJoinTree. In A.ID = B.ID AND
// A.X > 5 AND (A.Y = 1 OR B.Z = 2) the three parts go to an inner join, to WHERE and to
// PostJoinTree, in that order. PlanJoins must have run, since existing joins and levels decide.
class TWhereSplitter {
public:
    explicit TWhereSplitter(TDataQuery& query) : Q(query) {}

    // Takes the node; answers what stays in the WHERE tree (nullptr when all of it left).
    TExpToken* Split(TExpToken* node) {
        if (!node) return nullptr;
        std::string correlation;
        // The call also binds the node's columns to their tables, so it is needed even where the
        // answer is not used.
        const bool several = Q.TableSetOf(node, correlation);
        if (IsNot(node)) {
            // A NOT goes whole wherever its operand would go: never is its operand's join or
            // filter taken without it.
            if (several) return ToPostJoin(node);
            return KeepSingle(node, correlation);
        }
        if (IsAndNode(node)) {
            TExpToken* left = Split(node->Left);
            TExpToken* right = Split(node->Right);
            if (!left && !right) {
                FreeBareNode(node);
                return nullptr;
            }
            if (!left || !right) {
                // The surviving operand takes the place of the AND: A.X = 1 AND A.ID = B.ID leaves
                // just A.X = 1. Its Parent is set by the enclosing AND, or by SplitWhere at the
                // root.
                FreeBareNode(node);
                return left ? left : right;
            }
            node->Left = left;
            node->Right = right;
            left->Parent = right->Parent = node;
            return node;
        }
        // An OR is not taken apart, because neither half restricts the rows by itself. It moves or
        // stays as a whole.
        if (IsOrNode(node)) return several ? ToPostJoin(node) : KeepSingle(node, correlation);
        if (IsComparison(node) && ContainsColumnRef(node->Left) && ContainsColumnRef(node->Right) &&
            Q.SourceTables.size() > 1)
            return SplitJoinComparison(node);
        if (IsComparison(node)) {
            // Puts the column on the left, so 5 < A.X becomes A.X > 5.
            if (!ContainsColumnRef(node->Left) && ContainsColumnRef(node->Right)) SwapComparison(node);
            return several ? ToPostJoin(node) : KeepSingle(node, correlation);
        }
        if ((node->Kind == ekFunction || node->Kind == ekPredicate) && several) return ToPostJoin(node);
        return KeepSingle(node, correlation);
    }

private:
    TDataQuery& Q;

    TExpToken* ToPostJoin(TExpToken* node) {
        // The tree is released first because AddConjunct may give it a new root, which is then
        // handed back to the owner. The null returned tells Split that the node has left WHERE.
        TExpToken* tree = Q.PostJoinTree.release();
        node->Parent = nullptr;
        AddConjunct(tree, node);
        Q.PostJoinTree.reset(tree);
        Q.HasPostJoinFilter = true;
        return nullptr;
    }

    // A condition on one table stays, unless the table is the null-supplying side of an outer
    // join: filtering it before the join would turn missing rows into joined NULL rows.
    TExpToken* KeepSingle(TExpToken* node, const std::string& correlation) {
        // Testing left outer joins is enough because PlanJoins has already turned the right outer
        // ones round. A condition without any column has an empty correlation and stays.
        if (!correlation.empty() && Q.SourceTables.size() > 1) {
            const TSourceTable* t = Q.FindSourceTable(correlation);
            for (const auto& s : Q.SourceTables)
                if (t && s->HasJoin(jtLeftOuter, t)) return ToPostJoin(node);
        }
        return node;
    }

    // Follows join conditions but not plain links, which say nothing about the order the joins
    // impose. The list of visited tables keeps a circle of joins from recursing forever.
    static bool Reaches(const TSourceTable* from, const TSourceTable* to,
                        std::vector<const TSourceTable*>& seen) {
        if (from == to) return true;
        if (std::find(seen.begin(), seen.end(), from) != seen.end()) return false;
        seen.push_back(from);
        for (const auto& j : from->JoinList)
            if (j->JoinType != jtPlain && Reaches(j->Target, to, seen)) return true;
        return false;
    }

    TJoin* InnerJoinTo(const TSourceTable* target) const {
        for (const auto& s : Q.SourceTables)
            if (TJoin* j = s->FindJoin(jtInner, target)) return j;
        return nullptr;
    }

    TExpToken* SplitJoinComparison(TExpToken* node) {
        std::string lc, rc;
        const bool leftSeveral = Q.TableSetOf(node->Left, lc);
        const bool rightSeveral = Q.TableSetOf(node->Right, rc);
        // Each operand must belong to one table: A.X = B.Y can drive a join, but A.X + B.Y = C.Z
        // has no single driving side.
        if (leftSeveral || rightSeveral)
            Fail("The join condition cannot contain multiple table correlation names in either the left or "
                 "right operand in WHERE or JOIN clause");
        // A.X = A.Y compares two fields of one row, so it is handled as a condition on one table.
        if (SameTextUtf8(lc, rc)) return KeepSingle(node, lc);
        TSourceTable* t1 = Q.FindSourceTable(lc);
        TSourceTable* t2 = Q.FindSourceTable(rc);
        if (!t1 || !t2)
            Fail("Internal join error attempting to validate table correlation names involved in join");
        // A join runs from the lower level to the higher, with the driving column on the left, so
        // comparison and tables are swapped together.
        if (t1->Level > t2->Level) {
            SwapComparison(node);
            std::swap(t1, t2);
        }
        node->Parent = nullptr;
        if (t1->HasJoin(jtInner, t2)) {
            t1->AddJoin(jtInner, node, t2);
            return nullptr;
        }
        // A comparison in WHERE must not be added to an outer join's condition. There a mismatch
        // would still return the row padded with NULLs, whereas WHERE has to drop it.
        if (t1->HasJoin(jtLeftOuter, t2) || t2->HasJoin(jtLeftOuter, t1)) return ToPostJoin(node);
        if (t2->HasJoin(jtInner, t1)) {
            SwapComparison(node);
            t2->AddJoin(jtInner, node, t1);
            return nullptr;
        }
        // A table may be the target of one real join only, as CleanUpJoins enforces, so a t2 that
        // is already joined cannot simply get a second one.
        if (TJoin* reaching = InnerJoinTo(t2)) {
            std::vector<const TSourceTable*> seen;
            // With A joined to B and B to C, A.X = C.X can go into the join from B to C, because A
            // already has its row by the time C is read.
            if (Reaches(t1, t2, seen)) {
                TExpToken* merged = reaching->Condition.release();
                AddConjunct(merged, node);
                reaching->Condition.reset(merged);
                return nullptr;
            }
            // Both tables already have a driver and neither leads to the other, as when A drives
            // both B and C and WHERE says B.X = C.X. That can be tested only after both joins.
            if (InnerJoinTo(t1)) return ToPostJoin(node);
            if ((Q.Kind == skUpdate || Q.Kind == skDelete || Q.Kind == skInsert) && t1->Level == 1) {
                // The joins leading to t2 are turned round, so the inner join that ended at t2 now
                // starts there and t1 can drive it. ReverseJoin moves tables in the list, so the
                // levels are renumbered from the new positions.
                Q.ReverseJoin(jtInner, t2);
                for (size_t i = 0; i < Q.SourceTables.size(); ++i)
                    Q.SourceTables[i]->Level = static_cast<int16_t>(i + 1);
            } else {
                // t1 has no inner join into it yet, so it becomes the target instead. With A (1),
                // and B (2) joined to C (3), A.X = C.Y makes C drive A, and A gets level 4.
                // SetChildLevels then carries the change on to the tables below A.
                SwapComparison(node);
                std::swap(t1, t2);
                t2->Level = static_cast<int16_t>(t1->Level + 1);
                t2->SetChildLevels();
            }
        }
        t1->AddJoin(jtInner, node, t2);
        return nullptr;
    }
};

} // namespace

void TDataQuery::SplitWhere() {
    // The splitter works on bare pointers, so ownership leaves WhereTree for the duration and
    // returns with whatever is left. If everything moved into joins or PostJoinTree, WhereGiven is
    // cleared.
    TExpToken* kept = TWhereSplitter(*this).Split(WhereTree.release());
    if (kept) kept->Parent = nullptr;
    WhereTree.reset(kept);
    if (!kept) WhereGiven = false;
}

// ---- E, F, G. Live results --------------------------------------------------------------------

bool TDataQuery::CanBeLive() const {
    // A live result shows the table's own rows, so whatever merges, reorders without an index,
    // limits or stores rows elsewhere rules it out. FindOrderIndex must have run before this is
    // asked.
    if (!LiveRequested || !TargetName.empty() || MemoryTarget || Distinct) return false;
    if (SeveralTables || SourceTables.size() != 1 || Grouped || HasHaving) return false;
    if (!OrderList.empty() && !OrderByIndex) return false;
    if (HasBlobExpression || Top != -1) return false;
    const bool mainQuery = Statement->MainQuery() == this;
    // The main query is held back only by a UNION after it; any other query also by being a part
    // of one.
    if (mainQuery ? FollowedByUnion : (FollowedByUnion || UnionPart)) return false;
    // BindSubSelectColumn ties a live sub-select to a field of the table, which an expression does
    // not have.
    if (SubSelect && HasExpressionColumns) return false;
    return true;
}

// Looks for an index that already delivers the ORDER BY. Finding none is not an error:
// OrderByIndex stays unset and the query gets a result table. Unknown names and column numbers
// outside the list do fail here.
void TDataQuery::FindOrderIndex() {
    if (OrderList.empty() || Distinct || SeveralTables || SourceTables.size() != 1 || Grouped || HasHaving ||
        OrderOnExpression || !TargetName.empty() || MemoryTarget)
        return;
    TSourceTable& t = *SourceTables.front();
    std::vector<uint16_t> fields;
    std::vector<bool> descending;
    bool anyString = false;
    for (const auto& o : OrderList) {
        TResultField* column = nullptr;
        if (o->ColumnNo != 0) {
            if (o->ColumnNo < 1 || o->ColumnNo > static_cast<int>(ResultColumns.size()))
                Fail("Invalid column number '" + std::to_string(o->ColumnNo) + "'" +
                     " specified in ORDER BY clause");
            column = ResultColumns[static_cast<size_t>(o->ColumnNo - 1)].get();
        } else {
            column = FindResultColumn(true, o->ColumnName, o->CorrelationName);
            if (!column)
                Fail("Invalid column name '" + o->ColumnName + "'" + " or table correlation name " + "'" +
                     o->CorrelationName + "'" + " specified in ORDER BY clause");
        }
        // No index of the table can hold the order of a calculated or aggregated column, so the
        // search is given up.
        if (column->Expression || column->Aggregate != agNone) {
            OrderOnExpression = true;
            return;
        }
        const int position = t.Cursor->GetTableFieldNumber(column->ColumnName);
        if (position == 0) return;
        const TFieldDescriptor& d = t.TableField(position);
        fields.push_back(d.FieldNumber);
        descending.push_back(o->Descending);
        anyString = anyString || d.FieldType == ftString;
    }
    // The index's own Descending flag has to agree with whether all items are descending. ORDER BY
    // A DESC, B DESC needs that flag set, even if the index marks both fields as descending one by
    // one; ORDER BY A, B DESC needs it clear and the second field marked.
    const bool allDescending = std::all_of(descending.begin(), descending.end(), [](bool d) { return d; });
    for (int i = 0; i <= t.Cursor->GetIndexCount(); ++i) {
        const TIndexDescriptor index = t.Cursor->GetIndexDesc(static_cast<uint8_t>(i));
        // The items must be the leading fields of the index, which may have more: ORDER BY City
        // can use an index on City and Name. The first match in number order wins.
        if (index.FieldCount < fields.size()) continue;
        bool match = true;
        for (size_t k = 0; k < fields.size() && match; ++k)
            match = index.FieldNumbers[k] == fields[k] &&
                    (index.FieldDescending[k] != 0 || index.Descending != 0) == descending[k];
        match = match && (index.Descending != 0) == allDescending;
        // Case matters only when a string field takes part; for numbers alone either kind of index
        // gives the same order.
        if (match && anyString) match = (index.CaseInsensitive != 0) == OrderNoCase;
        if (!match) continue;
        OrderByIndex = true;
        LiveIndexNumber = static_cast<uint8_t>(i);
        return;
    }
}

void TDataQuery::PlanLive() {
    LiveResult = true;
    SharedResult = true;
    // With one table no condition can leave WHERE, so this binds the columns and puts them on the
    // left of comparisons. It comes before BuildLiveFields because TableSetOf reads field numbers
    // while the cursor still has the table's own field list.
    if (WhereGiven) SplitWhere();
    OrderTablesByLevel();
    TSourceTable& t = *SourceTables.front();
    // Sub-selects and UNION parts are left out of the table's count of user cursors.
    if (!SubSelect && !UnionPart) {
        t.Cursor->SetResultCursor(true);
        t.Cursor->Table()->IncUserCursorCount();
    }
    BuildLiveFields();
    ShareResultCursor(t.Cursor.get());
    t.Cursor->SetIndexNumber(LiveIndexNumber);
    // The WHERE becomes the cursor's filter: the optimiser answers it from index ranges where
    // it can, and a refresh shows rows others add or change.
    if (WhereTree) {
        // A copy is bound and handed to the cursor, so WhereTree stays with the query unchanged.
        // Whether it is boolean can be tested only after binding has set its type.
        TOwnedExpTree filter(CopyExpressionTree(WhereTree.get()));
        BindExpression(CELLAR_SQLPARSE, t.Database, t.TableName, false, true, SourceColumnResolver(*this),
                       this, nullptr, filter.get(), "WHERE clause");
        if (filter->DataType != ftBoolean) Fail("WHERE clause must be a boolean expression");
        TFilter* where = t.Cursor->AddFilter(this, nullptr, std::move(filter), {}, {.Count = false});
        t.Cursor->ActivateFilter(where);
    }
    PlanPath = "live";
}

void TDataQuery::BuildLiveFields() {
    TSourceTable& t = *SourceTables.front();
    std::vector<TFieldDescriptor> fields;
    std::vector<TOwnedExpTree> calculated;
    // The two lists run in parallel, one entry for each result column: a copied tree for an
    // expression, null for a plain field.
    for (const auto& c : ResultColumns) {
        TFieldDescriptor d;
        if (c->Expression) {
            d.FieldType = c->SourceType;
            d.SubType = c->SourceSubType;
            // The descriptor counts characters without the extra byte, so a SourceSize of 21
            // becomes 20, and never less than 1. Types whose length is fixed by the type itself
            // get 0.
            d.Size = c->SourceType == ftString ? static_cast<uint8_t>(std::max(1, c->SourceSize - 1))
                                               : c->SourceSize;
            if (c->SourceType != ftString && c->SourceType != ftBytes && c->SourceType != ftVarBytes)
                d.Size = 0;
            d.Scale = c->SourceScale;
            calculated.emplace_back(CopyExpressionTree(c->Tree.get()));
        } else {
            // The table's description is taken over whole and then given the result's name and
            // number. SourceFieldNumber keeps the link to the field in the table.
            d = t.TableField(t.Cursor->GetTableFieldNumber(c->ColumnName));
            d.QualifiedName = Utf8Cut(t.TableName + "." + c->ColumnName, 100);
            d.SourceFieldNumber = c->SourceFieldNo;
            d.SourceDatabase = Utf8Cut(t.Database, 100);
            calculated.emplace_back(nullptr);
        }
        d.FieldNumber = static_cast<uint16_t>(c->ResultFieldNo);
        d.Name = Utf8CutTail(c->ResultName, 30);
        fields.push_back(std::move(d));
    }
    // Set only after the loop, because TableField reads from the very list that is replaced here.
    t.Cursor->SetFieldDescs(std::move(fields), std::move(calculated));
}

// ---- H, I, J ----------------------------------------------------------------------------------

void TDataQuery::BindHaving() {
    // Names in HAVING mean columns of the select list, not of the tables, and take the types of
    // the result.
    const TColumnLookup lookup = [this](TExprOwner*, TExpToken* node) {
        TResultField* c = FindResultColumn(true, node->ColumnName, node->TableName);
        if (!c) return false;
        node->FieldNo = static_cast<uint16_t>(c->ResultFieldNo);
        node->TableName = c->CorrelationName;
        node->DataType = c->ResultType;
        node->SubType = c->ResultSubType;
        node->DataSize = c->ResultSize;
        node->Scale = c->ResultScale;
        return true;
    };
    BindExpression(CELLAR_SQLPARSE, {}, {}, false, false, lookup, this, nullptr, HavingTree.get(),
                   "HAVING clause");
    if (HavingTree->DataType != ftBoolean) Fail("HAVING clause must be a boolean expression");
    // After binding, each aggregate in HAVING is replaced by a reference to the equal one in the
    // select list: HAVING SUM(Qty) > 10 reads the result column that holds SUM(Qty). One that is
    // not selected fails, since nothing would compute it. The test relies on contiguous codes from
    // fcSum to fcAvg.
    std::vector<TExpToken*> pending{HavingTree.get()};
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->Kind == ekFunction && n->Code >= fcSum && n->Code <= fcAvg) {
            TResultField* column = nullptr;
            for (const auto& c : ResultColumns)
                if (!column && c->Aggregate != agNone && SameExpressionTree(c->Tree.get(), n))
                    column = c.get();
            if (!column) Fail("Expression in HAVING clause not found in source columns");
            // The node becomes a leaf, so its arguments are freed and the walk does not go below
            // it.
            for (TExpToken*& a : n->Arguments)
                FreeExpressionTree(a);
            n->Arguments.clear();
            n->Kind = ekColumn;
            n->Code = 0;
            n->ColumnName = column->ResultName;
            n->Text = column->ResultName;
            n->FieldNo = static_cast<uint16_t>(column->ResultFieldNo);
            n->TableName = column->CorrelationName;
            n->DataType = column->ResultType;
            n->SubType = column->ResultSubType;
            n->DataSize = column->ResultSize;
            n->Scale = column->ResultScale;
            continue;
        }
        pending.push_back(n->Left);
        pending.push_back(n->Right);
        for (TExpToken* a : n->Arguments)
            pending.push_back(a);
    }
}

void TDataQuery::OrderTablesByLevel() {
    // Splitting WHERE can leave gaps or equal levels. The stable sort keeps the order of equals,
    // and the renumbering closes gaps: levels 2, 3, 4 become 1, 2, 3.
    std::stable_sort(SourceTables.begin(), SourceTables.end(),
                     [](const auto& a, const auto& b) { return a->Level < b->Level; });
    for (size_t i = 0; i < SourceTables.size(); ++i)
        SourceTables[i]->Level = static_cast<int16_t>(i + 1);
}

void TDataQuery::CleanUpJoins() {
    auto typedTargets = [&](const TSourceTable* target, const TJoin* except) {
        int n = 0;
        for (const auto& s : SourceTables)
            for (const auto& j : s->JoinList)
                if (j.get() != except && j->Target == target && j->JoinType != jtPlain) ++n;
        return n;
    };
    const TSourceTable* root = SourceTables.empty() ? nullptr : SourceTables.front().get();
    for (auto& s : SourceTables) {
        // Runs backwards so that an erase does not shift the entries still to be visited.
        for (size_t i = s->JoinList.size(); i-- > 0;) {
            TJoin& j = *s->JoinList[i];
            // Two real joins into one table are an error, while a plain link beside a real join is
            // merely dropped. A plain link to the root goes too, because the root comes first and
            // nothing may lead back to it.
            if (typedTargets(j.Target, &j) > 0) {
                if (j.JoinType != jtPlain)
                    Fail("Internal join error - table correlation name \"" + j.Target->CorrelationName +
                         "\" is target of multiple " + "join conditions in WHERE or JOIN clause");
                s->JoinList.erase(s->JoinList.begin() + static_cast<long>(i));
            } else if (j.JoinType == jtPlain && j.Target == root) {
                s->JoinList.erase(s->JoinList.begin() + static_cast<long>(i));
            }
        }
    }
}

// ---- K, L. INSERT and UPDATE ------------------------------------------------------------------

void TDataQuery::PlanTargetColumns(bool allowAll) {
    // The values of INSERT ... SELECT are rebuilt from the sub-query's columns, so that query must
    // be planned before this one. A live sub-query is evaluated through copies of its expressions;
    // otherwise each value is a reference to the column of its result table.
    if (Kind == skInsert && InsertFromSelect && InsertQuery) {
        UpdateValues.clear();
        for (const auto& c : InsertQuery->ResultColumns) {
            auto v = std::make_unique<TUpdateValue>(this);
            v->ValueText = c->ExpressionText;
            if (InsertQuery->LiveResult) {
                v->Tree.reset(CopyExpressionTree(c->Tree.get()));
            } else {
                TExpToken* n = NewColumnRef(c->CorrelationName, c->ResultName);
                n->FieldNo = static_cast<uint16_t>(c->ResultFieldNo);
                n->DataType = c->SourceType;
                n->SubType = c->SourceSubType;
                n->DataSize = c->SourceSize;
                n->Scale = c->SourceScale;
                v->Tree.reset(n);
            }
            UpdateValues.push_back(std::move(v));
        }
    }
    std::vector<std::unique_ptr<TUpdateField>> fields;
    for (auto& f : UpdateFields) {
        // "*" stands for all fields of the first table in their own order. INSERT accepts it,
        // UPDATE does not.
        if (f->ColumnName == "*") {
            if (!allowAll)
                Fail("Invalid column name '" + f->ColumnName + "'" + " or table correlation name " + "'" +
                     f->CorrelationName + "'" + " specified in table columns");
            TSourceTable* t = SourceTables.empty() ? nullptr : SourceTables.front().get();
            if (!t) continue;
            for (const TFieldDescriptor& d : t->Cursor->FieldDescs()) {
                auto e = std::make_unique<TUpdateField>(this);
                e->Source = t;
                e->ColumnName = e->DisplayName = d.Name;
                e->CorrelationName = t->CorrelationName;
                e->FieldNo = static_cast<int16_t>(d.FieldNumber);
                e->Type = d.FieldType;
                e->SubType = d.SubType;
                e->Size = d.Size;
                e->Scale = d.Scale;
                if (d.IsBlob()) HasBlobResult = true;
                fields.push_back(std::move(e));
            }
            continue;
        }
        int fieldNo = 0;
        TSourceTable* t = FindSourceColumn(f->CorrelationName, f->ColumnName, fieldNo);
        if (!t || fieldNo == 0)
            Fail("Invalid column name '" + f->ColumnName + "'" + " or table correlation name " + "'" +
                 f->CorrelationName + "'" + " specified in table columns");
        const TFieldDescriptor& d = t->TableField(fieldNo);
        f->Source = t;
        f->CorrelationName = t->CorrelationName;
        // The name is replaced by the table's own spelling, so later messages show the field as it
        // is defined.
        f->ColumnName = d.Name;
        f->FieldNo = static_cast<int16_t>(d.FieldNumber);
        f->Type = d.FieldType;
        f->SubType = d.SubType;
        f->Size = d.Size;
        f->Scale = d.Scale;
        if (d.IsBlob()) HasBlobResult = true;
        fields.push_back(std::move(f));
    }
    UpdateFields = std::move(fields);
    // Compared after both lists are expanded. CheckValues walks them with one index and depends on
    // equal lengths.
    if (UpdateFields.size() != UpdateValues.size())
        Fail("The number of values must match the number of table columns");
}

void TDataQuery::CheckValues() {
    const bool update = Kind == skUpdate;
    // INSERT values get an empty look-up, as there is no current row whose columns they could
    // name. UPDATE values may refer to the source tables.
    const TColumnLookup lookup = update ? SourceColumnResolver(*this) : TColumnLookup{};
    for (size_t i = 0; i < UpdateValues.size(); ++i) {
        TUpdateValue& v = *UpdateValues[i];
        const TUpdateField& f = *UpdateFields[i];
        if (!v.Tree) continue;
        if (update || !InsertFromSelect)
            BindExpression(CELLAR_SQLPARSE, {}, {}, false, false, lookup, this, nullptr, v.Tree.get(),
                           update ? "update values" : "insert values");
        TExpToken* tree = v.Tree.get();
        // Only constants can be judged while planning. NULL fits any type, and other expressions
        // pass here unchecked.
        if (tree->Kind != ekConstant || tree->IsNull || tree->DataType == f.Type) continue;
        if ((f.Type == ftDate || f.Type == ftTime || f.Type == ftTimeStamp) && tree->DataType == ftString) {
            // A text constant for a date or time column is converted once, in place, and the node
            // then takes the column's type, so the conversion is not repeated for each row.
            if (!TextToDateTimeValue(tree, f.Type))
                Fail("Date, time, or timestamp expression expected, instead found '" + v.ValueText + "'" +
                     " in update values");
            tree->DataType = f.Type;
            tree->DataSize = f.Size;
            tree->Scale = f.Scale;
            continue;
        }
        // The rule for operands of "=" decides whether a constant fits the column, so what may be
        // compared with it may also be assigned to it.
        if (!CheckOperatorTypes(ocEqual, f.Type, f.SubType, tree->SubType, tree->DataType))
            Fail("Type mismatch between " + std::string("column") + " " + "'" + f.ColumnName + "'" + " and " +
                 "constant" + " " + "'" + v.ValueText + "'" + " in update values");
    }
}

// ---- Sub-selects ------------------------------------------------------------------------------

bool TDataQuery::BindSubSelectColumn(TExpToken* node) {
    // A sub-select is represented by its first column; further ones are ignored. The sub-query
    // must be planned, since LiveResult chooses between the table's field and the result table's.
    if (ResultColumns.empty()) return false;
    const TResultField& c = *ResultColumns.front();
    node->DataType = c.ResultType;
    node->SubType = c.ResultSubType;
    node->DataSize = c.ResultSize;
    node->Scale = c.ResultScale;
    if (LiveResult) {
        int fieldNo = 0;
        TSourceTable* t = FindSourceColumn(node->TableName, c.ColumnName, fieldNo);
        if (!t || fieldNo == 0) return false;
        const TFieldDescriptor& d = t->TableField(fieldNo);
        node->Source = t;
        node->FieldNo = d.FieldNumber;
        node->TableName = t->CorrelationName;
        node->ColumnName = d.Name;
        node->DataType = d.FieldType;
        node->SubType = d.SubType;
        // A string of 20 characters takes 21 bytes in the expression, the reverse of the
        // subtraction in BuildLiveFields.
        node->DataSize = d.FieldType == ftString
                             ? d.Size + 1
                             : static_cast<int32_t>(PhysicalFieldSize(d.FieldType, d.Size));
        node->Scale = d.Scale;
        return true;
    }
    node->FieldNo = static_cast<uint16_t>(c.ResultFieldNo);
    node->TableName = c.CorrelationName;
    node->ColumnName = c.ResultName;
    node->DataType = c.SourceType;
    node->SubType = c.SourceSubType;
    node->DataSize = c.SourceSize;
    node->Scale = c.SourceScale;
    return true;
}

void TDataQuery::ApplyOuterFilter(TExpToken* condition) {
    // Narrows the sub-select's cursor to the rows that equal the current outer value. Left must
    // have been evaluated before the call, because its copy is frozen as a constant with the value
    // it holds then.
    TDataCursor* cursor = ResultCursor();
    if (!cursor || !condition || !condition->Left || !condition->Right) return;
    // The copy compares the sub-select's column with the outer value as it was evaluated: the
    // filter converts that value into the column's type only where the conversion is exact, so
    // 2.5 never matches 2 and 'abcdef' never matches 'abc' of a three-byte column.
    TExpToken* column = CopyExpressionTree(condition->Right);
    // Making the copy a plain column removes its tie to the sub-query, and also any case function
    // around the column, for which the CaseInsensitive flag below makes up when the outer side is
    // UPPER.
    column->Kind = ekColumn;
    column->Query = nullptr;
    column->FromConstant = false;
    TExpToken* value = CopyExpressionTree(condition->Left);
    value->Kind = ekConstant;
    TExpToken* equal = NewExpToken();
    equal->Kind = ekBinary;
    equal->Code = ocEqual;
    equal->Text = "=";
    equal->DataType = ftBoolean;
    equal->DataSize = 2;
    equal->Left = column;
    equal->Right = value;
    column->Parent = value->Parent = equal;
    if (IsCaseFunctionOfColumn(condition->Right) && IsUpperFunction(condition->Left))
        equal->CaseInsensitive = true;
    // One filter serves all outer values: the first call adds and activates it, later ones only
    // exchange its expression.
    if (!OuterFilter) {
        OuterFilter =
            cursor->AddFilter(this, nullptr, TOwnedExpTree(equal), {}, {.Estimate = false, .Count = false});
        cursor->ActivateFilter(OuterFilter);
    } else {
        cursor->ReplaceFilterExpression(equal, OuterFilter);
    }
}

int64_t TDataQuery::CountOuterMatches(TExpToken* condition) {
    // The filter is renewed even for a NULL value, so the cursor never keeps the one for the
    // previous outer value. A missing or closed cursor counts as no match.
    ApplyOuterFilter(condition);
    // NULL equals nothing, not even a NULL of the sub-select.
    if (condition && condition->Left && condition->Left->IsNull) return 0;
    TDataCursor* cursor = ResultCursor();
    return cursor && cursor->Opened() ? cursor->GetRecordCount() : 0;
}

} // namespace vorn
