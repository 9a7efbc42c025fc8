// The SQL-services interface and its defaults for an engine without the SQL engine: sub-selects
// refused, parameters ignored.

#include "dbengine/expr/SqlServices.h"

#include "dbengine/expr/ExprParser.h"

#include <atomic>

namespace vorn {

TSubQuery* TSqlServices::ParseSubSelect(TExprOwner* /*owner*/, TExpressionParser& parser) {
    parser.RaiseParseError("Sub-select queries are not allowed in " + parser.ContextName);
}

void TSqlServices::AddParameter(TExprOwner* /*owner*/, TExpToken* /*node*/) {}

int32_t TSqlServices::SubSelectFieldCount(TSubQuery* /*query*/) {
    return 0;
}

bool TSqlServices::BindSubSelectColumn(TSubQuery* /*query*/, TExpToken* /*node*/) {
    return false;
}

TExprSource* TSqlServices::OpenSourceTable(TExprOwner* /*owner*/, std::string_view /*tableName*/) {
    return nullptr;
}

int64_t TSqlServices::CountSubSelectMatches(TSubQuery* /*query*/, TExpToken* /*condition*/) {
    return 0;
}

namespace {

TSqlServices DefaultServices;
std::atomic<TSqlServices*> Registered{nullptr};

} // namespace

TSqlServices& GetSqlServices() {
    TSqlServices* s = Registered.load(std::memory_order_acquire);
    return s ? *s : DefaultServices;
}

void RegisterSqlServices(TSqlServices* services) {
    Registered.store(services, std::memory_order_release);
}

} // namespace vorn
