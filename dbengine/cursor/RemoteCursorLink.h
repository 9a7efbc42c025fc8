#pragma once
// What a cursor of a remote session asks of its server cursor. The remote floor above implements
// it (TRemoteCursor) and the session's remote client hands it out (TRemoteCursorSource); the
// cursor calls only through these, so that it does not include the floor above it. Every call sends one
// request and raises what the reply raises: 11276 for a lost connection, 15002 for a malformed reply, the
// server's own codes.

#include "dbengine/cursor/CursorHooks.h"
#include "dbengine/cursor/RestructureParams.h"
#include "dbengine/expr/ExprTokens.h"
#include "dbengine/files/DataFileFormat.h"
#include "dbengine/index/IndexFileFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// The cursor state block of a reply.
struct TRemoteCursorState {
    int32_t SequenceNo = 0;
    int32_t CurrentRecordNo = 0;
    int32_t RecordCount = 0;
    // The table's counters: the data file's record counter (one above what the server sends),
    // next record id, last-update stamp (in the client's day count), the index's record count.
    int32_t DataCounter = 0;
    int32_t NextRecordId = 0;
    double LastUpdate = 0;
    int32_t IndexRecordCount = 0;
    std::vector<uint8_t> PositionKey;
    bool AtBOF = true;
    bool AtEOF = true;
};

// The table state block of an open or clone reply.
struct TRemoteTableState {
    bool ReadOnly = false;
    bool FilesReadOnly = false;
    std::vector<uint8_t> DataHeader;
    std::vector<std::vector<uint8_t>> FieldDescs;
    std::vector<uint8_t> IndexHeader;
    std::vector<uint8_t> BlobHeader;
};

// Text-index parameters in their remote form.
struct TRemoteTextIndexParams {
    bool HasStopWords = false;
    std::vector<std::string> StopWords;
    std::string SpaceChars;   // member characters in ascending order
    std::string IncludeChars; // likewise
};

// The items of a create or restructure request that describe the table.
struct TRemoteTableDefinition {
    std::string TableName;
    bool InMemory = false;
    bool Temporary = false;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t UserMajor = 0;
    uint16_t UserMinor = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    uint16_t BlobBlockSize = 512;
    std::vector<std::vector<uint8_t>> FieldDescs; // 768 bytes each
    std::vector<std::vector<uint8_t>> IndexDescs; // slot 0 (primary) and the secondaries, 120 each
    std::vector<uint8_t> TextIndexDesc;           // 120 bytes
    TRemoteTextIndexParams TextIndexParams;
    bool AllowEmptyPrimary = false;
};

// Where the server's reports during a request go (callback kinds 2, 3, 7 and 8).
struct TRemoteReports {
    std::function<void(const std::string& text, uint16_t percent)> SteppedProgress;
    std::function<void(const std::string& text)> Log;
    std::function<void(uint16_t percent)> Progress;
    // cause, context; continue and stop-asking come in as the server sent them and go back.
    std::function<void(uint8_t cause, const std::string& context, bool& continueWork, bool& stopAsking)>
        DataLost;
};

// One result of a record read.
struct TRemoteRecordResult {
    uint16_t Result = 0;
    std::vector<uint8_t> Record;
};

inline constexpr int RemoteOpeningIndex = -1;

// The server cursor of a remote statement's result as the reply names it.
struct TRemoteResultCursor {
    std::string TableName;
    bool Exclusive = false;
    bool InMemory = false;
    bool Temporary = false;
    bool ResultCursor = false;
    bool QuerySource = false;
};

// From this server version a cursor's BLOB buffers live in the client: the server only opens
// values (sending them whole) and frees them, and the changed values travel with the append or
// modify of their record.
inline constexpr int64_t RemoteClientBlobsVersion = 31100;
// From this server version each changed value also carries its free-with-the-record flag.
inline constexpr int64_t RemoteBlobFreeFlagVersion = 32700;

// One changed BLOB value sent with an append or modify (servers from RemoteClientBlobsVersion):
// the server's reference of the value, its flag, and its bytes (none: the value is emptied).
struct TRemoteBlobValue {
    int32_t ServerReference = 0;
    bool FreeWithRecord = false;
    const std::vector<uint8_t>* Data = nullptr;
};

