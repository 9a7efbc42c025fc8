// The statement model: construction, reset, destruction in the fixed order, the naming of source
// tables and the join-list operations the planner builds on.

#include "sqlengine/DataQuery.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"
#include "sqlengine/DataQueryParser.h"
#include "sqlengine/QueryStatement.h"

#include <algorithm>

namespace vorn {

// Builds and tears down the objects that describe one SQL statement part: tables with their joins,
// result columns, index definitions and the query holding them. The parser fills a query after
// Reset, and planning then works on the join lists through AddJoin, Reverse and SetChildLevels.
// Joins point at tables they do not own and may have a filter on the target's cursor, so teardown
// removes joins before tables, and cursors before the directories they were opened on.
std::string StatementKindName(uint8_t kind) {
    static const char* const names[] = {
        "SELECT",      "INSERT",     "UPDATE",       "DELETE",     "CREATE TABLE",
        "ALTER TABLE", "DROP TABLE", "CREATE INDEX", "DROP INDEX", "START TRANSACTION",
        "ROLLBACK",    "COMMIT"};
    // Kinds count from 1, so the names must stay in the order of the enum: skDelete (4) reads
    // names[3]. Kind 0, which Reset leaves, gives "UNKNOWN".
    return kind >= 1 && kind <= 12 ? names[kind - 1] : "UNKNOWN";
}

// ---- TJoin ------------------------------------------------------------------------------------

TJoin::TJoin(TSourceTable* driving, TSourceTable* target, TExpToken* condition, uint8_t joinType)
    : Driving(driving), JoinType(joinType), Target(target), Condition(condition) {}

TJoin::~TJoin() {
    // The target table must still exist here, because its cursor is reached through it. A target
    // whose cursor is already gone has no filter left to drop.
    if (Filter && Target && Target->Cursor) Target->Cursor->DropFilter(Filter);
    Filter = nullptr;
}

namespace {

// Mirrors the comparisons of a condition, walking through NOT, AND and OR.
void MirrorComparisons(TExpToken* node) {
    std::vector<TExpToken*> pending{node};
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        // NOT keeps its operand in Left. Other nodes are not entered, so a comparison inside a
        // function argument keeps its sides.
        if ((n->Kind == ekUnary && n->Code == ocNot) ||
            (n->Kind == ekBinary && (n->Code == ocAnd || n->Code == ocOr))) {
            pending.push_back(n->Left);
            if (n->Kind == ekBinary) pending.push_back(n->Right);
        } else if (n->Kind == ekBinary && n->Code >= ocEqual && n->Code <= ocLessEqual) {
            // The range test above relies on the comparison codes being contiguous from ocEqual to
            // ocLessEqual.
            SwapComparison(n);
        }
    }
}

// Whether the condition compares a column of the table (by correlation name).
bool ComparesTable(const TExpToken* tree, const TSourceTable* table) {
    std::vector<const TExpToken*> pending{tree};
    while (!pending.empty()) {
        const TExpToken* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->Kind == ekBinary && n->Code >= ocEqual && n->Code <= ocLessEqual) {
            // A side counts only when it is itself a column: T.a = 5 compares T, while T.a + 1 = 5
            // does not. The name test also covers columns whose Source is not set to this table.
            for (const TExpToken* side : {n->Left, n->Right})
                if (side && side->Kind == ekColumn &&
                    (side->Source == table || SameTextUtf8(side->TableName, table->CorrelationName)))
                    return true;
        }
        // Unlike the mirroring above, the search enters every kind of node, function arguments
        // included.
        pending.push_back(n->Left);
        pending.push_back(n->Right);
        for (const TExpToken* a : n->Arguments)
            pending.push_back(a);
    }
    return false;
}

} // namespace

void TJoin::Reverse() {
    // Only the condition changes. Driving, Target and JoinType stay as they are, so a caller that
    // turns the edge round has to set them itself.
    if (JoinType != jtPlain) MirrorComparisons(Condition.get());
}

// ---- TSourceTable -----------------------------------------------------------------------------

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

TSourceTable::~TSourceTable() {
    // The joins go while this table's own cursor is still open, since a join may target the table
    // it belongs to.
    JoinList.clear();
    RecordBuffer.clear();
    if (Cursor) {
        Cursor->CloseCursor(false);
        Cursor.reset();
    }
    if (Directory && Directory->Session()) Directory->Session()->CloseDirectory(Directory);
    Directory = nullptr;
}

bool TSourceTable::CursorOpen() const {
    return Cursor && Cursor->Opened();
}

