// The cursor's operations in a remote session: each is one request to the server's cursor, whose
// reply gives the cursor state, records and results; the table object mirrors the structure the
// server sent with the open.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/CursorGuards.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/expr/ExprSerial.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/table/EngineSession.h"
#include "dbengine/table/TableCreate.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// Results a forward or backward read asks the server for at once; the rest are answered from
// the kept reply.
constexpr int32_t RemoteReadAhead = 16;

// The bytes are taken by shifting, so the order is the same whatever the host's own byte order:
// 0x00012345 goes out as 45 23 01 00. Offsets, counts and lengths in BLOB requests are sent this
// way, and four-byte sizes in the replies are read back with ReadInt32LE.
std::vector<uint8_t> LE32(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// Lists the set's members in ascending byte order, so a set of '-' and space becomes " -". The
// loop starts at 1: a member with the value 0 is not carried, and the text holds no NUL. An empty
// set gives an empty text.
std::string CharSetText(const TCharSet& set) {
    std::string text;
    for (int c = 1; c < 256; ++c)
        if (InCharSet(set, static_cast<uint8_t>(c))) text += static_cast<char>(c);
    return text;
}

// Inverse of CharSetText for the values 1 to 255; repeated characters change nothing. The cast
// matters where char is signed: the byte 0xE9 would otherwise count as -23 instead of 233.
TCharSet CharSetOf(const std::string& text) {
    TCharSet set{};
    for (char c : text)
        IncludeInCharSet(set, static_cast<uint8_t>(c));
    return set;
}

} // namespace

// Leaves m_remote null for a cursor without a session or in a local one, and that null is what the
// other methods test to choose the local path. The link is wired before the first request goes
// out, so that the handlers are in place when the server answers.
void TDataCursor::CreateRemote(bool makeServerCursor) {
    TDataSession* session = m_directory ? m_directory->Session() : nullptr;
    if (!session || !session->IsRemote()) return;
    auto* source = dynamic_cast<TRemoteCursorSource*>(session->RemoteLink());
    if (!source) Raise(CELLAR_NOTINITIALIZED, {}, {}, "the remote session has no connection");
    m_remote = source->NewRemoteCursor();
    WireRemote();
    if (makeServerCursor) m_remote->Create(m_directory->RemoteHandle);
}

// Used by RemoteClone: takes over a link that is already made and only wires it. No Create request
// is sent, because OpenRemote then has the source cursor's link clone itself into this one.
TDataCursor::TDataCursor(TDataDirectory* directory, std::unique_ptr<TRemoteCursorLink> cloneLink)
    : m_remote(std::move(cloneLink)), m_directory(directory),
      m_filters(std::make_unique<TCursorFilters>(this)) {
    WireRemote();
}

// Gives the link the functions it calls back while a request runs. They capture this, so the
// cursor must stay at its address for as long as the link can call them. Both ways of getting a
// link, CreateRemote and the clone constructor, pass through here.
void TDataCursor::WireRemote() {
    m_remote->SetPasswordAsk([this] { return AskPassword(); });
    // A restructure's or repair's reports come from the server while the request runs.
    TRemoteReports reports;
    reports.SteppedProgress = [this](const std::string& text, uint16_t percent) {
        m_callbacks.ReportStep(this, text, percent);
    };
    reports.Log = [this](const std::string& text) { m_callbacks.ReportLogLine(this, text); };
    reports.Progress = [this](uint16_t percent) { m_callbacks.ReportProgress(this, percent); };
    // The last two parameters are references: what the callback puts in them is the answer that
    // goes back to the link. The cause arrives as a plain byte and is only cast to the
    // enumeration, not checked against its range.
    reports.DataLost = [this](uint8_t cause, const std::string& context, bool& continueWork,
                              bool& stopAsking) {
        m_callbacks.ReportDataLost(this, static_cast<TDataLossCause>(cause), context, continueWork,
                                   stopAsking);
    };
    m_remote->SetReports(std::move(reports));
    // The server asks about a record for the first callback filter; without one it passes none.
    m_remote->SetFilterAsk([this](const std::vector<uint8_t>& record, uint32_t recordNo) {
        for (const auto& f : m_remoteFilters)
            if (f->IsCallback()) {
                // The record is copied because it arrives without computed fields. It is brought
                // to the cursor's full record size, the added bytes zero, and the computed fields
                // are worked out before the filter's function sees it, so the function gets the
                // same layout as from a read.
                std::vector<uint8_t> buffer = record;
                buffer.resize(m_recordSize, 0);
                EvaluateComputedFields(buffer.data());
                return f->EvaluateRecord(buffer.data(), static_cast<int32_t>(recordNo));
            }
        return false;
    });
    // The link asks here how long a key is when it has to read one. With RemoteOpeningIndex it
    // asks in the middle of the open, before OpenRemote has continued, so the mirror is loaded at
    // this point; no key size could be told without it.
    m_remote->SetKeySizes([this](int index) -> size_t {
        if (index == RemoteOpeningIndex) {
            // An empty data header means that the reply brought no structure. That is acceptable
            // only if the table object already has one, for instance from an earlier open of the
            // same table; otherwise there is nothing to address records with and the reply is
            // refused.
            if (!m_remote->TableState().DataHeader.empty())
                LoadRemoteMirror();
            else if (!m_table->RemoteStructureLoaded())
                RemoteReplyFault("no table structure came with the open");
            // A freshly opened cursor stands on the primary index, unless that index has no fields
            // or the table is a query source. In those two cases it walks in record order, where
            // the key is the four-byte record number.
            const bool emptyPrimary = m_table->IndexFile().GetIndexDescriptor(0).FieldCount == 0;
            index = emptyPrimary || m_sqlFlags.QuerySource ? RecordOrderIndex : 0;
        }
        return RemoteKeySize(index);
    });
}

