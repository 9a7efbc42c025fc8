#pragma once
// Helpers of the SQL engine's tests: parse a text into a parse-only statement and answer its
// model dump, or the SQL error's message.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/expr/ExprTokens.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/QueryStatement.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorn::sqltest {

// "ERROR <code>: <detail>" for an engine error, else the model dump.
inline std::string ParseOutcome(std::string_view sql) {
    TQueryStatement statement(nullptr);
    try {
        statement.Parse(sql);
    } catch (const ECellarEngineError& e) {
        return "ERROR " + std::to_string(e.ErrorCode) + ": " + e.ContextDetail;
    }
    return DumpQueryModel(statement);
}

// Fills the node pool with exactly `count` parked nodes (count <= 256), so that a leak of a
// node shows as a smaller count once everything taken has been given back.
inline void FillNodePool(int count) {
    ClearExpTokenPool();
    std::vector<TExpToken*> nodes;
    for (int i = 0; i < count; ++i)
        nodes.push_back(NewExpToken());
    for (TExpToken*& n : nodes)
        ReleaseExpToken(n);
}

} // namespace vorn::sqltest
