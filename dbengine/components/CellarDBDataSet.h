#pragma once
// TCellarDBDataSet: a dataset that knows its database by name. It holds the database only while
// it needs it: a small set of reasons (flags); the first reason opens the database through the
// session named SessionName (the default session when empty), the last one hands it back.

#include "dbengine/components/CellarDataSet.h"

#include <cstdint>
#include <string>

namespace vorn {

class TCellarDatabase;

enum TDBFlag : uint8_t { dbfOpened = 0, dbfPrepared = 1, dbfTable = 3, dbfFieldList = 4, dbfIndexList = 5 };

class TCellarDBDataSet : public TCellarDataSet {
public:
    // `owner` stands for the component owning the dataset (a data module), for databases shared
    // per owner.
    explicit TCellarDBDataSet(const void* owner = nullptr) : m_owner(owner) {}
    ~TCellarDBDataSet() override;

    const void* Owner() const { return m_owner; }
    const std::string& DatabaseName() const { return m_databaseName; }
    // "\" becomes "/"; "Cannot perform this operation on an open dataset" while open, "... on an
    // open database." while a table operation holds the database. Same name: nothing.
    void SetDatabaseName(const std::string& name);
    const std::string& SessionName() const { return m_sessionName; }
    void SetSessionName(const std::string& name);
    // The database while bound (any flag set), else null.
    TCellarDatabase* Database() const { return m_database; }
    bool DBFlag(TDBFlag flag) const { return (m_flags >> flag) & 1u; }
    // The first flag binds the database (it may activate the session and open a temporary
    // database); clearing the last hands it back. A failed bind leaves the flag clear.
    void SetDBFlag(TDBFlag flag, bool value);
    // Closes the dataset; the database calls it when it closes.
    void CloseForDatabase() { Close(); }

protected:
    virtual void DatabaseNameChanged() {}
    void OpenCursor() override;
    void CloseCursor() override;

private:
    void CheckDBSessionName();

    const void* m_owner;
    uint16_t m_flags = 0;
    TCellarDatabase* m_database = nullptr;
    std::string m_databaseName;
    std::string m_sessionName;
};

// Holds one DB flag for a scope.
class TDBFlagGuard {
public:
    TDBFlagGuard(TCellarDBDataSet& dataSet, TDBFlag flag) : m_dataSet(dataSet), m_flag(flag) {
        m_dataSet.SetDBFlag(flag, true);
    }
    ~TDBFlagGuard() { m_dataSet.SetDBFlag(m_flag, false); }
    TDBFlagGuard(const TDBFlagGuard&) = delete;
    TDBFlagGuard& operator=(const TDBFlagGuard&) = delete;

private:
    TCellarDBDataSet& m_dataSet;
    TDBFlag m_flag;
};

} // namespace vorn