// Common end for replies that do not fit what was asked: raises CELLAR_UNCOMPRESS with the
// server's address, the database and the table, and the detail saying which part was unsound. It
// does not return, and callers rely on that to go on without an else.
void TDataCursor::RemoteReplyFault(const std::string& detail) const {
    const TDataSession* session = m_directory->Session();
    RaiseEngineError(CELLAR_UNCOMPRESS, session ? session->ServerAddressForMessages() : std::string(), {},
                     DatabaseNameForErrors(), m_tableName, {}, {}, detail);
}

// Zero means that no size can be told: the structure is not loaded, the index number is out of
// range or the descriptor gives no positive size. Record order, and a primary index without
// fields, both take 4 bytes. Index 0 is the primary and secondary indexes start at 1, which is why
// an index equal to GetIndexCount() is still accepted.
size_t TDataCursor::RemoteKeySize(int index) const {
    if (!m_table || !m_table->RemoteStructureLoaded()) return 0;
    if (index == RecordOrderIndex) return 4;
    if (index < 0 || index > GetIndexCount()) return 0;
    const TIndexDescriptor desc = m_table->IndexFile().GetIndexDescriptor(index);
    if (index == 0 && desc.FieldCount == 0) return 4;
    return desc.KeySize > 0 ? static_cast<size_t>(desc.KeySize) : 0;
}

// Turns the raw blocks of an open reply into descriptors and checks them against each other before
// the table object takes them. A mismatch raises through fault, so a returned structure has passed
// all the checks below and the caller needs no error path. The server, database and table names
// serve only the messages.
TRemoteStructure DecodeRemoteStructure(const TRemoteTableState& state, const std::string& server,
                                       const std::string& database, const std::string& table) {
    auto fault = [&](const std::string& detail) {
        RaiseEngineError(CELLAR_UNCOMPRESS, server, {}, database, table, {}, {}, detail);
    };
    TRemoteStructure out;
    if (state.DataHeader.size() != DataHeaderSize) fault("data header of a wrong size");
    out.Header = DecodeDataHeader(state.DataHeader.data());
    const TDataHeader& header = out.Header;
    std::vector<TFieldDescriptor>& fields = out.Fields;
    for (const std::vector<uint8_t>& bytes : state.FieldDescs) {
        if (bytes.size() != FieldDescriptorSize) fault("field descriptor of a wrong size");
        fields.push_back(DecodeFieldDescriptor(bytes.data()));
    }
    // Offsets and sizes address the records: descriptors that reach past them would read and
    // write outside the record buffers.
    if (fields.size() != header.FieldCount || header.RecordSize == 0) fault("unsound data header");
    int blobs = 0;
    for (const TFieldDescriptor& d : fields) {
        if (d.Offset < 1 || d.PhysicalSize == 0 || uint32_t(d.Offset) + d.PhysicalSize > header.RecordSize)
            fault("field " + d.Name + " lies outside the record");
        if (d.IsBlob()) ++blobs;
    }
    // Fields counted as BLOBs by their own descriptors must agree with the count in the header, so
    // that code going by either one comes to the same answer about whether the table has BLOBs.
    if (blobs != header.BlobFieldCount) fault("unsound data header");
    try {
        // The check runs on a copy, so whatever it may adjust there does not reach the result: the
        // fields go out as the server described them. An engine error from it becomes a reply
        // fault that keeps the original code in its text, since the server's data is at issue and
        // not a definition given by the user.
        std::vector<TFieldDescriptor> checked = fields;
        ValidateFieldDescs(checked, false, {database, table});
    } catch (const ECellarEngineError& e) {
        fault("unsound field descriptors (" + std::to_string(e.ErrorCode) + ")");
    }
    // The header may come shorter than a full block, since the rest of the block stays zero for
    // the decoder. A longer one is refused before the copy, which would otherwise run past the
    // block's end.
    std::vector<uint8_t> block(IndexBlockSize, 0);
    if (state.IndexHeader.size() > block.size()) fault("index header too long");
    std::copy(state.IndexHeader.begin(), state.IndexHeader.end(), block.begin());
    out.IndexHeader = DecodeIndexHeader(block.data());
    const TIndexHeader& indexHeader = out.IndexHeader;
    // Checked before the loop, because the count sets how far the loop reaches into the descriptor
    // array.
    if (indexHeader.SecondaryCount > MaxSecondaryIndexes) fault("too many indexes");
    // Each index the cursor may walk must name fields of the table and have the key size its
    // fields make: keys of another size would be read past their ends.
    for (int i = 0; i <= indexHeader.SecondaryCount; ++i) {
        const TIndexDescriptor& desc = indexHeader.Descriptors[static_cast<size_t>(i)];
        // Only the primary index, number 0, may be without fields; such a table is walked in
        // record order. A secondary index without fields falls into the refusal below. With a
        // SecondaryCount of 2 the loop looks at 0, 1 and 2.
        if (desc.FieldCount == 0 && i == 0) continue;
        if (desc.FieldCount == 0 || desc.FieldCount > MaxKeyFields || desc.KeySize <= 0 ||
            desc.KeySize > MaxIndexKeySize)
            fault("unsound index descriptor " + std::to_string(i));
        for (int f = 0; f < desc.FieldCount; ++f) {
            const uint16_t number = desc.FieldNumbers[static_cast<size_t>(f)];
            // The index must refer to a field by its number, not by its place in the list, and a
            // BLOB field does not count as a match, as its value is not part of the record.
            const bool known = std::any_of(fields.begin(), fields.end(), [&](const TFieldDescriptor& d) {
                return d.FieldNumber == number && !d.IsBlob();
            });
            if (!known) fault("index " + std::to_string(i) + " names an unknown field");
        }
        // The layout is computed here from the fields, the language and the sort order, as for a
        // local table, and its size is compared with the one the server stated. RemoteKeySize
        // later hands out the stated size, so the two have to agree.
        const TIndexKeyLayout layout = MakeIndexKeyLayout(i, desc, fields, header.LanguageId, header.SortId);
        if (IndexKeySize(layout) != static_cast<size_t>(desc.KeySize))
            fault("index " + std::to_string(i) + " has a key size its fields do not make");
    }
    return out;
}

