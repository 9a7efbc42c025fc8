#pragma once
// The engine session: the root of one session's engine objects (its database directories and
// their tables) and the settings that govern locking, change detection, flushing, cache sizes
// and progress for every table opened through it, plus the table passwords it knows.
//
// A remote session's connection, login and requests belong to the remote client, which the
// session owns through TRemoteLink once the component layer attaches it.
//
// One session is used by one thread at a time; nothing inside takes a lock. Sessions of one
// process meet only through the shared file list, whose lock lists make their byte-range locks
// conflict as those of two processes do.

#include "dbengine/files/TableLocks.h"
#include "dbengine/table/RemoteLink.h"
#include "dbengine/table/SessionSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

class TDataDirectory;

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// The optional hooks a server-side host may set; nothing in this system sets them.
using TDefaultDatabaseHook = std::function<void(void* owner, std::string& name, int maxLength)>;
using TResolveDatabaseHook =
    std::function<void(void* owner, const std::string& database, std::string& directory, int maxLength)>;
using TDatabaseFlagHook = std::function<void(void* owner, const std::string& database, bool& flag)>;
using TDirectoryEventHook = std::function<void(void* owner, TDataDirectory* directory, int code)>;
// Login: owner, user buffer, the two maximum lengths, password buffer; true when supplied.
using TLoginCallback =
    std::function<bool(void* owner, std::string& user, int maxUser, int maxPassword, std::string& password)>;
using TTraceCallback = std::function<void(void* owner, const std::string& line)>;

class TDataSession : public TSessionSettings {
public:
    explicit TDataSession(bool serverSide = false);
    // Empties the password list (wiping the copies), then frees every directory and with it every
    // table object still open.
    ~TDataSession() override;
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    // A number that no other session of the process has had (from 1).
    uint64_t SerialNumber() const { return m_serialNumber; }
    bool ServerSide() const override { return m_serverSide; }

