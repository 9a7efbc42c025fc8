#pragma once
// The remote side of one engine cursor: its server handle, the requests of the cursor
// operations, the cursor and table state blocks the replies carry, and the reply it keeps for
// read-ahead.
//
// Widths the replies are held to: handles, counts and record numbers 4 bytes, flags 1 byte,
// result codes of moves and reads 2 bytes (an engine code, 0 for success), the position key the
// cursor's key size, records the cursor's record size, the data header 127 bytes, field
// descriptors 768 bytes, index and BLOB headers at most 4096 bytes. Anything else is 15002.

#include "dbengine/cursor/RemoteCursorLink.h"
#include "dbengine/expr/ExprTokens.h"
#include "dbengine/remote/RemoteSession.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

class TRemoteCursor : public TRemoteCursorLink {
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
    // Set by the engine cursor (see TRemoteCursorLink::SetKeySizes); unset, the sizes stay as set.
    std::function<size_t(int index)> KeySizeOf;

    TRemoteSession& Session() { return m_session; }

    // ---- TRemoteCursorLink ----
    const TRemoteCursorState& CursorState() const override { return State; }
    const TRemoteTableState& TableState() const override { return Table; }
    uint8_t IndexNumber() const override { return CurrentIndex; }
    int64_t ServerVersionOf() const override { return m_session.ServerVersion(); }
    void SetShape(size_t positionKeySize, size_t recordSize) override {
        PositionKeySize = positionKeySize;
        RecordSize = recordSize;
    }
    void SetSqlFlags(bool resultCursor, bool querySource) override {
        ResultCursor = resultCursor;
        QuerySource = querySource;
    }
    void SetPasswordAsk(std::function<bool()> ask) override { Callbacks.Password = std::move(ask); }
    void SetKeySizes(std::function<size_t(int index)> keySizeOf) override {
        KeySizeOf = std::move(keySizeOf);
    }
    void SetReports(TRemoteReports reports) override {
        Callbacks.SteppedProgress = std::move(reports.SteppedProgress);
        Callbacks.Log = std::move(reports.Log);
        Callbacks.Progress = std::move(reports.Progress);
        Callbacks.DataLost = std::move(reports.DataLost);
    }
    uint16_t SetToCursor(TRemoteCursorLink& other) override;
    void FreeAllBlobs(bool all) override; // 64
    void Open(const std::string& tableName, bool exclusive, bool readOnly, bool inMemory,
              int32_t userCursorCount, int32_t openCount) override {
        Open(tableName, exclusive, readOnly, inMemory, WantsTableState(userCursorCount, openCount));
    }
    void CloneInto(TRemoteCursorLink& clone, int32_t userCursorCount, int32_t openCount) override {
        Clone(static_cast<TRemoteCursor&>(clone), WantsTableState(userCursorCount, openCount));
    }
    TRemoteResultCursor ReadResultCursor() override {
        ReadCursorFromReply();
        return {TableName, Exclusive, InMemory, Temporary, ResultCursor, QuerySource};
    }
    // A result cursor's reply always carries the table state.
    void ReadResultOpen() override { ReadOpenReply(true); }
    void ReadResultFieldDescs(std::vector<std::vector<uint8_t>>& descs,
                              std::vector<std::vector<uint8_t>>& trees) override {
        ReadFieldDescsFromReply(descs, trees);
    }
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
    void Create(uint32_t directoryHandle) override; // 14
    // tableStateExpected: whether the server sends the table state (see WantsTableState).
    void Open(const std::string& tableName, bool exclusive, bool readOnly, bool inMemory,
              bool tableStateExpected); // 15
    // The part of an open reply after the request: table state (when expected), cursor state, index.
    void ReadOpenReply(bool tableStateExpected);
    void Close() noexcept override; // 16
    // The clone gets the new server cursor, its table and cursor state.
    void Clone(TRemoteCursor& clone, bool tableStateExpected);                                // 17
    void Free() noexcept override;                                                            // 18
    void Refresh() override;                                                                  // 33
    std::vector<uint8_t> GetDataHeader(const std::string& tableName, bool inMemory) override; // 45
    void CreateTable(const TRemoteTableDefinition& definition, bool overwrite) override;      // 48
    bool RepairTable(const std::string& tableName, bool inMemory,
                     const TRepairOptions& options) override;                                           // 50
    void DeleteTable(const std::string& tableName, bool inMemory) override;                             // 53
    void RenameTable(const std::string& tableName, bool inMemory, const std::string& newName) override; // 54
    TRemoteTextIndexParams GetTextIndexParams() override; // 120; empty before version 30400
    // Whether an open or clone reply of this server carries the table state.
    bool WantsTableState(int32_t userCursorCount, int32_t openCount) const;

