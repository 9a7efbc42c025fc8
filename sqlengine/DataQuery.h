#pragma once
// The statement model: one TDataQuery per statement part with the clause objects the parser fills
// and the planner completes (source tables and joins, ON conditions, result columns, INSERT and
// UPDATE targets and values, column and index definitions, ORDER BY and GROUP BY items).
//
// Ownership: a query owns its clause lists, their objects and every expression tree it holds;
// a source table owns its cursor and joins; links between parts (insert query, UNION neighbours,
// a clause's owning query, a join's tables) are plain pointers. Texts are cut to 255 bytes
// (never inside a character); names compare with SameTextUtf8.

#include "dbengine/base/FieldTypes.h"
#include "dbengine/expr/ExprTokens.h"
#include "dbengine/expr/SqlServices.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TDataCursor;
class TDataDirectory;
struct TFieldDescriptor;
class TFilter;
class TDataQuery;
class TQueryStatement;

// An owned expression tree, freed into the node pool.
struct TExpTreeDeleter {
    void operator()(TExpToken* tree) const { FreeExpressionTree(tree); }
};
using TExpTree = std::unique_ptr<TExpToken, TExpTreeDeleter>;

// Statement kinds.
enum : uint8_t {
    skSelect = 1,
    skInsert = 2,
    skUpdate = 3,
    skDelete = 4,
    skCreateTable = 5,
    skAlterTable = 6,
    skDropTable = 7,
    skCreateIndex = 8,
    skDropIndex = 9,
    skStartTransaction = 10,
    skRollback = 11,
    skCommit = 12,
};
// "SELECT" ... "COMMIT"; "UNKNOWN" for any other kind.
std::string StatementKindName(uint8_t kind);

// Join types.
enum : uint8_t { jtPlain = 0, jtInner = 1, jtLeftOuter = 2, jtRightOuter = 3 };

// Aggregate kinds of a result column.
enum : uint8_t { agNone = 0, agSum = 1, agRunSum = 2, agMin = 3, agMax = 4, agAvg = 5, agCount = 6 };

using TCharSet256 = std::array<uint8_t, 32>;

class TSourceTable;

// An edge of the join tree.
class TJoin {
public:
    TJoin(TSourceTable* driving, TSourceTable* target, TExpToken* condition, uint8_t joinType);
    ~TJoin();
    TJoin(const TJoin&) = delete;
    TJoin& operator=(const TJoin&) = delete;

    // A typed join mirrors every comparison of its condition (through NOT, AND and OR).
    void Reverse();

    TSourceTable* Driving;
    uint8_t JoinType;
    TSourceTable* Target;
    TExpTree Condition;
    TFilter* Filter = nullptr; // on the target's cursor; dropped from it on destruction
};

// One table the query reads or writes.
class TSourceTable : public TExprSource {
public:
    explicit TSourceTable(TDataQuery* query);
    // Join list, record buffer, cursor (closed first), directory.
    ~TSourceTable() override;
    TSourceTable(const TSourceTable&) = delete;
    TSourceTable& operator=(const TSourceTable&) = delete;

    // Nothing while the cursor is open. "\" and "/" both separate a directory (stored with "/");
    // the table name is the base name without ".DAT" (any case); the database is "Memory" for an
    // in-memory table, the name's directory (without its trailing "/") for a name with a path
    // part, else the statement directory's path. An empty correlation name becomes the base name.
    void SetTableName(std::string_view name);
    // Stores a differing name unless the cursor is open.
    void SetCorrelationName(std::string_view name);

    // Merges into the first join to the same target whose type is plain or equal (a condition
    // gives it the new type and is ANDed onto its condition; none changes nothing), else appends.
    // Takes the condition.
    void AddJoin(uint8_t joinType, TExpToken* condition, TSourceTable* target);
    // Level + 1 for the target of every typed join, recursively.
    void SetChildLevels();
    bool HasJoin(uint8_t joinType, const TSourceTable* target) const;
    TJoin* FindJoin(uint8_t joinType, const TSourceTable* target) const;
    // 1 + position of the last join whose target the given join's condition compares; 0 if none.
    int JoinInsertPosition(const TJoin& join) const;
    // A zeroed buffer of one record of the cursor's table (the cursor must exist), replacing an
    // earlier one.
    void AllocRecordBuffer();
    // Opens the table for the query: a new cursor on the table's directory ("Memory" for an
    // in-memory table, else the database path), read-only unless live, with the statement's
    // password callback. Engine errors of the open pass on unchanged.
    void Open(bool live);
    // The table's descriptor of a field number (1-based), as the table stores it.
    const TFieldDescriptor& TableField(int fieldNo) const;