    // ---- Directories ----
    // The open directory of that folder with its reference count raised, or a new one. The
    // folder is the path trimmed with a trailing "/", or the current directory when empty
    // ("Memory", any case: the path, or empty). Two opens of one folder share one object: folders
    // are matched by their real path, so a link or a "." in the path still finds it.
    TDataDirectory* OpenDirectory(const std::string& databaseName, const std::string& path,
                                  bool serverSideLookup = false);
    // Lowers the reference count; at 0 the directory (and every table it holds) is freed. Nothing
    // for a directory that is not this session's or whose count is already 0.
    void CloseDirectory(TDataDirectory* directory, bool noRemoteRequest = false);
    const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return m_directories; }

    // The process's current directory at construction, trimmed, ending with "/".
    const std::string& CurrentDirectory() const { return m_currentDirectory; }
    // The private directory, or the current directory when it is empty.
    std::string GetPrivateDir() const override;
    // Empty is stored as empty; another value is trimmed and given a trailing "/".
    void SetPrivateDir(const std::string& directory);

    // ---- Settings ----
    uint16_t ProgressSteps() const { return m_progressSteps; }
    // Each setter stores a changed value and, in a logged-in remote session, sends the session
    // parameters to the server (LockProtocol only to servers from version 30400 on).
    void SetProgressSteps(uint16_t value);
    // 100 / ProgressSteps, or 100 when ProgressSteps is 0.
    uint16_t ProgressStep() const;
    bool ForceBufferFlush() const { return m_forceBufferFlush; }
    void SetForceBufferFlush(bool value);
    bool StrictChangeDetection() const override { return m_strictChangeDetection; }
    void SetStrictChangeDetection(bool value);
    // Record and table locks make LockRetryCount + 1 attempts, LockWaitTime ms apart.
    uint8_t LockRetryCount() const override { return m_lockRetryCount; }
    void SetLockRetryCount(uint8_t value);
    uint16_t LockWaitTime() const override { return m_lockWaitTime; }
    void SetLockWaitTime(uint16_t value);
    TLockProtocol LockProtocol() const { return m_lockProtocol; }
    void SetLockProtocol(TLockProtocol value);

    // Cache sizes of the files of every table opened through the session.
    int32_t RecordBufferBytes = 16384;
    int32_t MaxCachedRecords = 8192;
    int32_t IndexBufferBytes = 16384;
    int32_t BlobBufferBytes = 32768;
    int32_t MaxCachedBlobBlocks = 8192;
    // The settings as the table files read them.
    TFileSessionSettings FileSettings() const override;
    int32_t IndexBufferSize() const override { return IndexBufferBytes; }

    // ---- Remote flags (the connection itself belongs to the remote client) ----
    bool IsRemote() const override { return m_remote; }
    // Ignored while connected.
    void SetRemote(bool value);
    bool Uncompressed() const { return m_uncompressed; }
    void SetUncompressed(bool value);
    bool Connected() const { return m_remoteLink && m_remoteLink->Connected(); }
    bool LoggedIn() const { return m_remoteLink && m_remoteLink->LoggedIn(); }
    uint32_t SessionId() const { return m_remoteLink ? m_remoteLink->SessionId() : 0; }
    int64_t ServerVersion() const { return m_remoteLink ? m_remoteLink->ServerVersion() : 0; }
    // The remote client of this session (owned); requests of a remote session go through it.
    void AttachRemoteLink(std::unique_ptr<TRemoteLink> link) { m_remoteLink = std::move(link); }
    TRemoteLink* RemoteLink() const { return m_remoteLink.get(); }
    std::string RemoteHost;
    std::string RemoteAddress = "127.0.0.1";
    int32_t RemotePort = 12005;
    std::string RemoteService;
    bool RemoteTrace = false;
    std::string RemoteUser;
    // Seconds one wait of the remote client for the server may take.
    int32_t ReplyTimeout = 300;
    // RemoteHost when set, else RemoteAddress.
    std::string ServerAddressForMessages() const;

    // ---- Table passwords (compared with case; never logged) ----
    // Remote sessions send these three to the server and keep no list.
    // Nothing for an empty password or one already known.
    void AddPassword(const std::string& password);
    // Removes the first entry equal to it.
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();
    bool PasswordExists(const std::string& password) const;
    const std::vector<std::string>& Passwords() const override { return m_passwords; }

    // ---- Callbacks and hooks ----
    void SetLoginCallback(void* owner, TLoginCallback callback);
    void SetTraceCallback(void* owner, TTraceCallback callback);
    void SetDefaultDatabaseHook(void* owner, TDefaultDatabaseHook hook);
    void SetResolveDatabaseHook(void* owner, TResolveDatabaseHook hook);
    void SetDatabaseFlagHook(void* owner, TDatabaseFlagHook hook);
    void SetDirectoryEventHook(void* owner, TDirectoryEventHook hook);
    // Asks the login callback (user and password at most 255 bytes each); false without one.
    bool AskLogin(std::string& user, std::string& password);
    // Passes one line to the trace callback; a failing callback is ignored.
    void TraceLine(const std::string& line) noexcept;
    // Each calls its hook with the owner first when set, else does nothing.
    void DoGetDefaultDatabase(std::string& name, int maxLength);
    void DoResolveDatabase(const std::string& database, std::string& directory, int maxLength);
    void DoGetDatabaseFlag(const std::string& database, bool& flag);
    void DoDirectoryEvent(TDataDirectory* directory, int code);

private:
    uint64_t m_serialNumber;
    bool m_serverSide;
    std::vector<std::unique_ptr<TDataDirectory>> m_directories;
    std::string m_currentDirectory;
    std::string m_privateDirectory;
    uint16_t m_progressSteps = 20;
    std::vector<std::string> m_passwords;
    bool m_forceBufferFlush = false;
    bool m_strictChangeDetection = false;
    uint8_t m_lockRetryCount = DefaultLockRetryCount;
    uint16_t m_lockWaitTime = DefaultLockWaitTime;
    TLockProtocol m_lockProtocol = lpPessimistic;
    bool m_remote = false;
    bool m_uncompressed = true;
    // Declared after the directories: freed first, so that closing them sends nothing.
    std::unique_ptr<TRemoteLink> m_remoteLink;
    void* m_loginOwner = nullptr;
    TLoginCallback m_login;
    void* m_traceOwner = nullptr;
    TTraceCallback m_trace;
    void* m_defaultDatabaseOwner = nullptr;
    TDefaultDatabaseHook m_defaultDatabase;
    void* m_resolveDatabaseOwner = nullptr;
    TResolveDatabaseHook m_resolveDatabase;
    void* m_databaseFlagOwner = nullptr;
    TDatabaseFlagHook m_databaseFlag;
    void* m_directoryEventOwner = nullptr;
    TDirectoryEventHook m_directoryEvent;
};

// Overwrites the bytes of a text that held a secret before it is dropped.
void WipeText(std::string& text);

} // namespace vorn
