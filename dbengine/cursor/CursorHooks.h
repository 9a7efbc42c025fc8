#pragma once
// The cursor's ways back to its owner and its small table-information readers: the callback
// slots (password, log, stepped progress, progress, data lost, and seven server slots nothing in
// this system assigns), the three SQL flags, the data header of a table read while the cursor is
// closed, and the helpers that verification, repair and the BLOB file call through the cursor.
//
// TDataCursor keeps one TCursorCallbacks and forwards its setters and report calls to it; an
// empty slot is never called.

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/files/TableHooks.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

class TBlobFile;
class TDataCursor;
class TDataDirectory;
class TDataTable;

enum TDataLossCause : uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
};

using TCursorPasswordCallback = std::function<bool(void* owner, TDataCursor* cursor)>;
using TCursorLogCallback = std::function<void(void* owner, TDataCursor* cursor, const std::string& line)>;
using TCursorSteppedProgressCallback =
    std::function<void(void* owner, TDataCursor* cursor, const std::string& step, int percent)>;
using TCursorProgressCallback = std::function<void(void* owner, TDataCursor* cursor, int percent)>;
using TCursorDataLostCallback =
    std::function<void(void* owner, TDataCursor* cursor, TDataLossCause cause, const std::string& context,
                       bool& continueWork, bool& stopAsking)>;
// The server callback kinds (remote protocol): one with a buffer and an integer, one with a
// buffer, five with an integer.
using TServerBufferIntCallback =
    std::function<void(void* owner, const std::vector<uint8_t>& buffer, int32_t value)>;
using TServerBufferCallback = std::function<void(void* owner, const std::vector<uint8_t>& buffer)>;
using TServerIntCallback = std::function<void(void* owner, int32_t value)>;

template <class F> struct TCallbackSlot {
    void* Owner = nullptr;
    F Function;
    void Set(void* owner, F function) {
        Owner = owner;
        Function = std::move(function);
    }
    void Clear() {
        Owner = nullptr;
        Function = nullptr;
    }
    explicit operator bool() const { return static_cast<bool>(Function); }
};

class TCursorCallbacks {
public:
    void SetPasswordCallback(void* owner, TCursorPasswordCallback f) { Password.Set(owner, std::move(f)); }
    void SetLogCallback(void* owner, TCursorLogCallback f) { Log.Set(owner, std::move(f)); }
    void SetSteppedProgressCallback(void* owner, TCursorSteppedProgressCallback f) {
        SteppedProgress.Set(owner, std::move(f));
    }
    void SetProgressCallback(void* owner, TCursorProgressCallback f) { Progress.Set(owner, std::move(f)); }
    void SetDataLostCallback(void* owner, TCursorDataLostCallback f) { DataLost.Set(owner, std::move(f)); }

    // False when no password callback is set.
    bool AskPassword(TDataCursor* cursor) const;
    void ReportLogLine(TDataCursor* cursor, const std::string& line) const;
    void ReportStep(TDataCursor* cursor, const std::string& step, int percent) const;
    void ReportProgress(TDataCursor* cursor, int percent) const;
    // Without a callback the work goes on and asking goes on (both flags keep their values).
    void ReportDataLost(TDataCursor* cursor, TDataLossCause cause, const std::string& context,
                        bool& continueWork, bool& stopAsking) const;
    void ReportServerBufferInt(const std::vector<uint8_t>& buffer, int32_t value) const;
    void ReportServerBuffer(const std::vector<uint8_t>& buffer) const;
    // kind 0..4 of the five integer slots.
    void ReportServerInt(int kind, int32_t value) const;

    // What closing a cursor clears: the five callbacks and the integer server slots 0..4 (kinds
    // 4, 5, 6, 15 and 16); the two buffer slots (kinds 9 and 10) stay.
    void ClearOnClose();
    // A clone takes the five callbacks, never the server slots.
    void CopyForClone(const TCursorCallbacks& source);

    TCallbackSlot<TCursorPasswordCallback> Password;
    TCallbackSlot<TCursorLogCallback> Log;
    TCallbackSlot<TCursorSteppedProgressCallback> SteppedProgress;
    TCallbackSlot<TCursorProgressCallback> Progress;
    TCallbackSlot<TCursorDataLostCallback> DataLost;
    TCallbackSlot<TServerBufferIntCallback> ServerBufferInt;
    TCallbackSlot<TServerBufferCallback> ServerBuffer;
    TCallbackSlot<TServerIntCallback> ServerInt[5];
};

// What a cursor's flush writes (TFlushOptions of the table, the session deciding Force).
struct TCursorFlushOptions {
    bool EvenExclusive = false; // an exclusive cursor otherwise keeps its buffers until close
    bool Trim = false;
    bool Data = false;
    bool Index = false;
    bool Blob = false;
};

// The SQL engine's flags of a cursor. QuerySource and Temporary change only while the cursor is
// closed (the cursor checks, 10031); ResultCursor at any time.
struct TCursorSqlFlags {
    bool ResultCursor = false;
    bool QuerySource = false;
    bool Temporary = false;
};

// The 127-byte data header of a table whose cursor is closed: the data file (in the in-memory
// list for an in-memory table) is opened read-only, read under its lock and closed. A version
// byte other than 5 gives a header of zeros but for that byte. For an encrypted table none of
// whose session passwords fits, askPassword is called until one fits or it answers false; then
// 10498 names the table and database. File errors pass on (11010 for a missing file).
std::vector<uint8_t> ReadClosedDataHeader(TDataDirectory& directory, const std::string& tableName,
                                          bool inMemory, const std::function<bool()>& askPassword);

// True when one of the session's passwords opens an encrypted table of this header (always true
// for a table that is not encrypted).
bool SessionOpensHeader(const TDataDirectory& directory, const std::vector<uint8_t>& header);

// Blocks a BLOB value of `size` bytes needs: size / (blockSize - 18), rounded up; 0 for 0.
int32_t BlobBlocksFor(int64_t size, uint32_t blockSize);

// Binary search of a sorted list: true when value is there; position is where it is or would be
// inserted.
bool FindRepairRecord(const std::vector<int32_t>& sorted, int32_t value, size_t& position);

// The repair wrappers a cursor passes through to its table; each is true when the table has no
// BLOB fields or no BLOB file open.
bool VerifyTableBlobChain(TDataTable& table, TCursorHooks* cursor, bool verifyOnly, int32_t& firstBlock,
                          int32_t revision, int32_t recordNumber, bool correctRevisions);
bool FreeTableBlobChain(TDataTable& table, TCursorHooks* cursor, int32_t& firstBlock, int32_t revision,
                        int32_t recordNumber, bool correctRevisions);

// Reads a stored BLOB chain whole into data; false when a block could not be had (the table
// changed: read again). A broken chain or one of another revision raises 8963 (a cursor that
// finds its record rewritten by another user reports 8708 instead).
bool ReadBlobChain(TBlobFile& file, TCursorHooks* hooks, int32_t first, int32_t revision,
                   std::vector<uint8_t>& data);

// The fields of the text index whose words it holds: string and BLOB fields.
inline bool TextIndexTakesWords(const TFieldDescriptor& d) {
    return d.FieldType == ftString || d.IsBlob();
}

// The text the text index takes from field d of a stored record: a string field's value, the
// stored bytes of a BLOB field. For callers that hold the table still (repair, index rebuilds).
std::string TextIndexFieldText(TDataTable& table, TCursorHooks* hooks, const uint8_t* record,
                               const TFieldDescriptor& d);

} // namespace vorn