    TDataQuery* Query;
    TDataDirectory* Directory = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    bool InMemory = false;
    int16_t Level = 0;
    int16_t Number = 0;
    std::string Database;
    std::string TableName;
    std::string CorrelationName;
    uint16_t RecordBufferSize = 0;
    std::vector<uint8_t> RecordBuffer;
    std::vector<std::unique_ptr<TJoin>> JoinList;

private:
    bool CursorOpen() const;
};

// One ON condition; it owns its condition until planning moves it into a TJoin.
class TJoinExpression {
public:
    TJoinExpression(TDataQuery* query, TSourceTable* joined, TExpToken* condition, uint8_t joinType)
        : Query(query), JoinType(joinType), Joined(joined), Condition(condition) {}

    TDataQuery* Query;
    uint8_t JoinType;
    TSourceTable* Joined;
    TExpTree Condition;
};

// One select-list column.
class TResultField {
public:
    explicit TResultField(TDataQuery* query) : Query(query) {}
    // Stores a differing name as column name; while the result name is empty and the name is not
    // "*", also as result name.
    void SetColumnName(std::string_view name);

    TDataQuery* Query;
    TSourceTable* Source = nullptr;
    std::string ColumnName;
    int16_t SourceFieldNo = 0;
    std::string CorrelationName;
    uint8_t SourceType = 0, SourceSubType = 0, SourceSize = 0, SourceScale = 0;
    std::string ResultName;
    bool AutomaticName = true;
    int16_t ResultFieldNo = 0;
    uint8_t ResultType = 0, ResultSubType = 0, ResultSize = 0, ResultScale = 0;
    bool Expression = false;
    uint8_t Aggregate = agNone;
    int16_t CountColumnNo = 0;
    bool CountStar = false;
    std::string ExpressionText;
    TExpTree Tree;
};

// One INSERT or UPDATE target column ("*": every column of the table).
class TUpdateField {
public:
    explicit TUpdateField(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    TSourceTable* Source = nullptr;
    std::string ColumnName;
    int16_t FieldNo = 0;
    std::string CorrelationName;
    uint8_t Type = 0, SubType = 0, Size = 0, Scale = 0;
    std::string DisplayName;
    TExpTree Tree;
};

// One INSERT or UPDATE value.
class TUpdateValue {
public:
    explicit TUpdateValue(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string ValueText;
    TExpTree Tree;
};

// Character case of a column.
enum : uint8_t { chNoChange = 0, chLower = 1, chUpper = 2 };

// One column of CREATE TABLE, or one ADD, REDEFINE or DROP column item of ALTER TABLE.
class TCreateField {
public:
    explicit TCreateField(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string Description;
    bool DescriptionGiven = false;
    bool Required = false;
    bool RequiredGiven = false;
    uint8_t CharCase = chNoChange;
    bool CharCaseGiven = false;
    std::string Minimum;
    bool MinimumGiven = false;
    std::string Maximum;
    bool MaximumGiven = false;
    std::string Default;
    bool DefaultGiven = false;
    bool Add = false, Redefine = false, Drop = false;
    int16_t Position = 0;
    std::string DefinitionText;
    // The column node (name and type); for REDEFINE the new node with the old name's node as Left.
    TExpTree Tree;
};

// Key compression of an index.
enum : uint8_t { cmNone = 0, cmDupByte = 1, cmTrailByte = 2, cmFull = 3 };

// One index definition: primary key (empty name), CREATE INDEX, ALTER TABLE index item, TEXT INDEX.
class TCreateIndex {
public:
    explicit TCreateIndex(TDataQuery* query) : Query(query) {}
    // Hangs node at the end of the column chain (each column's node on the Left of the one before).
    void AppendColumn(TExpToken* node);

