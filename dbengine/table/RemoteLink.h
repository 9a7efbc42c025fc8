#pragma once
// What a remote session's engine objects ask of the remote client. The client (the remote floor
// above) implements it and the session owns it; the session and its directories call only through
// it, so that they do not include the floor above them.

#include <cstdint>
#include <string>

namespace vorn {

class TRemoteLink {
public:
    virtual ~TRemoteLink() = default;

    virtual bool Connected() const = 0;
    virtual bool LoggedIn() const = 0;
    virtual uint32_t SessionId() const = 0;
    virtual int64_t ServerVersion() const = 0;
    // Closes the connection without logging out.
    virtual void Disconnect() = 0;

    // Sends the session's locking, flushing and progress settings.
    virtual void SendSessionParams() = 0;
    // Table passwords: requests 7, 8 and 9.
    virtual void AddPassword(const std::string& password) = 0;
    virtual void RemovePassword(const std::string& password) = 0;
    virtual void RemoveAllPasswords() = 0;

    // The server's handle of the database opened by that name.
    virtual uint32_t OpenDataDir(const std::string& databaseName) = 0;
    // Failures are ignored.
    virtual void CloseDataDir(uint32_t handle) noexcept = 0;
    virtual void StartTransaction(uint32_t directory) = 0;
    virtual void Commit(uint32_t directory, bool endTransaction, bool forceFlush) = 0;
    virtual void Rollback(uint32_t directory) = 0;
    virtual bool TableExists(uint32_t directory, const std::string& tableName, bool inMemory) = 0;
};

} // namespace vorn
