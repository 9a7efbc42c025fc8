// The engine session: its directories, settings, passwords and hooks.

#include "dbengine/table/EngineSession.h"

#include "dbengine/base/EngineUtils.h"
#include "dbengine/table/DataDirectory.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsSync.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace vorn {

namespace {
// Keeps one session's open directories, table passwords, settings and callbacks. Password and
// directory calls test both the remote flag and the link: with both present they go to the server,
// otherwise the session works on its own lists. Directories are counted per open and freed when
// the count reaches 0. Setters store a value first and then tell a logged-in server. The
// destructor drops the link before the rest, so the cleanup after it stays local.
std::atomic<uint64_t> g_lastSessionSerial{0};

// Trims blanks and control characters at both ends before comparing, so " memory" followed by a
// tab still counts.
bool IsMemoryDatabase(const std::string& name) {
    std::string trimmed = name;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where char is
    // signed and being trimmed as blanks.
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= ' ')
        trimmed.erase(trimmed.begin());
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= ' ')
        trimmed.pop_back();
    return SameTextAscii(trimmed, "Memory");
}
} // namespace

void WipeText(std::string& text) {
    // Writes through a volatile pointer must be carried out; plain stores to text about to be
    // dropped could be optimized away.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    // Comes after the loop, which needs the old size to reach each byte.
    text.clear();
}

// The atomic increment gives sessions built on different threads different serial numbers, the
// first being 1. The private directory starts as the system's temporary directory.
TDataSession::TDataSession(bool serverSide)
    : m_serialNumber(++g_lastSessionSerial), m_serverSide(serverSide),
      m_currentDirectory(IncludeTrailingDelimiter(GetCurrentDir())) {
    m_privateDirectory = IncludeTrailingDelimiter(GetTempDir());
}

TDataSession::~TDataSession() {
    if (m_remoteLink) m_remoteLink->Disconnect();
    // With the link gone, RemoveAllPasswords takes its local branch and wipes the list even if the
    // remote flag is still set.
    m_remoteLink.reset();
    RemoveAllPasswords();
    // Newest first: a directory may still hold tables in a transaction, which its destructor
    // rolls back.
    while (!m_directories.empty())
        m_directories.pop_back();
}

std::string TDataSession::GetPrivateDir() const {
    return m_privateDirectory.empty() ? m_currentDirectory : m_privateDirectory;
}

void TDataSession::SetPrivateDir(const std::string& directory) {
    std::string value = IncludeTrailingDelimiter(ConvertSlashes(directory));
    // Compares the normalized form, so another spelling that normalizes to the stored folder
    // changes nothing.
    if (value != m_privateDirectory) m_privateDirectory = value;
}

uint16_t TDataSession::ProgressStep() const {
    // Integer division drops the remainder: the default 20 steps give 5, and 30 steps give 3.
    return m_progressSteps == 0 ? 100 : static_cast<uint16_t>(100 / m_progressSteps);
}

// Returns a copy, so a later change of a setting does not reach a struct handed out earlier. The
// index buffer size is not part of it and has its own getter.
TFileSessionSettings TDataSession::FileSettings() const {
    TFileSessionSettings settings;
    settings.RecordBufferBytes = RecordBufferBytes;
    settings.MaxCachedRecords = MaxCachedRecords;
    settings.BlobBufferBytes = BlobBufferBytes;
    settings.MaxCachedBlobBlocks = MaxCachedBlobBlocks;
    settings.ForceBufferFlush = m_forceBufferFlush;
    settings.StrictChangeDetection = m_strictChangeDetection;
    return settings;
}

void TDataSession::SetRemote(bool value) {
    if (!Connected()) m_remote = value;
}

void TDataSession::SetUncompressed(bool value) {
    if (!Connected()) m_uncompressed = value;
}

