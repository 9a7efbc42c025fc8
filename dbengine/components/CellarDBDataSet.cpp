// TCellarDBDataSet: binding a dataset to its database by name while it has reasons to use it.
#include "dbengine/components/CellarDBDataSet.h"
#include "dbengine/components/ComponentText.h"

#include "dbengine/components/CellarDatabase.h"
#include "dbengine/components/CellarSession.h"
#include "platform/db/DbErrors.h"
#include "platform/os/ScopeGuards.h"

#include <algorithm>

namespace vorn {

// Ties a dataset to a database found by name and keeps the tie as long as one of its flag bits is
// set. Setting the first flag opens the database through the session and registers the dataset
// there; clearing the last one undoes both. Opening the cursor holds one such flag, so the
// database is bound before the cursor is made and released after it is gone. The names can be
// changed only while the dataset is closed.
TCellarDBDataSet::~TCellarDBDataSet() {
    // Closing here, not in the base destructor, still reaches this class's CloseCursor, because
    // virtual calls stop at the class being destroyed.
    Close();
    for (int flag = 0; flag < 16; ++flag)
        SetDBFlag(static_cast<TDBFlag>(flag), false);
}

void TCellarDBDataSet::CheckDBSessionName() {
    if (m_sessionName.empty() || m_databaseName.empty()) return;
    TCellarSession* session = FindSession(m_sessionName);
    if (!session || session->FindOwnedDatabase(m_databaseName, m_owner)) return;
    // A database placed before its session existed joins it now.
    TCellarDatabase* db = DefaultSession().FindDatabase(m_databaseName);
    if (db && !db->Temporary()) db->CheckSessionName(true);
}

void TCellarDBDataSet::SetDBFlag(TDBFlag flag, bool value) {
    // The flags live in 16 bits, so higher numbers are ignored.
    if (flag > 15) return;
    const uint16_t bit = static_cast<uint16_t>(1u << flag);
    if (value) {
        if (m_flags & bit) return;
        if (m_flags == 0) {
            CheckDBSessionName();
            m_database = GetSession(m_sessionName).OpenDatabase(m_databaseName, m_owner);
            m_database->AddDataSet(this);
        }
        // Set last, so an exception while binding leaves the flag clear.
        m_flags |= bit;
        return;
    }
    if (!(m_flags & bit)) return;
    m_flags &= static_cast<uint16_t>(~bit);
    // With flags 0 and 1 set the mask is 3; clearing flag 0 leaves 2 and the database stays bound
    // until flag 1 goes too.
    if (m_flags != 0 || !m_database) return;
    TCellarDatabase* db = m_database;
    // Cleared before the calls below, so Database() already gives null while they run.
    m_database = nullptr;
    db->RemoveDataSet(this);
    if (db->Session()) db->Session()->CloseDatabase(db);
}

void TCellarDBDataSet::OpenCursor() {
    SetDBFlag(dbfOpened, true);
    // Gives the flag back if the base class raises; Dismiss keeps it after success.
    TScopeExit release([this] { SetDBFlag(dbfOpened, false); });
    TCellarDataSet::OpenCursor();
    release.Dismiss();
}

void TCellarDBDataSet::CloseCursor() {
    // Runs after the base call, even when that raises, so the database outlasts the cursor.
    TScopeExit release([this] { SetDBFlag(dbfOpened, false); });
    TCellarDataSet::CloseCursor();
}

void TCellarDBDataSet::SetDatabaseName(const std::string& name) {
    const std::string value = ComponentPath(name);
    // Compared after conversion, so assigning the same name is accepted even while open.
    if (value == m_databaseName) return;
    CheckInactive();
    // A closed dataset can still hold the database through another flag.
    if (m_flags != 0) DatabaseError("Cannot perform this operation on an open database.");
    m_databaseName = value;
    DatabaseNameChanged();
    DataEvent(dePropertyChange, nullptr);
}

void TCellarDBDataSet::SetSessionName(const std::string& name) {
    CheckInactive();
    m_sessionName = name;
    DataEvent(dePropertyChange, nullptr);
}

} // namespace vorn
