// The remote client of one engine session: connection, login, the request-reply cycle.

#include "dbengine/remote/RemoteSession.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/table/EngineSession.h"
#include "platform/db/DbErrors.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsSync.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace vorn {

namespace {
// Runs the client's half of the remote protocol over one socket. Connect opens it and obtains
// m_sessionId, Login follows, and after a loss Reconnect takes up the same session on a new
// socket. A request is built in m_request between BeginRequest and FinishRequest, sent in pieces,
// and answered in m_reply, from which the caller reads its results in order. While waiting,
// ReceiveReply also serves the server's callbacks, answering them through m_answer so that
// m_request stays whole for a repeat. The frames are shared by all requests, so results must be
// read before the next request starts.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// The three login attempts of one Login call.
constexpr int LoginAttempts = 3;
} // namespace

// Consulted by SendAndReceive when the connection breaks after a request went out whole and the
// server may already have acted on it. A code belongs here only if carrying it out twice leaves
// the same state as once. Opening a directory and starting, committing or rolling back a
// transaction fall to the default, as does a new code until it is listed.
bool RemoteRequestSafeToRepeat(int16_t code) {
    switch (code) {
    // Reads, and moves that carry the position they start from.
    case REQUEST_SESSIONPARAMS:
    case REQUEST_ADDPASSWORD: // a known password is not added twice
    case REQUEST_DELPASSWORD: // a password is in the list at most once
    case REQUEST_DELALLPASSWORDS:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    case REQUEST_SETINDEXNAME:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_SETTOCURSOR:
    case REQUEST_GETCURRECORD:
    case REQUEST_CLONECURRECORD:
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
    case REQUEST_FLUSHBUFFERS:
    case 32: // REQUEST_FLUSHOSBUFFERS
    case REQUEST_REFRESH:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_FIND:
    case REQUEST_SETRANGE:
    case REQUEST_RESETRANGE:
    case 38: // REQUEST_TABLEISLOCKED
    case 39: // REQUEST_RECORDISLOCKED
    case REQUEST_GETDATAHEADER:
    case REQUEST_TABLEEXISTS:
    case REQUEST_GETBLOB:
    case REQUEST_GETBLOBSIZE:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER:
    case 74: // REQUEST_GETFILTEROPTIMIZELEVEL
    case REQUEST_TEXTINDEXPARAMS:
    case REQUEST_READRECORDBLOCK:
    case 4:  // REQUEST_GETTABLENAMES
    case 10: // REQUEST_GETDBNAMES
        return true;
    default:
        return false;
    }
}

TRemoteSession::TRemoteSession(TDataSession& session) : m_session(session) {}

TRemoteSession::~TRemoteSession() {
    // Only the socket is closed here; the server gets no logout request unless Logout was called
    // before.
    Disconnect();
    WipeText(m_password);
    m_request.Wipe();
}

void TRemoteSession::SetPassword(const std::string& password) {
    // The old text is wiped before the assignment, which could otherwise leave it behind in
    // released memory. The argument must therefore not be m_password itself; Login passes a copy.
    WipeText(m_password);
    m_password = Utf8Cut(password, MaxRemoteText);
}

std::string TRemoteSession::ServerAddress() const {
    return m_session.ServerAddressForMessages();
}

int TRemoteSession::TimeoutMs() const {
    // No setting waits for ever: a time-out of 0 or less is taken as the default 300 seconds.
    const int64_t seconds = m_session.ReplyTimeout > 0 ? m_session.ReplyTimeout : 300;
    // The product is taken in 64 bits and capped for int: 3000000 seconds would be 3000000000 ms
    // and becomes 2147483647.
    return static_cast<int>(std::min<int64_t>(seconds * 1000, 0x7fffffff));
}

void TRemoteSession::Trace(const std::string& line) {
    if (m_session.RemoteTrace) m_session.TraceLine(line);
}

bool TRemoteSession::Compressing() const {
    // Governs both directions, sent frames and received ones. The connect and reconnect exchanges
    // stay plain because their own request is what tells the server whether compression is wanted.
    return !m_session.Uncompressed() && !m_inConnect;
}