namespace {
// Stores a changed setting; a logged-in remote session then sends its parameters.
template <class T> void StoreSetting(T& field, T value, TRemoteLink* link, bool remote, bool send = true) {
    // An unchanged value ends here, so setting it again costs no request.
    if (field == value) return;
    field = value;
    if (remote && send && link && link->LoggedIn()) link->SendSessionParams();
}
} // namespace

void TDataSession::SetProgressSteps(uint16_t value) {
    StoreSetting(m_progressSteps, value, m_remoteLink.get(), m_remote);
}
void TDataSession::SetForceBufferFlush(bool value) {
    StoreSetting(m_forceBufferFlush, value, m_remoteLink.get(), m_remote);
}
void TDataSession::SetStrictChangeDetection(bool value) {
    StoreSetting(m_strictChangeDetection, value, m_remoteLink.get(), m_remote);
}
void TDataSession::SetLockRetryCount(uint8_t value) {
    StoreSetting(m_lockRetryCount, value, m_remoteLink.get(), m_remote);
}
void TDataSession::SetLockWaitTime(uint16_t value) {
    StoreSetting(m_lockWaitTime, value, m_remoteLink.get(), m_remote);
}
void TDataSession::SetLockProtocol(TLockProtocol value) {
    // For an older server the new protocol is still stored here; only the sending is skipped.
    // Without a link the version reads as 0.
    StoreSetting(m_lockProtocol, value, m_remoteLink.get(), m_remote, ServerVersion() >= 30400);
}

std::string TDataSession::ServerAddressForMessages() const {
    return RemoteHost.empty() ? RemoteAddress : RemoteHost;
}

// ---- Passwords ----------------------------------------------------------------------------

void TDataSession::AddPassword(const std::string& password) {
    // A session marked remote but without a link yet falls through to the local list.
    if (m_remote && m_remoteLink) return m_remoteLink->AddPassword(password);
    if (password.empty() || PasswordExists(password)) return;
    m_passwords.push_back(password);
}

void TDataSession::RemovePassword(const std::string& password) {
    if (m_remote && m_remoteLink) return m_remoteLink->RemovePassword(password);
    auto it = std::find(m_passwords.begin(), m_passwords.end(), password);
    if (it == m_passwords.end()) return;
    WipeText(*it);
    m_passwords.erase(it);
}

void TDataSession::RemoveAllPasswords() {
    if (m_remote && m_remoteLink) return m_remoteLink->RemoveAllPasswords();
    while (!m_passwords.empty()) {
        WipeText(m_passwords.back());
        m_passwords.pop_back();
    }
}

bool TDataSession::PasswordExists(const std::string& password) const {
    // Looks in the local list alone, so passwords that went to the server are not found here.
    return std::find(m_passwords.begin(), m_passwords.end(), password) != m_passwords.end();
}

// ---- Directories --------------------------------------------------------------------------

TDataDirectory* TDataSession::OpenDirectory(const std::string& databaseName, const std::string& path,
                                            bool serverSideLookup) {
    (void)serverSideLookup; // a server-side lookup matters only to a server
    if (m_remote && m_remoteLink) {
        // Asked before anything is created: if the request throws, the directory list is
        // unchanged.
        const uint32_t handle = m_remoteLink->OpenDataDir(databaseName);
        auto directory = std::make_unique<TDataDirectory>(this, this, databaseName, std::string());
        directory->RemoteHandle = handle;
        // Each remote open gets its own object with a count of 1; the folder matching below is for
        // local opens.
        directory->m_referenceCount = 1;
        m_directories.push_back(std::move(directory));
        return m_directories.back().get();
    }
    std::string folder = IncludeTrailingDelimiter(ConvertSlashes(path));
    // An empty path with the name "Memory" keeps the folder empty, while any other name falls back
    // to the current directory.
    if (folder.empty() && !IsMemoryDatabase(databaseName)) folder = m_currentDirectory;
    // The search compares match keys rather than the folder text, so two spellings of one folder
    // share an object.
    const std::string key = DirectoryMatchKey(folder);
    for (auto& directory : m_directories) {
        if (directory->MatchKey() == key) {
            ++directory->m_referenceCount;
            return directory.get();
        }
    }
    auto directory = std::make_unique<TDataDirectory>(this, this, databaseName, folder);
    directory->m_referenceCount = 1;
    m_directories.push_back(std::move(directory));
    return m_directories.back().get();
}

