// A statement of a remote session: the server makes, prepares and frees it; the client answers
// the server's callbacks meanwhile and keeps what the server reports of the result.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/QueryStatement.h"

namespace vorn {

namespace {

TRemoteLink& LinkOf(TDataDirectory* directory) {
    TDataSession* session = directory ? directory->Session() : nullptr;
    if (!session || !session->RemoteLink() || !session->Connected())
        RaiseEngineError(CELLAR_REMOTENOLOGIN, {}, {}, directory ? directory->DatabaseName() : "");
    return *session->RemoteLink();
}

} // namespace

void TQueryStatement::CreateRemote() {
    m_remoteHandle = LinkOf(m_directory).CreateStatement(m_directory->RemoteHandle);
}

void TQueryStatement::PrepareRemote(std::string_view sql) {
    TRemoteLink& link = LinkOf(m_directory);
    TRemoteStatementCallbacks callbacks;
    callbacks.Password = [this] { return AskPassword(); };
    callbacks.Progress = [this](int32_t value, bool& continueWork) {
        if (m_progress) m_progress(m_progressData, this, value, continueWork);
    };
    callbacks.Prepared = [this](const TRemoteStatementState& state) {
        Kind = state.Kind;
        LiveResult = state.LiveResult;
        SharedResult = state.SharedResult;
        SelectAll = state.SelectAll;
        // The result's cursor follows in this callback's frame: it is read now.
        if (state.ResultReported) {
            CloseRemoteResult();
            RemoteResultName = state.ResultTableName;
            OpenRemoteResult();
        }
        // The server ran a transaction statement: the local directory follows without asking it.
        if (Kind == skStartTransaction) m_directory->StartTransaction(true);
        if (Kind == skRollback) m_directory->Rollback(true);
        if (Kind == skCommit) m_directory->Commit(true, false, true);
    };
    callbacks.Status = [this](int32_t status) {
        if (m_status) m_status(m_statusData, this, status);
    };
    const TRemoteStatementState state =
        link.PrepareStatement(m_remoteHandle, sql, LiveRequested, m_rowLimit, callbacks);
    Kind = state.Kind;
    LiveResult = state.LiveResult;
    SharedResult = state.SharedResult;
    SelectAll = state.SelectAll;
    ParameterCount = state.ParameterCount;
    if (state.ResultReported) {
        CloseRemoteResult();
        RemoteResultName = state.ResultTableName;
        OpenRemoteResult();
    }
    if (m_prepared) m_prepared(m_preparedData, this, Kind, SelectAll, SharedResult, LiveResult);
}

void TQueryStatement::OpenRemoteResult() {
    // The server made the result's cursor; the reply that reported the SELECT describes it and
    // is still current. The cursor stays in the statement's directory: opening another directory
    // would be a request of its own, and the server's cursor needs no directory handle here.
    auto cursor = std::make_unique<TDataCursor>(m_directory, TDataCursor::TRemoteResultOfReply{});
    cursor->OpenRemoteResult(LiveResult && !SelectAll);
    // A live SELECT * shows the table's own fields, qualified as a result's are.
    if (LiveResult && SelectAll) cursor->QualifyFieldDescs();
    m_remoteResult = std::move(cursor);
}

void TQueryStatement::CloseRemoteResult() noexcept {
    if (m_remoteResult) {
        try {
            m_remoteResult->CloseCursor(false);
        } catch (const ECellarEngineError&) {
            // Closing a result of a lost connection: nothing is left to close on the server.
        }
        m_remoteResult.reset();
    }
    if (m_remoteResultDirectory && m_directory && m_directory->Session())
        m_directory->Session()->CloseDirectory(m_remoteResultDirectory);
    m_remoteResultDirectory = nullptr;
    RemoteResultName.clear();
}

void TQueryStatement::FreeRemote() noexcept {
    try {
        LinkOf(m_directory).FreeStatement(m_remoteHandle);
    } catch (const ECellarEngineError&) {
        // A statement whose connection is gone is freed with it on the server.
    }
    CloseRemoteResult();
}

} // namespace vorn