// Needs the link's table state from an open reply. The read-only flags come from that state, not
// from the decoded headers. Decoding finishes before the table object is touched, so an unsound
// reply leaves an earlier mirror as it was.
void TDataCursor::LoadRemoteMirror() {
    const TRemoteTableState& state = m_remote->TableState();
    const TDataSession* session = m_directory->Session();
    TRemoteStructure s =
        DecodeRemoteStructure(state, session ? session->ServerAddressForMessages() : std::string(),
                              DatabaseNameForErrors(), m_tableName);
    m_table->LoadRemoteStructure(s.Header, std::move(s.Fields), s.IndexHeader, state.ReadOnly,
                                 state.FilesReadOnly);
}

// Opens the cursor in one of three ways: as a copy of cloneSource, from a result reply already
// received, or by a request of its own. The name and the flags must be set beforehand, as they are
// passed on here. The table object is opened first because the link's handlers load the mirror
// into it while the reply is read.
void TDataCursor::OpenRemote(TRemoteCursorLink* cloneSource, bool fromReply) {
    TDataTable* table = nullptr;
    const int32_t result =
        m_directory->OpenTable(m_tableName, table, m_exclusive, m_shareExclusive, m_inMemory,
                               m_sqlFlags.Temporary, m_sqlFlags.ResultCursor, m_sqlFlags.QuerySource);
    // A negative result carries the error code with its sign turned.
    if (result < 0) Raise(static_cast<uint16_t>(-result));
    m_table = table;
    m_opened = true;
    // From here on a failure, whether in the request or in the steps after it, closes the cursor
    // again; otherwise it would stay marked as open and keep its use of the table object.
    TUndoOnFailure close([this] { CloseCursor(true); });
    m_remote->SetSqlFlags(m_sqlFlags.ResultCursor, m_sqlFlags.QuerySource);
    // A provisional shape for reading the open reply: a four-byte key, and a record size of 0
    // while the table has no structure yet. The final shape is set below, once the index and the
    // record size are known.
    m_remote->SetShape(4, m_table->RemoteStructureLoaded() ? m_table->PhysicalRecordSize() : 0);
    if (cloneSource)
        cloneSource->CloneInto(*m_remote, m_table->UserCursorCount(), m_table->OpenCount());
    else if (fromReply)
        m_remote->ReadResultOpen();
    else
        m_remote->Open(m_tableName, m_exclusive, m_readOnlyWanted, m_inMemory, m_table->UserCursorCount(),
                       m_table->OpenCount());
    // The table's properties are read only now, since the mirror may have been loaded by the
    // request just made. Files that can only be read make the cursor read-only even if the caller
    // wanted to write.
    m_readOnly = m_readOnlyWanted || m_table->ReadOnly();
    m_filesReadOnly = m_table->FilesReadOnly();
    if (m_filesReadOnly) m_readOnly = true;
    m_languageId = m_table->LanguageId();
    m_sortId = m_table->SortId();
    m_recordSize = m_table->PhysicalRecordSize();
    CopyFieldDescs();
    SetKeyLayouts();
    // The server decides which index the cursor is on: a clone, for instance, takes over that of
    // its source. The key size is therefore set from this number and not from the provisional 4.
    m_currentIndex = m_remote->IndexNumber();
    m_remote->SetShape(RemoteKeySize(m_currentIndex), m_recordSize);
    m_record.assign(m_recordSize, 0);
    TakeRemoteState();
}

