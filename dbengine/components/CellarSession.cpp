// The session components: the session list and its lock, TCellarSession's activation, settings,
// names and passwords, and the database lookups of a session.
#include "dbengine/components/CellarSession.h"
#include "dbengine/components/ComponentText.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/components/CellarDatabase.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/remote/RemoteSession.h"
#include "platform/db/DbErrors.h"
#include "platform/os/OsSync.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr const char* SSessionNameMissing = "Session name is missing.";
constexpr const char* SSessionNameInvalid = "Session name %s is not valid.";
constexpr const char* SSessionNameExists = "Session name %s already exists.";
constexpr const char* SSessionActive = "Cannot perform this operation on an active session.";
constexpr const char* SAutoSessionActive = "Cannot perform this operation on the active auto-session.";
constexpr const char* SAutoSessionExclusive = "The active auto-session can be the only active session.";
constexpr const char* SAutoSessionExists = "This auto-session already exists.";

// Never destroyed: sessions may outlive static destruction order (the program shuts the engine
// down itself at its end).
struct TSessionList {
    // Guards the list itself. It is held only while the list or the hook is read, copied or
    // changed, so no session method or callback runs under it.
    TMutex Lock;
    std::vector<TCellarSession*> Items GUARDED_BY(Lock);
    // Element n is true while automatic number n is taken. A freed slot is set back to false and
    // not erased, because the other sessions hold their numbers as indexes into this vector.
    std::vector<bool> AutoNumbers; // guarded by SessionLock
    TCellarSession* Default = nullptr;
    TPasswordDialogHook DialogHook GUARDED_BY(Lock);
    // The thread that installed DialogHook. DoPassword compares it with the calling thread, so a
    // session working on another thread gets a refusal and no dialog.
    std::thread::id DialogThread GUARDED_BY(Lock);
};

TSessionList& List() {
    static TSessionList* list = new TSessionList;
    return *list;
}

} // namespace

// ---- SessionLock ----

void TSessionLock::Enter() {
    m_mutex.lock();
    // Only the outermost level records the owner; nested levels just count up. m_depth needs no
    // atomic because it is touched only while m_mutex is held.
    if (m_depth++ == 0) m_owner.store(std::this_thread::get_id());
}

void TSessionLock::Leave() {
    // The owner must be cleared before the unlock. Done afterwards, it could wipe out the id that
    // the next holder has just stored.
    if (--m_depth == 0) m_owner.store(std::thread::id{});
    m_mutex.unlock();
}

bool TSessionLock::TryEnter() {
    // try_lock on a recursive mutex also succeeds for the thread that already holds it, so the
    // depth can be above zero here and the owner is then left as it is.
    if (!m_mutex.try_lock()) return false;
    if (m_depth++ == 0) m_owner.store(std::this_thread::get_id());
    return true;
}

TSessionLock& SessionLock() {
    // Allocated once and never deleted, so sessions that are destroyed late in the program's exit
    // can still take the lock.
    static TSessionLock* lock = new TSessionLock;
    return *lock;
}

namespace {

// Holds SessionLock for one scope.
class TSessionLockGuard {
public:
    TSessionLockGuard() { SessionLock().Enter(); }
    ~TSessionLockGuard() { SessionLock().Leave(); }
    TSessionLockGuard(const TSessionLockGuard&) = delete;
    TSessionLockGuard& operator=(const TSessionLockGuard&) = delete;
};

// Holds a session's LockSession for one scope.
class TLockSessionGuard {
public:
    explicit TLockSessionGuard(TCellarSession& session) : m_session(session) { m_session.LockSession(); }
    ~TLockSessionGuard() { m_session.UnlockSession(); }
    TLockSessionGuard(const TLockSessionGuard&) = delete;
    TLockSessionGuard& operator=(const TLockSessionGuard&) = delete;

private:
    TCellarSession& m_session;
};

} // namespace

// ---- Session list ----

