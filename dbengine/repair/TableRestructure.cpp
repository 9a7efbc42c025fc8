// Restructuring a table: header only, an index rebuild, or a copy into a new table swapped in.
#include "dbengine/repair/TableRestructure.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/cursor/CursorGuards.h"
#include "dbengine/expr/ExprEval.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/files/TableSwap.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/repair/TableRepair.h"
#include "dbengine/table/EngineSession.h"
#include "dbengine/table/TableCreate.h"

#include <algorithm>
#include <set>

namespace vorn {

// Restructures a closed, exclusively held table by the cheapest of three paths. RestructureTable
// checks the request, opens the cursor and lets DecidePath compare the wanted structure with the
// stored one. Header-only changes rewrite descriptors in place; index changes free and refill just
// the affected trees under a backup of the index file; the rest is copied record by record into a
// temporary table that then takes the old one's place. Losses go to the caller's callback, whose
// answer can end the work with the old table kept. Undo guards declared before the risky steps run
// in reverse order when an exception passes, so their order matters.
TTableCreateParams RestructureCreateParams(const TRestructureParams& p) {
    TTableCreateParams c;
    c.LanguageId = p.LanguageId;
    c.SortId = p.SortId;
    c.Fields = p.Fields;
    c.PrimaryIndex = p.PrimaryIndex;
    c.SecondaryIndexes = p.SecondaryIndexes;
    c.TextIndex = p.TextIndex;
    c.Description = p.Description;
    c.Password = p.Password;
    c.Encrypted = p.Encrypted;
    c.UserMajorVersion = p.UserMajorVersion;
    c.UserMinorVersion = p.UserMinorVersion;
    c.BlobBlockSize = p.BlobBlockSize;
    return c;
}

namespace {

// A block size of 0 stands for the default, so a request of 0 against a table stored with
// DefaultBlobBlockSize counts as unchanged and forces no copy.
uint32_t EffectiveBlockSize(uint32_t size) {
    return size == 0 ? DefaultBlobBlockSize : size;
}

// The data-lost conversation: asked only while stop asking is false; work ends once continue is.
class TLossReporter {
public:
    TLossReporter(TDataCursor& cursor, const TCursorCallbacks& callbacks)
        : m_cursor(cursor), m_callbacks(callbacks) {}
    // The callback receives both flags by reference and sets them itself. Once stop asking is set,
    // later losses pass silently and the last continue answer holds for the rest of the run: "go
    // on, don't ask again" accepts every further loss.
    void Report(TDataLossCause cause, const std::string& context) {
        if (!m_stopAsking) m_callbacks.ReportDataLost(&m_cursor, cause, context, m_continue, m_stopAsking);
    }
    bool Continue() const { return m_continue; }

private:
    TDataCursor& m_cursor;
    const TCursorCallbacks& m_callbacks;
    bool m_continue = true;
    bool m_stopAsking = false;
};

// Turns record counts into percent reports at least one step apart. With a step of 30 over 100
// records, At reports 30, 60 and 90; 100 is below 90 + 30, so the closing 100 comes from Finish.
class TPercent {
public:
    // A step of 0 is raised to 1; otherwise At would report the same percentage again for record
    // after record.
    TPercent(TDataCursor& cursor, const TCursorCallbacks& callbacks, uint16_t step)
        : m_cursor(cursor), m_callbacks(callbacks), m_step(std::max<uint16_t>(step, 1)) {}
    void At(int64_t done, int64_t total) {
        // The product is formed in 64 bits, so large record counts do not overflow. An empty table
        // counts as 100 percent, which also avoids dividing by zero.
        const int percent = total <= 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent >= m_last + m_step) {
            m_callbacks.ReportProgress(&m_cursor, percent);
            m_last = percent;
        }
    }
    void Finish() {
        // Skipped when At has already reported 100, so the callback sees the final value once.
        if (m_last != 100) {
            m_callbacks.ReportProgress(&m_cursor, 100);
            m_last = 100;
        }
    }

private:
    TDataCursor& m_cursor;
    const TCursorCallbacks& m_callbacks;
    int m_step;
    int m_last = 0;
};

// Splits engine errors in two. True makes the callers raise the error out of the record loop, so
// the undo guards run; false is reported as a loss, and the work goes on if the answer allows it.
bool IsWriteFailure(uint16_t code) {
    // Errors of the files themselves: never a property of one record.
    return code == CELLAR_READERR || code == CELLAR_WRITEERR || (code >= 11008 && code <= 11050) ||
           code == CELLAR_TABLEFULL;
}

// Lays the requested word settings over the current ones. Stop words are optional, so a list that
// is present but empty does replace the old one; a character set has no such marker, and an
// all-zero set means "keep the current set".
TTextIndexParams WantedTextParams(const TTextIndexSettingsOfTable& current, const TRestructureParams& p) {
    TTextIndexParams wanted = current.Params();
    if (p.StopWords) wanted.StopWords = *p.StopWords;
    const TCharSet zero{};
    if (p.SpaceChars != zero) wanted.SpaceSet = p.SpaceChars;
    if (p.IncludeChars != zero) wanted.IncludeSet = p.IncludeChars;
    return wanted;
}

// Matches fields by their number, not by name or position, so a field that was renamed or moved
// still finds its data. Null means that the new structure has no such field. The pointer goes into
// the given vector, and CopyRecords derives the field's position from it.
const TFieldDescriptor* FindByNumber(const std::vector<TFieldDescriptor>& fields, uint16_t number) {
    for (const TFieldDescriptor& d : fields)
        if (d.FieldNumber == number) return &d;
    return nullptr;
}

// ---- Header only and index rebuild ----------------------------------------------------------

void WriteDescriptorsAndHeader(TDataTable& table, const TTableCreateParams& create, int32_t lastAutoInc) {
    // Needs as many wanted fields as stored ones, in the same order, since both are paired by
    // position; DecidePath sends a different field count to the copy.
    TDataFile& data = table.DataFile();
    TIndexFile& file = table.IndexFile();
    for (size_t i = 0; i < create.Fields.size(); ++i) {
        // Starts from the stored descriptor and replaces only names, texts, limits and the
        // required flag. Type, size and the rest of the record layout stay, because the records
        // themselves are not rewritten here.
        TFieldDescriptor d = data.GetFieldDesc(static_cast<int>(i + 1));
        d.Name = create.Fields[i].Name;
        d.Description = create.Fields[i].Description;
        d.DefaultValue = create.Fields[i].DefaultValue;
        d.MinValue = create.Fields[i].MinValue;
        d.MaxValue = create.Fields[i].MaxValue;
        d.Required = create.Fields[i].Required;
        data.UpdateFieldDesc(static_cast<int>(i + 1), d);
    }
    // The primary index keeps its stored name; only its field numbers are taken from the request.
    if (create.PrimaryIndex && create.PrimaryIndex->FieldCount > 0)
        file.SetIndexNameAndFields(0, file.GetIndexDescriptor(0).Name, create.PrimaryIndex->FieldNumbers);
    for (size_t i = 0; i < create.SecondaryIndexes.size(); ++i)
        file.SetIndexNameAndFields(static_cast<int>(i + 1), create.SecondaryIndexes[i].Name,
                                   create.SecondaryIndexes[i].FieldNumbers);
    file.MarkHeaderChanged();
    // The id counter can be raised but not lowered: with 120 as the last record id, a requested 50
    // leaves 120 and a requested 500 gives 500. Lowering it would hand out ids that records may
    // already hold.
    data.SetTableInfo(create.Password, create.Description, std::max(lastAutoInc, data.LastRecordId()),
                      create.UserMajorVersion, create.UserMinorVersion);
}

// Gives every page of index n's tree to the index's free list; the index is then empty.
void FreeIndexTree(TIndexFile& file, TCursorHooks* hooks, int index) {
    // Works in two passes: the whole tree is walked and its page numbers collected before the
    // first page is freed. Page links are thus read while the tree is still intact, and a looping
    // tree raises its error before any page has been given away.
    std::vector<int32_t> pending, pages;
    if (file.GetRootPage(index) > 0) pending.push_back(file.GetRootPage(index));
    // Bounds the walk, so a damaged tree whose pages point back at each other ends in an error
    // instead of running forever. With a limit of 3, three pages are visited and the fourth raises
    // CELLAR_INDEXCORRUPT.
    int64_t pagesLeft = std::max<int64_t>(file.PageLimit(index), 1);
    while (!pending.empty()) {
        const int32_t number = pending.back();
        pending.pop_back();
        if (--pagesLeft < 0) file.RaiseError(CELLAR_INDEXCORRUPT, "index tree loops");
        TPinnedPage page(file);
        if (!file.GetExistingPage(hooks, index, number, page.Slot()))
            file.RaiseError(CELLAR_LOCKTIMEOUT, "index changed under an exclusive hold");
        // Only inner pages hold page numbers as their entry values; the values in a leaf must not
        // be followed as pages.
        if (!IsLeafType(page->PageType))
            for (int e = 1; e <= page->EntryCount(); ++e)
                pending.push_back(page->GetValue(e));
        pages.push_back(number);
    }
    for (const int32_t number : pages) {
        TPinnedPage page(file);
        if (!file.GetExistingPage(hooks, index, number, page.Slot()))
            file.RaiseError(CELLAR_LOCKTIMEOUT, "index changed under an exclusive hold");
        // Sibling links and entries are cleared before the page is handed to the free list, so it
        // carries nothing of the old tree with it.
        page->PriorPage = 0;
        page->NextPage = 0;
        page->SetEntryCount(0);
        file.FreePage(hooks, index, page.Get());
    }
    // The root is reset last, once all pages are freed. A root of 0 is the empty state, for which
    // this function finds nothing to walk.
    file.SetRootPage(index, 0);
}

// Gives the index header the new descriptors and empties the trees of the indexes that must be
// built again (those returned); the other indexes keep their trees.
TIndexSelection InstallIndexDescriptors(TDataTable& table, TCursorHooks* hooks,
                                        const TTableCreateParams& create, bool textChanged,
                                        const TTableErrorNames& names) {
    // Secondary indexes are compared by position, not by name. Going from A, B, C to B, C deletes
    // number 3, then compares B with the old A and C with the old B, so both may be rebuilt
    // although their definitions existed before.
    TIndexFile& file = table.IndexFile();
    const std::vector<TFieldDescriptor>& oldFields = table.DataFile().FieldDescs();
    TIndexSelection marks;
    const int oldCount = file.GetSecondaryCount();
    const int newCount = static_cast<int>(create.SecondaryIndexes.size());
    // Surplus indexes go from the highest number down, so the numbers of those still to be handled
    // do not shift.
    for (int n = oldCount; n > newCount; --n) {
        FreeIndexTree(file, hooks, n);
        file.DeleteIndex(n, true);
    }
    // Added indexes have no old tree to free; they get their descriptor and are marked for
    // filling.
    for (int n = oldCount + 1; n <= newCount; ++n) {
        file.SetIndexDescriptor(n, create.SecondaryIndexes[static_cast<size_t>(n - 1)]);
        marks.Indexes[static_cast<size_t>(n)] = true;
    }
    // The old tree is freed while its own descriptor is still in place; the new descriptor is
    // installed only after that.
    auto rebuild = [&](int n, const TIndexDescriptor& desc) {
        FreeIndexTree(file, hooks, n);
        file.SetIndexDescriptor(n, desc);
    };
    const TIndexDescriptor oldPrimary = file.GetIndexDescriptor(0);
    const bool newPrimary = create.PrimaryIndex && create.PrimaryIndex->FieldCount > 0;
    // Dropping the primary index leaves nothing to fill, so index 0 is not marked. Its tree is
    // freed only if the stored descriptor has fields.
    if (!newPrimary) {
        if (oldPrimary.FieldCount > 0) FreeIndexTree(file, hooks, 0);
        file.SetNoPrimaryIndex(true);
    } else if (oldPrimary.FieldCount == 0 ||
               IndexNeedsRebuild(oldPrimary, *create.PrimaryIndex, oldFields, create.Fields, names)) {
        rebuild(0, *create.PrimaryIndex);
        file.SetNoPrimaryIndex(false);
        marks.Indexes[0] = true;
    }
    for (int n = 1; n <= std::min(oldCount, newCount); ++n) {
        const TIndexDescriptor& desc = create.SecondaryIndexes[static_cast<size_t>(n - 1)];
        if (!IndexNeedsRebuild(file.GetIndexDescriptor(n), desc, oldFields, create.Fields, names)) continue;
        rebuild(n, desc);
        marks.Indexes[static_cast<size_t>(n)] = true;
    }
    const TIndexDescriptor oldText = file.GetIndexDescriptor(SysTextIndex);
    const TIndexDescriptor newText = create.TextIndex ? *create.TextIndex : MakeSysTextDescriptor();
    // Changed word settings alone force a new text index even when its fields are the same,
    // because the stored words were cut with the old settings. A request without a text index is
    // compared as the plain system descriptor.
    if (textChanged || oldText.FieldNumbers != newText.FieldNumbers ||
        oldText.FieldCount != newText.FieldCount) {
        rebuild(SysTextIndex, newText);
        marks.Text = true;
    }
    // The count is set after the loops above, which work from the old count; descriptors beyond
    // the new count are then blanked so that no leftovers stay in the header.
    file.SetSecondaryCount(newCount);
    for (int n = newCount + 1; n <= MaxSecondaryIndexes; ++n)
        if (!file.GetIndexDescriptor(n).IsEmpty()) file.SetIndexDescriptor(n, TIndexDescriptor{});
    file.MarkHeaderChanged();
    return marks;
}

void DeleteIfExists(const std::string& name, bool inMemory) {
    if (GetFileList().FileExists(name, inMemory)) GetFileList().DeleteFile(name, inMemory);
}

// Changes the open table in place. The index file is backed up before the first change, the data
// and BLOB files only if records have to be removed, and the descriptors are written last.
void RebuildIndexes(TDataCursor& cursor, TDataTable& table, const TTableCreateParams& create,
                    const TTextIndexParams& text, bool textChanged, int32_t lastAutoInc, bool noBackup,
                    const TCursorCallbacks& callbacks) {
    TLossReporter losses(cursor, callbacks);
    TDataSession* session = cursor.Directory()->Session();
    TPercent progress(cursor, callbacks, session ? session->ProgressStep() : 5);
    TTableWorkHooks hooks(&cursor, &callbacks);
    const bool inMemory = table.InMemory();
    const std::string dataBackup = table.FileNameFor(".DRB");
    const std::string blobBackup = table.FileNameFor(".BRB");
    // Becomes true only after both copies are complete, and the undo step reads it by reference. A
    // failure halfway through the copying therefore never restores from a partial backup.
    bool dataBackedUp = false;
    table.BackupIndexFile();
    {
        // On failure the old index (and data) files come back whole, then the backups go.
        TUndoOnFailure dropBackups([&] {
            DeleteIfExists(dataBackup, inMemory);
            DeleteIfExists(blobBackup, inMemory);
        });
        // Declared after dropBackups and so run before it: the data is restored from the backups
        // before they are deleted. Buffers are discarded first so that changed pages are not
        // written over the restored files, and again afterwards so that nothing read in between
        // survives.
        TUndoOnFailure restore([&] {
            table.DiscardBuffers(false, false);
            table.RestoreIndexFile(false, true);
            if (dataBackedUp) {
                table.DataFile().RestoreFromFile(dataBackup);
                if (table.BlobFileOpen()) table.BlobFile().RestoreFromFile(blobBackup);
            }
            table.DiscardBuffers(false, true);
        });
        const TIndexSelection marks = InstallIndexDescriptors(
            table, &hooks, create, textChanged, {cursor.DatabaseNameForErrors(), cursor.TableName()});
        const TTextIndexSettingsOfTable words(text, table.LanguageId(), table.SortId());
        const int32_t count = table.PhysicalRecordCount();
        TIndexRebuildEvents events;
        events.Conflict = [&](int32_t, const std::string& index) {
            losses.Report(dlKeyViolation, index);
            return losses.Continue();
        };
        // A file error is thrown out through RebuildTableIndexes and sets off the undo steps
        // above. Other errors are put to the caller as an unknown loss.
        events.Error = [&](int32_t, uint16_t code) -> bool {
            if (IsWriteFailure(code))
                RaiseTableError(code, cursor.DatabaseNameForErrors(), cursor.TableName());
            losses.Report(dlUnknown, {});
            return losses.Continue();
        };
        events.Progress = [&](int32_t n) { progress.At(n, count); };
        // With no index marked there is nothing to fill, as when the request merely drops the last
        // secondary index; the empty result then has no conflicts either.
        const TIndexRebuild rebuild =
            marks.Any() ? RebuildTableIndexes(table, &hooks, words, events, &marks) : TIndexRebuild{};
        // A plain return does not count as a failure for the guards, so the index file is put back
        // by hand here. The data file needs no restoring, since records and field descriptors are
        // touched only further down.
        if (!losses.Continue()) {
            // Ended by the answer: the old index file comes back, nothing else changed.
            table.DiscardBuffers(false, false);
            table.RestoreIndexFile(false, true);
            table.DiscardBuffers(false, true);
            return;
        }
        table.IndexFile().WriteTextIndexParams(text);
        if (!rebuild.Conflicts.empty()) {
            // Records go only now that the rebuild succeeded, and the data file can come back.
            table.FlushBuffers({.Force = true});
            // The flush before this makes the copies hold the table's current state. The BLOB file
            // is copied as well, because removing records also frees their BLOBs.
            table.DataFile().CopyToNewFile(dataBackup);
            if (table.BlobFileOpen()) table.BlobFile().CopyToNewFile(blobBackup);
            dataBackedUp = true;
            // The marks tell which indexes were refilled and so lack these records already; the
            // others still hold their keys and have to give them up.
            RemoveUnindexedRecords(table, &hooks, rebuild.Conflicts, &marks, &words);
        }
        WriteDescriptorsAndHeader(table, create, lastAutoInc);
        table.FlushBuffers({.Data = true, .Index = true, .Blob = true, .Force = true});
        progress.Finish();
    }
    // Reached only on success, when the new state has been flushed. Deleting by existence covers
    // the usual case in which no conflict occurred and these copies were never made.
    DeleteIfExists(dataBackup, inMemory);
    DeleteIfExists(blobBackup, inMemory);
    table.RestoreIndexFile(true, noBackup);
}

// ---- Copy ---------------------------------------------------------------------------------------

struct TCopyResult {
    bool Completed = false;
};

// Reads a whole BLOB value of the old cursor's record.
std::vector<uint8_t> ReadBlobValue(TDataCursor& cursor, int position, uint8_t* record) {
    uint32_t size = 0;
    cursor.CheckResult(cursor.OpenBlob(position, record, 1, false, false, size));
    std::vector<uint8_t> bytes(size);
    uint32_t read = 0;
    const uint16_t code = size ? cursor.GetBlob(position, record, 0, bytes.data(), size, read, false) : 0;
    // The BLOB is released before the read result is checked, so a failed read does not leave it
    // open when CheckResult throws.
    cursor.FreeBlob(position, record, false);
    cursor.CheckResult(code);
    bytes.resize(read);
    return bytes;
}

// Walks the old table by physical record number, without any index, so damaged or changed indexes
// play no part. Each record in use is rebuilt field by field in one reused buffer and appended
// through the new cursor, which fills the new indexes as it goes.
void CopyRecords(TDataCursor& oldCursor, TDataCursor& newCursor, TLossReporter& losses, TPercent& progress,
                 int32_t& highestId) {
    TDataTable& oldTable = *oldCursor.Table();
    TDataFile& newData = newCursor.Table()->DataFile();
    const std::vector<TFieldDescriptor>& oldFields = oldCursor.FieldDescs();
    const std::vector<TFieldDescriptor>& newFields = newCursor.FieldDescs();
    const uint16_t language = newCursor.GetTableLanguageId(), sort = newCursor.GetTableSortId();
    std::set<int32_t> idsUsed;
    // New ids start above the old table's last one: with 500 stored there, the first record that
    // needs an id tries 501, the next 502.
    int32_t freshId = std::max(oldTable.DataFile().LastRecordId(), 0);
    const int32_t count = oldTable.PhysicalRecordCount();
    std::vector<uint8_t> buffer = newCursor.NewRecordBuffer();
    for (int32_t n = 1; n <= count; ++n) {
        // The record is copied out and released at once, so the field and BLOB work below runs on
        // a private image.
        std::vector<uint8_t> image(oldCursor.GetPhysicalRecordSize());
        {
            TRecord* r = nullptr;
            oldTable.DataFile().GetRecord(nullptr, n, true, false, true, r);
            std::copy(r->Buffer(), r->Buffer() + std::min<size_t>(image.size(), r->RecordSize()),
                      image.begin());
            oldTable.DataFile().ReleaseRecord(r);
        }
        // Records not in use are left behind, so the copy is also compacted; they still count
        // towards progress.
        if (GetRecordStatus(image.data()) != rsInUse) {
            progress.At(n, count);
            continue;
        }
        newCursor.InitRecordBuffer(buffer.data());
        bool autoIncCarried = false;
        for (size_t p = 0; p < oldFields.size() && losses.Continue(); ++p) {
            const TFieldDescriptor& from = oldFields[p];
            const TFieldDescriptor* to = FindByNumber(newFields, from.FieldNumber);
            // This test comes before the value is read, so a dropped field is reported for every
            // record in use, blank or not, until the callback stops the asking.
            if (!to) {
                losses.Report(dlFieldDeletion, from.Name);
                continue;
            }
            bool blank = false;
            uint8_t value[ConvertBufferSize + 16] = {};
            GetFieldValue(image.data(), from, blank, value);
            // A blank value is not carried over; the field keeps what InitRecordBuffer gave it.
            if (blank) continue;
            const int toPosition = static_cast<int>(to - newFields.data()) + 1;
            if (from.IsBlob()) {
                if (!to->IsBlob()) {
                    losses.Report(dlFieldConversion, from.Name);
                    continue;
                }
                const std::vector<uint8_t> bytes =
                    ReadBlobValue(oldCursor, static_cast<int>(p + 1), image.data());
                uint32_t size = 0;
                newCursor.CheckResult(newCursor.OpenBlob(toPosition, buffer.data(), 2, false, true, size));
                if (!bytes.empty())
                    newCursor.CheckResult(newCursor.PutBlob(toPosition, buffer.data(), 0, bytes.data(),
                                                            static_cast<uint32_t>(bytes.size()), false));
                continue;
            }
            if (to->IsAutoInc()) {
                autoIncCarried = true;
                continue; // the value is the record id, carried below
            }
            // Values with the same type, size and scale are copied unchanged. Otherwise
            // ConvertValue works in place in the value buffer, and if it fails only this field is
            // lost, not the record.
            const bool same =
                from.FieldType == to->FieldType && from.Size == to->Size && from.Scale == to->Scale;
            if (!same && !ConvertValue(from.FieldType, from.Size, from.Scale, value, to->Scale, to->Size,
                                       to->FieldType)) {
                losses.Report(dlFieldConversion, from.Name);
                continue;
            }
            SetFieldValue(buffer.data(), *to, false, value, language, sort);
        }
        if (!losses.Continue()) break;
        (void)autoIncCarried;
        // The record keeps its id (its auto-increment value); an id that is 0 or already taken
        // (a damaged table) gets one above every id of the old table.
        int32_t id = GetRecordId(image.data());
        if (id <= 0 || idsUsed.count(id)) {
            do
                id = freshId = freshId >= INT32_MAX ? 1 : freshId + 1;
            while (idsUsed.count(id));
        }
        // Taken before the append, so an id stays used even if its record is then refused.
        idsUsed.insert(id);
        // The append numbers a record one above the last id, so the counter is set just below the
        // wanted one: for id 57 it is set to 56.
        newData.SetLastRecordId(id - 1);
        // Only the append is guarded. A refused record is reported and skipped, whereas an error
        // in the BLOB transfer above ends the whole copy.
        try {
            newCursor.AppendRecord(buffer.data(), false);
            highestId = std::max(highestId, id);
        } catch (const ECellarEngineError& e) {
            if (IsWriteFailure(e.ErrorCode)) throw;
            switch (e.ErrorCode) {
            case CELLAR_KEYVIOL:
                losses.Report(dlKeyViolation, e.ContextIndex);
                break;
            case CELLAR_MINVALERR:
            case CELLAR_MAXVALERR:
            case CELLAR_REQDERR:
                losses.Report(dlValidityCheckFail, e.ContextField);
                break;
            default:
                losses.Report(dlUnknown, {});
            }
        }
        // Puts the counter back to the highest id appended so far. After 90, a record with id 12
        // moves it to 11 for its append, and this line returns it to 90.
        newData.SetLastRecordId(std::max(highestId, 0));
        newCursor.FreeAllBlobs(true);
        oldCursor.FreeAllBlobs(true);
        if (!losses.Continue()) break;
        progress.At(n, count);
    }
}

// Tests run from the dearest path to the cheapest and the first difference decides, so a later
// test can rely on the earlier ones: the index comparisons already know that field counts and
// layouts match.
TRestructurePath DecidePath(TDataTable& table, const TTableCreateParams& create,
                            const TTextIndexParams& currentText, const TTextIndexParams& wantedText,
                            const TTableErrorNames& names) {
    TDataFile& data = table.DataFile();
    TIndexFile& file = table.IndexFile();
    const std::vector<TFieldDescriptor>& oldFields = data.FieldDescs();
    if (create.Encrypted != data.Encrypted() ||
        EffectiveBlockSize(create.BlobBlockSize) != EffectiveBlockSize(data.BlobBlockSize()) ||
        create.LanguageId != data.LanguageId() || create.SortId != data.SortId() ||
        create.Fields.size() != oldFields.size())
        return TRestructurePath::Copy;
    for (size_t i = 0; i < oldFields.size(); ++i)
        if (CompareFieldDescs(create.Fields[i], oldFields[i])) return TRestructurePath::Copy;
    // An encrypted table's contents are enciphered with its password: a new one takes a copy.
    if (create.Encrypted && !data.CheckPassword(create.Password)) return TRestructurePath::Copy;
    const TIndexDescriptor oldPrimary = file.GetIndexDescriptor(0);
    const bool newPrimary = create.PrimaryIndex && create.PrimaryIndex->FieldCount > 0;
    // A different number of secondary indexes is settled here, which lets the loop below pair old
    // and new ones by position without running past either list.
    if (static_cast<size_t>(file.GetSecondaryCount()) != create.SecondaryIndexes.size() ||
        (newPrimary && oldPrimary.FieldCount == 0) || (!newPrimary && oldPrimary.FieldCount > 0) ||
        currentText != wantedText)
        return TRestructurePath::IndexRebuild;
    if (newPrimary && IndexNeedsRebuild(oldPrimary, *create.PrimaryIndex, oldFields, create.Fields, names))
        return TRestructurePath::IndexRebuild;
    for (size_t i = 0; i < create.SecondaryIndexes.size(); ++i)
        if (IndexNeedsRebuild(file.GetIndexDescriptor(static_cast<int>(i + 1)), create.SecondaryIndexes[i],
                              oldFields, create.Fields, names))
            return TRestructurePath::IndexRebuild;
    const TIndexDescriptor oldText = file.GetIndexDescriptor(SysTextIndex);
    const TIndexDescriptor newText = create.TextIndex ? *create.TextIndex : MakeSysTextDescriptor();
    if (oldText.FieldNumbers != newText.FieldNumbers || oldText.FieldCount != newText.FieldCount)
        return TRestructurePath::IndexRebuild;
    return TRestructurePath::HeaderOnly;
}

void CopyTable(TDataCursor& cursor, TTableCreateParams create, const TTextIndexParams& text,
               int32_t lastAutoInc, bool noBackup, bool allowEmptyPrimary,
               const TCursorCallbacks& callbacks) {
    TDataDirectory& directory = *cursor.Directory();
    TDataSession& session = *directory.Session();
    const bool inMemory = cursor.InMemory();
    // A table on disk is built in the session's private directory and swapped in later. An
    // in-memory table is built in its own directory, where a rename is enough.
    TDataDirectory* work = inMemory ? &directory : session.OpenDirectory("", session.GetPrivateDir());
    const std::string database = directory.DatabaseNameForErrors();
    const std::string tableName = cursor.TableName();
    // The session needs the password to open the new encrypted table. It is removed afterwards
    // only if it was added here, so one the session already had stays.
    const bool addPassword = create.Encrypted && !session.PasswordExists(create.Password);
    std::string tempName;
    bool completed = false;
    {
        // On failure: the old cursor closes, the temporary table goes, the password and the work
        // directory are given back (in this order).
        TUndoOnFailure closeWork([&] {
            if (work != &directory) session.CloseDirectory(work);
        });
        TUndoOnFailure removePassword([&] {
            if (addPassword) session.RemovePassword(create.Password);
        });
        TUndoOnFailure dropTemporary([&] {
            if (!tempName.empty()) work->DeleteTable(tempName, inMemory);
        });
        TUndoOnFailure closeCursor([&] { cursor.CloseCursor(true); });
        if (addPassword) session.AddPassword(create.Password);
        tempName = work->GetTempTableName(inMemory);
        {
            TDataCursor newCursor(work);
            newCursor.SetTableName(tempName);
            newCursor.SetExclusive(true);
            newCursor.SetInMemory(inMemory);
            // The copy is created with the wanted word settings, so its text index is built with
            // them as the records are appended.
            TTextIndexSettings settings;
            settings.StopWords = text.StopWords;
            settings.SpaceChars = text.SpaceSet;
            settings.IncludeChars = text.IncludeSet;
            newCursor.CreateTable(create, allowEmptyPrimary, settings, true);
            newCursor.OpenCursor();
            TLossReporter losses(cursor, callbacks);
            TPercent progress(cursor, callbacks, session.ProgressStep());
            int32_t highest = 0;
            CopyRecords(cursor, newCursor, losses, progress, highest);
            completed = losses.Continue();
            if (completed) {
                // A dropped field leaves a gap in the numbers; fields and index fields are
                // numbered by position again, or the copy would not pass verification.
                newCursor.RenumberIndexFields();
                TDataFile& newData = newCursor.Table()->DataFile();
                // The new counter is the largest of the highest copied id, the requested value and
                // the current one. If the old table had reached 130 but its top surviving record
                // is 120, the default request keeps 130 and the ids of deleted records are not
                // given out again.
                const int32_t last = std::max({highest, lastAutoInc, newData.LastRecordId()});
                newData.SetLastRecordId(last);
                newData.MarkHeaderChanged();
                newCursor.Table()->FlushBuffers({.Data = true, .Index = true, .Blob = true, .Force = true});
                progress.Finish();
            }
            newCursor.CloseCursor(false);
        }
        // Both cursors are closed before any file is replaced, the new one in the scope above.
        // This happens for an ended copy too; its temporary table is then deleted below and the
        // old files stay as they were.
        cursor.CloseCursor(true);
        if (completed) {
            if (inMemory) {
                const std::string from = TableDataFilePath(work->Path(), tempName);
                const std::string to = TableDataFilePath(directory.Path(), tableName);
                // All three old files go before the renames, so an old BLOB file does not remain
                // beside a new table that has none.
                for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
                    const std::string target = ReplaceOrAddExt(to, ".DAT", ext);
                    if (GetFileList().FileExists(target, true)) GetFileList().DeleteFile(target, true);
                }
                for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
                    const std::string source = ReplaceOrAddExt(from, ".DAT", ext);
                    if (GetFileList().FileExists(source, true)) {
                        // A negative result is the engine error code with its sign turned.
                        const int32_t r =
                            GetFileList().RenameFile(source, true, ReplaceOrAddExt(to, ".DAT", ext));
                        if (r < 0) RaiseTableError(static_cast<uint16_t>(-r), database, tableName);
                    }
                }
            } else {
                SwapTableFiles(TableDataFilePath(work->Path(), tempName),
                               TableDataFilePath(directory.Path(), tableName), !noBackup, database,
                               tableName);
            }
            // The files no longer exist under the temporary name. Clearing it keeps both the undo
            // step and the deletion below from acting on it.
            tempName.clear();
        }
    }
    // The guards act only on failure, so the normal way out repeats their cleanup here in the same
    // order. The name is still set only when the callback ended the copy.
    if (!tempName.empty()) work->DeleteTable(tempName, inMemory);
    if (addPassword) session.RemovePassword(create.Password);
    if (work != &directory) session.CloseDirectory(work);
}

} // namespace