// Must be called on a cursor of a remote session. The settings are copied before OpenRemote, which
// reads the table name and open flags from the clone, while a view is applied after it, because
// its field list needs an open table to refer to. If a step raises, the unique_ptr disposes of the
// clone.
std::unique_ptr<TDataCursor> TDataCursor::RemoteClone() {
    auto* source = dynamic_cast<TRemoteCursorSource*>(m_directory->Session()->RemoteLink());
    if (!source) Raise(CELLAR_NOTINITIALIZED, {}, {}, "the remote session has no connection");
    // The server copies the cursor whole (index, range, filters, position); the clone's own
    // filter list starts empty, as the server's filter handles of the copy are not told.
    std::unique_ptr<TDataCursor> clone(new TDataCursor(m_directory, source->NewRemoteCursor()));
    CopySettingsTo(*clone);
    clone->OpenRemote(m_remote.get());
    if (m_viewActive) clone->SetFieldDescs(m_view, CopyComputedTrees());
    return clone;
}

// Opens this cursor on a result that a request has already produced, reading its parts in order:
// the cursor's name and flags, the open, then the field list if wanted. The flags are stored
// before OpenRemote because it hands them to the table object and the link.
void TDataCursor::OpenRemoteResult(bool withFieldList) {
    if (!m_remote) NotYet("a remote result on a local session");
    RequireClosed();
    const TRemoteResultCursor result = m_remote->ReadResultCursor();
    m_tableName = result.TableName;
    m_exclusive = result.Exclusive;
    m_inMemory = result.InMemory;
    m_sqlFlags.Temporary = result.Temporary;
    m_sqlFlags.ResultCursor = result.ResultCursor;
    m_sqlFlags.QuerySource = result.QuerySource;
    OpenRemote(nullptr, true);
    if (!withFieldList) return;
    // The guard in OpenRemote ended when that method returned, so the reading of the field list
    // needs one of its own to avoid leaving a cursor open with half a result.
    TUndoOnFailure close([this] { CloseCursor(true); });
    std::vector<std::vector<uint8_t>> descs, trees;
    m_remote->ReadResultFieldDescs(descs, trees);
    std::vector<TFieldDescriptor> fields;
    std::vector<TOwnedExpTree> calculated;
    for (size_t i = 0; i < descs.size(); ++i) {
        fields.push_back(DecodeFieldDescriptor(descs[i].data()));
        // A field without a stored expression gets a null tree, so that both lists keep the same
        // length and entry i of one belongs to entry i of the other.
        TExpToken* tree = nullptr;
        if (!trees[i].empty()) ReadExpressionTree(trees[i].data(), trees[i].size(), tree);
        calculated.emplace_back(tree);
    }
    try {
        SetFieldDescs(std::move(fields), std::move(calculated));
    } catch (const ECellarEngineError& e) {
        RemoteReplyFault("a result field list that does not fit its table (" + std::to_string(e.ErrorCode) +
                         ")");
    }
}

// Copies the server's begin and end flags into the cursor's position. It belongs after a request
// that can move the cursor or change what it sees; without it AtBOF and AtEOF would still describe
// the place before the request.
void TDataCursor::TakeRemoteState() {
    const TRemoteCursorState& state = m_remote->CursorState();
    m_pos.AtBOF = state.AtBOF;
    m_pos.AtEOF = state.AtEOF;
}

// Keeps the record as the cursor's current one and copies it out if a buffer is given. An empty
// record stands for no record: m_record becomes all zeros, the computed fields are left alone and
// the caller's buffer is cleared as well. The buffer must hold m_recordSize bytes.
void TDataCursor::TakeRemoteRecord(const std::vector<uint8_t>& record, uint8_t* buffer) {
    m_record = record;
    m_record.resize(m_recordSize, 0);
    // Records travel without the computed fields, which are the client's own.
    if (!record.empty()) EvaluateComputedFields(m_record.data());
    if (buffer) std::memcpy(buffer, m_record.data(), m_recordSize);
}

// Drops the client's note of the lock without a request through m_remote, unlike UnlockRecord. It
// is meant for cases where the server has dealt with its own lock, as after a posted modify with
// unlockAfter. The number is cleared first, so a second call does nothing.
void TDataCursor::ReleaseRemoteLock() {
    if (m_lockedRecordNo == 0) return;
    const int32_t n = m_lockedRecordNo;
    m_lockedRecordNo = 0;
    m_table->MarkCursorLock(n, false);
    m_table->UnlockRecord(n);
}

