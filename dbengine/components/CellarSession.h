#pragma once
// TCellarSession: the component that owns one engine session while it is active, with the
// settings it hands to it and the table passwords; the process-wide session list with its lock,
// automatic session names, and the default session "Default" (also found by the empty name).
// Every database and dataset belongs to one session, found by its SessionName.
//
// Threads: each thread works through a session of its own and the datasets bound to it.
// SessionLock (one for the process) serialises activation, deactivation, the automatic numbers and
// every LockSession region; it is re-entrant for the thread that holds it, another thread waits.

#include "dbengine/table/EngineSession.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn {

class TCellarDatabase;
class TCellarSession;
class TDataCursor;

enum TSessionType : uint8_t { stLocal = 0, stRemote = 1 };
enum TRemoteType : uint8_t { rtLAN = 0, rtInternet = 1 };

using TCellarPasswordEvent = std::function<void(TCellarSession& sender, bool& continueWork)>;
using TSessionNotifyEvent = std::function<void(TCellarSession& sender)>;
// Asked for the remote login: user name and password (each cut to 255 bytes), Continue false to
// decline.
using TLoginEvent = std::function<void(TCellarSession& sender, std::string& userName, std::string& password,
                                       bool& continueWork)>;
// One trace line of the remote client (never a password).
using TTraceEvent = std::function<void(TCellarSession& sender, const std::string& traceMessage)>;
// The password dialog the GUI offers: true when the user chose OK.
using TPasswordDialogHook = std::function<bool(TCellarSession& session)>;

inline constexpr const char* CellarEngineVersion = "3.30";

// The process-wide re-entrant lock of the session components: the thread that holds it may take
// it again (and leaves it as often); another thread waits until it is free.
class TSessionLock {
public:
    void Enter();
    void Leave();
    // For tests and assertions: take it only when free or already this thread's.
    bool TryEnter();
    bool HeldByCurrentThread() const { return m_owner.load() == std::this_thread::get_id(); }

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // written only by the holder
};

TSessionLock& SessionLock();

class TCellarSession {
public:
    // `owner` stands for the component that owns the session (a form or data module); sessions
    // of one owner share the automatic-session rules. `name` is the component's own name, which
    // automatic session names are made from. "This auto-session already exists." when another
    // session of the owner has AutoSessionName.
    explicit TCellarSession(const void* owner = nullptr, std::string name = {});
    // Deactivates (freeing temporary databases, closing the others), leaves the session list and
    // frees the databases it still owns.
    ~TCellarSession();
    TCellarSession(const TCellarSession&) = delete;
    TCellarSession& operator=(const TCellarSession&) = delete;

    const void* Owner() const { return m_owner; }
    const std::string& Name() const { return m_name; }
    // Renaming with AutoSessionName on renames the session too.
    void SetName(std::string name);
    std::string EngineVersion() const { return CellarEngineVersion; }

