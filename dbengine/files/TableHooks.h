#pragma once
// What the data and BLOB files need from the floors above them: the open table they belong to
// (with its session's settings) and the cursor that asked for a record or block. The shared
// table and the cursor implement these interfaces; the files only call through them, so that a
// lower floor never includes a higher one.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// The session settings the table files read at each use.
struct TFileSessionSettings {
    int32_t RecordBufferBytes = 16384;  // data file cache: bytes ...
    int32_t MaxCachedRecords = 8192;    // ... and records, the smaller count wins
    int32_t BlobBufferBytes = 32768;    // BLOB file cache: bytes ...
    int32_t MaxCachedBlobBlocks = 8192; // ... and blocks
    bool ForceBufferFlush = false;
    bool StrictChangeDetection = false;
};

// Implemented by the open table. Its flush writes BLOB blocks first, then records, then index
// pages, then the headers (with ForceBufferFlush an fsync after each step), so that a crash can
// never leave a record pointing at blocks, or an index at records, that were never written.
class TTableHooks {
public:
    virtual ~TTableHooks() = default;

    // Context of every error the files raise.
    virtual std::string TableNameForErrors() const = 0;
    virtual std::string DatabaseNameForErrors() const = 0;

    // The owning session's settings.
    virtual TFileSessionSettings SessionSettings() const = 0;
    // Table passwords the session knows; an encrypted table tries each when it is opened.
    virtual std::vector<std::string> SessionPasswords() const = 0;

    // The table holds its transaction lock: cache evictions then write nothing.
    virtual bool TransactionLocked() const = 0;
    // A header, record, page or block of the table was written.
    virtual void SetChangedInTransaction() = 0;
    // The table has no primary index of its own (index header flag): new records always go to
    // the end of the file.
    virtual bool AlwaysAppends() const = 0;

    // Called before the data file writes modified records (also when its cache evicts on its
    // own), so that the BLOB blocks those records may point at reach the file first.
    virtual void BeforeWritingRecords() {}
};

// Implemented by the cursor that asks for a record or block.
class TCursorHooks {
public:
    virtual ~TCursorHooks() = default;

    // A record or block is not cached and StrictChangeDetection is off: take the table's read
    // lock and check for changes by other processes. True when the cursor had to refresh itself
    // (the caller then gives up and returns no record).
    virtual bool RefreshOnCacheMiss() = 0;
    // A cache miss that may read without the lock: true when the table's shared headers show no
    // change since the cursor last looked and no write under way (no system call). The caller
    // then reads and asks UnlockedReadStands before it keeps or checks a byte; false: it goes
    // through RefreshOnCacheMiss as usual.
    virtual bool TryUnlockedMiss() { return false; }
    // After a read that TryUnlockedMiss allowed: true when the headers still show no change and
    // no write under way, so that no write can have overlapped the read. False: the bytes may be
    // torn; the caller drops them and reads again through RefreshOnCacheMiss.
    virtual bool UnlockedReadStands() { return true; }
    // How many records the cursor's active range and filter will visit from record n on
    // (forward) or down to it (backward), at most max; at least 1.
    virtual int32_t RecordsAhead(int32_t n, bool forward, int32_t max) = 0;
    // One line of a verification or repair log.
    virtual void ReportLogLine(const std::string& line) = 0;
};

} // namespace vorn