// The request codes of the BLOB operations sent through TRemoteCursorLink::BlobRequest.
enum TRemoteBlobCode : int16_t {
    rbOpen = 62,
    rbFree = 63,
    rbGet = 65,
    rbPut = 66,
    rbTruncate = 67,
    rbSize = 68,
};

// The requests of a remote cursor (request codes in brackets).
class TRemoteCursorLink {
public:
    virtual ~TRemoteCursorLink() = default;

    virtual const TRemoteCursorState& CursorState() const = 0;
    virtual const TRemoteTableState& TableState() const = 0;
    // The index the server says the cursor is on (255: record order).
    virtual uint8_t IndexNumber() const = 0;
    virtual int64_t ServerVersionOf() const = 0;
    // Sizes the position keys and records of the requests and replies are held to.
    virtual void SetShape(size_t positionKeySize, size_t recordSize) = 0;
    virtual void SetSqlFlags(bool resultCursor, bool querySource) = 0;
    // Answers the server's password callback during a request.
    virtual void SetPasswordAsk(std::function<bool()> ask) = 0;
    // The position-key size of an index (RemoteOpeningIndex: the one an open stands on; 0 for an
    // index the table does not have). Open and SetIndexName hold the replies to it; Open calls it
    // once the table state of the reply (if any) has been read.
    virtual void SetKeySizes(std::function<size_t(int index)> keySizeOf) = 0;
    virtual void SetReports(TRemoteReports reports) = 0;

    virtual void Create(uint32_t directoryHandle) = 0; // 14
    // Opens the table; the table state is read when the server sends it for these counts.
    virtual void Open(const std::string& tableName, bool exclusive, bool readOnly, bool inMemory,
                      int32_t userCursorCount, int32_t openCount) = 0; // 15
    virtual void Close() noexcept = 0;                                 // 16
    // Clones the server cursor at this cursor's position; clone (a new link of the same session,
    // never created on the server) takes the new server cursor, with the table state when the
    // server sends it for these counts.
    virtual void CloneInto(TRemoteCursorLink& clone, int32_t userCursorCount, int32_t openCount) = 0; // 17
    virtual void Free() noexcept = 0;                                                                 // 18
    virtual void Refresh() = 0;                                                                       // 33
    virtual std::vector<uint8_t> GetDataHeader(const std::string& tableName, bool inMemory) = 0;      // 45
    virtual void CreateTable(const TRemoteTableDefinition& definition, bool overwrite) = 0;           // 48
    // The reply's verdict: whether the table is sound.
    virtual bool RepairTable(const std::string& tableName, bool inMemory,
                             const TRepairOptions& options) = 0; // 50
    virtual void RestructureTable(const TRemoteTableDefinition& definition, int32_t lastAutoInc,
                                  bool noBackup, bool progressAssigned, bool dataLostAssigned) = 0; // 49
    virtual void DeleteTable(const std::string& tableName, bool inMemory) = 0;                      // 53
    virtual void RenameTable(const std::string& tableName, bool inMemory,
                             const std::string& newName) = 0; // 54
    virtual TRemoteTextIndexParams GetTextIndexParams() = 0;  // 120

    // A remote statement's result, read from the reply still current (a prepare reply or its
    // callback 13); nothing is sent. The cursor takes the server's cursor handle, table and flags;
    // then the table state, cursor state and index as an open reply carries them; then the
    // result's field list (descriptors, and the serialised trees of computed ones).
    virtual TRemoteResultCursor ReadResultCursor() = 0;
    virtual void ReadResultOpen() = 0;
    virtual void ReadResultFieldDescs(std::vector<std::vector<uint8_t>>& descs,
                                      std::vector<std::vector<uint8_t>>& trees) = 0;

    virtual void SetIndexName(const std::string& name) = 0; // 19
    virtual bool FindKey(const std::vector<uint8_t>& key, int32_t fieldCount, bool nearest,
                         uint8_t partialLength,
                         std::vector<uint8_t>* record) = 0; // 35
    virtual void SetRange(const std::vector<uint8_t>* startKey, int32_t startCount,
                          const std::vector<uint8_t>* endKey, int32_t endCount) = 0; // 36
    virtual void ResetRange() = 0;                                                   // 37

