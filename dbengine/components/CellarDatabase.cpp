// TCellarDatabase: opening and closing the engine directory of a database, its names and its
// session, and transactions over the directory's tables.
#include "dbengine/components/CellarDatabase.h"
#include "dbengine/components/ComponentText.h"

#include "dbengine/components/CellarDBDataSet.h"
#include "dbengine/components/CellarSession.h"
#include "platform/db/DbErrors.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr const char* SDatabaseClosed = "Cannot perform this operation on a closed database.";
constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database.";
constexpr const char* SDatabaseNameMissing = "Database name is missing.";
constexpr const char* SDatabaseNameInvalid = "Database name %s is not valid.";
constexpr const char* SDatabaseNameExists = "Database name %s already exists.";
constexpr const char* SInTransaction = "Database %s already has an active transaction.";
constexpr const char* SNoTransaction = "Database %s has no active transaction.";

} // namespace

// A null session falls back to the default one. The session's name is copied as well, because
// CheckSessionName later looks the session up again by that name.
TCellarDatabase::TCellarDatabase(TCellarSession* session, const void* owner) : m_owner(owner) {
    m_session = session ? session : &DefaultSession();
    m_sessionName = m_session->SessionName();
    m_session->AddDatabase(this);
}

// Close runs while the database is still registered, since it needs m_session to hand the
// directory back to the engine.
TCellarDatabase::~TCellarDatabase() {
    m_destroying = true;
    Close();
    if (m_session) m_session->RemoveDatabase(this);
}

std::string TCellarDatabase::EngineVersion() const {
    return CellarEngineVersion;
}

// An empty string counts as a path too, so callers that mean a real path must test for empty
// themselves. "sales" gives false; "C:\data" and "a/b" give true.
bool TCellarDatabase::IsPathName(const std::string& text) {
    // UTF-8 has no lead bytes that hide a separator, so a plain search is enough.
    return text.empty() || text.find_first_of(":\\/") != std::string::npos;
}

void TCellarDatabase::CheckActive() const {
    if (!Connected()) DatabaseError(SDatabaseClosed);
}

void TCellarDatabase::CheckInactive() const {
    if (Connected()) DatabaseError(SDatabaseOpen);
}

void TCellarDatabase::SetConnected(bool value) {
    if (value)
        Open();
    else
        Close();
}

// The new session must not be null, as it is used without a test. m_sessionName is left to the
// caller.
void TCellarDatabase::MoveToSession(TCellarSession* session) {
    if (session == m_session) return;
    if (m_session) m_session->RemoveDatabase(this);
    m_session = session;
    m_session->AddDatabase(this);
}

// With required set, the session is looked up through GetSession and activated; otherwise an
// unknown name leaves the database in its present session.
void TCellarDatabase::CheckSessionName(bool required) {
    TCellarSession* session = required ? &GetSession(m_sessionName) : FindSession(m_sessionName);
    if (session) MoveToSession(session);
    // If ValidateName raises, the guard empties m_databaseName on the way out, so a clashing name
    // is not kept. Dismiss cancels this once the name has passed.
    TScopeExit clear([this] { m_databaseName.clear(); });
    ValidateName(m_databaseName);
    clear.Dismiss();
    if (required && m_session) m_session->SetActive(true);
}

// Two databases of one session may carry the same name only when both have m_handleShared set. A
// temporary holder with a reference count above 0 keeps its name and the call raises.
void TCellarDatabase::ValidateName(const std::string& name) {
    if (name.empty() || !m_session) return;
    TCellarDatabase* other = m_session->FindDatabase(name);
    if (!other || other == this || (other->m_handleShared && m_handleShared)) return;
    if (!other->m_temporary || other->m_refCount > 0) DatabaseErrorFmt(SDatabaseNameExists, {name});
    m_session->FreeTemporary(other); // an unused temporary database gives its name up
}