void TRemoteSession::Lost(std::string_view detail) {
    // Must come before the raise: Reconnect returns at once while m_connected is set, so a repeat
    // would otherwise use the dead socket.
    Disconnect();
    RaiseEngineError(CELLAR_REMOTECOMMLOST, ServerAddress(), {}, {}, {}, {}, {}, detail);
}

// ---- Connection -----------------------------------------------------------------------------

void TRemoteSession::OpenSocket(bool reconnect) {
    const auto start = std::chrono::steady_clock::now();
    // A host name takes precedence over an address, and below a service name over a port number.
    const std::string host = m_session.RemoteHost.empty() ? m_session.RemoteAddress : m_session.RemoteHost;
    const int port =
        m_session.RemoteService.empty() ? int(m_session.RemotePort) : ServicePort(m_session.RemoteService);
    m_socket.ResetCancel();
    m_socket.ConnectTimeout = m_socket.ReadTimeout = std::chrono::milliseconds(TimeoutMs());
    try {
        // A TCP port is a 16-bit number, so anything outside 1 to 65535 is turned down before a
        // connection is tried.
        if (port <= 0 || port > 65535) throw ESocketError(10049, "No such port or service");
        m_socket.Connect(host, port, false);
    } catch (const ENetError&) {
        Disconnect();
        RaiseEngineError(CELLAR_REMOTECONNECT, ServerAddress());
    }
    // Set before any handshake, because ReceiveReply takes an unset flag for a lost connection.
    m_connected = true;
    const std::string prefix = reconnect ? "Re-connection to " : "Connection to ";
    const std::string target = m_session.RemoteService.empty()
                                   ? "port " + std::to_string(m_session.RemotePort)
                                   : "service " + m_session.RemoteService;
    Trace(prefix + target + " at host " + host + " completed in " + std::to_string(MillisecondsSince(start)) +
          " msecs");
}

void TRemoteSession::WriteClientIdentity() {
    // The name is cut to 15 bytes before the process number follows: WORKSTATION-ALPHA with
    // process 4120 gives WORKSTATION-ALP4120.
    std::string name = GetComputerNameText().substr(0, 15);
    m_request.WriteText(name + std::to_string(CurrentProcessId()));
    m_request.WriteI32(static_cast<int32_t>(CurrentThreadId()));
}

void TRemoteSession::Connect() {
    if (m_connected) return;
    // Connect starts a new session, whereas Reconnect sends the number it has.
    m_sessionId = 0;
    OpenSocket(false);
    m_inConnect = true;
    TScopeExit clear([this] { m_inConnect = false; });
    TScopeFail disconnect([this] { Disconnect(); }); // a half-made connection is no connection
    BeginRequest(REQUEST_CONNECTPARAMS);
    m_request.WriteI64(RemoteClientVersion);
    m_request.WriteBool(m_session.Uncompressed());
    WriteClientIdentity();
    SendAndReceive(false);
    // The code is raised directly instead of through CheckReply, so no error texts are expected in
    // a refused handshake.
    if (m_reply.Code() != 0) RaiseEngineError(static_cast<uint16_t>(m_reply.Code()), ServerAddress());
    m_sessionId = m_reply.ReadU32();
    // The version item is optional. An item needs at least its 4 length bytes, so with fewer left
    // the default version stands.
    m_serverVersion = m_reply.BytesLeft() >= 4 ? m_reply.ReadI64() : RemoteDefaultServerVersion;
}

void TRemoteSession::Reconnect() {
    if (m_connected) return;
    OpenSocket(true);
    m_inConnect = true;
    // The reconnect request is built in the same m_request, which may hold a finished request
    // waiting to be sent again. The copy brings it back on success and failure alike, and wipes
    // itself when destroyed.
    const TRequestFrame saved = m_request;
    TScopeExit restore([this, &saved] {
        m_request = saved;
        m_inConnect = false;
    });
    TScopeFail disconnect([this] { Disconnect(); });
    BeginRequest(REQUEST_RECONNECT);
    m_request.WriteI64(RemoteClientVersion);
    m_request.WriteU32(m_sessionId);
    m_request.WriteBool(m_session.Uncompressed());
    WriteClientIdentity();
    // No retry here, or a failing reconnection would call Reconnect again from within.
    SendAndReceive(false);
    if (m_reply.Code() != 0) RaiseEngineError(static_cast<uint16_t>(m_reply.Code()), ServerAddress());
}

