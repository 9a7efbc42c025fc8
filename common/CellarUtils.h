#pragma once
// The index catalogue of the shared tables and the creation of a missing table from a data
// module's persistent fields: every program links this one catalogue, so every program creates a
// table the same way.

#include "dbengine/components/CellarTable.h"

#include <functional>
#include <mutex>
#include <span>
#include <string>

namespace vorn {

// One index of the catalogue; the primary index has no name.
struct TCatalogueIndex {
    const char* Table;
    const char* Name;
    const char* Fields; // separated by ";"
    TIndexOptions Options;
};

// All indexes the system ever creates, in the order each table's indexes are added.
std::span<const TCatalogueIndex> IndexCatalogue();

// Cancels the table's range when it goes, also when an exception passes.
class TRangeGuard {
public:
    explicit TRangeGuard(TCellarTable& table) : m_table(table) {}
    ~TRangeGuard() noexcept(false) { m_table.CancelRange(); }
    TRangeGuard(const TRangeGuard&) = delete;
    TRangeGuard& operator=(const TRangeGuard&) = delete;

private:
    TCellarTable& m_table;
};

// Keeps a module's tables open across nested operations: the outermost one opens them and closes
// them again (a failed open leaves the depth as it was).
class TNestedOpening {
public:
    TNestedOpening(int& depth, const std::function<void()>& open, std::function<void()> close)
        : m_depth(depth), m_close(std::move(close)) {
        if (m_depth == 0) open();
        ++m_depth;
    }
    ~TNestedOpening() noexcept(false) {
        if (--m_depth == 0) m_close();
    }
    TNestedOpening(const TNestedOpening&) = delete;
    TNestedOpening& operator=(const TNestedOpening&) = delete;

private:
    int& m_depth;
    std::function<void()> m_close;
};

// Adds a persistent field (the schemas of the table modules are written in code).
void AddTableField(TCellarTable& table, const char* name, TFieldType type, int size = 0,
                   bool required = false);

// Clears the table's index definitions and adds the catalogue's for its name (compared exactly).
// Raises "Missing index definitions for <name>" for a table the catalogue does not know.
void SetTableIndexDefs(TCellarTable& table);

// Restructures a table that has just been created to its field and index definitions, user
// version 2.0 and 256-byte BLOB blocks; with a password (at most 15 bytes) the table is
// encrypted with the engine's table cipher under it, and its readers need it in their session.
// Engine errors reach the caller.
void CreateTableFromDefs(TCellarTable& table, const std::string& password = {});

// Creates the table when it is missing, from the persistent fields and the catalogue (raising
// SetTableIndexDefs's error for a name it does not know); an existing table is never changed.
// The folder is made with its missing parents; nothing happens for a blank DatabaseName or a
// folder that cannot be made (the open that follows then fails). The existence test and the
// creation run under a lock file in the folder (".create.lock"), so when two processes or threads
// find the same table missing, one creates it and the other finds it made and opens it.
// A password makes a new table encrypted (CreateTableFromDefs); an existing one stays as it is.
void EnsureTableExists(TCellarTable& table, const std::string& password = {});

// The screening program numbers the engine sessions of its worker threads under this lock.
std::mutex& ThreadSessionLock();
// Guarded by ThreadSessionLock; starts at 0.
int& ThreadSessionCount();

} // namespace vorn
