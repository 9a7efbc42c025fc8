// Result tables: ORDER BY, GROUP BY and DISTINCT resolved against the select list, the naming of
// result columns, where a result table is placed, and its creation (descriptors, the hidden AVG
// count columns, encryption). The table is created empty; filling it is not planning's work.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "dbengine/table/TableCreate.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/QueryStatement.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorn {

namespace {

// Turns the clauses of a parsed query into checked result column numbers, then builds the empty
// table that takes the result. ResolveOrderBy and ResolveGroupBy write the numbers that
// ComputeOrderImplied compares, so they have to run before CreateResultTable, which calls it.
// LocateResultTable chooses the directory and name and hands over a cursor; CreateResultTable
// describes the fields and creates and opens the table through that cursor. TemporaryResult ties
// the two to DeleteTemporaryResult, which clears away a temporary table, also when its creation
// throws.
constexpr size_t MaxNameBytes = 30;
constexpr size_t MaxOriginBytes = 100;
constexpr size_t MaxClauseColumns = 1024;

// Does not return, so a caller can test a pointer, call this and go on using the pointer without
// an else.
[[noreturn]] void Fail(const std::string& message) {
    RaiseEngineError(CELLAR_SQLPARSE, {}, {}, {}, {}, {}, {}, message);
}

// Adds a password to the session for the time of an open, unless the session knew it already.
class TPasswordForOpen {
public:
    // m_session is set only when this object adds the password itself. The destructor therefore
    // takes back just what was added here and leaves alone a password the session already held.
    TPasswordForOpen(TDataSession* session, const std::string& password, bool wanted) {
        if (!session || !wanted || password.empty() || session->PasswordExists(password)) return;
        m_session = session;
        m_password = password;
        session->AddPassword(password);
    }
    ~TPasswordForOpen() {
        if (m_session) m_session->RemovePassword(m_password);
        // The wipe comes last, because RemovePassword still needs the text.
        WipeText(m_password);
    }
    // A copy would remove the password when the first of the two holders goes, while the other
    // still relies on it.
    TPasswordForOpen(const TPasswordForOpen&) = delete;
    TPasswordForOpen& operator=(const TPasswordForOpen&) = delete;

private:
    TDataSession* m_session = nullptr;
    std::string m_password;
};

} // namespace

// ---- Names ------------------------------------------------------------------------------------

std::string TDataQuery::MakeUniqueName(const std::string& base, int number) {
    const std::string suffix = "_" + std::to_string(number);
    std::string candidate = base + suffix;
    if (candidate.size() <= MaxNameBytes) return candidate;
    // The base gives way, not the number, or two candidates could come out alike. With number 12
    // the suffix _12 takes 3 bytes, so the base is cut to fit 27.
    return Utf8CutTail(base, MaxNameBytes - suffix.size()) + suffix;
}

// A given name wins; without one the name is made from the aggregate and the column. It is then
// numbered until no other result column has it: a second "Sum Of Qty" becomes "Sum Of Qty_1". The
// column being named is passed as exclude, so that its own present name does not count as taken.
std::string TDataQuery::MakeResultName(const std::string& columnName, const std::string& givenName,
                                       const TResultField* exclude, uint8_t aggregate) const {
    std::string base = Utf8CutTail(givenName, MaxNameBytes);
    if (base.empty()) {
        // Both tables are indexed by the aggregate code, so their order must follow the numbering
        // of the ag constants up to agCount.
        static const char* const prefixes[] = {"",        "Sum Of ",     "Running Sum Of ", "Min Of ",
                                               "Max Of ", "Average Of ", "Count Of "};
        static const char* const expressions[] = {"Expression",   "Sum Of Expr", "Running Sum Of Expr",
                                                  "Min Of Expr",  "Max Of Expr", "Average Of Expr",
                                                  "Count Of Expr"};
        // A code above agCount would index past the tables, so it is treated as no aggregate.
        const uint8_t kind = aggregate <= agCount ? aggregate : agNone;
        base =
            columnName.empty() ? expressions[kind] : Utf8CutTail(prefixes[kind] + columnName, MaxNameBytes);
    }
    auto taken = [&](const std::string& name) {
        for (const auto& c : ResultColumns)
            if (c.get() != exclude && SameTextUtf8(c->ResultName, name)) return true;
        return false;
    };
    std::string candidate = base;
    // Each try starts again from base, so suffixes do not pile up: Total, Total_1, Total_2. The
    // candidates all differ, so the loop ends once it has passed the names in use.
    for (int counter = 1; taken(candidate); ++counter)
        candidate = MakeUniqueName(base, counter);
    return candidate;
}