// With raw set, the input is a finished key and must hold at least RemoteKeySize bytes for the
// current index, such as 4 in record order. Otherwise it is a record from which the key is built.
std::vector<uint8_t> TDataCursor::RemoteKey(bool raw, const uint8_t* keyOrRecord) const {
    if (!raw) return BuildKeyFromRecord(keyOrRecord);
    const size_t size = RemoteKeySize(m_currentIndex);
    return std::vector<uint8_t>(keyOrRecord, keyOrRecord + size);
}

// A result other than 0 brings no record, so an empty one is taken and the buffer comes back
// zeroed instead of keeping the previous record. The begin and end flags are taken in both cases,
// as running off either end is itself a change of state.
uint16_t TDataCursor::RemoteMove(bool forward, uint8_t* buffer) {
    const TRemoteRecordResult r =
        forward ? m_remote->GetNextRecord(RemoteReadAhead) : m_remote->GetPriorRecord(RemoteReadAhead);
    TakeRemoteState();
    TakeRemoteRecord(r.Result == 0 ? r.Record : std::vector<uint8_t>{}, buffer);
    return r.Result;
}

// The buffer works both ways: its content goes along with the request and the reply's record
// replaces it. With a null buffer no record is asked for and m_record stays as it is.
uint16_t TDataCursor::RemoteGetCurrentRecord(uint8_t* buffer, bool lock) {
    std::vector<uint8_t> record;
    if (buffer) record.assign(buffer, buffer + m_recordSize);
    const uint16_t result = m_remote->GetCurrentRecord(buffer ? &record : nullptr, lock);
    TakeRemoteState();
    if (buffer) TakeRemoteRecord(record, buffer);
    TDataSession* session = m_directory->Session();
    const bool pessimistic = !session || session->LockProtocol() == lpPessimistic;
    const int32_t n = GetCurrentRecordNo();
    // Only a pessimistic session notes the lock, and only for a real record of a table that is not
    // exclusive. If the cursor held record 7 and now locks 9, the note for 7 is dropped before 9
    // is entered, as m_lockedRecordNo has room for one. Locking 9 again changes nothing.
    if (lock && result == 0 && pessimistic && n != 0 && !m_exclusive && m_lockedRecordNo != n) {
        // The server holds the lock; the client keeps the same bookkeeping as for a local table.
        ReleaseRemoteLock();
        m_table->LockRecord(n);
        m_table->MarkCursorLock(n, true);
        m_lockedRecordNo = n;
    }
    return result;
}

// Registers the filter with the server first and then keeps a local twin that carries the server's
// handle. A refused request therefore leaves the local list unchanged. The returned pointer stays
// owned by m_remoteFilters and is what the caller later passes to find the filter again.
TFilter* TDataCursor::RemoteAddFilter(const std::string* text, TOwnedExpTree tree, void* callbackOwner,
                                      TFilterCallback callback, const TFilterAddOptions& options) {
    const bool late = options.Late, estimate = options.Estimate, count = options.Count;
    if (m_remoteFilters.size() >= TCursorFilters::MaxFilters)
        Raise(CELLAR_INTERNALLIMIT, {}, {}, "a cursor keeps at most 64 filters");
    std::unique_ptr<TFilter> filter;
    uint32_t handle = 0;
    if (callback) {
        // As locally, a function makes a callback filter whatever expression comes with it.
        handle = m_remote->AddCallbackFilter(late, count, estimate);
        filter = std::make_unique<TFilter>(this, nullptr, false, late, estimate, count, callbackOwner,
                                           std::move(callback), false, true);
    } else {
        // A text takes precedence over a tree passed with it: reset frees the given tree and puts
        // the parsed one in its place.
        if (text)
            tree.reset(
                m_filters->PrepareFilterText(*text, options.CaseInsensitive, options.NoPartialCompare));
        if (!tree) Raise(CELLAR_INVALIDFILTER, {}, {}, "filter expression is invalid");
        uint8_t level = 0;
        handle = m_remote->AddExprFilter(tree.get(), true, late, count, estimate, level);
        filter = std::make_unique<TFilter>(this, tree.get(), true, late, estimate, count, nullptr,
                                           TFilterCallback{}, false, true);
        tree.release(); // the filter owns it now
    }
    filter->RemoteHandle = handle;
    TFilter* result = filter.get();
    // Filters that are not late stay ahead of the late ones, each group in the order it was added:
    // a new early filter E3 turns E1, E2, L1 into E1, E2, E3, L1, while a late one goes to the
    // end.
    auto at = m_remoteFilters.end();
    if (!late)
        at = std::find_if(m_remoteFilters.begin(), m_remoteFilters.end(),
                          [](const auto& f) { return f->Late(); });
    m_remoteFilters.insert(at, std::move(filter));
    return result;
}