namespace {

// Set while the default session is being made: the one session made without one existing first.
bool g_makingDefault = false;

} // namespace

TCellarSession& DefaultSession() {
    static TCellarSession* session = [] {
        // The flag makes the constructor mark this session as the default and skip its own call to
        // DefaultSession(). Without that, the call would re-enter this static while it is still
        // being initialised.
        g_makingDefault = true;
        TScopeExit done([] { g_makingDefault = false; });
        auto* s = new TCellarSession();
        s->SetSessionName("Default");
        return s;
    }();
    return *session;
}

namespace {

// The sessions made so far, without making the default session.
std::vector<TCellarSession*> AllSessions() {
    // Returns a copy made under the list lock, so callers can walk it and call into sessions
    // without holding that lock. The copy holds plain pointers and does not keep a session alive.
    TSessionList& list = List();
    TMutexGuard guard(list.Lock);
    return list.Items;
}

} // namespace

std::vector<TCellarSession*> Sessions() {
    // Forces the default session into being first, so the result is not empty. Code that runs
    // while the default session is being made has to use AllSessions() instead.
    DefaultSession();
    return AllSessions();
}

TCellarSession* FindSession(const std::string& name) {
    // An unnamed session is therefore not found by its empty name: that lookup goes straight to
    // the default session.
    if (name.empty()) return &DefaultSession();
    for (TCellarSession* s : Sessions())
        if (SameTextUtf8(s->SessionName(), name)) return s;
    return nullptr;
}

TCellarSession& GetSession(const std::string& name) {
    TCellarSession* s = FindSession(name);
    if (!s) DatabaseErrorFmt(SSessionNameInvalid, {name});
    return *s;
}

void SetPasswordDialogHook(TPasswordDialogHook hook) {
    TSessionList& list = List();
    TMutexGuard guard(list.Lock);
    list.DialogHook = std::move(hook);
    // Recorded under the same lock as the hook, so DoPassword sees a matching pair of hook and
    // thread.
    list.DialogThread = std::this_thread::get_id();
}

// ---- TCellarSession ----

TCellarSession::TCellarSession(const void* owner, std::string name)
    : m_owner(owner), m_name(std::move(name)) {
    // The default session is the first in the list.
    m_isDefault = g_makingDefault;
    if (!m_isDefault) DefaultSession();
    // Checked before the session joins the list, so a constructor that throws here leaves no
    // pointer to a dead object behind.
    ValidateAutoSession(false);
    TSessionList& list = List();
    TMutexGuard guard(list.Lock);
    list.Items.push_back(this);
}

TCellarSession::~TCellarSession() {
    try {
        if (Active()) StartSession(false);
    } catch (const std::exception&) {
        // A destructor cannot pass it on; the engine session is gone either way.
    }
    // Gives the automatic number back, so the next session that turns on AutoSessionName can get
    // it again.
    if (m_autoSessionNumber >= 0) {
        TSessionLockGuard lock;
        List().AutoNumbers[static_cast<size_t>(m_autoSessionNumber)] = false;
    }
    // Frees temporary databases while the session's other members are still alive, since their
    // destructors call back to leave m_databases. What remains in m_databases after this belongs
    // to others, so the loop below only cuts the link to this session.
    m_temporary.clear();
    for (TCellarDatabase* db : std::vector<TCellarDatabase*>(m_databases))
        db->m_session = nullptr;
    TSessionList& list = List();
    TMutexGuard guard(list.Lock);
    std::erase(list.Items, this);
}

void TCellarSession::SetName(std::string name) {
    m_name = std::move(name);
    // The automatic session name is built from m_name, so it is made again here with the same
    // number.
    if (m_autoSessionName) UpdateAutoSessionName();
}

void TCellarSession::CheckInactive() const {
    if (Active()) DatabaseError(SSessionActive);
}

void TCellarSession::SetActive(bool value) {
    if (value != Active()) StartSession(value);
}