// ---- ORDER BY, GROUP BY, DISTINCT -------------------------------------------------------------

void TDataQuery::ResolveOrderBy() {
    if (OrderList.size() > MaxClauseColumns)
        Fail("Maximum number of columns (" + std::string("1024") + ") in ORDER BY clause " + "exceeded");
    for (auto& o : OrderList) {
        // Zero means that the entry names its column; any other value is a position counted from
        // 1. With 5 result columns 1 to 5 are in range and 6 is refused. The range tests must stay
        // ahead of the subscript, which is valid only after them.
        if (o->ColumnNo != 0) {
            if (o->ColumnNo < 1 || o->ColumnNo > static_cast<int>(ResultColumns.size()) ||
                ResultColumns[static_cast<size_t>(o->ColumnNo - 1)]->SourceType == ftBlob)
                Fail("Invalid column number '" + std::to_string(o->ColumnNo) + "'" +
                     " specified in ORDER BY clause");
            continue;
        }
        const TResultField* c = FindResultColumn(false, o->ColumnName, o->CorrelationName);
        if (!c)
            Fail("Invalid column name '" + o->ColumnName + "'" + " or table correlation name " + "'" +
                 o->CorrelationName + "'" + " specified in ORDER BY clause");
        // From here on the entry is a number, whichever way it was written.
        o->ColumnNo = c->ResultFieldNo;
    }
}

// Both ways of writing an entry end in c, so the one BLOB test at the bottom covers positions and
// names alike and can give the column's name in its message.
void TDataQuery::ResolveGroupBy() {
    if (GroupList.size() > MaxClauseColumns)
        Fail("Maximum number of columns (" + std::string("1024") + ") in GROUP BY clause " + "exceeded");
    for (auto& g : GroupList) {
        const TResultField* c = nullptr;
        if (g->ColumnNo != 0) {
            if (g->ColumnNo < 1 || g->ColumnNo > static_cast<int>(ResultColumns.size()))
                Fail("Invalid column number '" + std::to_string(g->ColumnNo) + "'" +
                     " specified in GROUP BY clause");
            c = ResultColumns[static_cast<size_t>(g->ColumnNo - 1)].get();
        } else {
            c = FindResultColumn(false, g->ColumnName, g->CorrelationName);
            if (!c)
                Fail("Invalid column name '" + g->ColumnName + "'" + " or table correlation name " + "'" +
                     g->CorrelationName + "'" + " specified in GROUP BY clause");
            g->ColumnNo = c->ResultFieldNo;
        }
        if (c->SourceType == ftBlob)
            Fail("Invalid BLOB column '" + c->ColumnName + "'" + " specified in GROUP BY clause");
    }
}

// DISTINCT compares whole rows, so the limit applies to the full select list and a single BLOB
// column is enough to refuse the query.
void TDataQuery::CheckDistinct() {
    if (ResultColumns.size() > MaxClauseColumns)
        Fail("Maximum number of columns (" + std::string("1024") + ") in DISTINCT clause " + "exceeded");
    for (const auto& c : ResultColumns)
        if (c->SourceType == ftBlob)
            Fail("Invalid BLOB column '" + c->ColumnName + "'" + " specified in DISTINCT clause");
}

bool TDataQuery::ComputeOrderImplied() const {
    // The comparisons below look at column numbers and direction alone, so an ORDER BY without
    // case is not taken as implied.
    if (OrderNoCase) return false;
    // The ORDER BY must repeat the group columns in the same sequence, all ascending. GROUP BY 2,
    // 1 with ORDER BY 2, 1 gives true; ORDER BY 1, 2, a shorter list or a descending entry gives
    // false.
    if (Grouped && !AggregatesOnly) {
        if (OrderList.size() != GroupList.size()) return false;
        for (size_t i = 0; i < OrderList.size(); ++i)
            if (OrderList[i]->ColumnNo != GroupList[i]->ColumnNo || OrderList[i]->Descending) return false;
        return true;
    }
    // For DISTINCT the order must run 1, 2, 3 and so on through the last result column. Grouped
    // queries with more than aggregates have returned above, so DISTINCT does not change their
    // answer.
    if (Distinct) {
        if (OrderList.size() != ResultColumns.size()) return false;
        for (size_t i = 0; i < OrderList.size(); ++i)
            if (OrderList[i]->ColumnNo != static_cast<int>(i + 1) || OrderList[i]->Descending) return false;
        return true;
    }
    return false;
}