void TDataSession::CloseDirectory(TDataDirectory* directory, bool noRemoteRequest) {
    auto it = std::find_if(m_directories.begin(), m_directories.end(),
                           [&](const auto& d) { return d.get() == directory; });
    if (it == m_directories.end() || (*it)->m_referenceCount <= 0) return;
    // With two opens, the first close lowers the count from 2 to 1 and stops here; the second
    // reaches 0 and goes on to free the directory.
    if (--(*it)->m_referenceCount > 0) return;
    // Must precede the release below, since the handle is read from the directory object.
    if (m_remote && m_remoteLink && !noRemoteRequest) m_remoteLink->CloseDataDir((*it)->RemoteHandle);
    // Taking ownership first lets the entry leave the list before the destructor runs, so the list
    // never shows a directory that is being destroyed.
    std::unique_ptr<TDataDirectory> owned = std::move(*it);
    m_directories.erase(it);
    owned.reset();
}

// ---- Callbacks and hooks ------------------------------------------------------------------

void TDataSession::SetLoginCallback(void* owner, TLoginCallback callback) {
    // The owner is kept as a bare pointer and handed back on each call, so it must stay valid as
    // long as the callback uses it. Storing an empty callback makes AskLogin return false.
    m_loginOwner = owner;
    m_login = std::move(callback);
}

void TDataSession::SetTraceCallback(void* owner, TTraceCallback callback) {
    m_traceOwner = owner;
    m_trace = std::move(callback);
}

bool TDataSession::AskLogin(std::string& user, std::string& password) {
    if (!m_login) return false;
    return m_login(m_loginOwner, user, 255, 255, password);
}

void TDataSession::TraceLine(const std::string& line) noexcept {
    if (!m_trace) return;
    // An exception leaving this noexcept method would end the process.
    try {
        m_trace(m_traceOwner, line);
    } catch (...) {
        // A failing trace callback must not break the request it reports.
    }
}

void TDataSession::SetDefaultDatabaseHook(void* owner, TDefaultDatabaseHook hook) {
    m_defaultDatabaseOwner = owner;
    m_defaultDatabase = std::move(hook);
}

void TDataSession::SetResolveDatabaseHook(void* owner, TResolveDatabaseHook hook) {
    m_resolveDatabaseOwner = owner;
    m_resolveDatabase = std::move(hook);
}

void TDataSession::SetDatabaseFlagHook(void* owner, TDatabaseFlagHook hook) {
    m_databaseFlagOwner = owner;
    m_databaseFlag = std::move(hook);
}

void TDataSession::SetDirectoryEventHook(void* owner, TDirectoryEventHook hook) {
    m_directoryEventOwner = owner;
    m_directoryEvent = std::move(hook);
}

// Without a hook the name keeps the value the caller passed in, so callers can preset a default.
void TDataSession::DoGetDefaultDatabase(std::string& name, int maxLength) {
    if (m_defaultDatabase) m_defaultDatabase(m_defaultDatabaseOwner, name, maxLength);
}

void TDataSession::DoResolveDatabase(const std::string& database, std::string& directory, int maxLength) {
    if (m_resolveDatabase) m_resolveDatabase(m_resolveDatabaseOwner, database, directory, maxLength);
}

// The flag is likewise left as the caller set it when no hook is present.
void TDataSession::DoGetDatabaseFlag(const std::string& database, bool& flag) {
    if (m_databaseFlag) m_databaseFlag(m_databaseFlagOwner, database, flag);
}

void TDataSession::DoDirectoryEvent(TDataDirectory* directory, int code) {
    if (m_directoryEvent) m_directoryEvent(m_directoryEventOwner, directory, code);
}

} // namespace vorn
