#pragma once
// The remote client of one engine session: one TCP connection to a database server, the request
// and reply buffers, connect, login, reconnect and logout, the request-reply cycle with its single
// retry, error replies and the server's callbacks during a request.
//
// The protocol carries the login name and password, and every table password, in the clear (only
// rtInternet compresses payloads, which hides nothing). The password given for the login is kept
// only until the login ends and is never traced.
//
// Retry: a request whose connection fails is repeated once over a new connection when the
// failure came before the whole request was sent, or when the request is safe to repeat (it reads,
// or carries the position it works from). A request that changes data on the server and was sent
// whole is not repeated, since the server may already have carried it out: the caller gets 11276.

#include "dbengine/cursor/RemoteCursorLink.h"
#include "dbengine/remote/RemoteFrame.h"
#include "dbengine/table/RemoteLink.h"
#include "platform/net/NetConnection.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

class TDataSession;

// The client's engine version sent with connect and reconnect.
inline constexpr int64_t RemoteClientVersion = 33000;
// The server version assumed when the connect reply carries none.
inline constexpr int64_t RemoteDefaultServerVersion = 30300;

// Request codes of the protocol used by the client.
enum TRemoteRequest : int16_t {
    REQUEST_RECONNECT = 0,
    REQUEST_LOGIN = 1,
    REQUEST_LOGOUT = 2,
    REQUEST_SESSIONPARAMS = 3,
    REQUEST_OPENDATADIR = 5,
    REQUEST_CLOSEDATADIR = 6,
    REQUEST_ADDPASSWORD = 7,
    REQUEST_DELPASSWORD = 8,
    REQUEST_DELALLPASSWORDS = 9,
    REQUEST_STARTTXN = 11,
    REQUEST_COMMITTXN = 12,
    REQUEST_ROLLBACKTXN = 13,
    REQUEST_CREATECURSOR = 14,
    REQUEST_OPENCURSOR = 15,
    REQUEST_CLOSECURSOR = 16,
    REQUEST_CLONECURSOR = 17,
    REQUEST_FREECURSOR = 18,
    REQUEST_SETINDEXNAME = 19,
    REQUEST_SETTOBEGIN = 20,
    REQUEST_SETTOEND = 21,
    REQUEST_SETTORECNO = 22,
    REQUEST_SETTOCURSOR = 23,
    REQUEST_GETCURRECORD = 24,
    REQUEST_CLONECURRECORD = 25,
    REQUEST_GETNEXTRECORD = 26,
    REQUEST_GETPRIORRECORD = 27,
    REQUEST_APPENDRECORD = 28,
    REQUEST_MODIFYRECORD = 29,
    REQUEST_DELETERECORD = 30,
    REQUEST_FLUSHBUFFERS = 31,
    REQUEST_REFRESH = 33,
    REQUEST_SETTOBOOKMARK = 34,
    REQUEST_FIND = 35,
    REQUEST_SETRANGE = 36,
    REQUEST_RESETRANGE = 37,
    REQUEST_WRITELOCKTABLE = 40,
    REQUEST_WRITEUNLOCKTABLE = 41,
    REQUEST_WRITEUNLOCKRECORD = 42,
    REQUEST_GETDATAHEADER = 45,
    REQUEST_TABLEEXISTS = 46,
    REQUEST_CREATETABLE = 48,
    REQUEST_RESTRUCTURETABLE = 49,
    REQUEST_REPAIRTABLE = 50,
    REQUEST_DELETETABLE = 53,
    REQUEST_RENAMETABLE = 54,
    REQUEST_OPENBLOB = 62,
    REQUEST_FREEBLOB = 63,
    REQUEST_FREEALLBLOBS = 64,
    REQUEST_GETBLOB = 65,
    REQUEST_PUTBLOB = 66,
    REQUEST_TRUNCATEBLOB = 67,
    REQUEST_GETBLOBSIZE = 68,
    REQUEST_ADDEXPRFILTER = 69,
    REQUEST_ADDCALLBACKFILTER = 70,
    REQUEST_DROPFILTER = 71,
    REQUEST_ACTIVATEFILTER = 72,
    REQUEST_DEACTIVATEFILTER = 73,
    REQUEST_CALLBACKRESPONSE = 75,
    REQUEST_CREATESTMT = 76,
    REQUEST_PREPARESTMT = 77,
    REQUEST_FREESTMT = 80,
    REQUEST_CONNECTPARAMS = 82,
    REQUEST_TEXTINDEXPARAMS = 120,
    REQUEST_READRECORDBLOCK = 123,
    REQUEST_CANCELRECORD = 124,
};

// True for a request that may be sent again after a lost reply without changing the outcome.
bool RemoteRequestSafeToRepeat(int16_t code);

// What the client does with the server's callbacks during one request (a cursor's slots).
// Unset slots answer false (password, filter) or do nothing.
struct TRemoteCallbacks {
    // Size of the record buffer that a filter callback (kind 1) carries.
    size_t RecordSize = 0;
    std::function<bool()> Password;
    std::function<bool(const std::vector<uint8_t>& record, uint32_t recordNo)> Filter;
    std::function<void(const std::string& text, uint16_t percent)> SteppedProgress;
    std::function<void(const std::string& text)> Log;
    std::function<void(uint16_t percent)> Progress;
    // cause, context; continue and stop-asking come in as the server sent them and go back.
    std::function<void(uint8_t cause, const std::string& context, bool& continueWork, bool& stopAsking)>
        DataLost;
    // The statement callbacks (kinds 11 to 14) of a statement request.
    const TRemoteStatementCallbacks* Statement = nullptr;
};