// ---- Location and creation --------------------------------------------------------------------

void TDataQuery::LocateResultTable() {
    TDataDirectory* own = Statement->Directory();
    TDataSession* session = own ? own->Session() : nullptr;
    if (!session) Fail("A result table cannot be placed without a database");
    std::string name;
    std::string defaultDatabase;
    session->DoGetDefaultDatabase(defaultDatabase, MaxEngineText);
    if (!TargetName.empty()) {
        const std::string path = ConvertSlashes(TargetName);
        // MemoryTarget is tested before the path, so a folder in the name does not choose the
        // directory of a memory table.
        if (MemoryTarget) {
            ResultDirectory = session->OpenDirectory("Memory", defaultDatabase);
        } else if (HasPathPart(path)) {
            // For out/sales the folder is "out/", opened without its trailing slash.
            const size_t slash = path.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
            ResultDirectory = session->OpenDirectory("", RemoveTrailingDelimiter(folder));
        } else {
            ResultDirectory = session->OpenDirectory(own->DatabaseName(), own->Path());
        }
        name = ExtractBaseName(path, ".DAT");
    } else {
        ResultDirectory = MemoryTarget ? session->OpenDirectory("Memory", defaultDatabase)
                                       : session->OpenDirectory("", session->GetPrivateDir());
        name = ExtractBaseName(ResultDirectory->GetTempTableName(MemoryTarget), ".DAT");
        // Set for unnamed targets only. It lets CreateResultTable create over the reserved name
        // and gives DeleteTemporaryResult the right to delete, so a table the user named is left
        // alone.
        TemporaryResult = true;
    }
    auto cursor = std::make_unique<TDataCursor>(ResultDirectory);
    cursor->SetTableName(name);
    SetOwnedResultCursor(std::move(cursor));
}

