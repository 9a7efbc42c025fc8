#pragma once
// What a remote session's engine objects ask of the remote client. The client (the remote floor
// above) implements it and the session owns it; the session and its directories call only through
// it, so that they do not include the floor above them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

// What the server reports of a prepared statement (request 77, callback 13).
struct TRemoteStatementState {
    uint8_t Kind = 0;
    bool LiveResult = false;
    bool SharedResult = false;
    bool SelectAll = false;      // servers from 30600
    int32_t ParameterCount = 0;  // servers from 32800, prepare replies only
    bool ResultReported = false; // a SELECT whose result the client (re)opens: servers from 30900
    std::string ResultTableName; // live results from 30600 (else "Remote_Query")
};

// The server's callbacks during a statement request (kinds 11 to 14).
struct TRemoteStatementCallbacks {
    std::function<bool()> Password;                                   // 11, answered
    std::function<void(int32_t value, bool& continueWork)> Progress;  // 12, answered
    std::function<void(const TRemoteStatementState& state)> Prepared; // 13
    std::function<void(int32_t status)> Status;                       // 14
};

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

    // SQL statements (requests 76, 77 and 80). A link without them refuses with 11299.
    virtual uint32_t CreateStatement(uint32_t directory);
    virtual TRemoteStatementState PrepareStatement(uint32_t statement, std::string_view sql,
                                                   bool liveRequested, int32_t rowLimit,
                                                   const TRemoteStatementCallbacks& callbacks);
    virtual void FreeStatement(uint32_t statement);
};

} // namespace vorn
