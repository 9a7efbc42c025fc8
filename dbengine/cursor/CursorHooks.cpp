// The cursor's callback slots and the table-information readers it shares with verification,
// repair and the BLOB file.
#include "dbengine/cursor/CursorHooks.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/TableCipher.h"
#include "dbengine/files/TableSwap.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/DataTable.h"
#include "dbengine/table/EngineSession.h"

#include <algorithm>

namespace vorn {

// ---- Callbacks ----------------------------------------------------------------------------

bool TCursorCallbacks::AskPassword(TDataCursor* cursor) const {
    return Password && Password.Function(Password.Owner, cursor);
}

void TCursorCallbacks::ReportLogLine(TDataCursor* cursor, const std::string& line) const {
    if (Log) Log.Function(Log.Owner, cursor, line);
}

void TCursorCallbacks::ReportStep(TDataCursor* cursor, const std::string& step, int percent) const {
    if (SteppedProgress) SteppedProgress.Function(SteppedProgress.Owner, cursor, step, percent);
}

void TCursorCallbacks::ReportProgress(TDataCursor* cursor, int percent) const {
    if (Progress) Progress.Function(Progress.Owner, cursor, percent);
}

void TCursorCallbacks::ReportDataLost(TDataCursor* cursor, TDataLossCause cause, const std::string& context,
                                      bool& continueWork, bool& stopAsking) const {
    // Both flags go by reference, so the callback answers by changing them in place, and the
    // caller reads its decision from them after the call.
    if (DataLost) DataLost.Function(DataLost.Owner, cursor, cause, context, continueWork, stopAsking);
}

void TCursorCallbacks::ReportServerBufferInt(const std::vector<uint8_t>& buffer, int32_t value) const {
    if (ServerBufferInt) ServerBufferInt.Function(ServerBufferInt.Owner, buffer, value);
}

void TCursorCallbacks::ReportServerBuffer(const std::vector<uint8_t>& buffer) const {
    if (ServerBuffer) ServerBuffer.Function(ServerBuffer.Owner, buffer);
}

void TCursorCallbacks::ReportServerInt(int kind, int32_t value) const {
    // The range test comes first, so a kind outside the array never indexes it; such a kind, like
    // an empty slot, is passed over in silence.
    if (kind >= 0 && kind < 5 && ServerInt[kind]) ServerInt[kind].Function(ServerInt[kind].Owner, value);
}

void TCursorCallbacks::ClearOnClose() {
    Password.Clear();
    Log.Clear();
    SteppedProgress.Clear();
    Progress.Clear();
    DataLost.Clear();
    for (auto& slot : ServerInt)
        slot.Clear();
}

void TCursorCallbacks::CopyForClone(const TCursorCallbacks& source) {
    // Each slot is copied with its owner, so the clone's reports reach the same owner but carry
    // the clone as their cursor. An empty slot in the source empties the clone's as well.
    Password = source.Password;
    Log = source.Log;
    SteppedProgress = source.SteppedProgress;
    Progress = source.Progress;
    DataLost = source.DataLost;
}

// ---- Table information --------------------------------------------------------------------

bool SessionOpensHeader(const TDataDirectory& directory, const std::vector<uint8_t>& header) {
    // The decoder gets a bare pointer and no length, so a short header is turned away before it is
    // decoded.
    if (header.size() < DataHeaderSize) return false;
    const TDataHeader decoded = DecodeDataHeader(header.data());
    if (!decoded.Encrypted) return true;
    const TDataSession* session = directory.Session();
    if (!session) return false;
    for (const std::string& password : session->Passwords())
        if (TTableCipher::CheckPassword(password, decoded.PasswordArea)) return true;
    return false;
}

std::vector<uint8_t> ReadClosedDataHeader(TDataDirectory& directory, const std::string& tableName,
                                          bool inMemory, const std::function<bool()>& askPassword) {
    // The probe only serves to build the file name from the table name and the memory setting; the
    // file itself is opened through the handler below.
    TDataTable probe(&directory);
    probe.SetTableName(tableName);
    probe.SetInMemory(inMemory);

    std::vector<uint8_t> header(DataHeaderSize, 0);
    {
        // This block ends before any password is asked for: the guard goes first, then the
        // handler, so the section is not held while a user thinks about an answer.
        TFileHandler file;
        file.FileName = probe.FileNameFor(".DAT");
        if (!inMemory) {
            TDataSession* session = directory.Session();
            // The session counts retries, the call takes attempts, hence the one added: 3 retries
            // make 4 attempts. Without a session the defaults apply.
            RecoverTableSwapAtOpen(file.FileName,
                                   session ? session->LockRetryCount() + 1 : DefaultLockAttempts,
                                   session ? session->LockWaitTime() : DefaultLockWaitTime);
        }
        file.InMemory = inMemory;
        file.OpenFile();
        TFileSectionGuard guard(file);
        file.ReadBufferAt(0, header.data(), DataHeaderSize, true);
    }
    const uint8_t version = header[DataHeaderOffset::Version];
    // The version is tested before the other fields. The zeros also clear the encrypted byte, so a
    // table of another version never leads to a password question.
    if (version != DataFileVersion) {
        std::fill(header.begin(), header.end(), 0);
        header[DataHeaderOffset::Version] = version;
        return header;
    }
    if (header[DataHeaderOffset::Encrypted] != 0) {
        // A true answer only means "try again": the session's password list is read afresh on each
        // pass, so the callback must have added a fitting password there for the loop to end. An
        // empty askPassword raises at once, which IsEncrypted relies on.
        while (!SessionOpensHeader(directory, header)) {
            if (!askPassword || !askPassword())
                RaiseTableError(CELLAR_NOTSUFFTABLERIGHTS, directory.DatabaseNameForErrors(), tableName);
        }
    }
    return header;
}

int32_t BlobBlocksFor(int64_t size, uint32_t blockSize) {
    if (size <= 0) return 0;
    // The cast comes before the subtraction to keep it signed, and a block size of 18 or less
    // counts as one byte per block, so the division never meets zero.
    const int64_t perBlock = blockSize > 18 ? static_cast<int64_t>(blockSize) - 18 : 1;
    // With 512-byte blocks 494 bytes fit in each: 494 bytes give 987 / 494 = 1 block, 495 give 988
    // / 494 = 2.
    return static_cast<int32_t>((size + perBlock - 1) / perBlock);
}

bool FindRepairRecord(const std::vector<int32_t>& sorted, int32_t value, size_t& position) {
    // The list must be in ascending order. In {2, 5, 9}, 5 gives true at position 1, 6 gives false
    // at 2, and 10 gives false at 3, the list's size, so a caller must not read there unchecked.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), value);
    position = static_cast<size_t>(it - sorted.begin());
    return it != sorted.end() && *it == value;
}

bool VerifyTableBlobChain(TDataTable& table, TCursorHooks* cursor, bool verifyOnly, int32_t& firstBlock,
                          int32_t revision, int32_t recordNumber, bool correctRevisions) {
    if (!table.BlobFileOpen()) return true;
    return table.BlobFile().VerifyChain(cursor, verifyOnly, firstBlock, revision, recordNumber,
                                        correctRevisions);
}

bool FreeTableBlobChain(TDataTable& table, TCursorHooks* cursor, int32_t& firstBlock, int32_t revision,
                        int32_t recordNumber, bool correctRevisions) {
    // With no BLOB file open firstBlock keeps its value, so true does not tell that a chain was
    // freed.
    if (!table.BlobFileOpen()) return true;
    return table.BlobFile().FreeChain(cursor, firstBlock, revision, recordNumber, correctRevisions);
}

} // namespace vorn
