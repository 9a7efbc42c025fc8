#pragma once
// The remote side of one engine cursor: its server handle, the requests of the cursor
// operations, the cursor and table state blocks the replies carry, and the reply it keeps for
// read-ahead.
//
// Widths the replies are held to: handles, counts and record numbers 4 bytes, flags 1 byte,
// result codes of moves and reads 2 bytes (an engine code, 0 for success), the position key the
// cursor's key size, records the cursor's record size, the data header 127 bytes, field
// descriptors 768 bytes, index and BLOB headers at most 4096 bytes. Anything else is 15002.

#include "dbengine/expr/ExprTokens.h"
#include "dbengine/remote/RemoteSession.h"

#include <cstdint>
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

// One result of a record read.
struct TRemoteRecordResult {
    uint16_t Result = 0;
    std::vector<uint8_t> Record;
};

class TRemoteCursor {
public:
    explicit TRemoteCursor(TRemoteSession& session) : m_session(session) {}

    uint32_t Handle = 0;
    size_t PositionKeySize = 4; // the current index's key size, or 4 in record order
    size_t RecordSize = 0;
    uint8_t CurrentIndex = 255;
    bool ResultCursor = false;
    bool QuerySource = false;
    bool RangeActive = false;
    std::string TableName;
    bool Exclusive = false;
    bool InMemory = false;
    bool Temporary = false;
    TRemoteCursorState State;
    TRemoteTableState Table;
    TRemoteCallbacks Callbacks;

    TRemoteSession& Session() { return m_session; }
    int16_t LastRequestCode() const { return m_lastRequestCode; }
    const std::vector<uint8_t>& LastRequestHeader() const { return m_lastHeader; }

    // ---- Glue ----
    // Check connected, set the code, reset, write the handle (unless told not to).
    TRequestFrame& Begin(int16_t code, bool writeHandle = true);
    // Sends, remembers the request header (but for the codes that do not count), receives with
    // the callbacks answered, retries once when allowed, and checks the reply.
    void Exchange();
    TReplyFrame& Reply() { return m_session.Reply(); }
    void SaveReply();
    TReplyFrame& Saved() { return m_saved; }
    size_t SavedBytesLeft() const { return m_saved.BytesLeft(); }
    void ReadCursorState(TReplyFrame& from);
    void ReadCursorState() { ReadCursorState(Reply()); }
    void ReadSavedCursorState() { ReadCursorState(m_saved); }
    // Also sets RecordSize from the data header.
    void ReadTableFromReply();
    void ReadCursorFromReply();
    // Field count, descriptors and (from 30800, for computed fields) their serialised trees,
    // which are only checked here: each must decode as an expression tree.
    void ReadFieldDescsFromReply(std::vector<std::vector<uint8_t>>& descs,
                                 std::vector<std::vector<uint8_t>>& trees);
    void WriteTextIndexParams(const TRemoteTextIndexParams& params);
    TRemoteTextIndexParams ReadTextIndexParams();
    void WritePosition(); // position key, AtBOF, AtEOF

    // ---- Life cycle and table-level requests ----
    void Create(uint32_t directoryHandle); // 14
    // tableStateExpected: whether the server sends the table state (see WantsTableState).
    void Open(const std::string& tableName, bool exclusive, bool readOnly, bool inMemory,
              bool tableStateExpected); // 15
    void Close() noexcept;              // 16
    // The clone gets the new server cursor, its table and cursor state.
    void Clone(TRemoteCursor& clone, bool tableStateExpected);                       // 17
    void Free() noexcept;                                                            // 18
    void Refresh();                                                                  // 33
    std::vector<uint8_t> GetDataHeader(const std::string& tableName, bool inMemory); // 45
    void CreateTable(const TRemoteTableDefinition& definition, bool overwrite);      // 48
    bool RepairTable(const std::string& tableName, bool inMemory, bool verifyOnly, bool correctBlobRevisions,
                     bool forceIndexRebuild);                                                  // 50
    void DeleteTable(const std::string& tableName, bool inMemory);                             // 53
    void RenameTable(const std::string& tableName, bool inMemory, const std::string& newName); // 54
    TRemoteTextIndexParams GetTextIndexParams(); // 120; empty before version 30400
    // Whether an open or clone reply of this server carries the table state.
    bool WantsTableState(int32_t userCursorCount, int32_t openCount) const;

