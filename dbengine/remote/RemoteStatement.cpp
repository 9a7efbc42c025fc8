// The remote client's SQL statement requests: create (76), prepare (77) and free (80), and the
// server's statement callbacks (11 to 14) during them.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/remote/RemoteSession.h"

namespace vorn {

namespace {

// A reply item is read only when the server's version reaches its threshold; reading one that an
// older server did not send would take the next item's bytes in its place.
constexpr int64_t SelectAllVersion = 30600;
constexpr int64_t ResultReopenVersion = 30900;
constexpr int64_t ParameterCountVersion = 32800;
constexpr uint8_t SelectKind = 1;

} // namespace

// Takes the items from m_reply in the order they arrive, so the reads must not be reordered. The
// final prepare reply asks for the parameter count, callback 13 does not.
TRemoteStatementState TRemoteSession::ReadStatementState(bool withParameterCount) {
    TRemoteStatementState state;
    state.Kind = m_reply.ReadU8();
    state.LiveResult = m_reply.ReadBool();
    state.SharedResult = m_reply.ReadBool();
    const int64_t version = ServerVersion();
    if (version >= SelectAllVersion) state.SelectAll = m_reply.ReadBool();
    if (withParameterCount && version >= ParameterCountVersion) state.ParameterCount = m_reply.ReadI32();
    // For a select on a 30900 server, a live result has its table name read from the reply, while
    // any other gets the fixed name; on a 30800 server ResultReported is left as it was.
    if (version >= ResultReopenVersion && state.Kind == SelectKind) {
        state.ResultReported = true;
        state.ResultTableName = version >= SelectAllVersion && state.LiveResult ? m_reply.ReadText()
                                                                                : std::string("Remote_Query");
    }
    return state;
}

// Works on the callback already held in m_reply. Answers are built in m_answer, so the request in
// m_request stays intact for a retry. Kinds 11 and 12 are answered, 13 and 14 are only taken in.
bool TRemoteSession::AnswerStatementCallback(uint16_t kind, const TRemoteStatementCallbacks* callbacks) {
    auto answer = [&](bool value) {
        m_answer.SetCode(REQUEST_CALLBACKRESPONSE);
        m_answer.Reset();
        m_answer.WriteBool(value);
        m_answer.Finish(Compressing());
        SendFrame(m_answer);
    };
    switch (kind) {
    case 11:
        answer(callbacks && callbacks->Password && CallClient(callbacks->Password));
        return true;
    case 12: {
        const int32_t value = m_reply.ReadI32();
        // Without a progress slot the server's own value goes back. The lambda yields true after
        // the call, so a false from CallClient means a failure, not a wish to stop.
        bool continueWork = m_reply.ReadBool();
        // A failed callback stops the statement.
        if (callbacks && callbacks->Progress &&
            !CallClient([&] { return callbacks->Progress(value, continueWork), true; }))
            continueWork = false;
        answer(continueWork);
        return true;
    }
    case 13: {
        const TRemoteStatementState state = ReadStatementState(false);
        // The result can be ignored: CallClient keeps a failure, and it is raised once the reply
        // is in.
        if (callbacks && callbacks->Prepared) CallClient([&] { return callbacks->Prepared(state), true; });
        return true;
    }
    case 14: {
        const int32_t status = m_reply.ReadI32();
        if (callbacks && callbacks->Status) CallClient([&] { return callbacks->Status(status), true; });
        return true;
    }
    default:
        return false;
    }
}

uint32_t TRemoteSession::CreateStatement(uint32_t directory) {
    CheckConnected();
    BeginRequest(REQUEST_CREATESTMT);
    m_request.WriteU32(directory);
    Exchange();
    // Reached only on a zero reply code, since Exchange raises any other.
    return m_reply.ReadU32();
}

TRemoteStatementState TRemoteSession::PrepareStatement(uint32_t statement, std::string_view sql,
                                                       bool liveRequested, int32_t rowLimit,
                                                       const TRemoteStatementCallbacks& callbacks) {
    CheckConnected();
    BeginRequest(REQUEST_PREPARESTMT);
    m_request.WriteU32(statement);
    m_request.WriteI32(static_cast<int32_t>(sql.size()));
    m_request.WriteItem(sql.data(), sql.size());
    m_request.WriteBool(liveRequested);
    m_request.WriteI32(rowLimit);
    TRemoteCallbacks slots;
    // Only the address is kept, which is enough because Exchange returns after the last callback.
    slots.Statement = &callbacks;
    Exchange(&slots);
    return ReadStatementState(true);
}

void TRemoteSession::FreeStatement(uint32_t statement) {
    CheckConnected();
    BeginRequest(REQUEST_FREESTMT);
    m_request.WriteU32(statement);
    Exchange();
}

} // namespace vorn