void TRemoteSession::Disconnect() {
    m_socket.Close();
    // m_sessionId and the server version are kept, since Reconnect and later requests still need
    // them.
    m_connected = false;
}

void TRemoteSession::Cancel() {
    // Leaves m_connected alone. If the waiting request then fails as lost, SendAndReceive sees the
    // cancelled socket and passes the error on instead of reconnecting.
    m_socket.Cancel();
}

void TRemoteSession::CheckConnected() {
    // Resumes the session and does not log in, so Connect must have succeeded earlier.
    if (!m_connected) Reconnect();
}

void TRemoteSession::Login() {
    // Runs on every way out, so the password does not outlast the call and a later Login has to be
    // given one or ask again.
    TScopeExit wipe([this] {
        WipeText(m_password);
        m_request.Wipe();
    });
    for (int attempt = 1;; ++attempt) {
        // Stored credentials use up the first of the three attempts: with them the user is asked
        // at most twice, without them up to three times.
        if (m_session.RemoteUser.empty() || m_password.empty()) {
            // Copies are handed out for editing, and the local password is wiped once SetPassword
            // has taken it.
            std::string user = m_session.RemoteUser, password = m_password;
            const bool supplied = m_session.AskLogin(user, password);
            m_session.RemoteUser = Utf8Cut(user, MaxRemoteText);
            SetPassword(password);
            WipeText(password);
            if (!supplied) {
                Disconnect();
                // Declining to log in is an abort, not an engine error.
                throw EAbort();
            }
        }
        BeginRequest(REQUEST_LOGIN);
        m_request.WriteText(m_session.RemoteUser);
        m_request.WriteText(m_password);
        SendAndReceive(false);
        const uint16_t code = static_cast<uint16_t>(m_reply.Code());
        if (code == 0) {
            m_loggedIn = true;
            return;
        }
        const std::string user = m_session.RemoteUser;
        // Only a refused name or password earns another try, after attempts 1 and 2. Clearing both
        // makes the next round ask. Any other code, or a third refusal, ends the connection and is
        // raised.
        if (code == CELLAR_REMOTEINVLOGIN && attempt < LoginAttempts) {
            m_session.RemoteUser.clear();
            WipeText(m_password);
            continue;
        }
        Disconnect();
        RaiseEngineError(code, ServerAddress(), user);
    }
}

void TRemoteSession::Logout() {
    if (!m_connected) return;
    BeginRequest(REQUEST_LOGOUT);
    // Finished by hand because a logout waits for no reply and so bypasses SendAndReceive.
    FinishRequest();
    try {
        SendRequest();
    } catch (const ECellarEngineError& e) {
        // A lost connection gets one more try, so that the server's session is ended rather than
        // left open; other errors pass through.
        if (e.ErrorCode != CELLAR_REMOTECOMMLOST) throw;
        Reconnect(); // keeps the finished logout request
        SendRequest();
    }
    m_loggedIn = false;
    Disconnect();
}

void TRemoteSession::SendSessionParams() {
    CheckConnected();
    BeginRequest(REQUEST_SESSIONPARAMS);
    m_request.WriteBool(m_session.ForceBufferFlush());
    m_request.WriteBool(m_session.StrictChangeDetection());
    m_request.WriteU8(m_session.LockRetryCount());
    m_request.WriteU16(m_session.LockWaitTime());
    // Items carry no names, so the server tells them apart by order alone. Sending this one to an
    // older server would shift the progress steps behind it.
    if (m_serverVersion >= 30400) m_request.WriteU8(m_session.LockProtocol());
    m_request.WriteU16(m_session.ProgressSteps());
    Exchange();
}