// The new expression is added and activated on the server before the old one is dropped, so the
// cursor is not left unfiltered in between and a refused expression leaves the old filter in
// force. The TFilter object and its place in the list stay the same; only its handle and
// expression change.
void TDataCursor::RemoteReplaceFilter(TExpToken* tree, TFilter* filter) {
    TFilter& f = *m_remoteFilters[RemoteFilterIndex(filter)];
    if (!f.Active()) Raise(CELLAR_NOSUCHFILTER);
    uint8_t level = 0;
    const uint32_t handle = m_remote->AddExprFilter(tree, true, f.Late(), f.Count(), f.Estimate(), level);
    try {
        m_remote->ActivateFilter(handle);
    } catch (const Exception&) {
        try {
            m_remote->DropFilter(handle);
        } catch (const Exception&) {
            // The old filter still holds; the new one is left to the server's clean-up.
        }
        throw;
    }
    // The object names the new handle before the old one is dropped. Should the drop fail, it
    // already refers to the filter that is active.
    const uint32_t old = f.RemoteHandle;
    f.RemoteHandle = handle;
    f.ReplaceExpression(tree);
    m_remote->DropFilter(old);
    TakeRemoteState();
}

// Raises for a filter that is not in this cursor's list, null included, so callers can use the
// result as an index without checking it.
size_t TDataCursor::RemoteFilterIndex(TFilter* filter) const {
    for (size_t i = 0; i < m_remoteFilters.size(); ++i)
        if (m_remoteFilters[i].get() == filter) return i;
    Raise(CELLAR_NOSUCHFILTER);
}

namespace {

// The items of a create or restructure request but the table's name, place and text-index
// parameters.
TRemoteTableDefinition RemoteDefinition(const TTableCreateParams& params, bool allowEmptyPrimary) {
    TRemoteTableDefinition d;
    d.LanguageId = params.LanguageId;
    d.SortId = params.SortId;
    d.UserMajor = params.UserMajorVersion;
    d.UserMinor = params.UserMinorVersion;
    d.Encrypted = params.Encrypted;
    d.Password = params.Password;
    d.Description = params.Description;
    // A block size of 0 means that none was given and becomes 512.
    d.BlobBlockSize = static_cast<uint16_t>(params.BlobBlockSize == 0 ? 512 : params.BlobBlockSize);
    for (const TFieldDescriptor& f : params.Fields) {
        std::vector<uint8_t> bytes(FieldDescriptorSize, 0);
        EncodeFieldDescriptor(f, bytes.data());
        d.FieldDescs.push_back(std::move(bytes));
    }
    auto encode = [](const TIndexDescriptor& desc) {
        std::vector<uint8_t> bytes(IndexDescriptorSize, 0);
        EncodeIndexDescriptor(desc, bytes.data());
        return bytes;
    };
    // The primary index takes the first place even if there is none, as a default descriptor.
    // Secondary index i therefore stands at position i, counting from 1: no primary and two
    // secondaries still make three entries.
    d.IndexDescs.push_back(encode(params.PrimaryIndex.value_or(TIndexDescriptor{})));
    for (const TIndexDescriptor& desc : params.SecondaryIndexes)
        d.IndexDescs.push_back(encode(desc));
    d.TextIndexDesc = encode(params.TextIndex.value_or(TIndexDescriptor{}));
    d.AllowEmptyPrimary = allowEmptyPrimary;
    return d;
}

} // namespace

void TDataCursor::RemoteCreateTable(const TTableCreateParams& params, bool allowEmptyPrimary,
                                    const TTextIndexSettings& textIndex, bool overwrite) {
    TRemoteTableDefinition d = RemoteDefinition(params, allowEmptyPrimary);
    // The table password is wiped once the definition was sent.
    TScopeExit wipe([&] { WipeText(d.Password); });
    d.TableName = m_tableName;
    d.InMemory = m_inMemory;
    d.Temporary = m_sqlFlags.Temporary;
    // Starts from the defaults for the language and sort order and replaces only what the caller
    // gave. An empty character set counts as not given and keeps the default. The stop words are
    // optional by themselves, so an empty list can be asked for and is sent as such.
    TTextIndexParams given = TTextIndexSettingsOfTable::Defaults(params.LanguageId, params.SortId).Params();
    if (textIndex.StopWords) given.StopWords = *textIndex.StopWords;
    const TCharSet zero{};
    if (textIndex.SpaceChars != zero) given.SpaceSet = textIndex.SpaceChars;
    if (textIndex.IncludeChars != zero) given.IncludeSet = textIndex.IncludeChars;
    d.TextIndexParams.HasStopWords = true;
    d.TextIndexParams.StopWords = given.StopWords;
    d.TextIndexParams.SpaceChars = CharSetText(given.SpaceSet);
    d.TextIndexParams.IncludeChars = CharSetText(given.IncludeSet);
    m_remote->CreateTable(d, overwrite);
}