    // ---- Activation ----
    bool Active() const { return m_engineSession != nullptr; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool IsDefault() const { return m_isDefault; }
    TDataSession* EngineSession() const { return m_engineSession; }
    // Makes the engine session current, activating the session first when it is inactive.
    void MakeCurrent();
    // Re-entrant per thread: the first level enters SessionLock and makes the session current.
    void LockSession();
    void UnlockSession();
    int LockCount() const { return m_lockCount.load(); }

    // ---- Names ----
    const std::string& SessionName() const { return m_sessionName; }
    // "Cannot perform this operation on the active auto-session.", "... on an active session.",
    // "Session name %s already exists.".
    void SetSessionName(const std::string& name);
    bool AutoSessionName() const { return m_autoSessionName; }
    void SetAutoSessionName(bool value);
    int AutoSessionNumber() const { return m_autoSessionNumber; }

    // ---- Settings (an active session passes a changed value on to its engine session) ----
    const std::string& PrivateDir() const { return m_privateDir; }
    void SetPrivateDir(const std::string& value);
    uint16_t ProgressSteps() const { return m_progressSteps; }
    // Values above 100 are ignored.
    void SetProgressSteps(uint16_t value);
    bool ForceBufferFlush() const { return m_forceBufferFlush; }
    void SetForceBufferFlush(bool value);
    bool StrictChangeDetection() const { return m_strictChangeDetection; }
    void SetStrictChangeDetection(bool value);
    uint8_t LockRetryCount() const { return m_lockRetryCount; }
    void SetLockRetryCount(uint8_t value);
    uint16_t LockWaitTime() const { return m_lockWaitTime; }
    void SetLockWaitTime(uint16_t value);
    TLockProtocol LockProtocol() const { return m_lockProtocol; }
    void SetLockProtocol(TLockProtocol value);
    bool KeepConnections() const { return m_keepConnections; }
    void SetKeepConnections(bool value) { m_keepConnections = value; }
    bool RemoteTrace() const { return m_remoteTrace; }
    void SetRemoteTrace(bool value);
    // Remote and type settings change only while inactive ("... on an active session.").
    TSessionType SessionType() const { return m_sessionType; }
    void SetSessionType(TSessionType value);
    TRemoteType RemoteType() const { return m_remoteType; }
    void SetRemoteType(TRemoteType value);
    const std::string& RemoteHost() const { return m_remoteHost; }
    void SetRemoteHost(const std::string& value);
    const std::string& RemoteAddress() const { return m_remoteAddress; }
    void SetRemoteAddress(const std::string& value);
    int32_t RemotePort() const { return m_remotePort; }
    void SetRemotePort(int32_t value);
    const std::string& RemoteService() const { return m_remoteService; }
    void SetRemoteService(const std::string& value);
    const std::string& RemoteUser() const { return m_remoteUser; }
    void SetRemoteUser(const std::string& value);
    const std::string& RemotePassword() const { return m_remotePassword; }
    void SetRemotePassword(const std::string& value);
    // Engine cache settings, handed to the engine session when it starts.
    uint32_t RecordCacheSize = 16384;
    uint32_t RecordCacheLimit = 8192;
    uint32_t IndexCacheSize = 16384;
    uint32_t BlobCacheSize = 32768;
    uint32_t BlobCacheLimit = 8192;

    TSessionNotifyEvent OnStartup;
    TCellarPasswordEvent OnPassword;
    TLoginEvent OnRemoteLogin;
    TTraceEvent OnRemoteTrace;

    // ---- Table passwords (each activates the session) ----
    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();
    // Asked when the engine meets an encrypted table whose password it lacks: OnPassword when
    // set; else the dialog hook, on the thread that installed it only; else false.
    bool DoPassword();
    // The engine's password callback for cursors of this session (owner: the session).
    static bool PasswordCallback(void* owner, TDataCursor* cursor);

    // ---- Databases ----
    // The database of that name (see FindOwnedDatabase), else a new temporary one; opened, its
    // RefCount raised. A temporary database that fails to open is freed.
    TCellarDatabase* OpenDatabase(const std::string& databaseName, const void* dataSetOwner = nullptr);
    void CloseDatabase(TCellarDatabase* database);
    TCellarDatabase* FindDatabase(const std::string& name) const;
    TCellarDatabase* FindOwnedDatabase(const std::string& name, const void* dataSetOwner) const;
    TDataDirectory* FindSharedDirectory(const std::string& name) const;
    const std::vector<TCellarDatabase*>& Databases() const { return m_databases; }
    void AddDatabase(TCellarDatabase* database);
    void RemoveDatabase(TCellarDatabase* database);

    // "Cannot perform this operation on an active session." when active.
    void CheckInactive() const;

private:
    void StartSession(bool value);
    void AbandonStart();
    // Copies the remote settings into the engine session, connects, logs in and sends the
    // session parameters.
    void StartRemote();
    bool OthersActive() const;
    void FreeTemporary(TCellarDatabase* database);
    void ApplySettings();
    void UpdateAutoSessionName();
    void ValidateAutoSession(bool activating) const;
    template <class T, class Apply> void SetSetting(T& field, T value, Apply apply);

    const void* m_owner;
    std::string m_name;
    TDataSession* m_engineSession = nullptr;
    bool m_ownsEngineSession = false;
    std::vector<TCellarDatabase*> m_databases;
    std::vector<std::unique_ptr<TCellarDatabase>> m_temporary; // temporary databases it made
    bool m_keepConnections = true;
    bool m_isDefault = false;
    bool m_autoSessionName = false;
    bool m_autoUpdating = false;
    std::string m_sessionName;
    int m_autoSessionNumber = -1;
    std::string m_privateDir;
    uint16_t m_progressSteps = 20;
    std::atomic<int> m_lockCount{0};
    bool m_forceBufferFlush = false;
    bool m_strictChangeDetection = false;
    uint8_t m_lockRetryCount = 15;
    uint16_t m_lockWaitTime = 100;
    TLockProtocol m_lockProtocol = lpPessimistic;
    TSessionType m_sessionType = stLocal;
    TRemoteType m_remoteType = rtLAN;
    std::string m_remoteHost;
    std::string m_remoteAddress = "127.0.0.1";
    int32_t m_remotePort = 12005;
    std::string m_remoteService;
    bool m_remoteTrace = false;
    std::string m_remoteUser;
    std::string m_remotePassword;

    friend class TCellarDatabase;
};

// The default session, made on first use and named "Default".
TCellarSession& DefaultSession();
// The session of that name (any case); the empty name gives the default session; null when none.
TCellarSession* FindSession(const std::string& name);
// As FindSession; "Session name %s is not valid." when none.
TCellarSession& GetSession(const std::string& name);
// Every session, in the order they were added (the default session first).
std::vector<TCellarSession*> Sessions();

// Installs the password dialog the GUI offers; the calling thread becomes the one on which
// DoPassword may show it. An empty hook removes it.
void SetPasswordDialogHook(TPasswordDialogHook hook);

} // namespace vorn