// ---- One request ----------------------------------------------------------------------------

void TRemoteSession::BeginRequest(int16_t code) {
    m_request.SetCode(code);
    m_request.Reset();
}

void TRemoteSession::FinishRequest() {
    // Belongs once to each BeginRequest, since finishing again would compress the compressed
    // payload. Repeats therefore call SendRequest alone.
    m_request.Finish(Compressing());
}

void TRemoteSession::SendFrame(const TRequestFrame& frame) {
    const auto start = std::chrono::steady_clock::now();
    const size_t total = frame.TotalLength();
    if (!m_socket.Connected()) Lost("Send request error");
    m_socket.ReadTimeout = std::chrono::milliseconds(TimeoutMs()); // the setting may have changed
    try {
        for (size_t written = 0; written < total; written += RemoteTransferPiece) {
            // A frame of 150000 bytes goes out as 65536, 65536 and 18928.
            const size_t piece = std::min(total - written, RemoteTransferPiece);
            m_socket.Write(std::string_view(reinterpret_cast<const char*>(frame.Data()) + written, piece));
        }
    } catch (const ENetError& e) {
        Lost(std::string("Send request error: ") + e.what());
    }
    Trace("Send request - Code: " + GetRequestName(frame.Code()) + " Size: " + std::to_string(total) +
          " Total Time: " + std::to_string(MillisecondsSince(start)) + " msecs");
}

void TRemoteSession::SendRequest() {
    SendFrame(m_request);
}

void TRemoteSession::ReceiveReply(const TRemoteCallbacks* callbacks) {
    // One request may bring several callback replies before its own. Each round takes one frame,
    // and the first that is not a callback ends the wait, error replies included.
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        if (!m_connected) Lost("Receive reply error");
        m_socket.ReadTimeout = std::chrono::milliseconds(TimeoutMs());
        auto readExact = [&](uint8_t* into, size_t size) {
            size_t got = 0;
            // A read may deliver only part of what was asked, so it goes on until the item is
            // complete.
            while (got < size) {
                try {
                    got += m_socket.Read(reinterpret_cast<char*>(into) + got,
                                         std::min(size - got, RemoteTransferPiece));
                } catch (const ESocketError& e) {
                    Lost(e.Code() == kSocketTimedOut ? "Receive reply error: no answer in time"
                                                     : std::string("Receive reply error: ") + e.what());
                }
            }
        };
        uint8_t head[4];
        // The total length comes first and is read alone, because the buffer cannot be sized
        // without it.
        readExact(head, 4);
        const int32_t total = static_cast<int32_t>(GetLE32(head));
        m_reply.Server = ServerAddress();
        {
            // The rest of that frame cannot be skipped reliably.
            TScopeFail disconnect([this] { Disconnect(); });
            m_reply.CheckTotalLength(total);
        }
        uint8_t* buffer = m_reply.Prepare(size_t(total));
        std::memcpy(buffer, head, 4);
        // The length check guarantees at least 10 bytes, so this reads 6 or more and cannot wrap.
        readExact(buffer + 4, size_t(total) - 4);
        m_reply.Unpack(Compressing());
        Trace("Receive reply - Code: " + GetErrorName(static_cast<uint16_t>(m_reply.Code())) +
              " Size: " + std::to_string(m_reply.TotalLength()) +
              " Total Time: " + std::to_string(MillisecondsSince(start)) + " msecs");
        if (static_cast<uint16_t>(m_reply.Code()) != CELLAR_REMOTECALLBACK) return;
        AnswerCallback(callbacks);
    }
}

bool TRemoteSession::CallClient(const std::function<bool()>& call) {
    // After the first failure no further client code runs, and each later callback counts as
    // failed.
    if (m_callbackFailure) return false;
    try {
        return call();
    } catch (...) {
        // The exception is kept, not let through, because the server is still in the middle of the
        // request and its remaining replies must be read to stay in step. SendAndReceive rethrows
        // it at the end.
        m_callbackFailure = std::current_exception();
        return false;
    }
}