void TDataCursor::RemoteRestructure(const TTableCreateParams& create, const TRestructureParams& params) {
    TRemoteTableDefinition d = RemoteDefinition(create, params.AllowEmptyPrimary);
    // The table password is wiped once the definition was sent.
    TScopeExit wipe([&] { WipeText(d.Password); });
    d.TableName = m_tableName;
    d.InMemory = m_inMemory;
    // A closed cursor does not know the table's text-index parameters: what is not given goes as
    // not given (no stop-word list, an empty set), as a local restructure reads it.
    d.TextIndexParams.HasStopWords = params.StopWords.has_value();
    if (params.StopWords) d.TextIndexParams.StopWords = *params.StopWords;
    d.TextIndexParams.SpaceChars = CharSetText(params.SpaceChars);
    d.TextIndexParams.IncludeChars = CharSetText(params.IncludeChars);
    // The last two arguments tell whether the application has set progress and data-loss
    // callbacks. The reports themselves come in through the handlers set by WireRemote while this
    // call is still running.
    m_remote->RestructureTable(d, params.LastAutoInc, params.NoBackup, bool(m_callbacks.Progress),
                               bool(m_callbacks.DataLost));
}

// Common path of the BLOB requests that name a field by index or number. If BlobField refuses the
// field, its code is returned and nothing is sent. The request may change the BLOB reference in
// the record, so the image is copied back, also when the result is not 0; record must be
// m_recordSize bytes long.
uint16_t TDataCursor::RemoteBlob(int16_t code, int field, bool byNumber, uint8_t* record,
                                 const std::vector<std::vector<uint8_t>>& values,
                                 std::vector<uint8_t>* data) {
    uint16_t refused = 0;
    const TFieldDescriptor* d = BlobField(field, byNumber, refused);
    if (!d) return refused;
    std::vector<uint8_t> buffer(record, record + m_recordSize);
    const uint16_t result = m_remote->BlobRequest(code, d->FieldNumber, buffer, values, data);
    std::memcpy(record, buffer.data(), m_recordSize);
    return result;
}

// Sends the mode and the free-with-record flag as two values of one byte each. size is set only
// when the result is 0, and the record comes back with whatever reference the server put in it.
uint16_t TDataCursor::RemoteOpenBlob(int field, uint8_t* record, uint8_t mode, bool byNumber,
                                     bool freeWithRecord, uint32_t& size) {
    std::vector<uint8_t> data;
    const uint16_t result =
        RemoteBlob(rbOpen, field, byNumber, record, {{mode}, {uint8_t(freeWithRecord ? 1 : 0)}}, &data);
    if (result == 0) {
        if (data.size() != 4) RemoteReplyFault("BLOB size of a wrong width");
        size = static_cast<uint32_t>(ReadInt32LE(data.data()));
    }
    return result;
}

uint16_t TDataCursor::RemoteGetBlob(int field, const uint8_t* record, uint32_t offset, void* destination,
                                    uint32_t count, uint32_t& bytesRead, bool byNumber) {
    // The caller's record is const, so the request works on a copy and changes to the image are
    // dropped.
    std::vector<uint8_t> copy(record, record + m_recordSize);
    std::vector<uint8_t> data;
    const uint16_t result =
        RemoteBlob(rbGet, field, byNumber, copy.data(), {LE32(offset), LE32(count)}, &data);
    // More bytes than asked for would overrun the caller's buffer.
    if (data.size() > count) RemoteReplyFault("more BLOB bytes than asked for");
    if (!data.empty()) std::memcpy(destination, data.data(), data.size());
    bytesRead = static_cast<uint32_t>(data.size());
    return result;
}

uint16_t TDataCursor::RemotePutBlob(int field, uint8_t* record, uint32_t offset, const void* source,
                                    uint32_t count, bool byNumber) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    return RemoteBlob(rbPut, field, byNumber, record,
                      {LE32(offset), std::vector<uint8_t>(bytes, bytes + count)}, nullptr);
}

// Serves two kinds of request, told apart by code. A truncate sends value as the new length,
// expects no data and leaves size untouched; the others send no value and bring back a four-byte
// size.
uint16_t TDataCursor::RemoteBlobSize(int16_t code, int field, const uint8_t* record, uint32_t value,
                                     uint32_t& size, bool byNumber) {
    std::vector<uint8_t> copy(record, record + m_recordSize);
    std::vector<uint8_t> data;
    const bool truncate = code == rbTruncate;
    const uint16_t result = RemoteBlob(code, field, byNumber, copy.data(),
                                       truncate ? std::vector<std::vector<uint8_t>>{LE32(value)}
                                                : std::vector<std::vector<uint8_t>>{},
                                       truncate ? nullptr : &data);
    if (truncate) {
        std::memcpy(const_cast<uint8_t*>(record), copy.data(), m_recordSize);
    } else if (result == 0) {
        if (data.size() != 4) RemoteReplyFault("BLOB size of a wrong width");
        size = static_cast<uint32_t>(ReadInt32LE(data.data()));
    }
    return result;
}