void TCellarSession::StartSession(bool value) {
    TSessionLockGuard lock;
    if (value) {
        // SetActive compared the state without the lock. Another thread may have finished the
        // start while this one waited, so the state is tested again.
        if (Active()) return;
        // Runs while the session is still inactive and before the name is checked, so a handler
        // can still supply the session name or the remote settings, whose setters refuse an active
        // session.
        if (OnStartup) OnStartup(*this);
        if (m_sessionName.empty()) DatabaseError(SSessionNameMissing);
        // The default session's start is what calls InitializeEngine, so it has to be up before
        // CreateDataSession runs for another session. The nested start takes SessionLock again,
        // which its re-entrancy allows.
        if (!m_isDefault) DefaultSession().SetActive(true);
        // A failed start leaves the session inactive; the step must not throw, so it frees
        // what was made without the database work of a full deactivation (there is none yet).
        TScopeExit undo([this] { AbandonStart(); });
        {
            if (m_isDefault) {
                InitializeEngine();
                m_engineSession = GetEngineOwnSession();
                // The engine's own session is borrowed, so AbandonStart just drops the pointer.
                // Sessions from CreateDataSession are owned and must be freed.
                m_ownsEngineSession = false;
            } else {
                TDataSession* s = nullptr;
                CreateDataSession(s);
                m_engineSession = s;
                m_ownsEngineSession = true;
            }
            // Settings go in before the remote connection is made, so SendSessionParams at the end
            // of StartRemote runs with them already in place.
            ApplySettings();
            if (m_sessionType == stRemote)
                StartRemote();
            else
                m_engineSession->SetRemote(false);
        }
        undo.Dismiss();
        return;
    }
    if (!Active()) return;
    // Closing the databases below has to work against this engine session, and another one may be
    // current at this point.
    SetCurrentSession(m_engineSession);
    // Walks a copy because freeing a temporary database removes it from m_databases. The reverse
    // order closes the database that joined last first.
    const std::vector<TCellarDatabase*> databases(m_databases);
    for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
        if ((*it)->Temporary())
            FreeTemporary(*it); // its destructor closes it and leaves m_databases
        else
            (*it)->Close();
    }
    if (m_engineSession->IsRemote()) {
        if (TRemoteLink* link = m_engineSession->RemoteLink()) link->Disconnect();
        // The callback holds a plain pointer to this component, so it is taken off once the link
        // is down.
        m_engineSession->SetTraceCallback(nullptr, nullptr);
    }
    // Example: with A and B active, closing the default session leaves the engine up. Closing A
    // then finds the default inactive but B active and does nothing more. Closing B finds no other
    // active session and shuts the engine down. This session still counts as active here, which is
    // why OthersActive leaves it out.
    if (m_isDefault) {
        // Other sessions' directories live in the engine's shared file list: the engine stays
        // up under them and goes down with the program's EngineShutdown.
        if (!OthersActive()) ShutdownEngine();
    } else {
        FreeDataSession(m_engineSession);
        TCellarSession& def = DefaultSession();
        if (def.Active()) {
            SetCurrentSession(def.m_engineSession);
        } else {
            // The default session went down while this one was active: the last session to end
            // takes the engine down.
            if (!OthersActive()) ShutdownEngine();
        }
    }
    // Cleared last, because Active() is derived from this pointer and the steps above still need
    // the engine session.
    m_engineSession = nullptr;
}

bool TCellarSession::OthersActive() const {
    // Uses AllSessions() so that asking the question does not create a default session.
    for (TCellarSession* s : AllSessions())
        if (s != this && s->Active()) return true;
    return false;
}