    TDataQuery* Query;
    std::string IndexName;
    std::vector<std::string> ColumnList; // made, not filled
    bool Descending = false;
    bool Unique = false;
    bool NoCase = false;
    uint8_t Compression = cmNone;
    bool Add = false, Redefine = false, Drop = false;
    std::string LastColumnText;
    TExpTree Columns;

private:
    TExpToken* m_tail = nullptr;
};

class TOrderByField {
public:
    explicit TOrderByField(TDataQuery* query) : Query(query) {}
    TDataQuery* Query;
    std::string ColumnName;
    std::string CorrelationName;
    int16_t ColumnNo = 0; // 0: given by name
    bool Descending = false;
};

class TGroupByField {
public:
    explicit TGroupByField(TDataQuery* query) : Query(query) {}
    TDataQuery* Query;
    std::string ColumnName;
    std::string CorrelationName;
    int16_t ColumnNo = 0;
};

// One part of a statement.
class TDataQuery : public TExprOwner, public TSubQuery {
public:
    explicit TDataQuery(TQueryStatement* statement);
    // Frees in this order: stop words, source tables (their joins first), function tables, join
    // expressions, the result cursor (unless shared) and directory, result columns, update fields
    // and values, create fields, indexes and the text index, ORDER BY and GROUP BY items, then the
    // WHERE, HAVING and post-join trees. A password is wiped.
    ~TDataQuery() override;
    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    // Every parse and plan field back to its default, except live requested, row limit, the
    // result directory and cursor; the clause lists are left alone.
    void Reset();

    // Resets, stores the flags, decides the kind from the current token and runs its parser
    // (CELLAR_SQLPARSE on the first error). A SELECT whose "(" the caller already consumed (the
    // SELECT of INSERT ... (SELECT ...)) passes parenthesised.
    void Parse(bool subSelect, bool unionPart, TDataQuery* previous, bool parenthesised = false);

    // ---- Planning (DataQueryPlan.cpp, DataQueryResult.cpp) ----
    // Plans this part by kind: source tables opened, select list typed, joins built, WHERE split,
    // and a live result or an empty result table. Nothing is read or written. Every message is
    // CELLAR_SQLPARSE with the message as detail.
    void Plan();
    // The source table a column names and, for a real column name, its field number (0 for "*"
    // or an empty name); nullptr when none matches.
    TSourceTable* FindSourceColumn(const std::string& correlation, const std::string& column,
                                   int& fieldNo) const;
    TSourceTable* FindSourceTable(const std::string& correlation) const;
    TResultField* FindResultColumn(bool includeAggregates, const std::string& column,
                                   const std::string& correlation) const;
    // Resolves every column reference of the tree to its source table; true when it spans
    // several tables, else correlation gets the single table's name (empty without columns).
    bool TableSetOf(TExpToken* tree, std::string& correlation) const;
    void PlanSelectList();
    void PlanJoins();
    void ReverseJoin(uint8_t joinType, TSourceTable* table);
    void SplitWhere();
    bool CanBeLive() const;
    void FindOrderIndex();
    void BuildLiveFields();
    void PlanTargetColumns(bool allowAll);
    void CheckValues();
    void ResolveOrderBy();
    void ResolveGroupBy();
    void CheckDistinct();
    // The unique result name for a column (see the naming rules in DataQueryResult.cpp).
    std::string MakeResultName(const std::string& columnName, const std::string& givenName,
                               const TResultField* exclude, uint8_t aggregate) const;
    static std::string MakeUniqueName(const std::string& base, int number);
    void LocateResultTable();
    void CreateResultTable();
    bool ComputeOrderImplied() const;
    // The sub-select services (SqlEngineServices.cpp uses them).
    bool BindSubSelectColumn(TExpToken* node);
    // Filters the result cursor by the outer value of condition ("=" between the evaluated outer
    // value and the sub-select node) and answers the matching record count.
    int64_t CountOuterMatches(TExpToken* condition);
    void ApplyOuterFilter(TExpToken* condition);
    // True when the result table is a temporary one this query made (deleted with the query).
    bool TemporaryResult = false;
    // The driving-order notes of planning for DumpQueryPlan: the post-join filter's text and the
    // path taken.
    std::string PlanPath;