    virtual void SetToBegin() = 0;          // 20
    virtual void SetToEnd() = 0;            // 21
    virtual void SetToRecNo(int32_t n) = 0; // 22
    virtual bool SetToBookmark(const std::vector<uint8_t>& bookmark, bool keepFlags,
                               bool insideLock) = 0; // 34
    // The other cursor must be of the same session: the result code (8710 when not found).
    virtual uint16_t SetToCursor(TRemoteCursorLink& other) = 0;                                      // 23
    virtual uint16_t GetCurrentRecord(std::vector<uint8_t>* record, bool lock) = 0;                  // 24
    virtual uint16_t CloneCurrentRecord(std::vector<uint8_t>& record) = 0;                           // 25
    virtual TRemoteRecordResult GetNextRecord(int32_t readAhead) = 0;                                // 26
    virtual TRemoteRecordResult GetPriorRecord(int32_t readAhead) = 0;                               // 27
    virtual uint16_t ReadRecordBlock(int32_t count, std::vector<std::vector<uint8_t>>& records) = 0; // 123

    // From RemoteClientBlobsVersion the changed BLOB values follow the record (their count first).
    virtual void AppendRecord(const std::vector<uint8_t>& record, bool updatePosition,
                              const std::vector<TRemoteBlobValue>& blobs = {}) = 0; // 28
    virtual void ModifyRecord(const std::vector<uint8_t>& record, bool updatePosition, bool unlockAfter,
                              const std::vector<TRemoteBlobValue>& blobs = {}) = 0;         // 29
    virtual void DeleteRecord(const std::vector<uint8_t>& record, bool updatePosition) = 0; // 30
    virtual void CancelRecord() = 0;                                                        // 124
    virtual void FlushBuffers(const TCursorFlushOptions& options) = 0;                      // 31
    virtual void LockTable() = 0;                                                           // 40
    virtual void UnlockTable() = 0;                                                         // 41
    virtual void UnlockRecord(int32_t recordNo) = 0;                                        // 42

    virtual uint32_t AddExprFilter(TExpToken* tree, bool ownsExpression, bool late, bool count, bool estimate,
                                   uint8_t& optLevel) = 0; // 69
    // The server asks the client about each record (callback kind 1) through the filter ask.
    virtual uint32_t AddCallbackFilter(bool late, bool count, bool estimate) = 0; // 70
    virtual void
    SetFilterAsk(std::function<bool(const std::vector<uint8_t>& record, uint32_t recordNo)> ask) = 0;
    virtual void DropFilter(uint32_t filter) = 0;       // 71
    virtual void ActivateFilter(uint32_t filter) = 0;   // 72
    virtual void DeactivateFilter(uint32_t filter) = 0; // 73

    // 62 to 68: the field, the record buffer and the operation's values; the result comes back,
    // the record buffer too, and data when the reply carries it.
    virtual void FreeAllBlobs(bool all) = 0; // 64
    // 62 on a server from RemoteClientBlobsVersion: the field, the record buffer, the mode and the
    // flag; the result, the record buffer as the server gives it back (the field naming the
    // server's reference of the value) and, on success, the value whole (its length, then its bytes).
    virtual uint16_t OpenBlobValue(uint16_t field, std::vector<uint8_t>& record, uint8_t mode,
                                   bool freeWithRecord, std::vector<uint8_t>& value) = 0;
    virtual uint16_t BlobRequest(int16_t code, uint16_t field, std::vector<uint8_t>& record,
                                 const std::vector<std::vector<uint8_t>>& values,
                                 std::vector<uint8_t>* data = nullptr) = 0;
};

// The table state of an open reply as a cursor's mirror takes it, checked so that records and
// keys read by its descriptors stay inside their buffers: 15002 (CELLAR_UNCOMPRESS) with the
// server, database and table, and what was wrong as detail, when it does not describe such a table.
struct TRemoteStructure {
    TDataHeader Header;
    std::vector<TFieldDescriptor> Fields;
    TIndexHeader IndexHeader;
};
TRemoteStructure DecodeRemoteStructure(const TRemoteTableState& state, const std::string& server,
                                       const std::string& database, const std::string& table);

// Implemented by the remote client of a session next to TRemoteLink: the cursor finds it there.
class TRemoteCursorSource {
public:
    virtual ~TRemoteCursorSource() = default;
    virtual std::unique_ptr<TRemoteCursorLink> NewRemoteCursor() = 0;
};

} // namespace vorn