void TCellarSession::StartRemote() {
    // The order matters: the address fields are filled before the client is built on the engine
    // session, the password is set before Connect, and the session parameters follow a successful
    // login. A throw at any step leaves through StartSession, whose undo frees the engine session.
    TDataSession& e = *m_engineSession;
    e.SetUncompressed(m_remoteType == rtLAN);
    e.RemoteHost = CutComponentText(m_remoteHost);
    e.RemoteAddress = CutComponentText(m_remoteAddress);
    e.RemotePort = m_remotePort;
    e.RemoteService = CutComponentText(m_remoteService);
    e.RemoteTrace = m_remoteTrace;
    e.RemoteUser = CutComponentText(m_remoteUser);
    e.SetRemote(true);
    auto client = std::make_unique<TRemoteSession>(e);
    // The reference stays valid after the move below, since only the ownership passes to the
    // engine session and the object stays where it is.
    TRemoteSession& remote = *client;
    e.AttachRemoteLink(std::move(client));
    remote.SetPassword(CutComponentText(m_remotePassword));
    remote.Connect();
    e.SetTraceCallback(this, [](void* owner, const std::string& line) {
        auto* self = static_cast<TCellarSession*>(owner);
        // The handler is looked up for each line, so OnRemoteTrace can be set or cleared while the
        // session is active.
        if (self->OnRemoteTrace) self->OnRemoteTrace(*self, line);
    });
    e.SetLoginCallback(
        this, [](void* owner, std::string& user, int maxUser, int maxPassword, std::string& password) {
            auto* self = static_cast<TCellarSession*>(owner);
            // Starts as true, so a login handler that only fills in the name and password goes
            // ahead. DoPassword starts from false, where the handler has to agree explicitly.
            bool continueWork = true;
            if (!self->OnRemoteLogin) return false; // no login dialog on this platform
            try {
                self->OnRemoteLogin(*self, user, password, continueWork);
            } catch (...) {
                // The texts are cut on this path too, so the caller's strings respect its limits
                // even when the handler throws after changing them.
                user = Utf8Cut(user, size_t(maxUser));
                password = Utf8Cut(password, size_t(maxPassword));
                throw;
            }
            user = Utf8Cut(user, size_t(maxUser));
            password = Utf8Cut(password, size_t(maxPassword));
            return continueWork;
        });
    // The login callback is needed only during Login and is removed whether that returns or
    // throws.
    TScopeExit clearLogin([&e] { e.SetLoginCallback(nullptr, nullptr); });
    remote.Login();
    remote.SendSessionParams();
}

void TCellarSession::AbandonStart() {
    // Reached when a start fails, including before any engine session was made, when there is
    // nothing to undo. For the default session only the pointer is dropped and the engine is not
    // shut down.
    if (!m_engineSession) return;
    if (m_ownsEngineSession) FreeDataSession(m_engineSession);
    m_engineSession = nullptr;
}

void TCellarSession::ApplySettings() {
    // Hands over everything the setters stored while the session was inactive. The cache sizes are
    // public fields without a setter, so changing one on an active session has no effect until the
    // next start.
    TDataSession& e = *m_engineSession;
    e.SetPrivateDir(CutComponentText(m_privateDir));
    e.SetStrictChangeDetection(m_strictChangeDetection);
    e.SetForceBufferFlush(m_forceBufferFlush);
    e.SetLockRetryCount(m_lockRetryCount);
    e.SetLockWaitTime(m_lockWaitTime);
    e.SetLockProtocol(m_lockProtocol);
    e.SetProgressSteps(m_progressSteps);
    e.RecordBufferBytes = static_cast<int32_t>(RecordCacheSize);
    e.MaxCachedRecords = static_cast<int32_t>(RecordCacheLimit);
    e.IndexBufferBytes = static_cast<int32_t>(IndexCacheSize);
    e.BlobBufferBytes = static_cast<int32_t>(BlobCacheSize);
    e.MaxCachedBlobBlocks = static_cast<int32_t>(BlobCacheLimit);
}

void TCellarSession::MakeCurrent() {
    // The inactive case goes through SetActive and can therefore throw whatever a start throws.
    // LockSession is prepared for that.
    if (m_engineSession)
        SetCurrentSession(m_engineSession);
    else
        SetActive(true);
}

