#pragma once
// Changing the structure of an existing table (fields, indexes, language and sort, encryption and
// password, description, user version, BLOB block size, last auto-increment value) the cheapest
// of three ways:
//   - header only: descriptor texts and header values are written again, no record is;
//   - index rebuild: the indexes that changed (and only those) are rebuilt from the existing
//     data file, the old index file kept as ".IBK" until the rebuild succeeded (restored when it
//     did not);
//   - copy: every record goes into a new table in the session's private folder (the "Memory"
//     store for an in-memory table), which then replaces the old one (TableSwap.h): at every
//     moment the table opens as the old or the new one.
// Records that cannot be carried over are reported to the data-lost callback, whose answer
// decides whether the work goes on; a file error (a full disk, I/O) is no data loss: it ends the
// restructure with that error and leaves the old table as it was. Records that a new unique index
// refuses are removed only after the rebuild succeeded, the data file backed up first.
// Record ids (the auto-increment values) are kept by a copy; the counter never goes below the
// highest id copied.

#include "dbengine/cursor/CursorHooks.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/RestructureParams.h"

#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The new table definition of a restructure, as a create would take it.
TTableCreateParams RestructureCreateParams(const TRestructureParams& params);

// Restructures the cursor's table. The cursor must be closed (10031), exclusive (10253) and
// writable (11013); the definitions are checked as for a new table. Progress (percent) and data
// losses go to the callbacks given (a missing data-lost callback accepts every loss). Returns the
// path taken.
TRestructurePath RestructureTable(TDataCursor& cursor, TRestructureParams params,
                                  const TCursorCallbacks& callbacks);

} // namespace vorn