    // ---- Index, keys and ranges ----
    void SetIndexName(const std::string& name) override; // 19
    bool FindKey(const std::vector<uint8_t>& key, int32_t fieldCount, bool nearest, uint8_t partialLength,
                 std::vector<uint8_t>* record) override; // 35
    void SetRange(const std::vector<uint8_t>* startKey, int32_t startCount,
                  const std::vector<uint8_t>* endKey,
                  int32_t endCount) override; // 36
    void ResetRange() override;               // 37

    // ---- Navigation and reading ----
    void SetToBegin() override;                                                                         // 20
    void SetToEnd() override;                                                                           // 21
    void SetToRecNo(int32_t n) override;                                                                // 22
    uint16_t SetToCursor(TRemoteCursor& other);                                                         // 23
    bool SetToBookmark(const std::vector<uint8_t>& bookmark, bool keepFlags, bool insideLock) override; // 34
    uint16_t GetCurrentRecord(std::vector<uint8_t>* record, bool lock) override;                        // 24
    uint16_t CloneCurrentRecord(std::vector<uint8_t>& record) override;                                 // 25
    // Answers from the kept block while it holds results of the same kind, else asks for
    // readAhead results.
    TRemoteRecordResult GetNextRecord(int32_t readAhead) override;                                // 26
    TRemoteRecordResult GetPriorRecord(int32_t readAhead) override;                               // 27
    uint16_t ReadRecordBlock(int32_t count, std::vector<std::vector<uint8_t>>& records) override; // 123

    // ---- Writes and locks ----
    void AppendRecord(const std::vector<uint8_t>& record, bool updatePosition,
                      const std::vector<TRemoteBlobValue>& blobs = {}) override; // 28
    void ModifyRecord(const std::vector<uint8_t>& record, bool updatePosition, bool unlockAfter,
                      const std::vector<TRemoteBlobValue>& blobs = {}) override;         // 29
    void DeleteRecord(const std::vector<uint8_t>& record, bool updatePosition) override; // 30
    void CancelRecord() override;                                                        // 124, from 30900
    void FlushBuffers(const TCursorFlushOptions& options) override;                      // 31
    void LockTable() override;                                                           // 40
    void UnlockTable() override;                                                         // 41
    void UnlockRecord(int32_t recordNo) override;                                        // 42
    void RestructureTable(const TRemoteTableDefinition& definition, int32_t lastAutoInc, bool noBackup,
                          bool progressAssigned, bool dataLostAssigned) override; // 49

    // ---- Filters ----
    // Sends the tree in the current layout, or converted to the legacy one before 30400; gives
    // the filter handle and the optimisation level.
    uint32_t AddExprFilter(TExpToken* tree, bool ownsExpression, bool late, bool count, bool estimate,
                           uint8_t& optLevel) override;                        // 69
    uint32_t AddCallbackFilter(bool late, bool count, bool estimate) override; // 70
    void
    SetFilterAsk(std::function<bool(const std::vector<uint8_t>& record, uint32_t recordNo)> ask) override {
        Callbacks.Filter = std::move(ask);
    }
    void DropFilter(uint32_t filter) override;       // 71 (0: all)
    void ActivateFilter(uint32_t filter) override;   // 72
    void DeactivateFilter(uint32_t filter) override; // 73

    // ---- BLOBs (servers before 31100 keep the buffers; newer ones only open and free) ----
    // Each sends the field and the record buffer with its values; the result and the record buffer
    // come back.
    uint16_t BlobRequest(int16_t code, uint16_t field, std::vector<uint8_t>& record,
                         const std::vector<std::vector<uint8_t>>& values,
                         std::vector<uint8_t>* data = nullptr) override;
    uint16_t OpenBlobValue(uint16_t field, std::vector<uint8_t>& record, uint8_t mode, bool freeWithRecord,
                           std::vector<uint8_t>& value) override; // 62, from 31100
    // The part of such an open reply after the request: result, record buffer, value.
    uint16_t ReadBlobValueReply(std::vector<uint8_t>& record, std::vector<uint8_t>& value);

private:
    TRemoteRecordResult ReadRecordResult(TReplyFrame& from);
    size_t CheckedKeySize(int index);
    TRemoteRecordResult MoveRecord(int16_t code, int32_t readAhead);
    void WriteDefinition(const TRemoteTableDefinition& definition);
    void WriteBlobValues(const std::vector<TRemoteBlobValue>& blobs);

    TRemoteSession& m_session;
    TReplyFrame m_saved;
    int16_t m_lastRequestCode = -1;
    std::vector<uint8_t> m_lastHeader;
};

} // namespace vorn