void TCellarSession::LockSession() {
    SessionLock().Enter();
    // Only the first level makes the session current; nested levels add to the count and the lock
    // depth. If MakeCurrent throws, both are taken back here, because a guard whose constructor
    // failed does not run its destructor.
    if (m_lockCount.fetch_add(1) == 0) {
        TScopeExit undo([this] {
            m_lockCount.fetch_sub(1);
            SessionLock().Leave();
        });
        MakeCurrent();
        undo.Dismiss();
    }
}

void TCellarSession::UnlockSession() {
    // Lowered while SessionLock is still held, so another thread that enters next sees the final
    // count.
    m_lockCount.fetch_sub(1);
    SessionLock().Leave();
}

template <class T, class Apply> void TCellarSession::SetSetting(T& field, T value, Apply apply) {
    // While inactive the value is only stored, and the next start passes it on. While active an
    // unchanged value returns early without taking the lock; a changed one is stored and then
    // applied with this session locked and current.
    if (!Active()) {
        field = value;
        return;
    }
    if (field == value) return;
    field = value;
    TLockSessionGuard lock(*this);
    apply(*m_engineSession);
}

void TCellarSession::SetPrivateDir(const std::string& value) {
    SetSetting(m_privateDir, value, [&](TDataSession& e) { e.SetPrivateDir(CutComponentText(value)); });
}

void TCellarSession::SetProgressSteps(uint16_t value) {
    // 100 is still accepted; 101 leaves the old value in place without an error.
    if (value > 100) return;
    SetSetting(m_progressSteps, value, [&](TDataSession& e) { e.SetProgressSteps(value); });
}

void TCellarSession::SetForceBufferFlush(bool value) {
    SetSetting(m_forceBufferFlush, value, [&](TDataSession& e) { e.SetForceBufferFlush(value); });
}

void TCellarSession::SetStrictChangeDetection(bool value) {
    SetSetting(m_strictChangeDetection, value, [&](TDataSession& e) { e.SetStrictChangeDetection(value); });
}

void TCellarSession::SetLockRetryCount(uint8_t value) {
    SetSetting(m_lockRetryCount, value, [&](TDataSession& e) { e.SetLockRetryCount(value); });
}

void TCellarSession::SetLockWaitTime(uint16_t value) {
    SetSetting(m_lockWaitTime, value, [&](TDataSession& e) { e.SetLockWaitTime(value); });
}

void TCellarSession::SetLockProtocol(TLockProtocol value) {
    SetSetting(m_lockProtocol, value, [&](TDataSession& e) { e.SetLockProtocol(value); });
}

void TCellarSession::SetRemoteTrace(bool value) {
    SetSetting(m_remoteTrace, value, [&](TDataSession& e) { e.RemoteTrace = value; });
}

void TCellarSession::SetSessionType(TSessionType value) {
    // The type and the remote settings are read when the session starts, so they may not change
    // under a running connection. The setters below keep the same rule.
    CheckInactive();
    m_sessionType = value;
}
void TCellarSession::SetRemoteType(TRemoteType value) {
    CheckInactive();
    m_remoteType = value;
}
void TCellarSession::SetRemoteHost(const std::string& value) {
    CheckInactive();
    m_remoteHost = value;
}
void TCellarSession::SetRemoteAddress(const std::string& value) {
    CheckInactive();
    m_remoteAddress = value;
}
void TCellarSession::SetRemotePort(int32_t value) {
    CheckInactive();
    m_remotePort = value;
}
void TCellarSession::SetRemoteService(const std::string& value) {
    CheckInactive();
    m_remoteService = value;
}
void TCellarSession::SetRemoteUser(const std::string& value) {
    CheckInactive();
    m_remoteUser = value;
}
void TCellarSession::SetRemotePassword(const std::string& value) {
    CheckInactive();
    m_remotePassword = value;
}

// ---- Names ----