// LocateResultTable must have run, since its cursor is dereferenced here. The order of steps
// matters: visible fields first, then widening for UNION, then the hidden counts, so that the
// widening matches visible columns only.
void TDataQuery::CreateResultTable() {
    TDataSession* session = ResultDirectory ? ResultDirectory->Session() : nullptr;
    TTableCreateParams params;
    params.LanguageId = LanguageId;
    params.SortId = SortId;
    params.BlobBlockSize = BlobBlockSize;
    params.Description = Description;
    params.Encrypted = Encrypted;
    params.Password = Password;
    params.UserMajorVersion = UserMajorVersion;
    params.UserMinorVersion = UserMinorVersion;
    for (const auto& c : ResultColumns) {
        TFieldDescriptor d;
        const bool plain = !c->Expression && c->Aggregate == agNone;
        // A column passed through unchanged takes over the source field's whole descriptor. An
        // expression or aggregate has no such field and is described by its computed type.
        if (plain && c->Source && c->Source->Cursor) {
            d = c->Source->TableField(c->Source->Cursor->GetTableFieldNumber(c->ColumnName));
        } else {
            d.FieldType = c->ResultType;
            d.SubType = c->ResultSubType;
            // ResultSize is one more than the field's Size for strings: 21 gives 20, and 0 or 1
            // still gives a width of 1.
            if (c->ResultType == ftString) d.Size = static_cast<uint8_t>(std::max(1, c->ResultSize - 1));
            if (c->ResultType == ftBcd) d.Scale = c->ResultScale;
            if (c->ResultType == ftBytes || c->ResultType == ftVarBytes) d.Size = c->ResultSize;
        }
        // The result holds the source's numbers and must not count anew, so the column becomes a
        // plain integer.
        if (d.FieldType == ftInteger && d.SubType == fstAutoInc) d.SubType = 0;
        d.FieldNumber = static_cast<uint16_t>(c->ResultFieldNo);
        d.Name = Utf8CutTail(c->ResultName, MaxNameBytes);
        // The source's rules on values do not carry over. A Required field, for instance, would
        // refuse the NULL that an outer join can yield.
        d.Required = 0;
        d.CharCase = 0;
        d.MinValue.clear();
        d.MaxValue.clear();
        d.DefaultValue.clear();
        d.Appended = 0;
        d.Offset = 0;
        if (!c->Expression && c->Source) {
            d.QualifiedName = Utf8Cut(c->Source->TableName + "." + c->ColumnName, MaxOriginBytes);
            d.SourceDatabase = Utf8Cut(c->Source->Database, MaxOriginBytes);
            d.SourceFieldNumber = c->SourceFieldNo;
        } else {
            d.QualifiedName.clear();
            d.SourceDatabase.clear();
            d.SourceFieldNumber = 0;
        }
        params.Fields.push_back(std::move(d));
    }
    // Every UNION part's rows go into this table: a text or bytes column is as wide as its
    // widest part, so that no row is cut.
    if (FollowedByUnion) {
        // The parts' ResultColumns must be filled in before this walk. The test against this at
        // the bottom ends it if the chain leads back to its start.
        for (const TDataQuery* part = NextUnionPart; part;
             part = part->FollowedByUnion ? part->NextUnionPart : nullptr) {
            for (size_t i = 0; i < params.Fields.size() && i < part->ResultColumns.size(); ++i) {
                TFieldDescriptor& d = params.Fields[i];
                const TResultField& other = *part->ResultColumns[i];
                // A string field of Size 10 whose counterpart has a ResultSize of 26 grows to 25.
                // Sizes only grow, so the sequence of the parts does not matter.
                if (d.FieldType == ftString && other.ResultType == ftString)
                    d.Size =
                        std::max<uint8_t>(d.Size, static_cast<uint8_t>(std::max(1, other.ResultSize - 1)));
                else if ((d.FieldType == ftBytes || d.FieldType == ftVarBytes) &&
                         other.ResultType == d.FieldType)
                    d.Size = std::max(d.Size, other.ResultSize);
            }
            if (part == this) break;
        }
    }
    // With 5 result columns, the second and fourth being averages, the hidden fields get numbers 6
    // and 7, and CountColumnNo leads each average to its own count.
    HiddenCountColumns = 0;
    const int columnCount = static_cast<int>(ResultColumns.size());
    for (auto& c : ResultColumns) {
        if (c->Aggregate != agAvg) continue;
        TFieldDescriptor d;
        ++HiddenCountColumns;
        const int number = columnCount + HiddenCountColumns;
        d.FieldNumber = static_cast<uint16_t>(number);
        d.Name = "Sys__Avg__Count" + std::to_string(number);
        d.FieldType = ftInteger;
        c->CountColumnNo = static_cast<int16_t>(number);
        params.Fields.push_back(std::move(d));
    }
    // The order of one part says nothing about a table that several parts fill, so the flag is
    // left as it is when a UNION follows.
    if (!FollowedByUnion) OrderImplied = ComputeOrderImplied();

    TDataCursor& cursor = *ResultCursor();
    cursor.SetExclusive(true);
    cursor.SetInMemory(MemoryTarget);
    cursor.SetTemporary(TargetName.empty());
    cursor.SetResultCursor(true);
    // Declared before the guard below and so destroyed after it: if creation fails, the deletion
    // still runs with the password in the session.
    TPasswordForOpen password(session, Password, Encrypted);
    // A temporary table nobody can open is of no use to anyone: it goes at once.
    const TScopeFail dropTemporary([this] {
        if (TemporaryResult) DeleteTemporaryResult();
    });
    // A temporary name was reserved by its empty data file: the table is created over it.
    cursor.CreateTable(std::move(params), true, {}, TemporaryResult);
    cursor.OpenCursor();
}

void TDataQuery::DeleteTemporaryResult() {
    if (!TemporaryResult || !m_ownedResultCursor) return;
    // Cleared before the work starts, so a second call returns at once even if this one fails
    // midway.
    TemporaryResult = false;
    TDataCursor& cursor = *m_ownedResultCursor;
    const bool inMemory = cursor.InMemory();
    try {
        cursor.CloseCursor(true);
        // The password added by CreateResultTable is gone once that method has returned, so it is
        // added again for the delete.
        TPasswordForOpen password(ResultDirectory ? ResultDirectory->Session() : nullptr, Password,
                                  Encrypted);
        if (ResultDirectory && ResultDirectory->TableExists(cursor.TableName(), inMemory))
            cursor.DeleteTable();
    } catch (const ECellarEngineError&) {
        // A table that never came to be (only its reserved empty data file) cannot be deleted as
        // a table: its files are removed below.
    }
    // A memory table leaves no files behind, and without a directory there is no path to look in.
    if (inMemory || !ResultDirectory) return;
    // Whatever the engine left of the reservation or a half-made table goes too.
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
        // With an error code remove does not throw for a missing or locked file, so each extension
        // gets its try.
        std::error_code ignored;
        std::filesystem::remove(ResultDirectory->Path() + cursor.TableName() + extension, ignored);
    }
}

} // namespace vorn
