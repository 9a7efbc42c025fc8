// The services the expression parser calls while it reads an SQL statement, and their one-time
// registration.

#include "sqlengine/SqlEngineServices.h"

#include "dbengine/expr/ExprParser.h"
#include "platform/os/ScopeGuards.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/QueryStatement.h"

#include <memory>
#include <string>

namespace vorn {

TSubQuery* TSqlEngineServices::ParseSubSelect(TExprOwner* owner, TExpressionParser& parser) {
    auto* statement = dynamic_cast<TQueryStatement*>(owner);
    if (!statement) return TSqlServices::ParseSubSelect(owner, parser);
    if (statement->SubSelectDepth >= MaxParseNesting)
        parser.RaiseParseError("Expression nesting exceeds " + std::to_string(MaxParseNesting) +
                               " levels in " + parser.ContextName);
    // One level of sub-select nesting for the time of this sub-select's parse.
    ++statement->SubSelectDepth;
    const TScopeExit leave([statement] { --statement->SubSelectDepth; });
    TDataQuery* query = statement->AddQuery(std::make_unique<TDataQuery>(statement));
    query->LiveRequested = true;
    // The sub-select's clauses set their own context names; the IN predicate's messages that
    // follow it need the outer one back.
    const std::string context = parser.ContextName;
    query->Parse(true, false, nullptr);
    parser.ContextName = context;
    return query;
}

void TSqlEngineServices::AddParameter(TExprOwner* owner, TExpToken* node) {
    if (auto* statement = dynamic_cast<TQueryStatement*>(owner))
        statement->AddParameter(node);
    else
        TSqlServices::AddParameter(owner, node);
}

int32_t TSqlEngineServices::SubSelectFieldCount(TSubQuery* query) {
    auto* q = dynamic_cast<TDataQuery*>(query);
    return q ? static_cast<int32_t>(q->ResultColumns.size()) : TSqlServices::SubSelectFieldCount(query);
}

bool TSqlEngineServices::BindSubSelectColumn(TSubQuery* query, TExpToken* node) {
    auto* q = dynamic_cast<TDataQuery*>(query);
    return q ? q->BindSubSelectColumn(node) : TSqlServices::BindSubSelectColumn(query, node);
}

TExprSource* TSqlEngineServices::OpenSourceTable(TExprOwner* owner, std::string_view tableName) {
    auto* q = dynamic_cast<TDataQuery*>(owner);
    if (!q) return TSqlServices::OpenSourceTable(owner, tableName);
    auto table = std::make_unique<TSourceTable>(q);
    table->SetTableName(tableName);
    q->FunctionTables.push_back(std::move(table));
    return q->FunctionTables.back().get();
}

int64_t TSqlEngineServices::CountSubSelectMatches(TSubQuery* query, TExpToken* condition) {
    auto* q = dynamic_cast<TDataQuery*>(query);
    return q ? q->CountOuterMatches(condition) : TSqlServices::CountSubSelectMatches(query, condition);
}

void EnsureSqlEngineServices() {
    // A function-local static: neither link order nor start-up order can lose the registration.
    static const bool registered = [] {
        static TSqlEngineServices services;
        RegisterSqlServices(&services);
        return true;
    }();
    (void)registered;
}

} // namespace vorn
