#pragma once
// The SQL engine's side of the expression code's services: IN (SELECT ...) sub-selects and "?"
// parameters of a statement. Anything asked for another owner (a table filter) gets the engine's
// refusing defaults, so filters still reject sub-selects.

#include "dbengine/expr/SqlServices.h"

namespace vorn {

class TSqlEngineServices : public TSqlServices {
public:
    // For a TQueryStatement owner: a new query registered with the statement, live requested,
    // parsed as a sub-select from the current SELECT. Nesting deeper than the parser's limit
    // raises the parser's nesting error.
    TSubQuery* ParseSubSelect(TExprOwner* owner, TExpressionParser& parser) override;
    // For a TQueryStatement owner: appended to its parameter list.
    void AddParameter(TExprOwner* owner, TExpToken* node) override;
    // The sub-select's result column count.
    int32_t SubSelectFieldCount(TSubQuery* query) override;
    // TDataQuery::BindSubSelectColumn.
    bool BindSubSelectColumn(TSubQuery* query, TExpToken* node) override;
    // For a TDataQuery owner: a new source table of that name appended to its function tables,
    // which planning opens read-only once binding is done; nullptr for other owners.
    TExprSource* OpenSourceTable(TExprOwner* owner, std::string_view tableName) override;
    // TDataQuery::ApplyOuterFilter, then the result cursor's record count.
    int64_t CountSubSelectMatches(TSubQuery* query, TExpToken* condition) override;
};

// Registers the SQL engine's services once per process (the first statement calls it).
void EnsureSqlEngineServices();

} // namespace vorn