void TSourceTable::SetTableName(std::string_view name) {
    if (CursorOpen()) return;
    const std::string path = ConvertSlashes(Utf8Cut(name, MaxEngineText));
    // The full path is compared with the stored base name, so repeating a bare name keeps
    // Database, while a name with a directory or extension is worked out again.
    if (path == TableName) return;
    TableName = Utf8Cut(ExtractBaseName(path, ".DAT"), MaxEngineText);
    // InMemory must be set before the name: Database is chosen here, and changing the flag later
    // does not update it.
    if (InMemory) {
        Database = "Memory";
    } else if (HasPathPart(path)) {
        // For "data\Users.dat" the path is "data/Users.dat", which gives the table name "Users"
        // and the database "data".
        const size_t slash = path.rfind('/');
        std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        Database = Utf8Cut(RemoveTrailingDelimiter(directory), MaxEngineText);
    } else {
        TDataDirectory* directory = Query && Query->Statement ? Query->Statement->Directory() : nullptr;
        Database = directory ? Utf8Cut(RemoveTrailingDelimiter(directory->Path()), MaxEngineText) : "";
    }
    // An alias set earlier survives. So does a name copied here: renaming the table from A to B
    // leaves the correlation name A.
    if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
    if (CursorOpen()) return;
    std::string cut = Utf8Cut(name, MaxEngineText);
    if (cut != CorrelationName) CorrelationName = std::move(cut);
}

void TSourceTable::AddJoin(uint8_t joinType, TExpToken* condition, TSourceTable* target) {
    // Owned from the first line, so a condition that is not handed on is freed on return.
    TExpTree owned(condition);
    for (auto& join : JoinList) {
        // A plain join accepts any type, a typed one only its own. After a plain join to T, an
        // inner join with condition c turns it into an inner join on c, and a second one with d
        // makes it c AND d. A left outer join to T is then appended as a separate edge.
        if (join->Target != target || (join->JoinType != jtPlain && join->JoinType != joinType)) continue;
        if (owned) {
            join->JoinType = joinType;
            // The owner lets go of the tree while the conjunct is added, because the root may
            // become a new AND node. Whatever root results is stored back.
            TExpToken* merged = join->Condition.release();
            AddConjunct(merged, owned.release());
            join->Condition.reset(merged);
        }
        return;
    }
    JoinList.push_back(std::make_unique<TJoin>(this, target, owned.release(), joinType));
}

void TSourceTable::SetChildLevels() {
    std::vector<TSourceTable*> pending{this};
    // A cycle in a malformed join list must not loop for ever: each table is lowered once.
    std::vector<const TSourceTable*> seen;
    // This table's own Level is the base and must be set beforehand. With level 0 and typed joins
    // A to B to C, B gets 1 and C gets 2.
    while (!pending.empty()) {
        TSourceTable* table = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), table) != seen.end()) continue;
        seen.push_back(table);
        for (auto& join : table->JoinList) {
            if (join->JoinType == jtPlain) continue;
            join->Target->Level = static_cast<int16_t>(table->Level + 1);
            pending.push_back(join->Target);
        }
    }
}

bool TSourceTable::HasJoin(uint8_t joinType, const TSourceTable* target) const {
    return FindJoin(joinType, target) != nullptr;
}

TJoin* TSourceTable::FindJoin(uint8_t joinType, const TSourceTable* target) const {
    for (auto& join : JoinList)
        if (join->JoinType == joinType && join->Target == target) return join.get();
    return nullptr;
}

int TSourceTable::JoinInsertPosition(const TJoin& join) const {
    // Later matches overwrite earlier ones. With targets B, C, D and the condition C.id = E.id the
    // answer is 2: after C, before D.
    int position = 0;
    for (size_t i = 0; i < JoinList.size(); ++i)
        if (ComparesTable(join.Condition.get(), JoinList[i]->Target)) position = static_cast<int>(i) + 1;
    return position;
}

void TSourceTable::AllocRecordBuffer() {
    RecordBuffer.assign(Cursor->GetPhysicalRecordSize(), 0);
    RecordBufferSize = static_cast<uint16_t>(RecordBuffer.size());
}

// ---- Clause objects ---------------------------------------------------------------------------

void TResultField::SetColumnName(std::string_view name) {
    std::string cut = Utf8Cut(name, MaxEngineText);
    if (cut == ColumnName) return;
    ColumnName = cut;
    // "*" leaves the result name empty, so the next real column name can still fill it. Once
    // filled, it does not follow later column names.
    if (ResultName.empty() && ColumnName != "*") ResultName = ColumnName;
}

void TCreateIndex::AppendColumn(TExpToken* node) {
    if (!Columns) {
        Columns.reset(node);
    } else {
        // An appended node may bring a Left chain of its own, so the tail first moves to the real
        // end. Attaching at the old tail would cut off that chain.
        while (m_tail->Left)
            m_tail = m_tail->Left;
        m_tail->Left = node;
    }
    m_tail = node;
}