class TRemoteSession : public TRemoteLink, public TRemoteCursorSource {
public:
    // Reads host, port, user, trace, compression and settings from the session, which must
    // outlive this object.
    explicit TRemoteSession(TDataSession& session);
    ~TRemoteSession() override;
    TRemoteSession(const TRemoteSession&) = delete;
    TRemoteSession& operator=(const TRemoteSession&) = delete;

    // The password of the next login; wiped when the login ends.
    void SetPassword(const std::string& password);

    // 11280 when no connection can be opened; a non-zero connect reply is raised as it is.
    void Connect();
    // Opens a new connection and resumes the session by its id (request 0); keeps the request
    // being built.
    void Reconnect();
    void Disconnect() override;
    // May be called from any thread: ends the running wait (and every later one until the next
    // connect) as a lost connection, 11276.
    void Cancel();
    void CheckConnected();
    // Up to three attempts; 11287 after the third refusal; a declined login callback disconnects
    // and raises EAbort.
    void Login();
    void Logout();
    void SendSessionParams() override;

    bool Connected() const override { return m_connected; }
    bool LoggedIn() const override { return m_loggedIn; }
    uint32_t SessionId() const override { return m_sessionId; }
    int64_t ServerVersion() const override { return m_serverVersion; }
    std::string ServerAddress() const;

    // ---- One request ----
    TRequestFrame& Request() { return m_request; }
    TReplyFrame& Reply() { return m_reply; }
    // Sets the code and resets the request buffer.
    void BeginRequest(int16_t code);
    void FinishRequest();
    // Sends the finished request in pieces of at most 64 KB; 11276 on any failure.
    void SendRequest();
    // Receives one reply (callbacks answered through the given slots); 11276 on a lost
    // connection or time-out, 15002 on a malformed reply.
    void ReceiveReply(const TRemoteCallbacks* callbacks = nullptr);
    // Finish, send and receive, with the single retry described above when allowed. A client
    // callback that throws during the request does not leave the server waiting: its answer goes
    // as a refusal (false; stop for data-lost and statement progress), no callback is called again
    // for that request, and the first failure is raised once the reply is in.
    void SendAndReceive(bool retry = true, const TRemoteCallbacks* callbacks = nullptr);
    // Raises a non-zero reply code with the server address and the six context texts of the reply.
    void CheckReply();
    // SendAndReceive then CheckReply.
    void Exchange(const TRemoteCallbacks* callbacks = nullptr) {
        SendAndReceive(true, callbacks);
        CheckReply();
    }

    // ---- The session's and directories' requests ----
    void AddPassword(const std::string& password) override;
    void RemovePassword(const std::string& password) override;
    void RemoveAllPasswords() override;
    uint32_t OpenDataDir(const std::string& databaseName) override;
    void CloseDataDir(uint32_t handle) noexcept override;
    void StartTransaction(uint32_t directory) override;
    void Commit(uint32_t directory, bool endTransaction, bool forceFlush) override;
    void Rollback(uint32_t directory) override;
    bool TableExists(uint32_t directory, const std::string& tableName, bool inMemory) override;
    // Statement requests (RemoteStatement.cpp).
    uint32_t CreateStatement(uint32_t directory) override;
    TRemoteStatementState PrepareStatement(uint32_t statement, std::string_view sql, bool liveRequested,
                                           int32_t rowLimit,
                                           const TRemoteStatementCallbacks& callbacks) override;
    void FreeStatement(uint32_t statement) override;

    // A new server-side cursor's client object (TRemoteCursor); no request is sent yet.
    std::unique_ptr<TRemoteCursorLink> NewRemoteCursor() override;

private:
    void OpenSocket(bool reconnect);
    void WriteClientIdentity();
    void Trace(const std::string& line);
    bool Compressing() const;
    void AnswerCallback(const TRemoteCallbacks* callbacks);
    // Runs one client callback; when it throws, or an earlier one of this request threw, gives
    // false and keeps the first failure (see SendAndReceive).
    bool CallClient(const std::function<bool()>& call);
    // Kinds 11 to 14; false for any other kind.
    bool AnswerStatementCallback(uint16_t kind, const TRemoteStatementCallbacks* callbacks);
    // The statement state items of a prepare reply or callback 13.
    TRemoteStatementState ReadStatementState(bool withParameterCount);
    void SendFrame(const TRequestFrame& frame);
    [[noreturn]] void Lost(std::string_view detail);
    int TimeoutMs() const;

    TDataSession& m_session;
    TNetConnection m_socket;
    TRequestFrame m_request;
    TRequestFrame m_answer;
    TReplyFrame m_reply;
    std::exception_ptr m_callbackFailure;
    std::string m_password;
    bool m_connected = false;
    bool m_loggedIn = false;
    bool m_inConnect = false;
    uint32_t m_sessionId = 0;
    int64_t m_serverVersion = 0;
};

} // namespace vorn
