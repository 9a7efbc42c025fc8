// The requests of a remote cursor and the state blocks of their replies.

#include "dbengine/remote/RemoteCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/expr/ExprSerial.h"
#include "dbengine/files/DataFileFormat.h"
#include "platform/os/ScopeGuards.h"

namespace vorn {

namespace {
// Index and BLOB headers are one block each.
constexpr size_t MaxRemoteHeader = IndexBlockSize;
// The day count of a received stamp starts 693594 days earlier than the client's.
constexpr double RemoteStampBias = 693594.0;

// Requests whose header a cursor does not remember (they do not start a read-ahead).
bool RemembersRequest(int16_t code) {
    // A request that returns false here leaves m_lastHeader and m_lastRequestCode as they were, so
    // MoveRecord still sees the earlier read and can go on taking rows from its saved reply. A
    // request that returns true replaces the code, which ends that read-ahead unless the same code
    // is asked for again.
    switch (code) {
    case 17:
    case 31:
    case 32:
    case 38:
    case 39:
    case 75:
    case 120:
        return false;
    default:
        // The bounds are inclusive: code 45 gives false, code 46 gives true. A new request code
        // falls in here and is remembered unless it is added to the list.
        return !((code >= 41 && code <= 45) || (code >= 61 && code <= 70) || (code >= 83 && code <= 85));
    }
}

// Writes one item of exactly the given size: shorter input is filled up with zero bytes and longer
// input is cut. A 3-byte key written with size 8 goes out as its 3 bytes and five zeros, so the
// item length depends on the cursor's sizes and not on the caller's vector.
void WriteExact(TRequestFrame& r, const std::vector<uint8_t>& bytes, size_t size) {
    std::vector<uint8_t> item(size, 0);
    std::copy_n(bytes.begin(), std::min(size, bytes.size()), item.begin());
    r.WriteItem(item.data(), item.size());
}
} // namespace

std::unique_ptr<TRemoteCursorLink> TRemoteSession::NewRemoteCursor() {
    return std::make_unique<TRemoteCursor>(*this);
}

// ---- Glue -----------------------------------------------------------------------------------

TRequestFrame& TRemoteCursor::Begin(int16_t code, bool writeHandle) {
    // The connection is checked before the session's request frame is started. The returned
    // reference is that one frame of the session, so a request has to be filled and exchanged
    // before the next Begin. The handle, when wanted, comes before the other fields.
    m_session.CheckConnected();
    m_session.BeginRequest(code);
    if (writeHandle) m_session.Request().WriteU32(Handle);
    return m_session.Request();
}

void TRemoteCursor::Exchange() {
    // The callbacks are handed to the exchange below, so they need the current record size before
    // anything is sent.
    Callbacks.RecordSize = RecordSize;
    const int16_t code = m_session.Request().Code();
    m_session.SendAndReceive(true, &Callbacks);
    // MoveRecord compares its own code with the one kept here to decide whether the rows left in
    // m_saved can answer it.
    if (RemembersRequest(code)) {
        m_lastHeader = m_session.Request().Header();
        m_lastRequestCode = code;
    }
    m_session.CheckReply();
}

// The session's reply frame is reused by the next exchange. The copy keeps the rows that were read
// ahead until MoveRecord has taken them.
void TRemoteCursor::SaveReply() {
    m_saved.CopyFrom(Reply());
}

// Adds the cursor's position to the request already begun: the key at the current index's key
// size, then the two end flags. It writes at the point where it is called, so its place among the
// other fields is part of the request's layout.
void TRemoteCursor::WritePosition() {
    TRequestFrame& r = m_session.Request();
    WriteExact(r, State.PositionKey, PositionKeySize);
    r.WriteBool(State.AtBOF);
    r.WriteBool(State.AtEOF);
}

// Reads one state block in its fixed field order, from the live reply or from the saved one. The
// values gather in a local and move into State at the end, so a read that throws halfway leaves
// the old state whole.
void TRemoteCursor::ReadCursorState(TReplyFrame& from) {
    TRemoteCursorState s;
    s.SequenceNo = from.ReadI32();
    s.CurrentRecordNo = from.ReadI32();
    s.RecordCount = from.ReadI32();
    // The client's counter stands one above the received one: 41 in the reply becomes 42 here.
    s.DataCounter = from.ReadI32() + 1;
    s.NextRecordId = from.ReadI32();
    // Moves the stamp to the client's day count and keeps the time of day: 739000.25 becomes
    // 45406.25.
    s.LastUpdate = from.ReadF64() - RemoteStampBias;
    s.IndexRecordCount = from.ReadI32();
    // The key is read at the current PositionKeySize. A caller that changes the index must set the
    // new size before it reads the state, or the key is read at the wrong length.
    s.PositionKey = from.ReadExact(PositionKeySize);
    s.AtBOF = from.ReadBool();
    s.AtEOF = from.ReadBool();
    State = std::move(s);
}

// Reads the table's structure into a local and replaces Table after the last read has succeeded.
// The blocks have no tags, so the order of the reads is the layout of the reply.
void TRemoteCursor::ReadTableFromReply() {
    TReplyFrame& r = Reply();
    TRemoteTableState t;
    // Servers before 30800 do not send this flag. ReadOnly then keeps its default unless the next
    // flag sets it.
    if (m_session.ServerVersion() >= 30800) t.ReadOnly = r.ReadBool();
    t.FilesReadOnly = r.ReadBool();
    // A table whose files cannot be written counts as read-only whatever the first flag said.
    if (t.FilesReadOnly) t.ReadOnly = true;
    t.DataHeader = r.ReadExact(DataHeaderSize);
    const int fieldCount = int(GetLE16(&t.DataHeader[DataHeaderOffset::FieldCount]));
    // The count comes from the received header and drives the loop below, so it is bounded before
    // the first descriptor is read.
    if (fieldCount > MaxFieldCount) r.Fail("field count out of bounds");
    for (int i = 0; i < fieldCount; ++i)
        t.FieldDescs.push_back(r.ReadExact(FieldDescriptorSize));
    t.IndexHeader = r.ReadBytes(MaxRemoteHeader);
    t.BlobHeader = r.ReadBytes(MaxRemoteHeader);
    // From here on records are sent and read at this size, so the table state has to be read
    // before any record of this table.
    RecordSize = GetLE16(&t.DataHeader[DataHeaderOffset::RecordSize]);
    Table = std::move(t);
}

// Fills in the identity of a cursor that the server has already opened. ResultCursor and
// QuerySource matter later: Close and Free send nothing for a result cursor, and WantsTableState
// looks at both flags.
void TRemoteCursor::ReadCursorFromReply() {
    TReplyFrame& r = Reply();
    Handle = r.ReadU32();
    TableName = r.ReadText();
    Exclusive = r.ReadBool();
    InMemory = r.ReadBool();
    Temporary = r.ReadBool();
    ResultCursor = r.ReadBool();
    QuerySource = r.ReadBool();
}

// Fills two parallel lists, where trees[i] belongs to descs[i]. The tree is empty for a column
// that is not computed, and for all columns when the server is older than 30800.
void TRemoteCursor::ReadFieldDescsFromReply(std::vector<std::vector<uint8_t>>& descs,
                                            std::vector<std::vector<uint8_t>>& trees) {
    TReplyFrame& r = Reply();
    const uint16_t count = r.ReadU16();
    if (count > MaxFieldCount) r.Fail("field count out of bounds");
    descs.clear();
    trees.clear();
    for (uint16_t i = 0; i < count; ++i) {
        descs.push_back(r.ReadExact(FieldDescriptorSize));
        std::vector<uint8_t> tree;
        // A computed column of a result has no place in the stored record (the appended flag).
        const bool computed = descs.back()[FieldDescOffset::Appended] != 0;
        if (m_session.ServerVersion() >= 30800 && computed) {
            // The size is sent apart from the item and must equal the item's own length: an
            // announced 40 with 36 bytes received fails.
            const int32_t size = r.ReadI32();
            tree = r.ReadBytes(MaxRemoteFrame);
            if (size < 0 || size_t(size) != tree.size()) r.Fail("expression size does not match");
            // The tree is parsed just to prove that the bytes can be read. The parsed form is
            // freed again and the raw bytes are what the caller gets.
            TExpToken* parsed = nullptr;
            try {
                ReadExpressionTree(tree.data(), tree.size(), parsed);
            } catch (const ECellarEngineError&) {
                r.Fail("invalid expression tree");
            }
            FreeExpressionTree(parsed);
        }
        // Pushed even when empty, so that both lists keep the same positions.
        trees.push_back(std::move(tree));
    }
}

// The count tells two cases apart: -1 means that no stop-word list is given, 0 means a list
// without words. ReadTextIndexParams reads the same layout.
void TRemoteCursor::WriteTextIndexParams(const TRemoteTextIndexParams& params) {
    TRequestFrame& r = m_session.Request();
    r.WriteI32(params.HasStopWords ? int32_t(params.StopWords.size()) : -1);
    if (params.HasStopWords)
        for (const std::string& word : params.StopWords)
            r.WriteText(word);
    r.WriteText(params.SpaceChars);
    r.WriteText(params.IncludeChars);
}

TRemoteTextIndexParams TRemoteCursor::ReadTextIndexParams() {
    TReplyFrame& r = Reply();
    TRemoteTextIndexParams p;
    const int32_t count = r.ReadI32();
    // Each word is at least an item length: a count beyond what is left is a lie.
    if (count < -1 || (count > 0 && size_t(count) > r.BytesLeft() / 4))
        r.Fail("stop-word count out of bounds");
    // With -1 the flag is false and the loop does not run. With 0 the flag is true and the list
    // stays empty.
    p.HasStopWords = count >= 0;
    for (int32_t i = 0; i < count; ++i)
        p.StopWords.push_back(r.ReadText());
    p.SpaceChars = r.ReadText();
    p.IncludeChars = r.ReadText();
    return p;
}

// ---- Life cycle -----------------------------------------------------------------------------

void TRemoteCursor::Create(uint32_t directoryHandle) {
    // There is no cursor handle to send yet; the reply brings the one that later requests begin
    // with.
    Begin(REQUEST_CREATECURSOR, false).WriteU32(directoryHandle);
    Exchange();
    Handle = Reply().ReadU32();
}

bool TRemoteCursor::WantsTableState(int32_t userCursorCount, int32_t openCount) const {
    const int64_t v = m_session.ServerVersion();
    // The first condition comes down to ResultCursor or QuerySource: either flag alone gives true.
    // Any other cursor wants the table state when the user cursor count is 1, so with a count of 2
    // the answer is false.
    if (v >= 30600) return ResultCursor != QuerySource || ResultCursor ? true : userCursorCount == 1;
    if (v >= 30500) return openCount == 1;
    return true;
}

// The tableStateExpected argument must agree with what the server puts into the reply. Nothing in
// the reply is read to find out, and a wrong value shifts all later reads.
void TRemoteCursor::Open(const std::string& tableName, bool exclusive, bool readOnly, bool inMemory,
                         bool tableStateExpected) {
    TRequestFrame& r = Begin(REQUEST_OPENCURSOR);
    r.WriteText(tableName);
    r.WriteBool(exclusive);
    r.WriteBool(readOnly);
    r.WriteBool(inMemory);
    Exchange();
    TableName = tableName;
    Exclusive = exclusive;
    InMemory = inMemory;
    ReadOpenReply(tableStateExpected);
}

void TRemoteCursor::ReadOpenReply(bool tableStateExpected) {
    // When no table state is expected, Table stays empty after this and keeps nothing of a table
    // opened before.
    Table = {};
    if (tableStateExpected) ReadTableFromReply();
    // The state block holds a key whose length must be known first, but the index number arrives
    // after it. The size of the opening index is therefore assumed here, and the check at the end
    // fails the reply if the index received has another key size.
    if (KeySizeOf) PositionKeySize = CheckedKeySize(RemoteOpeningIndex);
    ReadCursorState();
    CurrentIndex = Reply().ReadU8();
    if (KeySizeOf && KeySizeOf(CurrentIndex) != PositionKeySize)
        Reply().Fail("index does not fit the position key");
}

// A size of 0 from KeySizeOf means that there is no such index. Callers test that KeySizeOf is set
// before they come here.
size_t TRemoteCursor::CheckedKeySize(int index) {
    const size_t size = KeySizeOf(index);
    if (size == 0) Reply().Fail("index out of bounds");
    return size;
}

// Does nothing for a result cursor. For others a failed request is swallowed, so the caller can go
// on tearing down the client side.
void TRemoteCursor::Close() noexcept {
    if (ResultCursor) return;
    try {
        Begin(REQUEST_CLOSECURSOR);
        Exchange();
    } catch (const Exception&) {
        // The cursor closes on the client whatever the server says.
    }
}

// Sends this cursor's position along, then fills the clone from the same reply. The clone must
// belong to the same session, because its own read methods continue where this cursor's read of
// the handle stopped.
void TRemoteCursor::Clone(TRemoteCursor& clone, bool tableStateExpected) {
    Begin(REQUEST_CLONECURSOR);
    WritePosition();
    Exchange();
    clone.Handle = Reply().ReadU32();
    clone.TableName = TableName;
    clone.Exclusive = Exclusive;
    clone.InMemory = InMemory;
    // Both sizes are set before the clone reads anything, since its state block is read at its own
    // PositionKeySize. A table state in the reply then replaces RecordSize with the value from its
    // header.
    clone.PositionKeySize = PositionKeySize;
    clone.RecordSize = RecordSize;
    if (tableStateExpected)
        clone.ReadTableFromReply();
    else
        clone.Table = Table;
    // The clone stands on the source's index; a structure sent with the reply must still give
    // its position key that size.
    if (tableStateExpected && clone.KeySizeOf) clone.CheckedKeySize(RemoteOpeningIndex);
    clone.ReadCursorState();
    clone.CurrentIndex = Reply().ReadU8();
    if (clone.KeySizeOf && clone.KeySizeOf(clone.CurrentIndex) != clone.PositionKeySize)
        Reply().Fail("index does not fit the position key");
}

void TRemoteCursor::Free() noexcept {
    if (ResultCursor) return;
    try {
        Begin(REQUEST_FREECURSOR);
        Exchange();
    } catch (const Exception&) {
        // Failures are ignored: the server frees what the session leaves at logout.
    }
}

void TRemoteCursor::Refresh() {
    Begin(REQUEST_REFRESH);
    WritePosition();
    Exchange();
    ReadCursorState();
}

// Returns the raw header block of the named table and leaves Table, State and RecordSize of this
// cursor alone.
std::vector<uint8_t> TRemoteCursor::GetDataHeader(const std::string& tableName, bool inMemory) {
    TRequestFrame& r = Begin(REQUEST_GETDATAHEADER);
    r.WriteText(tableName);
    r.WriteBool(inMemory);
    Exchange();
    return Reply().ReadExact(DataHeaderSize);
}

// Adds the definition to a request already begun. CreateTable and RestructureTable write their own
// fields before and after it, so a change here alters both requests.
void TRemoteCursor::WriteDefinition(const TRemoteTableDefinition& d) {
    TRequestFrame& r = m_session.Request();
    r.WriteU16(d.LanguageId);
    r.WriteU16(d.SortId);
    r.WriteU16(d.UserMajor);
    r.WriteU16(d.UserMinor);
    r.WriteBool(d.Encrypted);
    r.WriteText(d.Password);
    r.WriteText(d.Description);
    r.WriteU16(d.BlobBlockSize);
    r.WriteU16(static_cast<uint16_t>(d.FieldDescs.size()));
    for (const auto& desc : d.FieldDescs)
        WriteExact(r, desc, FieldDescriptorSize);
    // The first descriptor is not counted. Three descriptors send a count of 2 and three blocks;
    // an empty list sends a count of 0 and still one block, filled with zeros.
    const size_t secondaries = d.IndexDescs.empty() ? 0 : d.IndexDescs.size() - 1;
    r.WriteU8(static_cast<uint8_t>(secondaries));
    for (size_t i = 0; i <= secondaries; ++i)
        WriteExact(r, i < d.IndexDescs.size() ? d.IndexDescs[i] : std::vector<uint8_t>{},
                   IndexDescriptorSize);
    // Older servers do not expect these fields, and sending them would shift the flag that
    // follows.
    if (m_session.ServerVersion() >= 30400) {
        WriteExact(r, d.TextIndexDesc, IndexDescriptorSize);
        WriteTextIndexParams(d.TextIndexParams);
    }
    r.WriteBool(d.AllowEmptyPrimary);
}

void TRemoteCursor::CreateTable(const TRemoteTableDefinition& d, bool overwrite) {
    TRequestFrame& r = Begin(REQUEST_CREATETABLE);
    r.WriteText(d.TableName);
    r.WriteBool(d.InMemory);
    r.WriteBool(d.Temporary);
    WriteDefinition(d);
    r.WriteBool(overwrite);
    // The frame belongs to the session and outlives this call, so the guard clears it both on
    // return and when Exchange throws.
    TScopeExit wipe([&r] { r.Wipe(); }); // the table password
    Exchange();
}

bool TRemoteCursor::RepairTable(const std::string& tableName, bool inMemory, const TRepairOptions& options) {
    TRequestFrame& r = Begin(REQUEST_REPAIRTABLE);
    r.WriteText(tableName);
    r.WriteBool(inMemory);
    r.WriteBool(options.VerifyOnly);
    r.WriteBool(options.CorrectBlobRevisions);
    r.WriteBool(options.ProgressWanted);
    r.WriteBool(options.LogWanted);
    // An older server is not told of this option, so the caller's wish for a forced rebuild has no
    // effect there.
    if (m_session.ServerVersion() >= 30800) r.WriteBool(options.ForceIndexRebuild);
    Exchange();
    return Reply().ReadBool();
}

void TRemoteCursor::DeleteTable(const std::string& tableName, bool inMemory) {
    TRequestFrame& r = Begin(REQUEST_DELETETABLE);
    r.WriteText(tableName);
    r.WriteBool(inMemory);
    Exchange();
}

void TRemoteCursor::RenameTable(const std::string& tableName, bool inMemory, const std::string& newName) {
    TRequestFrame& r = Begin(REQUEST_RENAMETABLE);
    r.WriteText(tableName);
    r.WriteBool(inMemory);
    r.WriteText(newName);
    Exchange();
}

TRemoteTextIndexParams TRemoteCursor::GetTextIndexParams() {
    // Older servers are not asked at all; the caller gets default parameters.
    if (m_session.ServerVersion() < 30400) return {};
    Begin(REQUEST_TEXTINDEXPARAMS);
    Exchange();
    return ReadTextIndexParams();
}

// ---- Index, keys and ranges -----------------------------------------------------------------

void TRemoteCursor::SetIndexName(const std::string& name) {
    Begin(REQUEST_SETINDEXNAME);
    // The position still goes out at the old index's key size. If the old key has 12 bytes and the
    // new one 20, 12 are sent and 20 are read back.
    WritePosition();
    m_session.Request().WriteText(name);
    Exchange();
    CurrentIndex = Reply().ReadU8();
    // Must come before ReadCursorState, whose key already belongs to the new index.
    if (KeySizeOf) PositionKeySize = CheckedKeySize(CurrentIndex);
    ReadCursorState();
    RangeActive = false;
}

bool TRemoteCursor::FindKey(const std::vector<uint8_t>& key, int32_t fieldCount, bool nearest,
                            uint8_t partialLength, std::vector<uint8_t>* record) {
    // An empty key finds nothing and sends nothing, so State and the caller's record stay as they
    // were.
    if (key.empty()) return false;
    TRequestFrame& r = Begin(REQUEST_FIND);
    WritePosition();
    WriteExact(r, key, PositionKeySize);
    r.WriteI32(fieldCount);
    r.WriteBool(nearest);
    r.WriteU8(partialLength);
    r.WriteBool(record != nullptr);
    Exchange();
    const bool found = Reply().ReadBool();
    ReadCursorState();
    // The record is read whenever it was asked for, found or not, so the caller has to go by the
    // returned flag.
    if (record) *record = Reply().ReadExact(RecordSize);
    return found;
}

// A null key goes out as a block of zeros at the full key size, which keeps the layout the same
// for open and closed ends. The counts are sent as given. RangeActive changes after the reply has
// been read, so a failed request leaves it alone.
void TRemoteCursor::SetRange(const std::vector<uint8_t>* startKey, int32_t startCount,
                             const std::vector<uint8_t>* endKey, int32_t endCount) {
    TRequestFrame& r = Begin(REQUEST_SETRANGE);
    WritePosition();
    WriteExact(r, startKey ? *startKey : std::vector<uint8_t>{}, PositionKeySize);
    r.WriteI32(startCount);
    WriteExact(r, endKey ? *endKey : std::vector<uint8_t>{}, PositionKeySize);
    r.WriteI32(endCount);
    Exchange();
    ReadCursorState();
    RangeActive = true;
}

void TRemoteCursor::ResetRange() {
    Begin(REQUEST_RESETRANGE);
    WritePosition();
    Exchange();
    ReadCursorState();
    RangeActive = false;
}

// ---- Navigation and reading -----------------------------------------------------------------

void TRemoteCursor::SetToBegin() {
    // No position is sent, because the target does not depend on where the cursor stands.
    Begin(REQUEST_SETTOBEGIN);
    Exchange();
    ReadCursorState();
}

void TRemoteCursor::SetToEnd() {
    Begin(REQUEST_SETTOEND);
    Exchange();
    ReadCursorState();
}

void TRemoteCursor::SetToRecNo(int32_t n) {
    Begin(REQUEST_SETTORECNO).WriteI32(n);
    Exchange();
    ReadCursorState();
}

// Two positions travel, this cursor's and then the other's. The other's key is written at its own
// key size, which can differ when the cursors stand on different indexes. Only this cursor's State
// changes.
uint16_t TRemoteCursor::SetToCursor(TRemoteCursor& other) {
    TRequestFrame& r = Begin(REQUEST_SETTOCURSOR);
    WritePosition();
    r.WriteU32(other.Handle);
    WriteExact(r, other.State.PositionKey, other.PositionKeySize);
    r.WriteBool(other.State.AtBOF);
    r.WriteBool(other.State.AtEOF);
    Exchange();
    const uint16_t result = Reply().ReadU16();
    ReadCursorState();
    return result;
}

uint16_t TRemoteCursor::SetToCursor(TRemoteCursorLink& other) {
    return SetToCursor(static_cast<TRemoteCursor&>(other)); // the only implementation
}

// The bookmark is sent as a position key, padded or cut to the current key size, so it has to come
// from the index that is active now.
bool TRemoteCursor::SetToBookmark(const std::vector<uint8_t>& bookmark, bool keepFlags, bool insideLock) {
    TRequestFrame& r = Begin(REQUEST_SETTOBOOKMARK);
    WriteExact(r, bookmark, PositionKeySize);
    r.WriteBool(keepFlags);
    r.WriteBool(insideLock);
    Exchange();
    const bool result = Reply().ReadBool();
    ReadCursorState();
    return result;
}

uint16_t TRemoteCursor::GetCurrentRecord(std::vector<uint8_t>* record, bool lock) {
    TRequestFrame& r = Begin(REQUEST_GETCURRECORD);
    WritePosition();
    // The caller's buffer is sent and later overwritten by the record in the reply. Without a
    // buffer an empty item holds its place in the request, and no record is read back.
    if (record)
        WriteExact(r, *record, RecordSize);
    else
        r.WriteItem(nullptr, 0);
    r.WriteBool(lock);
    Exchange();
    const uint16_t result = Reply().ReadU16();
    ReadCursorState();
    if (record) *record = Reply().ReadExact(RecordSize);
    return result;
}

uint16_t TRemoteCursor::CloneCurrentRecord(std::vector<uint8_t>& record) {
    Begin(REQUEST_CLONECURRECORD);
    WritePosition();
    Exchange();
    const uint16_t result = Reply().ReadU16();
    ReadCursorState();
    record = Reply().ReadExact(RecordSize);
    return result;
}

// Takes one row, made of result, state and record, from the given frame. State is updated too, so
// a row taken from the saved reply moves the cursor just as a fetched one does.
TRemoteRecordResult TRemoteCursor::ReadRecordResult(TReplyFrame& from) {
    TRemoteRecordResult result;
    result.Result = from.ReadU16();
    ReadCursorState(from);
    result.Record = from.ReadExact(RecordSize);
    return result;
}

TRemoteRecordResult TRemoteCursor::MoveRecord(int16_t code, int32_t readAhead) {
    // If a reply brought three rows, the first call sends the request and the next two calls in
    // the same direction are served from m_saved; the fourth sends again. The readAhead value does
    // not matter for rows served this way.
    if (m_lastRequestCode == code && m_saved.BytesLeft() > 0) return ReadRecordResult(m_saved);
    TRequestFrame& r = Begin(code);
    // State belongs to the last row handed out, not to the last row read ahead. After a change of
    // direction the server therefore continues from the row the caller has seen, and the new reply
    // replaces the rows left over.
    WritePosition();
    r.WriteI32(readAhead);
    Exchange();
    SaveReply();
    return ReadRecordResult(m_saved);
}

TRemoteRecordResult TRemoteCursor::GetNextRecord(int32_t readAhead) {
    return MoveRecord(REQUEST_GETNEXTRECORD, readAhead);
}

TRemoteRecordResult TRemoteCursor::GetPriorRecord(int32_t readAhead) {
    return MoveRecord(REQUEST_GETPRIORRECORD, readAhead);
}

uint16_t TRemoteCursor::ReadRecordBlock(int32_t count, std::vector<std::vector<uint8_t>>& records) {
    TRequestFrame& r = Begin(REQUEST_READRECORDBLOCK);
    WritePosition();
    r.WriteI32(count);
    Exchange();
    const uint16_t result = Reply().ReadU16();
    // One state block stands for the whole block of records, unlike the read-ahead rows, which
    // bring one each.
    ReadCursorState();
    const int32_t got = Reply().ReadI32();
    // Fewer records than asked for are accepted, none included; more than asked for fails before
    // the caller's list is touched.
    if (got < 0 || got > count) Reply().Fail("record count out of bounds");
    records.clear();
    for (int32_t i = 0; i < got; ++i)
        records.push_back(Reply().ReadExact(RecordSize));
    return result;
}

// ---- Writes and locks -----------------------------------------------------------------------

void TRemoteCursor::WriteBlobValues(const std::vector<TRemoteBlobValue>& blobs) {
    // Writes nothing at all for a server that does not take BLOB values from the client, not even
    // a count.
    if (m_session.ServerVersion() < RemoteClientBlobsVersion) return;
    TRequestFrame& r = m_session.Request();
    r.WriteI32(static_cast<int32_t>(blobs.size()));
    for (const TRemoteBlobValue& blob : blobs) {
        r.WriteI32(blob.ServerReference);
        if (m_session.ServerVersion() >= RemoteBlobFreeFlagVersion) r.WriteBool(blob.FreeWithRecord);
        // A missing Data pointer counts as an empty value. The length 0 is sent and no item
        // follows; a value of 5 bytes sends the length 5 and then the item.
        const size_t size = blob.Data ? blob.Data->size() : 0;
        r.WriteI32(static_cast<int32_t>(size));
        if (size > 0) r.WriteItem(blob.Data->data(), size);
    }
}

void TRemoteCursor::AppendRecord(const std::vector<uint8_t>& record, bool updatePosition,
                                 const std::vector<TRemoteBlobValue>& blobs) {
    TRequestFrame& r = Begin(REQUEST_APPENDRECORD);
    WritePosition();
    WriteExact(r, record, RecordSize);
    r.WriteBool(updatePosition);
    WriteBlobValues(blobs);
    Exchange();
    ReadCursorState();
}

void TRemoteCursor::ModifyRecord(const std::vector<uint8_t>& record, bool updatePosition, bool unlockAfter,
                                 const std::vector<TRemoteBlobValue>& blobs) {
    TRequestFrame& r = Begin(REQUEST_MODIFYRECORD);
    WritePosition();
    WriteExact(r, record, RecordSize);
    r.WriteBool(updatePosition);
    r.WriteBool(unlockAfter);
    WriteBlobValues(blobs);
    Exchange();
    ReadCursorState();
}

void TRemoteCursor::DeleteRecord(const std::vector<uint8_t>& record, bool updatePosition) {
    TRequestFrame& r = Begin(REQUEST_DELETERECORD);
    WritePosition();
    WriteExact(r, record, RecordSize);
    r.WriteBool(updatePosition);
    Exchange();
    ReadCursorState();
}

void TRemoteCursor::CancelRecord() {
    // For older servers this does nothing, and State is not refreshed.
    if (m_session.ServerVersion() < 30900) return;
    Begin(REQUEST_CANCELRECORD);
    Exchange();
    ReadCursorState();
}

// The flags are sent in this fixed order. The reply's state is not read, so State stays as it was.
void TRemoteCursor::FlushBuffers(const TCursorFlushOptions& options) {
    TRequestFrame& r = Begin(REQUEST_FLUSHBUFFERS);
    r.WriteBool(options.EvenExclusive);
    r.WriteBool(options.Trim);
    r.WriteBool(options.Data);
    r.WriteBool(options.Index);
    r.WriteBool(options.Blob);
    Exchange();
}

void TRemoteCursor::LockTable() {
    Begin(REQUEST_WRITELOCKTABLE);
    Exchange();
    // Taking the lock brings a fresh state into State; UnlockTable reads none.
    ReadCursorState();
}

void TRemoteCursor::UnlockTable() {
    Begin(REQUEST_WRITEUNLOCKTABLE);
    Exchange();
}

void TRemoteCursor::UnlockRecord(int32_t recordNo) {
    Begin(REQUEST_WRITEUNLOCKRECORD);
    WritePosition();
    // Record number 0 stands for the record the cursor is on.
    m_session.Request().WriteI32(recordNo == 0 ? State.CurrentRecordNo : recordNo);
    Exchange();
}

void TRemoteCursor::RestructureTable(const TRemoteTableDefinition& d, int32_t lastAutoInc, bool noBackup,
                                     bool progressAssigned, bool dataLostAssigned) {
    TRequestFrame& r = Begin(REQUEST_RESTRUCTURETABLE);
    r.WriteText(d.TableName);
    r.WriteBool(d.InMemory);
    WriteDefinition(d);
    r.WriteI32(lastAutoInc);
    r.WriteBool(noBackup);
    r.WriteBool(progressAssigned);
    r.WriteBool(dataLostAssigned);
    // WriteDefinition has put the table password into the session's frame, so it is cleared here
    // as in CreateTable.
    TScopeExit wipe([&r] { r.Wipe(); });
    Exchange();
}

// ---- Filters --------------------------------------------------------------------------------

uint32_t TRemoteCursor::AddExprFilter(TExpToken* tree, bool ownsExpression, bool late, bool count,
                                      bool estimate, uint8_t& optLevel) {
    uint8_t* buffer = nullptr;
    int32_t size;
    if (m_session.ServerVersion() >= CurrentExpressionLayoutVersion) {
        size = WriteExpressionTree(tree, buffer);
    } else {
        // The conversion changes the tree itself, as the same pointer is written out next. The
        // caller must not count on the current form afterwards.
        ConvertToLegacyTree(tree);
        size = WriteLegacyExpressionTree(tree, buffer);
    }
    // The writer allocates the buffer, and the guard frees it on each way out, also when Begin
    // finds the session disconnected.
    TScopeExit release([&buffer] { FreeMemAndNil(buffer); });
    TRequestFrame& r = Begin(REQUEST_ADDEXPRFILTER);
    r.WriteI32(size);
    r.WriteItem(buffer, size_t(size));
    r.WriteBool(ownsExpression);
    r.WriteBool(late);
    r.WriteBool(count);
    if (m_session.ServerVersion() >= 31100) r.WriteBool(estimate);
    Exchange();
    const uint32_t handle = Reply().ReadU32();
    optLevel = Reply().ReadU8();
    return handle;
}

uint32_t TRemoteCursor::AddCallbackFilter(bool late, bool count, bool estimate) {
    TRequestFrame& r = Begin(REQUEST_ADDCALLBACKFILTER);
    r.WriteBool(late);
    r.WriteBool(count);
    if (m_session.ServerVersion() >= 31100) r.WriteBool(estimate);
    Exchange();
    return Reply().ReadU32();
}

// The set of visible records can change with the filter, so the position goes out with the request
// and the state in the reply replaces State. ActivateFilter and DeactivateFilter work the same
// way.
void TRemoteCursor::DropFilter(uint32_t filter) {
    Begin(REQUEST_DROPFILTER);
    WritePosition();
    m_session.Request().WriteU32(filter);
    Exchange();
    ReadCursorState();
}

void TRemoteCursor::ActivateFilter(uint32_t filter) {
    Begin(REQUEST_ACTIVATEFILTER);
    WritePosition();
    m_session.Request().WriteU32(filter);
    Exchange();
    ReadCursorState();
}

void TRemoteCursor::DeactivateFilter(uint32_t filter) {
    Begin(REQUEST_DEACTIVATEFILTER);
    WritePosition();
    m_session.Request().WriteU32(filter);
    Exchange();
    ReadCursorState();
}

// ---- BLOBs ----------------------------------------------------------------------------------

void TRemoteCursor::FreeAllBlobs(bool all) {
    Begin(REQUEST_FREEALLBLOBS).WriteBool(all);
    Exchange();
}

// Shared form of the BLOB requests: field, record, then the given values as one item apiece. The
// caller's record is replaced by the one in the reply whatever the result code is.
uint16_t TRemoteCursor::BlobRequest(int16_t code, uint16_t field, std::vector<uint8_t>& record,
                                    const std::vector<std::vector<uint8_t>>& values,
                                    std::vector<uint8_t>* data) {
    TRequestFrame& r = Begin(code);
    r.WriteU16(field);
    WriteExact(r, record, RecordSize);
    for (const auto& value : values)
        r.WriteItem(value.data(), value.size());
    Exchange();
    const uint16_t result = Reply().ReadU16();
    record = Reply().ReadExact(RecordSize);
    // When the reply ends after the record, the caller's data keeps its old content.
    if (data && Reply().BytesLeft() > 0) *data = Reply().ReadBytes(MaxRemoteFrame);
    return result;
}

uint16_t TRemoteCursor::OpenBlobValue(uint16_t field, std::vector<uint8_t>& record, uint8_t mode,
                                      bool freeWithRecord, std::vector<uint8_t>& value) {
    TRequestFrame& r = Begin(REQUEST_OPENBLOB);
    r.WriteU16(field);
    WriteExact(r, record, RecordSize);
    r.WriteU8(mode);
    r.WriteBool(freeWithRecord);
    Exchange();
    return ReadBlobValueReply(record, value);
}

uint16_t TRemoteCursor::ReadBlobValueReply(std::vector<uint8_t>& record, std::vector<uint8_t>& value) {
    TReplyFrame& reply = Reply();
    const uint16_t result = reply.ReadU16();
    record = reply.ReadExact(RecordSize);
    value.clear();
    // On a non-zero result nothing more is read: the value is left empty, but the record has
    // already been replaced.
    if (result != 0) return result;
    const int32_t length = reply.ReadI32();
    if (length < 0) reply.Fail("negative BLOB length");
    // The bytes travel as one item (none for an empty value) that must hold exactly that length.
    if (length > 0) value = reply.ReadBytes(MaxRemoteFrame);
    // An announced length of 100 with an item of 96 bytes fails. A length of 0 passes, since the
    // value was cleared above and no item was read.
    if (value.size() != static_cast<size_t>(length))
        reply.Fail("BLOB value of another length than announced");
    return result;
}

} // namespace vorn
