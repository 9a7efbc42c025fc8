/*
 * Raises a table file's error under the database and table names from the hooks, or under the
 * file's name without hooks.
 */
#include "dbengine/files/TableHooks.h"

#include "dbengine/base/EngineErrors.h"

namespace vorn {

void RaiseTableFileError(const TTableHooks* hooks, const std::string& fileName, uint16_t code,
                         const std::string& detail) {
    if (hooks)
        RaiseTableError(code, hooks->DatabaseNameForErrors(), hooks->TableNameForErrors(), {}, {}, detail);
    RaiseTableError(code, {}, fileName, {}, {}, detail);
}

} // namespace vorn
