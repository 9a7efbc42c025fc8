#pragma once
// One SQL statement of a database directory: it owns the expression parser that reads the text,
// every part of the statement (the main query, UNION parts, the SELECT of INSERT ... SELECT and
// the sub-selects of IN (SELECT ...)) and the list of "?" parameters met while parsing.

#include "dbengine/expr/ExprParser.h"
#include "dbengine/expr/SqlServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TQueryStatement;

// Asked for a table password while a source table opens: true when it made one available
// (normally by adding it to the session's password list).
using TStatementPasswordCallback = std::function<bool(void* data, TQueryStatement* statement)>;
// Told once a statement is prepared: (data, statement, kind, select-all, shared result, live result).
using TStatementPreparedCallback = std::function<void(void* data, TQueryStatement* statement, uint8_t kind,
                                                      bool selectAll, bool sharedResult, bool liveResult)>;
// Remote callbacks of a running request: progress (may change the continue flag) and status.
using TStatementProgressCallback =
    std::function<void(void* data, TQueryStatement* statement, int32_t percent, bool& continueWork)>;
using TStatementStatusCallback = std::function<void(void* data, TQueryStatement* statement, int32_t status)>;

class TQueryStatement : public TExprOwner {
public:
    // Registers with the directory (which it does not own). On a remote session the server makes
    // the statement (REQUEST_CREATESTMT); locally the main query, parameter list and parser are
    // made. A null directory makes a statement that can only parse: bare table names then get an
    // empty database.
    explicit TQueryStatement(TDataDirectory* directory);
    // Remote: REQUEST_FREESTMT and the remote result closed, failures swallowed. Local: frees
    // every query (the last first), then the parameter list and the parser. Then unregisters
    // from the directory.
    ~TQueryStatement() override;
    TQueryStatement(const TQueryStatement&) = delete;
    TQueryStatement& operator=(const TQueryStatement&) = delete;

    TDataDirectory* Directory() const { return m_directory; }
    TExpressionParser& Parser() { return *m_parser; }
    TDataQuery* MainQuery() const { return m_mainQuery; }
    const std::vector<std::unique_ptr<TDataQuery>>& Queries() const { return m_queries; }
    // The parameter nodes in the order the parser met them (owned by their trees).
    const std::vector<TExpToken*>& Parameters() const { return m_parameters; }

    // Appends a query to the statement, which owns it from now on; answers it.
    TDataQuery* AddQuery(std::unique_ptr<TDataQuery> query);
    // Only the expression parser's services call this.
    void AddParameter(TExpToken* node) { m_parameters.push_back(node); }

    // When it differs from the stored limit: stores it and copies it into the main query.
    void SetRowLimit(int32_t limit);
    int32_t RowLimit() const { return m_rowLimit; }

    // Reads the SQL text into the model (the first step of preparing): the parser reports
    // CELLAR_SQLPARSE in the context "SQL statement" without table contexts, the parameter list
    // is cleared and the main query parsed from the first token. Raises the first error; the
    // objects built so far stay until the statement is destroyed.
    void Parse(std::string_view sql);

    // Prepares the SQL text: a local statement parses it into an empty model (a second prepare
    // starts afresh) and plans every part (PrepareQueries); a remote one asks the server
    // (REQUEST_PREPARESTMT) and opens the remote result of a SELECT. Raises the first error.
    void Prepare(std::string_view sql);
    // The statement's kind, live and row-limit settings passed to the main query, every part
    // planned from the last to the first, the results copied back, the prepared callback told.
    void PrepareQueries();
    void SetPasswordHandler(void* data, TStatementPasswordCallback callback);
    void SetPreparedCallback(void* data, TStatementPreparedCallback callback);
    void SetProgressCallback(void* data, TStatementProgressCallback callback);
    void SetStatusCallback(void* data, TStatementStatusCallback callback);
    // The password callback's answer; false without one.
    bool AskPassword();
    // The cursor of the result: the main query's result cursor, or the remote result.
    TDataCursor* ResultCursor() const;
    bool IsRemote() const { return m_remote; }
    // The name of the remote result table the server last reported for a SELECT.
    std::string RemoteResultName;
    uint32_t RemoteHandle() const { return m_remoteHandle; }

    // Depth of IN (SELECT ...) sub-selects being parsed; bounded by the parser's nesting limit.
    int SubSelectDepth = 0;

    uint8_t Kind = 0;
    bool LiveRequested = false;
    bool LiveResult = false;
    bool SharedResult = false;
    bool SelectAll = false;
    int32_t ParameterCount = 0;

private:
    // The remote branches (QueryStatementRemote.cpp).
    void CreateRemote();
    void PrepareRemote(std::string_view sql);
    void FreeRemote() noexcept;
    void OpenRemoteResult();
    void CloseRemoteResult() noexcept;

    TDataDirectory* m_directory;
    bool m_remote = false;
    uint32_t m_remoteHandle = 0;
    TDataDirectory* m_remoteResultDirectory = nullptr;
    std::unique_ptr<TDataCursor> m_remoteResult;
    void* m_passwordData = nullptr;
    TStatementPasswordCallback m_password;
    void* m_preparedData = nullptr;
    TStatementPreparedCallback m_prepared;
    void* m_progressData = nullptr;
    TStatementProgressCallback m_progress;
    void* m_statusData = nullptr;
    TStatementStatusCallback m_status;
    std::unique_ptr<TExpressionParser> m_parser;
    TDataQuery* m_mainQuery = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> m_queries;
    std::vector<TExpToken*> m_parameters;
    int32_t m_rowLimit = -1;
};

} // namespace vorn