TRestructurePath RestructureTable(TDataCursor& cursor, TRestructureParams params,
                                  const TCursorCallbacks& callbacks) {
    // State and parameters are checked before the table is opened, so a refused request changes
    // nothing. The result names the path taken, not whether it was completed: a run ended by the
    // callback returns its path as well.
    cursor.RequireClosed();
    cursor.RequireExclusive();
    cursor.RequireWritable();
    TDataDirectory& directory = *cursor.Directory();
    const TTableErrorNames names{directory.DatabaseNameForErrors(), cursor.TableName()};
    TTableCreateParams create = RestructureCreateParams(params);
    ValidateTableParameters(create, params.AllowEmptyPrimary, names);
    // Has to come before OpenCursor, so that the cursor opens the files as this call leaves them.
    // In-memory tables do not go through the file swap and skip it.
    if (!cursor.InMemory()) RecoverTableSwap(TableDataFilePath(directory.Path(), cursor.TableName()));
    cursor.OpenCursor();
    TRestructurePath path = TRestructurePath::HeaderOnly;
    {
        // Discards unwritten changes when anything below throws. CopyTable may already have closed
        // the cursor by then, hence the test before the table is touched.
        TUndoOnFailure abandon([&] {
            if (!cursor.Opened()) return;
            cursor.Table()->DiscardBuffers(false, false);
            cursor.CloseCursor(true);
        });
        TDataTable& table = *cursor.Table();
        // Files the user may only read are refused before anything is written, as repair does.
        if (table.ReadOnly()) RaiseTableError(CELLAR_OSEACCES, names.Database, names.Table);
        // A negative request means "keep the current counter".
        const int32_t lastAutoInc =
            params.LastAutoInc < 0 ? table.DataFile().LastRecordId() : params.LastAutoInc;
        const TTextIndexParams current = cursor.GetTextIndexSettings().Params();
        // The wanted settings pass through the settings class with the new language and sort
        // order, so they are compared in the same form as the current ones, which also come from
        // Params().
        const TTextIndexParams wanted =
            TTextIndexSettingsOfTable(WantedTextParams(cursor.GetTextIndexSettings(), params),
                                      create.LanguageId, create.SortId)
                .Params();
        path = DecidePath(table, create, current, wanted, names);
        switch (path) {
        case TRestructurePath::Copy:
            // CopyTable has closed the cursor itself, so this path returns at once; the table
            // reference must not be used after the call.
            CopyTable(cursor, create, wanted, lastAutoInc, params.NoBackup, params.AllowEmptyPrimary,
                      callbacks);
            return path;
        case TRestructurePath::IndexRebuild:
            RebuildIndexes(cursor, table, create, wanted, current != wanted, lastAutoInc, params.NoBackup,
                           callbacks);
            break;
        case TRestructurePath::HeaderOnly:
            WriteDescriptorsAndHeader(table, create, lastAutoInc);
            // BLOBs are not touched on this path, so only the data and index buffers are written.
            table.FlushBuffers({.Data = true, .Index = true, .Force = true});
            break;
        }
    }
    cursor.CloseCursor(true);
    return path;
}

} // namespace vorn