// ---- TDataQuery -------------------------------------------------------------------------------

TDataQuery::TDataQuery(TQueryStatement* statement) : Statement(statement) {}

TDataQuery::~TDataQuery() {
    StopWords.clear();
    // All join lists are emptied before any table is freed, since a join in one table may have to
    // drop its filter from another table's cursor.
    for (auto& table : SourceTables)
        table->JoinList.clear();
    // A result cursor shared with a source table goes with that table.
    if (SharedResult) m_resultCursor = nullptr;
    SourceTables.clear();
    FunctionTables.clear();
    JoinExpressions.clear();
    DeleteTemporaryResult();
    // The cursor is closed before the directory below it is given back to its session.
    if (m_ownedResultCursor) m_ownedResultCursor->CloseCursor(false);
    m_ownedResultCursor.reset();
    m_resultCursor = nullptr;
    if (ResultDirectory && ResultDirectory->Session())
        ResultDirectory->Session()->CloseDirectory(ResultDirectory);
    ResultDirectory = nullptr;
    ResultColumns.clear();
    UpdateFields.clear();
    UpdateValues.clear();
    CreateFields.clear();
    CreateIndexes.clear();
    TextIndex.reset();
    OrderList.clear();
    GroupList.clear();
    WhereTree.reset();
    HavingTree.reset();
    PostJoinTree.reset();
    WipeText(Password);
}

void TDataQuery::SetOwnedResultCursor(std::unique_ptr<TDataCursor> cursor) {
    if (m_ownedResultCursor) m_ownedResultCursor->CloseCursor(false);
    m_ownedResultCursor = std::move(cursor);
    // ResultCursor() reads this plain pointer in both the owned and the shared case, so it has to
    // change together with the owner.
    m_resultCursor = m_ownedResultCursor.get();
    SharedResult = false;
}

void TDataQuery::ShareResultCursor(TDataCursor* cursor) {
    if (m_ownedResultCursor) m_ownedResultCursor->CloseCursor(false);
    m_ownedResultCursor.reset();
    // The source table stays the owner, so the pointer is good only as long as that table keeps
    // its cursor.
    m_resultCursor = cursor;
    SharedResult = true;
}

void TDataQuery::Reset() {
    // The WHERE, HAVING and post-join trees, TextIndex, TemporaryResult and PlanPath also keep
    // their values here.
    SubSelect = false;
    Kind = 0;
    Parenthesised = false;
    Distinct = HasAverage = false;
    HiddenCountColumns = 0;
    HasExpressionColumns = HasBlobExpression = HasPostJoinFilter = SeveralTables = NoJoinOptimize = false;
    WhereGiven = HavingGiven = OrderGiven = OrderByIndex = false;
    LiveIndexNumber = 255;
    OrderOnExpression = OrderNoCase = Grouped = OrderImplied = AggregatesOnly = CountStarOnly = false;
    HasHaving = LiveResult = SharedResult = MemoryTarget = InsertFromSelect = false;
    InsertQuery = nullptr;
    UnionPart = FollowedByUnion = false;
    UnionAll = true;
    NextUnionPart = PreviousPart = nullptr;
    TargetName.clear();
    IndexName.clear();
    HasBlobResult = WithLocks = false;
    OuterFilter = nullptr;
    Encrypted = false;
    // Wiped before clearing, because clear() only sets the length to zero and need not overwrite
    // the characters.
    WipeText(Password);
    Password.clear();
    LanguageId = SortId = 0;
    BlobBlockSize = 512;
    Description.clear();
    UserMajorVersion = 1;
    UserMinorVersion = 0;
    LastAutoInc = -1;
    NoAutoInc = NoBackup = false;
    CommitInterval = 0;
    Flush = false;
    EncryptionGiven = LanguageGiven = SortGiven = BlockSizeGiven = DescriptionGiven = false;
    UserMajorGiven = UserMinorGiven = IntervalGiven = false;
    Top = -1;
    IfExists = IfNotExists = false;
    StopWords.clear();
    StopWordsGiven = false;
    SpaceChars.fill(0);
    IncludeChars.fill(0);
    SelectAll = false;
    m_tableCounter = 0;
    m_openParens = 0;
}

void TDataQuery::Parse(bool subSelect, bool unionPart, TDataQuery* previous, bool parenthesised) {
    // The parser object lasts for this call only. What it finds stays in the query, including the
    // table counter and parenthesis count, which it reaches as a friend.
    TDataQueryParser(*this).Parse(subSelect, unionPart, previous, parenthesised);
}

} // namespace vorn