void TCellarSession::SetSessionName(const std::string& name) {
    // m_autoUpdating lets UpdateAutoSessionName through; a caller from outside is refused while
    // the automatic name is on.
    if (m_autoSessionName && !m_autoUpdating) DatabaseError(SAutoSessionActive);
    CheckInactive();
    // Several sessions may have an empty name at once, since StartSession refuses to start one
    // without a name. The search uses AllSessions() because the default session is named while it
    // is still being made.
    if (!name.empty())
        for (TCellarSession* s : AllSessions())
            if (s != this && SameTextUtf8(s->SessionName(), name))
                DatabaseErrorFmt(SSessionNameExists, {name});
    m_sessionName = name;
}

void TCellarSession::ValidateAutoSession(bool activating) const {
    // Sessions without an owner are exempt. With `activating` set, any other session of the same
    // owner is an error; without it, only one that has the automatic name on is.
    if (!m_owner) return;
    for (TCellarSession* s : AllSessions()) {
        if (s == this || s->m_owner != m_owner) continue;
        if (activating) DatabaseError(SAutoSessionExclusive);
        if (s->m_autoSessionName) DatabaseError(SAutoSessionExists);
    }
}

void TCellarSession::SetAutoSessionName(bool value) {
    if (value == m_autoSessionName) return;
    if (value) {
        CheckInactive();
        ValidateAutoSession(true);
        {
            TSessionLockGuard lock;
            auto& numbers = List().AutoNumbers;
            size_t n = 0;
            // Takes the lowest free number. With slots {true, false, true} n stops at 1, the
            // vector does not grow, and the name ends in "_2".
            while (n < numbers.size() && numbers[n])
                ++n;
            if (n == numbers.size()) numbers.push_back(false);
            numbers[n] = true;
            m_autoSessionNumber = static_cast<int>(n);
        }
        m_autoSessionName = true;
        UpdateAutoSessionName();
    } else {
        if (m_autoSessionNumber >= 0) {
            TSessionLockGuard lock;
            List().AutoNumbers[static_cast<size_t>(m_autoSessionNumber)] = false;
        }
        // The session keeps the name it was given last; from now on SetSessionName accepts a new
        // one again.
        m_autoSessionNumber = -1;
        m_autoSessionName = false;
    }
}

void TCellarSession::UpdateAutoSessionName() {
    m_autoUpdating = true;
    TScopeExit done([this] { m_autoUpdating = false; });
    // Numbers count from 0 and names from 1: with the component name "Sess" and number 0 the
    // session becomes "Sess_1". The usual checks in SetSessionName still apply, so an active
    // session or a name already in use raises an error.
    SetSessionName(FormatText("%s_%d", {m_name, std::to_string(m_autoSessionNumber + 1)}));
}

// ---- Passwords ----

void TCellarSession::AddPassword(const std::string& password) {
    // The guard starts an inactive session, so m_engineSession is set by the next line. The other
    // two password methods rely on the same thing.
    TLockSessionGuard lock(*this);
    m_engineSession->AddPassword(password);
}

void TCellarSession::RemovePassword(const std::string& password) {
    TLockSessionGuard lock(*this);
    m_engineSession->RemovePassword(password);
}

void TCellarSession::RemoveAllPasswords() {
    TLockSessionGuard lock(*this);
    m_engineSession->RemoveAllPasswords();
}

bool TCellarSession::DoPassword() {
    if (OnPassword) {
        // A handler that leaves the flag alone counts as a refusal.
        bool continueWork = false;
        OnPassword(*this, continueWork);
        return continueWork;
    }
    TPasswordDialogHook hook;
    {
        TSessionList& list = List();
        TMutexGuard guard(list.Lock);
        if (!list.DialogHook || list.DialogThread != std::this_thread::get_id()) return false;
        // Copied so that the list lock is free while the dialog is open. Held, it would block
        // every other thread that looks up a session.
        hook = list.DialogHook;
    }
    return hook(*this);
}

bool TCellarSession::PasswordCallback(void* owner, TDataCursor*) {
    return owner && static_cast<TCellarSession*>(owner)->DoPassword();
}

// ---- Databases ----

