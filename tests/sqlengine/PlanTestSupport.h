/*
 * Turns columns, indexes and rows written as literals into real engine tables, and turns rows and
 * plans back into text that tests can compare. TPlanDatabase starts the engine, then opens a
 * session and a directory over a scratch folder and keeps them for its lifetime. Creating a table
 * first builds the descriptors and then appends the rows, packing each text value into a record
 * buffer by its field type; reading takes the reverse path. Statements are prepared on the same
 * directory, which the destructor closes, so they must be finished with before the database goes.
 */
#pragma once
// A small database on disk for the planner's tests: indexed tables made through the engine's own
// table creation, rows written through a cursor, and statements prepared against it.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "dbengine/table/TableCreate.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/QueryStatement.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::plantest {

struct TColumn {
    const char* Name;
    uint8_t Type;
    // Only types with a length need this: {"id", ftInteger} leaves it 0, while {"name", ftString,
    // 20} sets it.
    uint8_t Size = 0;
    uint8_t SubType = 0;
};

// A value of one column: nullopt is NULL; numbers and booleans are written as text.
using TValue = std::optional<std::string>;

inline TFieldDescriptor FieldOf(const TColumn& c, uint16_t number) {
    TFieldDescriptor d;
    // Numbers start at 1, so the first column of a table gets 1; TIndexSpec::Fields refers to
    // these numbers.
    d.FieldNumber = number;
    d.Name = c.Name;
    d.FieldType = c.Type;
    d.Size = c.Size;
    d.SubType = c.SubType;
    return d;
}

// An index over field numbers (1-based); an empty name makes the primary index.
struct TIndexSpec {
    std::string Name;
    std::vector<uint16_t> Fields;
    // The flags are filled by position in the literals: {"ByNameNoCase", {2}, false, true} is a
    // non-unique index on field 2 that ignores case.
    bool Unique = false;
    bool NoCase = false;
    bool Descending = false;
};

inline TIndexDescriptor IndexOf(const TIndexSpec& spec) {
    TIndexDescriptor d;
    d.Name = spec.Name;
    d.Unique = spec.Unique ? 1 : 0;
    d.CaseInsensitive = spec.NoCase ? 1 : 0;
    d.Descending = spec.Descending ? 1 : 0;
    d.FieldCount = static_cast<uint8_t>(spec.Fields.size());
    for (size_t i = 0; i < spec.Fields.size(); ++i)
        d.FieldNumbers[i] = spec.Fields[i];
    return d;
}

// Writes a value of the column's type into a record buffer through the cursor.
inline void PutValue(TDataCursor& c, int position, uint8_t* record, const TValue& value) {
    const TFieldDescriptor& d = c.GetFieldDesc(position);
    if (!value) {
        // NULL is passed as a missing data pointer, which keeps it apart from an empty text, whose
        // buffer is all zeros.
        c.SetFieldValue(position, record, false, false, nullptr);
        return;
    }
    // Zeroed and larger than the 255 bytes a text may fill, so a copied text is followed by a zero
    // byte.
    uint8_t bytes[300] = {};
    switch (d.FieldType) {
    case ftString:
        std::memcpy(bytes, value->data(), std::min<size_t>(value->size(), 255));
        break;
    case ftSmallInt: {
        // std::stoi throws on text that holds no number, so a mistyped literal stops the test
        // instead of storing a wrong value.
        const int16_t v = static_cast<int16_t>(std::stoi(*value));
        std::memcpy(bytes, &v, 2);
        break;
    }
    case ftBoolean: {
        // Booleans take two bytes in the buffer. Only "1" and "true" in lower case give 1; other
        // text, "TRUE" included, gives 0.
        const uint16_t v = *value == "1" || *value == "true" ? 1 : 0;
        std::memcpy(bytes, &v, 2);
        break;
    }
    case ftInteger: {
        const int32_t v = std::stoi(*value);
        std::memcpy(bytes, &v, 4);
        break;
    }
    case ftFloat: {
        const double v = std::stod(*value);
        std::memcpy(bytes, &v, 8);
        break;
    }
    default:
        // FAIL returns from the function, which is why PutValue has to be void. Blob fields end up
        // here, so their sample values must be NULL.
        FAIL() << "no test writer for type " << int(d.FieldType);
    }
    c.SetFieldValue(position, record, false, false, bytes);
}

// The value of a field as text ("NULL" for a blank one): integers and booleans as numbers,
// floats with up to 15 significant digits, strings as they are.
inline std::string GetText(const TDataCursor& c, int position, const uint8_t* record) {
    const TFieldDescriptor& d = c.GetFieldDesc(position);
    bool blank = false;
    uint8_t v[300] = {};
    c.GetFieldValue(position, record, blank, v);
    // The flag decides, not the bytes. A text field that holds the word NULL gives the same result
    // as a blank one.
    if (blank) return "NULL";
    switch (d.FieldType) {
    case ftString:
        // Reads up to the first zero byte.
        return std::string(reinterpret_cast<const char*>(v));
    case ftSmallInt: {
        int16_t x;
        std::memcpy(&x, v, 2);
        return std::to_string(x);
    }
    case ftBoolean: {
        uint16_t x;
        std::memcpy(&x, v, 2);
        return std::to_string(x);
    }
    case ftInteger: {
        int32_t x;
        std::memcpy(&x, v, 4);
        return std::to_string(x);
    }
    case ftFloat: {
        double x;
        std::memcpy(&x, v, 8);
        char text[64];
        // Drops trailing zeros, so 2.0 gives "2" and 7.25 stays "7.25". LiveSqliteDiffTest formats
        // SQLite's floats the same way and compares the strings, so the two formats must stay
        // equal.
        std::snprintf(text, sizeof text, "%.15g", x);
        return text;
    }
    default:
        return "?";
    }
}

