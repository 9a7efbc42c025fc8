#pragma once
// TCellarDatabase: one database of a session, a folder of table files (or the in-memory store)
// opened as one engine directory, with transactions over all its tables. A dataset names its
// database by DatabaseName; when no database has that name the session makes a temporary one
// for it (a folder path or "Memory"), which is how the programs reach their tables.
//
// Used by one thread at a time, like its session and datasets.

#include "dbengine/table/DataDirectory.h"

#include <functional>
#include <string>
#include <vector>

namespace vorn {

class TCellarSession;
class TCellarDBDataSet;

class TCellarDatabase {
public:
    // Joins `session` (the default session when null).
    explicit TCellarDatabase(TCellarSession* session = nullptr, const void* owner = nullptr);
    // Closes, then leaves its session.
    ~TCellarDatabase();
    TCellarDatabase(const TCellarDatabase&) = delete;
    TCellarDatabase& operator=(const TCellarDatabase&) = delete;

    const void* Owner() const { return m_owner; }
    TCellarSession* Session() const { return m_session; }
    bool Connected() const { return m_directory != nullptr; }
    void SetConnected(bool value);
    // "Database name is missing." for an empty name of a non-temporary database; the engine's
    // error when the directory cannot be opened (the database stays disconnected).
    void Open();
    void Close();
    TDataDirectory* Directory() const { return m_directory; }

    const std::string& DatabaseName() const { return m_databaseName; }
    // "\" becomes "/"; a path name on a non-temporary database: "Database name %s is not valid.".
    void SetDatabaseName(const std::string& name);
    const std::string& DirectoryPath() const { return m_directoryPath; }
    void SetDirectoryPath(const std::string& path);
    const std::string& RemoteDatabase() const { return m_remoteDatabase; }
    void SetRemoteDatabase(const std::string& name);
    const std::string& SessionName() const { return m_sessionName; }
    void SetSessionName(const std::string& name);
    bool KeepConnection() const { return m_keepConnection; }
    // False while no dataset uses the database closes it.
    void SetKeepConnection(bool value);
    bool HandleShared() const { return m_handleShared; }
    void SetHandleShared(bool value);
    bool Temporary() const { return m_temporary; }
    int RefCount() const { return m_refCount; }
    std::string EngineVersion() const;
    std::function<void(TCellarDatabase&)> BeforeConnect;

    // ---- Transactions ----
    void StartTransaction();
    // With forceFlush the table files' system buffers are flushed as well.
    void Commit(bool forceFlush = false);
    void Rollback();
    bool InTransaction() const { return m_directory && m_directory->InTransaction(); }

    // "Cannot perform this operation on a closed database." / "... on an open database.".
    void CheckActive() const;
    void CheckInactive() const;
    // Binds to the session named SessionName (GetSession when required: "Session name %s is not
    // valid.") and, when required, activates it.
    void CheckSessionName(bool required);

    // ---- Used by datasets ----
    const std::vector<TCellarDBDataSet*>& DataSets() const { return m_dataSets; }
    void AddDataSet(TCellarDBDataSet* dataSet) { m_dataSets.push_back(dataSet); }
    void RemoveDataSet(TCellarDBDataSet* dataSet);

    // True for an empty text and one holding ":", "/" or "\" (a folder path, not a name).
    static bool IsPathName(const std::string& text);

private:
    friend class TCellarSession;
    void ValidateName(const std::string& name);
    void CloseDataSets();
    void MoveToSession(TCellarSession* session);

    const void* m_owner;
    TCellarSession* m_session = nullptr;
    TDataDirectory* m_directory = nullptr;
    std::vector<TCellarDBDataSet*> m_dataSets;
    bool m_keepConnection = true;
    bool m_temporary = false;
    bool m_borrowedDirectory = false;
    bool m_handleShared = false;
    bool m_destroying = false;
    int m_refCount = 0;
    std::string m_sessionName;
    std::string m_databaseName;
    std::string m_directoryPath;
    std::string m_remoteDatabase;
};

} // namespace vorn