void TCellarSession::AddDatabase(TCellarDatabase* database) {
    m_databases.push_back(database);
}

void TCellarSession::RemoveDatabase(TCellarDatabase* database) {
    std::erase(m_databases, database);
}

TCellarDatabase* TCellarSession::FindDatabase(const std::string& name) const {
    for (TCellarDatabase* db : m_databases) {
        // Skips a database component that has no name yet, so a lookup with an empty name cannot
        // pick it up.
        if (db->DatabaseName().empty() && !db->Temporary()) continue;
        if (SameTextUtf8(db->DatabaseName(), name)) return db;
    }
    return nullptr;
}

TCellarDatabase* TCellarSession::FindOwnedDatabase(const std::string& name, const void* dataSetOwner) const {
    // A database of the dataset's own owner with HandleShared set wins over one of the same name
    // that joined the session earlier. When there is none, the plain search by name decides.
    if (dataSetOwner)
        for (TCellarDatabase* db : m_databases)
            if (db->Owner() == dataSetOwner && db->HandleShared() && SameTextUtf8(db->DatabaseName(), name))
                return db;
    return FindDatabase(name);
}

TDataDirectory* TCellarSession::FindSharedDirectory(const std::string& name) const {
    for (TCellarDatabase* db : m_databases)
        if (db->Connected() && db->HandleShared() && SameTextUtf8(db->DatabaseName(), name))
            return db->Directory();
    return nullptr;
}

TCellarDatabase* TCellarSession::OpenDatabase(const std::string& databaseName, const void* dataSetOwner) {
    // Declared before `made`, so a failed open destroys the new database while the session is
    // still locked.
    TLockSessionGuard lock(*this);
    TCellarDatabase* db = FindOwnedDatabase(databaseName, dataSetOwner);
    std::unique_ptr<TCellarDatabase> made;
    if (!db) {
        made = std::make_unique<TCellarDatabase>(this);
        made->m_temporary = true;
        // Set directly and not through SetDatabaseName, which would turn "\" into "/". The text
        // stays as the caller gave it, so a later lookup with the same text finds this database.
        made->m_databaseName = databaseName;
        // A local "data/stock" becomes the directory path and a local "Memory" leaves the path
        // empty. In a remote session both texts become the remote database name.
        if (!SameTextUtf8(databaseName, "Memory")) {
            if (m_sessionType == stRemote)
                made->m_remoteDatabase = databaseName;
            else
                made->m_directoryPath = databaseName;
        } else if (m_sessionType == stRemote) {
            made->m_remoteDatabase = databaseName;
        }
        // Copied once: a later SetKeepConnections does not reach databases that already exist.
        made->m_keepConnection = m_keepConnections;
        db = made.get();
    }
    db->Open(); // a database made here is freed with `made` when this fails
    if (made) m_temporary.push_back(std::move(made));
    // Raised only after Open has succeeded, so a failed open leaves the count of an existing
    // database as it was.
    ++db->m_refCount;
    return db;
}

void TCellarSession::CloseDatabase(TCellarDatabase* database) {
    if (!database) return;
    if (database->m_refCount > 0) --database->m_refCount;
    // With m_keepConnection set the database stays open at a count of 0, ready for the next
    // dataset; a temporary one then lives until the session is closed or destroyed.
    if (database->m_refCount != 0 || database->m_keepConnection) return;
    if (!database->Temporary()) {
        database->Close();
        return;
    }
    // The flag stops a database that is already being destroyed from being freed a second time
    // through this call.
    if (!database->m_destroying) FreeTemporary(database);
}

void TCellarSession::FreeTemporary(TCellarDatabase* database) {
    auto owned = std::find_if(m_temporary.begin(), m_temporary.end(),
                              [database](const auto& p) { return p.get() == database; });
    // Erasing the entry destroys the database, so the caller's pointer is dead afterwards. A
    // database not held in m_temporary is left alone.
    if (owned != m_temporary.end()) m_temporary.erase(owned);
}

} // namespace vorn