class TPlanDatabase {
public:
    TPlanDatabase() {
        // The private folder lies inside the scratch folder and is made before the session is told
        // to use it.
        std::filesystem::create_directories(PrivatePath());
        Session.SetPrivateDir(PrivatePath());
        Directory = Session.OpenDirectory("", Folder.Path());
    }
    // The body runs before the members are destroyed, so the directory is closed while its session
    // and the folder still exist.
    ~TPlanDatabase() { Session.CloseDirectory(Directory); }
    TPlanDatabase(const TPlanDatabase&) = delete;
    TPlanDatabase& operator=(const TPlanDatabase&) = delete;

    std::string PrivatePath() const { return Folder.File("private"); }

    void CreateTable(const std::string& name, const std::vector<TColumn>& columns,
                     const std::vector<TIndexSpec>& indexes, const std::vector<std::vector<TValue>>& rows) {
        TTableCreateParams params;
        for (size_t i = 0; i < columns.size(); ++i)
            params.Fields.push_back(FieldOf(columns[i], static_cast<uint16_t>(i + 1)));
        for (const TIndexSpec& spec : indexes) {
            // The unnamed index becomes the primary one. There is a single slot for it, so a
            // second unnamed entry would replace the first.
            if (spec.Name.empty())
                params.PrimaryIndex = IndexOf(spec);
            else
                params.SecondaryIndexes.push_back(IndexOf(spec));
        }
        {
            // The exclusive cursor lives in its own block so that it is gone before Append opens
            // the table through another cursor.
            TDataCursor creator(Directory);
            creator.SetTableName(name);
            creator.SetExclusive(true);
            creator.CreateTable(params, true, {}, false);
        }
        Append(name, rows);
    }

    void Append(const std::string& name, const std::vector<std::vector<TValue>>& rows) {
        TDataCursor c(Directory);
        c.SetTableName(name);
        c.OpenCursor();
        std::vector<uint8_t> record = c.NewRecordBuffer();
        for (const auto& row : rows) {
            // One buffer serves all rows, so it is reset each time; a row with fewer values than
            // columns must not keep those of the row before.
            c.InitRecordBuffer(record.data());
            for (size_t i = 0; i < row.size(); ++i)
                PutValue(c, static_cast<int>(i + 1), record.data(), row[i]);
            c.AppendRecord(record.data(), false);
        }
        c.CloseCursor(false);
    }

    // A statement prepared with live requested as given.
    std::unique_ptr<TQueryStatement> Prepare(const std::string& sql, bool live = true) {
        auto statement = std::make_unique<TQueryStatement>(Directory);
        // Has to be set before Prepare, which plans the statement: the same SELECT can give a live
        // result with it on and a result table with it off.
        statement->LiveRequested = live;
        statement->Prepare(sql);
        return statement;
    }

    // "ERROR <code>: <detail>" or the plan dump.
    std::string Outcome(const std::string& sql, bool live = true) {
        try {
            auto statement = Prepare(sql, live);
            return DumpQueryPlan(*statement);
        } catch (const ECellarEngineError& e) {
            // Only engine errors become text; other exceptions go on to the caller.
            return "ERROR " + std::to_string(e.ErrorCode) + ": " + e.ContextDetail;
        }
    }

    // Every row of a cursor from its start, fields joined with "|".
    static std::vector<std::string> Rows(TDataCursor& c) {
        std::vector<std::string> rows;
        std::vector<uint8_t> record = c.NewRecordBuffer();
        c.SetToBegin();
        // A nonzero result ends the loop. Field positions run from 1 to the field count.
        while (c.GetNextRecord(record.data()) == 0) {
            std::string line;
            for (int i = 1; i <= c.GetFieldCount(); ++i)
                line += (i > 1 ? "|" : "") + GetText(c, i, record.data());
            rows.push_back(line);
        }
        return rows;
    }

    // Members are built from top to bottom and destroyed in reverse, so the folder is there before
    // the engine and the session and outlasts both. Keep this order.
    test::TScratchFolder Folder;
    // The engine runs before the session exists.
    struct TStarted {
        TStarted() {
            EngineStartup();
            InitializeEngine();
        }
    } Started;
    TDataSession Session;
    TDataDirectory* Directory = nullptr;
};

// The people, orders and tags tables the statement tables run against.
inline void CreateSampleTables(TPlanDatabase& db) {
    // The fourth person has NULL for age and score, which gives filters a blank number to meet.
    // The notes are all NULL because PutValue has no case for blobs.
    db.CreateTable("people",
                   {{"id", ftInteger},
                    {"name", ftString, 20},
                    {"age", ftSmallInt},
                    {"score", ftFloat},
                    {"active", ftBoolean},
                    {"note", ftBlob, 0, fstMemo}},
                   {{"", {1}, true}, {"ByName", {2}}, {"ByNameNoCase", {2}, false, true}},
                   {{"1", "Ann", "31", "2.5", "1", std::nullopt},
                    {"2", "bob", "25", "2", "0", std::nullopt},
                    {"3", "Cid", "40", "7.25", "1", std::nullopt},
                    {"4", "abcdef", std::nullopt, std::nullopt, "1", std::nullopt}});
    db.CreateTable("orders", {{"oid", ftInteger}, {"pid", ftInteger}, {"amount", ftFloat}},
                   {{"", {1}, true}, {"ByPerson", {2}}},
                   {{"10", "1", "5"}, {"11", "2", "12.5"}, {"12", "2", "1"}});
    // This table has no index at all, unlike the other two.
    db.CreateTable("tags", {{"pid", ftInteger}, {"tag", ftString, 3}}, {}, {{"1", "abc"}, {"3", "xyz"}});
}

} // namespace vorn::plantest
