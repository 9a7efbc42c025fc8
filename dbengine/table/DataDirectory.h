#pragma once
// One open database of a session: a folder of table files (or the in-memory store). It keeps the
// shared table objects of that database, so that every cursor of the directory that opens a
// table shares one TDataTable, runs transactions over every table of the database at once, and
// performs the table-level file operations that must respect other users of the folder.
//
// Table operations return 0 or a negated engine code (the calling cursor raises it with the
// table and database names); errors of the file layer pass through as exceptions.
// Table names match trimmed and without regard to case, and only a table of the same kind (disk
// or in-memory). A table name that holds a path part names its files by that path.

#include "dbengine/table/DataTable.h"
#include "dbengine/table/SessionSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

class TDataSession;

class TDataDirectory {
public:
    // The session owns the directory; the directory reads the session's settings through
    // `settings` (the same object) and hands `session` on to the floors above as it is.
    TDataDirectory(TDataSession* session, const TSessionSettings* settings, std::string databaseName,
                   std::string path);
    // A running transaction is rolled back on every table; then every table object is freed.
    ~TDataDirectory();
    TDataDirectory(const TDataDirectory&) = delete;
    TDataDirectory& operator=(const TDataDirectory&) = delete;

    TDataSession* Session() const { return m_session; }
    // The owning session's settings; null for a directory without a session.
    const TSessionSettings* Settings() const { return m_settings; }
    const std::string& DatabaseName() const { return m_databaseName; }
    // The folder, ending with "/", or empty.
    const std::string& Path() const { return m_path; }
    // The key by which the session matches this folder.
    const std::string& MatchKey() const { return m_matchKey; }
    uint32_t RemoteHandle = 0;
    int16_t ReferenceCount() const { return m_referenceCount; }
    bool InTransaction() const { return m_inTransaction; }
    // Database context of errors: the database name in remote and server-side sessions, else the
    // path.
    std::string DatabaseNameForErrors() const;
    const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return m_tables; }
    // The table object of that name and kind, or null.
    TDataTable* FindTable(const std::string& tableName, bool inMemory) const;

    // 0, or -11013 when another opener of this directory holds the table exclusively or this
    // open wants it alone. `shareExclusive` lets a clone share its source's exclusive table.
    int32_t OpenTable(const std::string& tableName, TDataTable*& table, bool exclusive, bool shareExclusive,
                      bool inMemory, bool temporary, bool resultCursor = false, bool querySource = false);
    // Creates the three files; the table stays open (one opener) for the creating cursor.
    // -11013 when the table is in use in this directory.
    int32_t CreateTableFiles(const std::string& tableName, const TTableCreateParams& params, bool inMemory,
                             bool temporary, TDataTable*& table);
    // -11010 for a table object that is not this directory's.
    int32_t ReleaseTable(TDataTable* table, bool discard, bool querySource = false,
                         bool resultCursor = false);
    // -11013 while a cursor of this directory has the table open.
    int32_t RenameTable(const std::string& tableName, const std::string& newName, bool toBackup,
                        bool inMemory);
    int32_t DeleteTable(const std::string& tableName, bool inMemory);
    bool TableExists(const std::string& tableName, bool inMemory);
    // A name for a temporary table that no table has: the first 5 digits of the calling thread's
    // id, a counter from 0 and ".DAT". In memory the name is free in the in-memory list. On disk
    // the ".DAT" file is created at once (O_EXCL, mode 0600, empty) in the session's private
    // folder, so no one else can take the name between choosing and creating it; the result is
    // then that file's full path (usable as a table name of any directory). Raises 11013 when
    // no name could be reserved.
    std::string GetTempTableName(bool inMemory);

    // Every table joins the transaction; when one fails, every table is rolled back and the error
    // passes on.
    void StartTransaction(bool noRemoteRequest = false);
    // Write locks, then flushes, from the last table to the first; the end of the transaction
    // runs on every table also when those failed, and the error then passes on.
    void Commit(bool endTransaction = true, bool forceFlush = false, bool noRemoteRequest = false);
    void Rollback(bool noRemoteRequest = false);

    // Bookkeeping of a server-side session (none in this system): no effect otherwise.
    void AddStatement(void* statement);
    void RemoveStatement(void* statement);
    void RegisterCursor(void* cursor);
    void UnregisterCursor(void* cursor);

private:
    // Raises 11299 in a remote session, whose tables the server creates.
    void RefuseRemoteFiles() const;
    friend class TDataSession;
    std::unique_ptr<TDataTable> NewTable(const std::string& tableName, bool exclusive, bool inMemory,
                                         bool temporary);
    void Remove(TDataTable* table);
    // Table of that name and kind in use by openers of this directory (or in a transaction).
    bool Local() const;

    TDataSession* m_session;
    const TSessionSettings* m_settings;
    std::string m_databaseName;
    std::string m_path;
    std::string m_matchKey;
    std::vector<std::unique_ptr<TDataTable>> m_tables;
    std::vector<void*> m_cursors;
    std::vector<void*> m_statements;
    int16_t m_referenceCount = 0;
    bool m_inTransaction = false;
};

// The first five digits of the thread id's decimal text (its absolute value).
std::string TempTableNamePrefix(int64_t threadId);

// The key by which a session matches database folders: trimmed, absolute, the real path where
// the folder exists, ending with "/". Empty for an empty path.
std::string DirectoryMatchKey(const std::string& path);

} // namespace vorn
