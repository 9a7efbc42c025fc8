// libFuzzer target of the SQL statement parser: parses the input into a parse-only statement (no
// table is opened), dumps the model and destroys it. The only error allowed is the SQL error
// 11949; the sanitizers and the leak check watch the rest.

#include "dbengine/base/EngineErrors.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/QueryStatement.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn;
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    try {
        TQueryStatement statement(nullptr);
        statement.Parse(sql);
        const std::string dump = DumpQueryModel(statement);
        if (dump.rfind("#0 ", 0) != 0) std::abort();
    } catch (const ECellarEngineError& e) {
        if (e.ErrorCode != CELLAR_SQLPARSE) {
            std::fprintf(stderr, "engine error %u: %s\n", e.ErrorCode, e.what());
            std::abort();
        }
    }
    return 0;
}
