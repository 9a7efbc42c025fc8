// A statement's life: creation on a directory, the parse step of preparing, and destruction.

#include "sqlengine/QueryStatement.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/table/DataDirectory.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/SqlEngineServices.h"

namespace vorn {

TQueryStatement::TQueryStatement(TDataDirectory* directory) : m_directory(directory) {
    EnsureSqlEngineServices();
    if (directory && directory->Settings() && directory->Settings()->IsRemote())
        RaiseEngineError(CELLAR_SQLPARSE, {}, {}, directory->DatabaseName(), {}, {}, {},
                         "SQL statements on a remote session are not yet supported");
    m_parser = std::make_unique<TExpressionParser>(this);
    m_mainQuery = AddQuery(std::make_unique<TDataQuery>(this));
    if (m_directory) m_directory->AddStatement(this);
}

TQueryStatement::~TQueryStatement() {
    while (!m_queries.empty())
        m_queries.pop_back();
    m_mainQuery = nullptr;
    m_parameters.clear();
    m_parser.reset();
    if (m_directory) m_directory->RemoveStatement(this);
}

TDataQuery* TQueryStatement::AddQuery(std::unique_ptr<TDataQuery> query) {
    m_queries.push_back(std::move(query));
    return m_queries.back().get();
}

void TQueryStatement::SetRowLimit(int32_t limit) {
    if (limit == m_rowLimit) return;
    m_rowLimit = limit;
    if (m_mainQuery) m_mainQuery->RowLimit = limit;
}

void TQueryStatement::Parse(std::string_view sql) {
    TExpressionParser& parser = *m_parser;
    parser.ErrorCode = CELLAR_SQLPARSE;
    parser.DatabaseName.clear();
    parser.TableName.clear();
    parser.ContextName = "SQL statement";
    SubSelectDepth = 0;
    parser.SetText(sql);
    parser.NextToken();
    m_parameters.clear();
    m_mainQuery->Parse(false, false, nullptr);
}

} // namespace vorn
