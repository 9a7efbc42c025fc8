#pragma once
// Checks of an index file header against the table's field descriptors: the strict check that
// every open runs (it raises at the first fault) and the verify-or-repair pass of table repair
// (it reports every fault as a log line and, in repair mode, mends the header in memory; the
// caller writes it and rebuilds the trees); and the structure check of an index's pages.

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/index/IndexFileFormat.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TIndexFile;
class TCursorHooks;

using TIndexLogEvent = std::function<void(const std::string& line)>;

// 0 always; with pages (next page above 1) 1 to next page - 1.
bool IsValidPageNumber(const TIndexHeader& header, int32_t page);

// 12035 (table as context) when the version byte is not 5.
void CheckIndexVersion(const TIndexHeader& header, std::string_view database, std::string_view table);

// The strict check: 12035 for the version, else 8961 at the first fault of names, field numbers,
// key sizes (the stored size must be the one the fields give), compression and page numbers.
void CheckIndexHeader(const TIndexHeader& header, const std::vector<TFieldDescriptor>& fields,
                      std::string_view database, std::string_view table);

// Reports every fault through log (lines of at most 255 bytes); unless verifyOnly, mends the
// header and marks it changed. True when no fault was found. Never raises for a fault.
bool VerifyIndexHeader(TIndexHeader& header, const std::vector<TFieldDescriptor>& fields,
                       const TIndexLogEvent& log, bool verifyOnly);

// The same on an open index file, errors naming its table, lines going to the cursor. Both also
// report indexes built under another collation version (TIndexFile::CollationChanged): the strict
// check with 8961, the verify with the line "Collation version of the indexes changed from <old>
// to <new>" and false, so that a repair rebuilds them.
void CheckIndexHeader(const TIndexFile& file, const std::vector<TFieldDescriptor>& fields,
                      std::string_view database, std::string_view table);
bool VerifyIndexHeader(TIndexFile& file, const std::vector<TFieldDescriptor>& fields, TCursorHooks* cursor,
                       bool verifyOnly);

// The structure check of the subtree of index n below page: false when a page cannot be fetched
// (a number outside the file, a damaged page, a change the cursor had to refresh for), when the
// parent key (the index's key size; null at the root) differs from the page's first key under the
// index's key order, when a leaf entry's record number lies outside 1..physicalRecords, when a
// branch page is empty, when a branch's key count differs from the keys below it, when a page's
// prior and next links do not join it to its neighbours on its level (leaf or branch; the root
// has none), or when a child fails; a tree deeper than 64 levels or reaching more pages than the
// file has (a loop) fails too. Every page is released on every path.
bool VerifyIndexPage(TIndexFile& file, TCursorHooks* cursor, int index, int32_t page,
                     const uint8_t* parentKey, int32_t physicalRecords);

} // namespace vorn