void TRemoteSession::AnswerCallback(const TRemoteCallbacks* callbacks) {
    const uint16_t kind = m_reply.ReadU16();
    // Statement callbacks have first claim on the kind; only what they leave falls to the switch
    // below.
    if (AnswerStatementCallback(kind, callbacks ? callbacks->Statement : nullptr)) return;
    auto answer = [&](auto writeItems) {
        m_answer.SetCode(REQUEST_CALLBACKRESPONSE);
        m_answer.Reset();
        writeItems();
        m_answer.Finish(Compressing());
        SendFrame(m_answer);
    };
    switch (kind) {
    case 0: {
        // Kinds 0, 1 and 8 are questions and get an answer even without a handler, here false. The
        // other kinds in this switch are notices and send nothing back.
        const bool ok = callbacks && callbacks->Password && CallClient(callbacks->Password);
        answer([&] { m_answer.WriteBool(ok); });
        break;
    }
    case 1: {
        // The record must have exactly the width the callbacks announce, otherwise the read raises
        // before the filter is called.
        const std::vector<uint8_t> record = m_reply.ReadExact(callbacks ? callbacks->RecordSize : 0);
        const uint32_t recordNo = m_reply.ReadU32();
        const bool ok =
            callbacks && callbacks->Filter && CallClient([&] { return callbacks->Filter(record, recordNo); });
        answer([&] { m_answer.WriteBool(ok); });
        break;
    }
    case 2: {
        const std::string text = m_reply.ReadText();
        const uint16_t percent = m_reply.ReadU16();
        // The handler's outcome does not matter here, so the call counts as true unless it throws.
        if (callbacks && callbacks->SteppedProgress)
            CallClient([&] { return callbacks->SteppedProgress(text, percent), true; });
        break;
    }
    case 3: {
        const std::string text = m_reply.ReadText();
        if (callbacks && callbacks->Log) CallClient([&] { return callbacks->Log(text), true; });
        break;
    }
    case 7: {
        const uint16_t percent = m_reply.ReadU16();
        if (callbacks && callbacks->Progress) CallClient([&] { return callbacks->Progress(percent), true; });
        break;
    }
    case 8: {
        const uint8_t cause = m_reply.ReadU8();
        const std::string context = m_reply.ReadText();
        // The two flags arrive with the server's own values, which go back unchanged when no
        // handler is set.
        bool continueWork = m_reply.ReadBool();
        bool stopAsking = m_reply.ReadBool();
        if (callbacks && callbacks->DataLost && !CallClient([&] {
                return callbacks->DataLost(cause, context, continueWork, stopAsking), true;
            })) {
            // A failed answer stops the work: nothing more is lost.
            continueWork = false;
            stopAsking = true;
        }
        answer([&] {
            m_answer.WriteBool(continueWork);
            m_answer.WriteBool(stopAsking);
        });
        break;
    }
    case 4:
    case 5:
    case 6:
    case 15:
    case 16:
        m_reply.ReadU16(); // hooks nothing in this system sets
        break;
    case 9:
        m_reply.ReadText();
        m_reply.ReadU16();
        break;
    case 10:
        m_reply.ReadText();
        break;
    default:
        break;
    }
}

void TRemoteSession::SendAndReceive(bool retry, const TRemoteCallbacks* callbacks) {
    FinishRequest();
    // Cleared so that a failure left by an earlier request is not reported as this one's.
    m_callbackFailure = nullptr;
    bool sentWhole = false;
    bool repeat = false;
    try {
        SendRequest();
        // Until this is set the server has at most part of the frame and cannot have carried it
        // out, so any code may be repeated. Afterwards only the listed ones may.
        sentWhole = true;
        ReceiveReply(callbacks);
    } catch (const ECellarEngineError& e) {
        // Only a lost connection is made good, and not during a handshake, which Reconnect itself
        // runs through here.
        if (!retry || m_inConnect || e.ErrorCode != CELLAR_REMOTECOMMLOST) throw;
        if (m_socket.Cancelled()) throw; // a cancelled wait is not a lost connection to make good
        // The server may have carried out a request it received whole: repeat only what is safe.
        if (sentWhole && !RemoteRequestSafeToRepeat(m_request.Code())) throw;
        // The repeat happens outside the handler and only once, so a second loss goes straight to
        // the caller.
        repeat = true;
    }
    if (repeat) {
        Reconnect();
        // Reconnect has restored the finished frame, which goes out again byte for byte.
        SendRequest();
        ReceiveReply(callbacks);
    }
    // The reply is in: a client callback that failed meanwhile is the request's outcome.
    if (m_callbackFailure) std::rethrow_exception(std::exchange(m_callbackFailure, nullptr));
}

