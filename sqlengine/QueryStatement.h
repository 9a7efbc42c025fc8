#pragma once
// One SQL statement of a database directory: it owns the expression parser that reads the text,
// every part of the statement (the main query, UNION parts, the SELECT of INSERT ... SELECT and
// the sub-selects of IN (SELECT ...)) and the list of "?" parameters met while parsing.

#include "dbengine/expr/ExprParser.h"
#include "dbengine/expr/SqlServices.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TDataDirectory;
class TDataQuery;

class TQueryStatement : public TExprOwner {
public:
    // Registers with the directory (which it does not own). A directory of a remote session
    // raises CELLAR_SQLPARSE "not yet supported". A null directory makes a statement that can only
    // parse: bare table names then get an empty database.
    explicit TQueryStatement(TDataDirectory* directory);
    // Frees every query (the last first), then the parameter list and the parser, and
    // unregisters from the directory.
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

    // Depth of IN (SELECT ...) sub-selects being parsed; bounded by the parser's nesting limit.
    int SubSelectDepth = 0;

    uint8_t Kind = 0;
    bool LiveRequested = false;
    bool LiveResult = false;
    bool SharedResult = false;
    bool SelectAll = false;
    int32_t ParameterCount = 0;

private:
    TDataDirectory* m_directory;
    std::unique_ptr<TExpressionParser> m_parser;
    TDataQuery* m_mainQuery = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> m_queries;
    std::vector<TExpToken*> m_parameters;
    int32_t m_rowLimit = -1;
};

} // namespace vorn