// Splits the BLOB handling in two: servers older than RemoteClientBlobsVersion hold the open
// values themselves, while with newer ones the client holds them in m_blobs and sends the changed
// ones with the record. False for a local cursor.
bool TDataCursor::ServerKeepsBlobs() const {
    return m_remote && m_remote->ServerVersionOf() < RemoteClientBlobsVersion;
}

// Fetches a whole value into the client's buffer. The buffer is filled only after the result and
// the length have been checked, so a refused request leaves it as it was. The length limit is the
// largest signed 32-bit number.
uint16_t TDataCursor::RemoteLoadBlob(TBlobBuffer& blob, const TFieldDescriptor& d, const uint8_t* record) {
    std::vector<uint8_t> image(record, record + m_recordSize);
    std::vector<uint8_t> value;
    const uint16_t result =
        m_remote->OpenBlobValue(d.FieldNumber, image, blob.Mode, blob.FreeWithRecord, value);
    if (result != 0) return result;
    if (value.size() > 0x7FFFFFFF) RemoteReplyFault("BLOB value too long");
    // The record comes back naming the server's reference in the field; the client's own
    // identity goes into the caller's record instead.
    blob.ServerReference = ReadInt32LE(image.data() + d.Offset + 1);
    blob.Data = std::move(value);
    blob.Modified = false;
    return 0;
}

// The caller's record holds the client's identity for the value, which means nothing to the
// server, so the server's own reference is written into a copy before the request.
uint16_t TDataCursor::RemoteFreeBlobValue(int32_t serverReference, const TFieldDescriptor& d,
                                          const uint8_t* record) {
    std::vector<uint8_t> image(record, record + m_recordSize);
    WriteInt32LE(image.data() + d.Offset + 1, serverReference);
    return m_remote->BlobRequest(rbFree, d.FieldNumber, image, {});
}

// Makes the record as the server must see it: client identities in BLOB fields are replaced by
// server references, and a field without an open buffer keeps what it holds. With changed given,
// the modified values are listed too, by pointer into m_blobs, so that list must not be altered
// until the request was sent.
std::vector<uint8_t> TDataCursor::RemoteRecordImage(const uint8_t* buffer,
                                                    std::vector<TRemoteBlobValue>* changed) {
    std::vector<uint8_t> image(buffer, buffer + m_recordSize);
    if (ServerKeepsBlobs()) return image;
    for (const TFieldDescriptor& d : m_fields) {
        if (!d.IsBlob()) continue;
        const TBlobBuffer* blob = FindBlob(ReadInt32LE(image.data() + d.Offset + 1));
        if (blob) WriteInt32LE(image.data() + d.Offset + 1, blob->ServerReference);
    }
    if (!changed) return image;
    bool first = true;
    int32_t recordNumber = 0;
    for (const auto& blob : m_blobs) {
        if (!blob->Modified) continue;
        // The values travel with one record, so they must all belong to it. If the first modified
        // value has record number 12, another with 15 raises; unmodified values are passed over
        // before the comparison.
        if (!first && blob->RecordNumber != recordNumber)
            Raise(CELLAR_MEMOCORRUPT, {}, {}, "changed BLOB values of different records");
        first = false;
        recordNumber = blob->RecordNumber;
        changed->push_back({blob->ServerReference, blob->FreeWithRecord, &blob->Data});
    }
    return image;
}

// Removes the values that ended with the post: those marked to go with the record and those the
// record names. It needs the caller's own buffer, not the image from RemoteRecordImage, because a
// value is found by its negated identity: Identity 3 stands in the field as -3. What remains after
// a write is marked unmodified, so the next post does not send it again.
void TDataCursor::DropPostedBlobs(const uint8_t* buffer, bool written) {
    if (ServerKeepsBlobs()) return;
    std::vector<int32_t> named;
    for (const TFieldDescriptor& d : m_fields)
        if (d.IsBlob()) named.push_back(ReadInt32LE(buffer + d.Offset + 1));
    m_blobs.erase(std::remove_if(m_blobs.begin(), m_blobs.end(),
                                 [&](const auto& b) {
                                     return b->FreeWithRecord || std::find(named.begin(), named.end(),
                                                                           -b->Identity) != named.end();
                                 }),
                  m_blobs.end());
    if (written)
        for (auto& b : m_blobs)
            b->Modified = false;
}

// Needs an open cursor, as the language and sort order come from its own copies. The loaded flag
// is set last, so a failed request leaves the parameters marked as not loaded.
void TDataCursor::RemoteTextParams() {
    const TRemoteTextIndexParams p = m_remote->GetTextIndexParams();
    TTextIndexParams params;
    params.StopWords = p.StopWords; // none before 30400: an empty list
    params.SpaceSet = CharSetOf(p.SpaceChars);
    params.IncludeSet = CharSetOf(p.IncludeChars);
    m_text = TTextIndexSettingsOfTable(params, m_languageId, m_sortId);
    m_textLoaded = true;
}

} // namespace vorn