void TRemoteSession::CheckReply() {
    const uint16_t code = static_cast<uint16_t>(m_reply.Code());
    // Nothing is consumed on success, so the caller's first read gets the first result item.
    if (code == 0) return;
    std::string texts[6];
    // An error reply holds six texts, unused ones being empty. If one is absent, the read raises
    // the malformed-reply error in place of the server's.
    for (auto& text : texts)
        text = m_reply.ReadText();
    RaiseEngineError(code, ServerAddress(), texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
}

// ---- Session and directory requests ---------------------------------------------------------

void TRemoteSession::AddPassword(const std::string& password) {
    CheckConnected();
    BeginRequest(REQUEST_ADDPASSWORD);
    m_request.WriteText(password);
    // The wipe waits until Exchange has returned or thrown, because a repeat inside it still needs
    // the bytes.
    TScopeExit wipe([this] { m_request.Wipe(); });
    Exchange();
}

void TRemoteSession::RemovePassword(const std::string& password) {
    CheckConnected();
    BeginRequest(REQUEST_DELPASSWORD);
    m_request.WriteText(password);
    TScopeExit wipe([this] { m_request.Wipe(); });
    Exchange();
}

void TRemoteSession::RemoveAllPasswords() {
    CheckConnected();
    BeginRequest(REQUEST_DELALLPASSWORDS);
    Exchange();
}

uint32_t TRemoteSession::OpenDataDir(const std::string& databaseName) {
    CheckConnected();
    BeginRequest(REQUEST_OPENDATADIR);
    m_request.WriteText(databaseName);
    Exchange();
    // The handle is the server's name for the directory and goes first in the transaction and
    // table requests below.
    return m_reply.ReadU32();
}

void TRemoteSession::CloseDataDir(uint32_t handle) noexcept {
    try {
        // Inside the try as well, so a reconnection that fails is swallowed like a refused close.
        CheckConnected();
        BeginRequest(REQUEST_CLOSEDATADIR);
        m_request.WriteU32(handle);
        Exchange();
    } catch (const Exception&) {
        // A directory closes on the client whatever the server says.
    }
}

void TRemoteSession::StartTransaction(uint32_t directory) {
    CheckConnected();
    BeginRequest(REQUEST_STARTTXN);
    m_request.WriteU32(directory);
    Exchange();
}

void TRemoteSession::Commit(uint32_t directory, bool endTransaction, bool forceFlush) {
    CheckConnected();
    // Not repeated once sent whole: after a loss at that point the caller cannot tell from the
    // error whether the commit took effect.
    BeginRequest(REQUEST_COMMITTXN);
    m_request.WriteU32(directory);
    m_request.WriteBool(endTransaction);
    m_request.WriteBool(forceFlush);
    Exchange();
}

void TRemoteSession::Rollback(uint32_t directory) {
    CheckConnected();
    BeginRequest(REQUEST_ROLLBACKTXN);
    m_request.WriteU32(directory);
    Exchange();
}

bool TRemoteSession::TableExists(uint32_t directory, const std::string& tableName, bool inMemory) {
    CheckConnected();
    BeginRequest(REQUEST_TABLEEXISTS);
    m_request.WriteU32(directory);
    m_request.WriteText(tableName);
    m_request.WriteBool(inMemory);
    Exchange();
    return m_reply.ReadBool();
}

} // namespace vorn