void TCellarDatabase::Open() {
    if (Connected()) return;
    if (BeforeConnect) BeforeConnect(*this);
    // An empty name would open the process's current folder: never silently.
    if (m_databaseName.empty()) DatabaseError(SDatabaseNameMissing);
    // This must come before the engine session is used below, because it may move the database to
    // another session and activates it.
    CheckSessionName(true);
    // A directory found here belongs to another holder, so m_borrowedDirectory tells Close to drop
    // the pointer without closing it. If none is found, the database opens its own below.
    if (m_handleShared) {
        m_directory = m_session->FindSharedDirectory(m_databaseName);
        if (m_directory) {
            m_borrowedDirectory = true;
            return;
        }
    }
    m_session->LockSession();
    // Releases the session lock on every way out, including when OpenDirectory raises.
    TScopeExit unlock([this] { m_session->UnlockSession(); });
    TDataSession& engine = *m_session->EngineSession();
    // A remote session gets just the remote name. Otherwise the engine gets a name and
    // m_directoryPath: "sales" is passed as the name, while a name like "C:\data" is replaced by
    // an empty one.
    if (m_session->SessionType() == stRemote)
        m_directory = engine.OpenDirectory(CutComponentText(m_remoteDatabase), {});
    else
        m_directory = engine.OpenDirectory(IsPathName(m_databaseName) ? std::string()
                                                                      : CutComponentText(m_databaseName),
                                           CutComponentText(m_directoryPath));
}

void TCellarDatabase::CloseDataSets() {
    // CloseForDatabase has to take the dataset off m_dataSets, or this loop would not end. Taking
    // the last entry each time avoids iterators that the removal would invalidate.
    while (!m_dataSets.empty())
        m_dataSets.back()->CloseForDatabase();
}

void TCellarDatabase::Close() {
    if (!Connected()) return;
    // Datasets go first, while the directory they work on is still open.
    CloseDataSets();
    if (m_borrowedDirectory)
        m_borrowedDirectory = false;
    else if (m_session && m_session->EngineSession())
        m_session->EngineSession()->CloseDirectory(m_directory);
    m_directory = nullptr;
    m_refCount = 0;
}

void TCellarDatabase::RemoveDataSet(TCellarDBDataSet* dataSet) {
    std::erase(m_dataSets, dataSet);
}

void TCellarDatabase::SetDatabaseName(const std::string& name) {
    const std::string value = ComponentPath(name);
    if (value == m_databaseName) return;
    CheckInactive();
    // Only a temporary database may be named by a path. The extra empty test lets the name be
    // cleared, since IsPathName is true for an empty string.
    if (!m_temporary && IsPathName(value) && !value.empty()) DatabaseErrorFmt(SDatabaseNameInvalid, {value});
    // Validated before the assignment, so a clash leaves the old name in place.
    ValidateName(value);
    m_databaseName = value;
}

void TCellarDatabase::SetDirectoryPath(const std::string& path) {
    const std::string value = ComponentPath(path);
    if (value == m_directoryPath) return;
    CheckInactive();
    m_directoryPath = value;
}

void TCellarDatabase::SetRemoteDatabase(const std::string& name) {
    std::string value = ComponentPath(name);
    // Slashes are stripped at both ends before comparing, so "/sales/" and "sales" count as the
    // same name and the second setting changes nothing.
    while (!value.empty() && value.front() == '/')
        value.erase(0, 1);
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    if (value == m_remoteDatabase) return;
    CheckInactive();
    m_remoteDatabase = value;
}

void TCellarDatabase::SetSessionName(const std::string& name) {
    CheckInactive();
    if (name == m_sessionName) return;
    m_sessionName = name;
    // The session need not exist yet; Open looks the name up again and then requires it.
    CheckSessionName(false);
}

void TCellarDatabase::SetKeepConnection(bool value) {
    if (value == m_keepConnection) return;
    m_keepConnection = value;
    // Turning the setting off closes an unreferenced database at once; with references left it
    // stays open.
    if (!value && m_refCount == 0) Close();
}

void TCellarDatabase::SetHandleShared(bool value) {
    CheckInactive();
    m_handleShared = value;
}

void TCellarDatabase::StartTransaction() {
    CheckActive();
    // Transactions do not nest here: a second start raises and leaves the running one untouched.
    if (m_directory->InTransaction()) DatabaseErrorFmt(SInTransaction, {m_databaseName});
    m_directory->StartTransaction(false);
}

void TCellarDatabase::Commit(bool forceFlush) {
    CheckActive();
    if (!m_directory->InTransaction()) DatabaseErrorFmt(SNoTransaction, {m_databaseName});
    m_directory->Commit(true, forceFlush, false);
}

void TCellarDatabase::Rollback() {
    CheckActive();
    if (!m_directory->InTransaction()) DatabaseErrorFmt(SNoTransaction, {m_databaseName});
    m_directory->Rollback(false);
}

} // namespace vorn
