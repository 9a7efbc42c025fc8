#pragma once
// The index catalogue of the shared tables and the creation of a missing table from a data
// module's persistent fields: every program links this one catalogue, so every program creates a
// table the same way.

#include "dbengine/components/CellarSession.h"
#include "dbengine/components/CellarTable.h"

#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The width of every string column that holds an e-mail address: 254 characters, the longest
// address SMTP carries.
inline constexpr int AddressFieldSize = 254;

// The width of the status code columns of the report tables: 9 characters, the longest RFC 3463
// code ("5.123.456").
inline constexpr int StatusCodeFieldSize = 9;

// A column of the shared tables.
struct TCatalogueColumn {
    const char* Table;
    const char* Field;
};

// Every column of the shared tables that holds an e-mail address (AddressFieldSize wide).
std::span<const TCatalogueColumn> AddressColumns();
// Every column of the shared tables that holds a delivery status code (StatusCodeFieldSize wide).
std::span<const TCatalogueColumn> StatusCodeColumns();

// An address that its column cannot hold whole: it is never stored cut.
class EAddressTooLong : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the string field keeps the text whole (it keeps at most Size() bytes).
bool HoldsWhole(const TField& field, std::string_view text);

// "The address "<address>" is longer than the <n> characters that <table>.<field> holds".
std::string AddressTooLongText(const TCellarTable& table, const char* field, const std::string& address);

// Writes the address into the field of the table's current record; raises EAddressTooLong,
// writing nothing, when the field would cut it.
void SetAddressField(TCellarTable& table, const char* field, const std::string& address);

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

// A shared table whose files are damaged, in the user's words: which table, that it is damaged,
// and what happens next.
class ETableDamaged : public std::runtime_error {
public:
    ETableDamaged(const std::string& table, const std::string& message)
        : std::runtime_error(message), TableName(table) {}
    std::string TableName;
};

// Whether the error is the engine's finding that a table's files are damaged (a torn write, a
// header, record, index or BLOB that cannot be right), which a repair can mend.
bool IsTableDamage(const std::exception& e);

// The text a program shows for an error: for damage to a table, the message that names the table
// and says what happens next; otherwise the error's own text.
std::string UserErrorText(const std::exception& e);

// The file in the data root that keeps the log of every repair the programs ran.
std::string RepairLogFile();

// While it lives, the session answers every table-password question with "no" (no dialog).
class TNoPasswordQuestion {
public:
    explicit TNoPasswordQuestion(TCellarSession& session);
    ~TNoPasswordQuestion();
    TNoPasswordQuestion(const TNoPasswordQuestion&) = delete;
    TNoPasswordQuestion& operator=(const TNoPasswordQuestion&) = delete;

private:
    TCellarSession& m_session;
    TCellarPasswordEvent m_saved;
};

// Creates the table when it is missing, from the persistent fields and the catalogue (raising
// SetTableIndexDefs's error for a name it does not know). An existing table is left as it is:
// damage is met by the open that follows (OpenSharedTable), so a sound table is opened once.
// The folder is made with its missing parents; nothing happens for a blank DatabaseName or a
// folder that cannot be made (the open that follows then fails). The existence test and the
// creation run under a lock file in the folder (".create.lock"), so when two processes or threads
// find the same table missing, one creates it and the other finds it made and opens it.
// A password makes a new table encrypted (CreateTableFromDefs); an existing one stays as it is.
void EnsureTableExists(TCellarTable& table, const std::string& password = {});

// Opens a shared table. When the open finds the table's files damaged, the table is repaired
// under the folder's creation lock (its log appended to RepairLogFile()), restructured to the
// catalogue's indexes again when the repair had to give it a new index file, and opened again.
// A repair that cannot run because another program holds the table, or that leaves it damaged,
// raises ETableDamaged and leaves the table closed. Every other failure of the open (a missing
// password, a lock) reaches the caller as the open raised it. `password` is the one
// CreateTableFromDefs took, for the restructure after a repair.
// A table whose address columns (AddressColumns) are narrower than AddressFieldSize, or whose
// status code columns (StatusCodeColumns) are narrower than StatusCodeFieldSize, made before they
// were widened, is closed, restructured to its own fields and indexes with those columns widened
// (rows kept; noted in RepairLogFile()) and opened again; while another program or module holds
// it, it is opened as it is and the next open tries again.
void OpenSharedTable(TCellarTable& table, const std::string& password = {});

// The screening program numbers the engine sessions of its worker threads under this lock.
std::mutex& ThreadSessionLock();
// Guarded by ThreadSessionLock; starts at 0.
int& ThreadSessionCount();

} // namespace vorn