    // ---- Index, keys and ranges ----
    void SetIndexName(const std::string& name); // 19
    bool FindKey(const std::vector<uint8_t>& key, int32_t fieldCount, bool nearest, uint8_t partialLength,
                 std::vector<uint8_t>* record); // 35
    void SetRange(const std::vector<uint8_t>* startKey, int32_t startCount,
                  const std::vector<uint8_t>* endKey,
                  int32_t endCount); // 36
    void ResetRange();               // 37

    // ---- Navigation and reading ----
    void SetToBegin();                                                                         // 20
    void SetToEnd();                                                                           // 21
    void SetToRecNo(int32_t n);                                                                // 22
    uint16_t SetToCursor(TRemoteCursor& other);                                                // 23
    bool SetToBookmark(const std::vector<uint8_t>& bookmark, bool keepFlags, bool insideLock); // 34
    uint16_t GetCurrentRecord(std::vector<uint8_t>* record, bool lock);                        // 24
    uint16_t CloneCurrentRecord(std::vector<uint8_t>& record);                                 // 25
    // Answers from the kept block while it holds results of the same kind, else asks for
    // readAhead results.
    TRemoteRecordResult GetNextRecord(int32_t readAhead);                                // 26
    TRemoteRecordResult GetPriorRecord(int32_t readAhead);                               // 27
    uint16_t ReadRecordBlock(int32_t count, std::vector<std::vector<uint8_t>>& records); // 123

    // ---- Writes and locks ----
    void AppendRecord(const std::vector<uint8_t>& record, bool updatePosition);                   // 28
    void ModifyRecord(const std::vector<uint8_t>& record, bool updatePosition, bool unlockAfter); // 29
    void DeleteRecord(const std::vector<uint8_t>& record, bool updatePosition);                   // 30
    void CancelRecord(); // 124, from 30900
    void FlushBuffers(bool evenWhenExclusive, bool trim, bool dataChanged, bool indexChanged,
                      bool blobChanged); // 31
    void LockTable();                    // 40
    void UnlockTable();                  // 41
    void UnlockRecord(int32_t recordNo); // 42
    void RestructureTable(const TRemoteTableDefinition& definition, int32_t lastAutoInc, bool noBackup,
                          bool progressAssigned, bool dataLostAssigned); // 49

    // ---- Filters ----
    // Sends the tree in the current layout, or converted to the legacy one before 30400; gives
    // the filter handle and the optimisation level.
    uint32_t AddExprFilter(TExpToken* tree, bool ownsExpression, bool late, bool count, bool estimate,
                           uint8_t& optLevel);                        // 69
    uint32_t AddCallbackFilter(bool late, bool count, bool estimate); // 70
    void DropFilter(uint32_t filter);                                 // 71 (0: all)
    void ActivateFilter(uint32_t filter);                             // 72
    void DeactivateFilter(uint32_t filter);                           // 73

    // ---- BLOBs (servers before 31100 keep the buffers; newer ones only open and free) ----
    // Each sends the field and the record buffer with its values; the result and the record buffer
    // come back.
    uint16_t BlobRequest(int16_t code, uint16_t field, std::vector<uint8_t>& record,
                         const std::vector<std::vector<uint8_t>>& values,
                         std::vector<uint8_t>* data = nullptr);

private:
    TRemoteRecordResult ReadRecordResult(TReplyFrame& from);
    TRemoteRecordResult MoveRecord(int16_t code, int32_t readAhead);
    void WriteDefinition(const TRemoteTableDefinition& definition);

    TRemoteSession& m_session;
    TReplyFrame m_saved;
    int16_t m_lastRequestCode = -1;
    std::vector<uint8_t> m_lastHeader;
};

} // namespace vorn