    // The result cursor, owned unless SharedResult (then a source table's).
    TDataCursor* ResultCursor() const { return m_resultCursor; }
    // The query owns the cursor from now on (a cursor it held before is closed and freed).
    void SetOwnedResultCursor(std::unique_ptr<TDataCursor> cursor);
    // The result is a source table's cursor: SharedResult is set and the query never frees it.
    void ShareResultCursor(TDataCursor* cursor);

    TQueryStatement* Statement;
    TDataDirectory* ResultDirectory = nullptr;
    bool SubSelect = false;
    uint8_t Kind = 0;
    bool Parenthesised = false;
    bool LiveRequested = false;
    int32_t RowLimit = -1;
    bool Distinct = false;
    bool HasAverage = false;
    int16_t HiddenCountColumns = 0;
    bool HasExpressionColumns = false;
    bool HasBlobExpression = false;
    bool HasPostJoinFilter = false;
    bool SeveralTables = false;
    bool NoJoinOptimize = false;
    bool WhereGiven = false;
    bool HavingGiven = false;
    bool OrderGiven = false;
    bool OrderByIndex = false;
    uint8_t LiveIndexNumber = 255;
    bool OrderOnExpression = false;
    std::vector<std::unique_ptr<TOrderByField>> OrderList;
    bool OrderNoCase = false;
    bool Grouped = false;
    std::vector<std::unique_ptr<TGroupByField>> GroupList;
    bool OrderImplied = false;
    bool AggregatesOnly = false;
    bool CountStarOnly = false;
    bool HasHaving = false; // second HAVING flag, the one planning tests
    bool LiveResult = false;
    bool SharedResult = false;
    bool MemoryTarget = false;
    bool InsertFromSelect = false;
    TDataQuery* InsertQuery = nullptr;
    bool UnionPart = false;
    bool FollowedByUnion = false;
    bool UnionAll = true;
    TDataQuery* NextUnionPart = nullptr;
    TDataQuery* PreviousPart = nullptr;
    std::string TargetName;
    std::string IndexName;
    bool HasBlobResult = false;
    bool WithLocks = false;
    std::vector<std::unique_ptr<TSourceTable>> SourceTables;
    std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
    std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
    std::vector<std::unique_ptr<TResultField>> ResultColumns;
    std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
    std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
    std::vector<std::unique_ptr<TCreateField>> CreateFields;
    std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
    std::unique_ptr<TCreateIndex> TextIndex;
    TExpTree WhereTree;
    TExpTree HavingTree;
    TExpTree PostJoinTree;
    TFilter* OuterFilter = nullptr;
    bool Encrypted = false;
    std::string Password;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t BlobBlockSize = 512;
    std::string Description;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    int32_t LastAutoInc = -1;
    bool NoAutoInc = false;
    bool NoBackup = false;
    int32_t CommitInterval = 0;
    bool Flush = false;
    bool EncryptionGiven = false;
    bool LanguageGiven = false;
    bool SortGiven = false;
    bool BlockSizeGiven = false;
    bool DescriptionGiven = false;
    bool UserMajorGiven = false;
    bool UserMinorGiven = false;
    bool IntervalGiven = false;
    int32_t Top = -1;
    bool IfExists = false;
    bool IfNotExists = false;
    std::vector<std::string> StopWords;
    bool StopWordsGiven = false;
    TCharSet256 SpaceChars{};
    TCharSet256 IncludeChars{};
    bool SelectAll = false;

private:
    friend class TDataQueryParser;
    friend class TQueryPlanner;
    void OpenSourceTables();
    void OpenFunctionTables();
    void PlanSelect();
    void PlanLive();
    void BindHaving();
    void OrderTablesByLevel();
    void CleanUpJoins();
    void DeleteTemporaryResult();
    TDataCursor* m_resultCursor = nullptr;
    std::unique_ptr<TDataCursor> m_ownedResultCursor;
    // Parse state of this part: the table counter and the FROM list's open parentheses.
    int16_t m_tableCounter = 0;
    int m_openParens = 0;
};

// A readable dump of a statement's parts and clause objects, one line each, for tests:
// only fields that differ from their defaults are shown.
std::string DumpQueryModel(const TQueryStatement& statement);
// The model dump followed by each planned part's plan: driving order with levels, joins, each
// table's conditions with the index answering them or "scan", the post-join filter, the path
// (live or result table), the live index and the result columns.
std::string DumpQueryPlan(const TQueryStatement& statement);

} // namespace vorn
