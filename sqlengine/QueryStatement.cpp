// A statement's life: creation on a directory, preparing (parse and plan), the callbacks it
// serves, and destruction. The remote branches are in QueryStatementRemote.cpp.

#include "sqlengine/QueryStatement.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/table/DataDirectory.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/SqlEngineServices.h"

namespace vorn {

// A null directory, or one without settings, counts as local. The remote branch leaves m_parser
// and m_mainQuery null, so code that uses either must branch on m_remote first.
TQueryStatement::TQueryStatement(TDataDirectory* directory) : m_directory(directory) {
    EnsureSqlEngineServices();
    m_remote = directory && directory->Settings() && directory->Settings()->IsRemote();
    if (m_remote) {
        CreateRemote();
    } else {
        m_parser = std::make_unique<TExpressionParser>(this);
        m_mainQuery = AddQuery(std::make_unique<TDataQuery>(this));
    }
    // Registration comes last: CreateRemote raises without a connected session, and the directory
    // must not then hold a pointer to a statement that was never finished.
    if (m_directory) m_directory->AddStatement(this);
}

TQueryStatement::~TQueryStatement() {
    if (m_remote) {
        FreeRemote();
    } else {
        while (!m_queries.empty())
            m_queries.pop_back();
        // The queries are gone by now, so m_mainQuery and the nodes in m_parameters, which the
        // expression trees owned, point at freed memory until these lines drop them.
        m_mainQuery = nullptr;
        m_parameters.clear();
        m_parser.reset();
    }
    if (m_directory) m_directory->RemoveStatement(this);
}

// The returned pointer stays good when the vector grows, because only the unique_ptr moves and not
// the query it owns.
TDataQuery* TQueryStatement::AddQuery(std::unique_ptr<TDataQuery> query) {
    m_queries.push_back(std::move(query));
    return m_queries.back().get();
}

void TQueryStatement::SetRowLimit(int32_t limit) {
    if (limit == m_rowLimit) return;
    m_rowLimit = limit;
    if (m_mainQuery) m_mainQuery->RowLimit = limit;
}

void TQueryStatement::SetPasswordHandler(void* data, TStatementPasswordCallback callback) {
    m_passwordData = data;
    m_password = std::move(callback);
}

void TQueryStatement::SetPreparedCallback(void* data, TStatementPreparedCallback callback) {
    m_preparedData = data;
    m_prepared = std::move(callback);
}

void TQueryStatement::SetProgressCallback(void* data, TStatementProgressCallback callback) {
    m_progressData = data;
    m_progress = std::move(callback);
}

void TQueryStatement::SetStatusCallback(void* data, TStatementStatusCallback callback) {
    m_statusData = data;
    m_status = std::move(callback);
}

bool TQueryStatement::AskPassword() {
    return m_password ? m_password(m_passwordData, this) : false;
}

TDataCursor* TQueryStatement::ResultCursor() const {
    if (m_remote) return m_remoteResult.get();
    return m_mainQuery ? m_mainQuery->ResultCursor() : nullptr;
}

void TQueryStatement::Prepare(std::string_view sql) {
    if (m_remote) {
        PrepareRemote(sql);
        return;
    }
    // Every prepare starts from an empty model: clause lists of an earlier one must not add up.
    if (!m_queries.empty() && (m_mainQuery->Kind != 0 || m_queries.size() > 1)) {
        while (!m_queries.empty())
            m_queries.pop_back();
        // m_mainQuery points at a destroyed query until this line. The new one lands at index 0,
        // which keeps the main query the last to be planned.
        m_mainQuery = AddQuery(std::make_unique<TDataQuery>(this));
        m_mainQuery->RowLimit = m_rowLimit;
    }
    Parse(sql);
    PrepareQueries();
}

void TQueryStatement::PrepareQueries() {
    Kind = m_mainQuery->Kind;
    if (Kind == skSelect) {
        m_mainQuery->LiveRequested = LiveRequested;
        m_mainQuery->RowLimit = m_rowLimit;
    } else {
        // Other kinds than SELECT run without the caller's row limit. m_rowLimit itself is kept,
        // so a later SELECT on this statement gets it again.
        m_mainQuery->LiveRequested = true;
        m_mainQuery->RowLimit = -1;
    }
    // Sub-selects, UNION parts and the SELECT of INSERT ... SELECT come after the parts that use
    // them: planning from the last part on plans them first.
    for (size_t i = m_queries.size(); i-- > 0;)
        m_queries[i]->Plan();
    LiveResult = m_mainQuery->LiveResult;
    SharedResult = m_mainQuery->SharedResult;
    SelectAll = m_mainQuery->SelectAll;
    ParameterCount = static_cast<int32_t>(m_parameters.size());
    // The callback comes after the copies above, so a handler that reads the statement's fields
    // sees the values of this prepare.
    if (m_prepared) m_prepared(m_preparedData, this, Kind, SelectAll, SharedResult, LiveResult);
}

void TQueryStatement::Parse(std::string_view sql) {
    TExpressionParser& parser = *m_parser;
    parser.ErrorCode = CELLAR_SQLPARSE;
    parser.DatabaseName.clear();
    parser.TableName.clear();
    parser.ContextName = "SQL statement";
    SubSelectDepth = 0;
    parser.SetText(sql);
    // The main query's Parse starts from the current token, so the first one must be read before
    // it is called.
    parser.NextToken();
    // Cleared before parsing because the parser's services append to this list while
    // m_mainQuery->Parse runs. Clearing it later would lose the parameters of this text.
    m_parameters.clear();
    m_mainQuery->Parse(false, false, nullptr);
}

} // namespace vorn
