// Verification and repair of a whole table: its data, BLOB and index files checked record by
// record, with what can be saved rebuilt and what cannot reported as lost.
#include "dbengine/repair/TableRepair.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/cursor/CursorGuards.h"
#include "dbengine/files/BlobFile.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/files/TableSwap.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/index/IndexPages.h"
#include "dbengine/index/IndexVerify.h"
#include "dbengine/index/TextIndex.h"
#include "dbengine/table/EngineSession.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vorn {

namespace {

std::string Num(int64_t value) {
    return std::to_string(value);
}

std::string IndexNameOf(const TIndexDescriptor& desc, int index) {
    return index == 0 ? std::string("Primary") : desc.Name;
}

// The next id after `id`: 2147483647 wraps to 1.
int32_t IdAfter(int32_t id) {
    return id >= INT32_MAX || id < 0 ? 1 : id + 1;
}

// Keys of one record for the primary (with fields) and every secondary index.
struct TKey {
    int Index = 0;
    std::vector<uint8_t> Bytes;
};

std::vector<TKey> RecordKeys(TIndexFile& file, const uint8_t* record) {
    std::vector<TKey> keys;
    for (int i = 0; i <= file.GetSecondaryCount(); ++i) {
        const TIndexDescriptor desc = file.GetIndexDescriptor(i);
        if (desc.FieldCount == 0) continue;
        TKey key{i,
                 std::vector<uint8_t>(static_cast<size_t>(std::max<int>(desc.KeySize, MaxIndexKeySize)), 0)};
        BuildRecordKey(file.KeyLayout(i), record, key.Bytes.data());
        key.Bytes.resize(static_cast<size_t>(desc.KeySize));
        keys.push_back(std::move(key));
    }
    return keys;
}

void AddKey(TIndexFile& file, TCursorHooks* hooks, int index, const uint8_t* key, int32_t n) {
    TIndexPath path;
    if (!AddIndexKey(file, hooks, index, path, key, n))
        file.RaiseError(CELLAR_LOCKTIMEOUT, "index changed under an exclusive hold");
}

// The record number index n keeps for exactly this key; 0 when it holds none.
int32_t IndexRecordForKey(TIndexFile& file, TCursorHooks* hooks, int index, const uint8_t* key) {
    const size_t length = static_cast<size_t>(file.GetIndexDescriptor(index).KeySize);
    int32_t number = file.GetRootPage(index);
    for (int level = 1; number > 0; ++level) {
        if (level > TIndexPath::MaxLevels)
            file.RaiseError(CELLAR_INDEXCORRUPT, "index deeper than 64 levels");
        TPage* page = nullptr;
        if (!file.GetExistingPage(hooks, index, number, page))
            file.RaiseError(CELLAR_LOCKTIMEOUT, "index changed under an exclusive hold");
        const int pos = page->FindForInsert(key, length);
        int32_t next = 0;
        int32_t found = 0;
        const bool leaf = IsLeafType(page->PageType);
        if (leaf)
            found = pos > 0 && page->Compare(pos, key, length) == 0 ? page->GetValue(pos) : 0;
        else if (page->EntryCount() > 0)
            next = page->GetValue(pos == 0 ? 1 : pos);
        file.ReleasePage(page);
        if (leaf) return found;
        number = next;
    }
    return 0;
}

// Leaf entries of index n, walking its tree from the root; a damaged page (8965), a branch that
// leads back up or deeper than 64 levels, or more pages visited than the file has raises 8965.
int64_t CountIndexKeys(TIndexFile& file, TCursorHooks* hooks, int index) {
    int64_t keys = 0;
    int64_t pagesLeft = std::max<int64_t>(file.PageLimit(index), 1);
    std::vector<std::pair<int32_t, int>> pending;
    if (file.GetRootPage(index) > 0) pending.emplace_back(file.GetRootPage(index), 1);
    while (!pending.empty()) {
        const auto [number, level] = pending.back();
        pending.pop_back();
        if (level > TIndexPath::MaxLevels || --pagesLeft < 0)
            file.RaiseError(CELLAR_INDEXCORRUPT, "index tree loops");
        TPage* page = nullptr;
        if (!file.GetExistingPage(hooks, index, number, page))
            file.RaiseError(CELLAR_LOCKTIMEOUT, "index changed under an exclusive hold");
        const bool leaf = IsLeafType(page->PageType);
        const bool typeOk = level == 1 ? IsRootType(page->PageType) : !IsRootType(page->PageType);
        std::vector<int32_t> children;
        if (leaf)
            keys += page->EntryCount();
        else
            for (int e = 1; e <= page->EntryCount(); ++e)
                children.push_back(page->GetValue(e));
        file.ReleasePage(page);
        if (!typeOk || (!leaf && children.empty()))
            file.RaiseError(CELLAR_INDEXCORRUPT, "index page out of place");
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.emplace_back(*it, level + 1);
    }
    return keys;
}

// The fields of the text index whose words it holds (memo words included).
std::vector<TFieldDescriptor> TextFields(TDataTable& table) {
    std::vector<TFieldDescriptor> fields;
    const TIndexDescriptor text = table.IndexFile().GetIndexDescriptor(SysTextIndex);
    for (int p = 0; p < MaxKeyFields && text.FieldNumbers[p] != 0; ++p)
        if (auto d = table.DataFile().FindFieldDescByNumber(text.FieldNumbers[p]);
            d && TextIndexTakesWords(*d))
            fields.push_back(*d);
    return fields;
}

// The text of field d for a rebuild's words: a memo whose chain cannot be read (verification
// reports the chain) gives no words rather than costing its record.
std::string RebuildWordsText(TDataTable& table, TCursorHooks* hooks, const uint8_t* image,
                             const TFieldDescriptor& d) {
    try {
        return TextIndexFieldText(table, hooks, image, d);
    } catch (const ECellarEngineError&) {
        return {};
    }
}

std::vector<uint8_t> ReadImage(TDataTable& table, TCursorHooks* hooks, int32_t n) {
    TRecordPin r(table.DataFile());
    table.DataFile().GetRecord(hooks, n, true, false, true, r.Record());
    return std::vector<uint8_t>(r->Buffer(), r->Buffer() + r->RecordSize());
}

void WriteImage(TDataTable& table, TCursorHooks* hooks, int32_t n, const std::vector<uint8_t>& image) {
    TRecord* r = nullptr;
    table.DataFile().GetRecord(hooks, n, false, false, true, r);
    std::copy(image.begin(), image.begin() + std::min<size_t>(image.size(), r->RecordSize()), r->Buffer());
    r->MarkModified();
    table.DataFile().ReleaseRecord(r);
}

// Percent steps of a loop.
class TProgressSteps {
public:
    TProgressSteps(const TCursorCallbacks& callbacks, TDataCursor* cursor, std::string step, uint16_t every)
        : m_callbacks(callbacks), m_cursor(cursor), m_step(std::move(step)),
          m_every(std::max<uint16_t>(every, 1)) {}
    void At(int64_t done, int64_t total) {
        const int percent = total <= 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent >= m_last + m_every) {
            m_callbacks.ReportStep(m_cursor, m_step, percent);
            m_last = percent;
        }
    }
    void Report(int percent) {
        m_callbacks.ReportStep(m_cursor, m_step, percent);
        m_last = percent;
    }
    void Finish() {
        if (m_last != 100) Report(100);
    }

private:
    const TCursorCallbacks& m_callbacks;
    TDataCursor* m_cursor;
    std::string m_step;
    int m_every;
    int m_last = 0;
};

} // namespace

std::string RepairLogTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

TIndexKeyLayout MakeTableKeyLayout(TDataTable& table, int index) {
    return MakeIndexKeyLayout(index, table.IndexFile().GetIndexDescriptor(index),
                              table.DataFile().FieldDescs(), table.LanguageId(), table.SortId());
}

void SetTableKeyLayouts(TDataTable& table) {
    TIndexFile& file = table.IndexFile();
    for (int i = 0; i <= file.GetSecondaryCount(); ++i)
        file.SetKeyLayout(i, MakeTableKeyLayout(table, i));
    file.SetKeyLayout(SysDeletedIndex, MakeTableKeyLayout(table, SysDeletedIndex));
    file.SetKeyLayout(SysTextIndex, MakeTableKeyLayout(table, SysTextIndex));
}

bool TIndexSelection::Any() const {
    return Text || std::find(Indexes.begin(), Indexes.end(), true) != Indexes.end();
}

TIndexRebuild RebuildTableIndexes(TDataTable& table, TCursorHooks* hooks,
                                  const TTextIndexSettingsOfTable& text, const TIndexRebuildEvents& events,
                                  const TIndexSelection* only) {
    TIndexFile& file = table.IndexFile();
    SetTableKeyLayouts(table);
    if (!only) file.ClearIndexes();
    const std::vector<TFieldDescriptor> textFields =
        only && !only->Text ? std::vector<TFieldDescriptor>{} : TextFields(table);
    TIndexRebuild result;
    const int32_t count = table.PhysicalRecordCount();
    for (int32_t n = 1; n <= count && !result.Ended; ++n) {
        try {
            const std::vector<uint8_t> image = ReadImage(table, hooks, n);
            const int32_t id = GetRecordId(image.data());
            uint8_t recordKey[SysDeletedKeySize];
            if (GetRecordStatus(image.data()) != rsInUse) {
                if (!only) {
                    BuildDeletedKey(rsDeleted, id, recordKey);
                    AddKey(file, hooks, SysDeletedIndex, recordKey, n);
                }
            } else {
                std::vector<TKey> keys = RecordKeys(file, image.data());
                if (only)
                    std::erase_if(keys, [only](const TKey& key) {
                        return !only->Indexes[static_cast<size_t>(key.Index)];
                    });
                std::string conflict;
                for (const TKey& key : keys)
                    if (file.GetIndexDescriptor(key.Index).Unique &&
                        IndexKeyExists(file, hooks, key.Index, key.Bytes.data())) {
                        conflict = IndexNameOf(file.GetIndexDescriptor(key.Index), key.Index);
                        break;
                    }
                if (!conflict.empty()) {
                    result.Conflicts.push_back(n);
                    if (events.Conflict && !events.Conflict(n, conflict)) result.Ended = true;
                } else {
                    for (const TKey& key : keys)
                        AddKey(file, hooks, key.Index, key.Bytes.data(), n);
                    if (!only) {
                        BuildDeletedKey(rsInUse, id, recordKey);
                        AddKey(file, hooks, SysDeletedIndex, recordKey, n);
                    }
                    for (const TFieldDescriptor& d : textFields)
                        AddWords(file, hooks, text, d.FieldNumber,
                                 RebuildWordsText(table, hooks, image.data(), d), id, n);
                    ++result.ActiveCount;
                }
            }
        } catch (const ECellarEngineError& e) {
            if (events.Error && !events.Error(n, e.ErrorCode)) result.Ended = true;
        }
        if (events.Progress) events.Progress(n);
    }
    if (!only) file.SetRecordCount(result.ActiveCount);
    file.MarkHeaderChanged();
    return result;
}

void RemoveUnindexedRecords(TDataTable& table, TCursorHooks* hooks, const std::vector<int32_t>& records,
                            const TIndexSelection* rebuilt, const TTextIndexSettingsOfTable* text) {
    TIndexFile& file = table.IndexFile();
    const std::vector<TFieldDescriptor> textFields =
        rebuilt && !rebuilt->Text && text ? TextFields(table) : std::vector<TFieldDescriptor>{};
    for (int32_t n : records) {
        std::vector<uint8_t> image = ReadImage(table, hooks, n);
        if (GetRecordStatus(image.data()) != rsInUse) continue;
        if (rebuilt) {
            // The indexes that were not rebuilt hold the record still.
            for (const TKey& key : RecordKeys(file, image.data())) {
                if (rebuilt->Indexes[static_cast<size_t>(key.Index)]) continue;
                TIndexPath path;
                if (!DeleteIndexKey(file, hooks, key.Index, path, key.Bytes.data()))
                    file.RaiseError(CELLAR_LOCKTIMEOUT, "index changed under an exclusive hold");
            }
            uint8_t active[SysDeletedKeySize];
            BuildDeletedKey(rsInUse, GetRecordId(image.data()), active);
            TIndexPath path;
            if (!DeleteIndexKey(file, hooks, SysDeletedIndex, path, active))
                file.RaiseError(CELLAR_LOCKTIMEOUT, "index changed under an exclusive hold");
            file.DecRecordCount();
            for (const TFieldDescriptor& d : textFields)
                RemoveWords(file, hooks, *text, d.FieldNumber,
                            RebuildWordsText(table, hooks, image.data(), d), GetRecordId(image.data()));
        }
        for (const TFieldDescriptor& d : table.DataFile().FieldDescs()) {
            if (!d.IsBlob() || IsFieldNull(image.data(), d)) continue;
            TBlobReference ref = ReadBlobReference(FieldValuePtr(image.data(), d));
            if (ref.FirstBlock > 0) FreeTableBlobChain(table, hooks, ref.FirstBlock, ref.Revision, n, true);
            SetFieldNull(image.data(), d);
        }
        WriteImage(table, hooks, n, image);
        TRecord* r = nullptr;
        table.DataFile().GetRecord(hooks, n, false, false, true, r);
        table.DataFile().FreeRecord(r);
        r->MarkModified();
        table.DataFile().ReleaseRecord(r);
        uint8_t recordKey[SysDeletedKeySize];
        BuildDeletedKey(rsDeleted, GetRecordId(image.data()), recordKey);
        AddKey(file, hooks, SysDeletedIndex, recordKey, n);
    }
}

void BackupTableFiles(TDataTable& table, bool index, bool blob) {
    table.FlushBuffers({});
    table.DataFile().CopyToNewFile(table.FileNameFor(".DBK"));
    if (index) table.IndexFile().CopyToNewFile(table.FileNameFor(".IBK"));
    if (blob && table.BlobFileOpen()) table.BlobFile().CopyToNewFile(table.FileNameFor(".BBK"));
}

namespace {

// Codes of an index file that cannot be opened as one: cut short, or a header beyond use.
bool IndexFileUnusable(uint16_t code) {
    return code == CELLAR_READERR || code == CELLAR_HEADERCORRUPT || code == CELLAR_OLDVERSION ||
           code == CELLAR_INDEXCORRUPT;
}

// An index or BLOB file the table cannot open with is set aside, and the table opens with a new,
// empty one: the repair rebuilds the indexes, and empties the BLOB fields whose values went with
// the BLOB file. A repair keeps the old file as the backup (".IBK", ".BBK"); verification, and a
// repair that ends with an error, put it back (the table's files closed by then), so that they
// change nothing.
class TFileAside {
public:
    TFileAside(const std::string& dataPath, const char* extension, const char* backup, const char* held,
               bool putBack, std::string database, std::string table)
        : m_file(ReplaceOrAddExt(dataPath, ".DAT", extension)),
          m_aside(ReplaceOrAddExt(dataPath, ".DAT", putBack ? held : backup)), m_putBack(putBack),
          m_database(std::move(database)), m_table(std::move(table)) {}
    ~TFileAside() {
        if (!m_set || (!m_putBack && m_kept)) return;
        try {
            PutBack();
        } catch (const ECellarEngineError&) {
            // Only while another error passes: that one is reported; the file stays at m_aside.
        }
    }
    TFileAside(const TFileAside&) = delete;
    TFileAside& operator=(const TFileAside&) = delete;

    // False when there is no file to set aside.
    bool SetAside() {
        m_set = true;
        if (!GetFileList().FileExists(m_file, false)) return false;
        if (GetFileList().FileExists(m_aside, false))
            CheckFileResult(GetFileList().DeleteFile(m_aside, false), m_aside);
        MoveTableFile(m_file, m_aside, m_database, m_table);
        m_moved = true;
        return true;
    }
    // The new file goes and the old one, if there was one, comes back.
    void PutBack() {
        m_set = false;
        if (GetFileList().FileExists(m_file, false))
            CheckFileResult(GetFileList().DeleteFile(m_file, false), m_file);
        if (m_moved) MoveTableFile(m_aside, m_file, m_database, m_table);
        m_moved = false;
    }
    const std::string& Path() const { return m_file; }
    // The repair is done: the new file stays.
    void Keep() { m_kept = true; }

private:
    void CheckFileResult(int32_t result, const std::string& name) const {
        if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), m_database, m_table, {}, {}, name);
    }
    std::string m_file, m_aside;
    bool m_putBack;
    bool m_set = false;
    bool m_moved = false;
    bool m_kept = false;
    std::string m_database, m_table;
};

// A BLOB file the table cannot open with: none, or one cut short of its header. Its values are
// gone; the records are not.
bool BlobFileHeadless(const std::string& dataPath) {
    TFileHandler file;
    file.FileName = ReplaceOrAddExt(dataPath, ".DAT", ".BLB");
    if (!GetFileList().FileExists(file.FileName, false)) return true;
    try {
        file.OpenFile();
    } catch (const ECellarEngineError&) {
        return false; // there, but not ours to judge: the open's own error stands
    }
    return file.GetFileSize() < BlobHeaderSize;
}

// An empty BLOB file in the place of one that was set aside.
void MakeEmptyBlobFile(const std::string& path) {
    TBlobFile blob(nullptr, nullptr);
    blob.FileName = path;
    blob.CreateFile();
    blob.WriteHeader(true);
    blob.CloseFile();
}

class TRepairRun {
public:
    TRepairRun(TDataCursor& cursor, const TCursorCallbacks& callbacks, const TRepairOptions& options,
               bool indexSetAside, bool blobFileMade)
        : m_cursor(cursor), m_callbacks(callbacks), m_hooks(&cursor, &callbacks), V(options.VerifyOnly),
          m_correct(options.CorrectBlobRevisions), m_force(options.ForceIndexRebuild),
          m_indexSetAside(indexSetAside), m_blobFileMade(blobFileMade), m_known(options.KnownFields) {
        TDataSession* session = cursor.Directory()->Session();
        m_every = session ? session->ProgressStep() : 5;
    }

    bool Run(TDataTable& table);

private:
    void Log(const std::string& line) { m_callbacks.ReportLogLine(&m_cursor, Utf8Cut(line, MaxEngineText)); }
    bool SettleLayout(TDataTable& table);
    bool CheckRecord(TDataTable& table, int32_t n);
    bool RecordInIndexes(TDataTable& table, int32_t n, const uint8_t* image, bool active);
    // The other record in use that the internal record index names for the id, when that record
    // carries it; 0 when there is none or the index cannot tell.
    int32_t IndexedHolder(TDataTable& table, int32_t n, int32_t id);
    void CheckBlobs(TDataTable& table, int32_t n, std::vector<uint8_t>& image, bool active, bool& changed);

    TDataCursor& m_cursor;
    const TCursorCallbacks& m_callbacks;
    TTableWorkHooks m_hooks;
    bool V;
    bool m_correct;
    bool m_force;
    bool m_indexSetAside; // the index file could not be used: the table opened with a new one
    bool m_blobFileMade;  // so could the BLOB file: the table opened with a new, empty one
    const std::vector<TFieldDescriptor>* m_known; // the caller's, or null
    uint16_t m_every;
    bool m_result = true;
    bool m_indexesSound = true;
    std::vector<int32_t> m_ids;
    std::unordered_map<int32_t, int32_t> m_idHolders; // id -> the physical record that keeps it
    bool m_idIndexUsable = false;                     // the internal record index may be asked
    int32_t m_largestId = 0;
    int32_t m_lastIdCopy = 0;
    int32_t m_active = 0;
    TTextIndexSettingsOfTable m_text;
    std::unordered_set<int32_t> m_liveBlocks; // of the BLOBs of records in use
    bool m_liveBlocksKnown = true;            // false when a record could not be read whole
    void NoteLiveChain(TBlobFile& blob, int32_t first);
    void CheckBlobFreeChain(TDataTable& table);
    void CheckFreeRecordChain(TDataTable& table, int32_t head, int32_t count);
};

void TRepairRun::NoteLiveChain(TBlobFile& blob, int32_t first) {
    for (int32_t n = first; n > 0 && n <= blob.BlockCount() && m_liveBlocks.insert(n).second;) {
        TBlock* b = nullptr;
        if (!blob.GetBlock(&m_hooks, n, false, 1, b)) {
            m_liveBlocksKnown = false;
            return;
        }
        n = b->NextBlock();
        blob.ReleaseBlock(b);
    }
}

void TRepairRun::CheckFreeRecordChain(TDataTable& table, int32_t head, int32_t count) {
    std::unordered_set<int32_t> seen;
    int32_t from = 0; // the free record whose link is being followed; 0 for the header's head
    for (int32_t n = head; n != 0;) {
        bool free = false;
        int32_t link = 0;
        if (n > 0 && n <= count && !seen.count(n)) {
            try {
                const std::vector<uint8_t> image = ReadImage(table, &m_hooks, n);
                free = GetRecordStatus(image.data()) != rsInUse;
                link = ReadInt32LE(image.data() + 1);
            } catch (const ECellarEngineError&) {
                return; // the record's own line was logged by the record walk
            }
        }
        if (!free) {
            const std::string line = from == 0
                                         ? std::string("Invalid next free record pointer")
                                         : "Invalid free record chain for physical record # " + Num(from);
            Log(V ? line : line + ", error fixed");
            m_result = false;
            return;
        }
        seen.insert(n);
        from = n;
        n = link;
    }
}

void TRepairRun::CheckBlobFreeChain(TDataTable& table) {
    // The next BLOB write takes the head of the free chain: no block on it may belong to a value.
    // A repair rebuilds the chain from the blocks no value holds, unless a record could not be
    // read: then it is emptied, and blocks are lost rather than given to two records.
    if (!table.BlobFileOpen()) return;
    if (!table.BlobFile().VerifyFreeChain(&m_hooks, V, m_liveBlocks, m_liveBlocksKnown)) m_result = false;
}

int32_t TRepairRun::IndexedHolder(TDataTable& table, int32_t n, int32_t id) {
    if (!m_idIndexUsable) return 0;
    try {
        uint8_t key[SysDeletedKeySize];
        BuildDeletedKey(rsInUse, id, key);
        const int32_t m = IndexRecordForKey(table.IndexFile(), &m_hooks, SysDeletedIndex, key);
        if (m == n || m < 1 || m > table.DataFile().RecordCountOnFile()) return 0;
        // Only a record that carries the id in use bears the index out.
        const std::vector<uint8_t> other = ReadImage(table, &m_hooks, m);
        return GetRecordStatus(other.data()) == rsInUse && GetRecordId(other.data()) == id ? m : 0;
    } catch (const ECellarEngineError&) {
        // An index that cannot be walked names no one.
        return 0;
    }
}

bool TRepairRun::RecordInIndexes(TDataTable& table, int32_t n, const uint8_t* image, bool active) {
    TIndexFile& file = table.IndexFile();
    for (const TKey& key : RecordKeys(file, image)) {
        // The key must lead to this very record: a unique key another record holds does not count.
        const bool present = IndexRecordForKey(file, &m_hooks, key.Index, key.Bytes.data()) == n;
        if (present != active) return false;
    }
    return true;
}

void TRepairRun::CheckBlobs(TDataTable& table, int32_t n, std::vector<uint8_t>& image, bool active,
                            bool& changed) {
    const std::string invalid = "Invalid BLOB offset into BLOB file for physical record # " + Num(n);
    for (const TFieldDescriptor& d : table.DataFile().FieldDescs()) {
        if (!d.IsBlob()) continue;
        uint8_t* value = FieldValuePtr(image.data(), d);
        TBlobReference ref = ReadBlobReference(value);
        const bool null = IsFieldNull(image.data(), d);
        const bool outside = ref.FirstBlock < 0 || ref.FirstBlock > table.BlobBlockCount() ||
                             (ref.FirstBlock > 0 && !table.BlobFileOpen());
        if ((!active || null) ? ref.FirstBlock != 0 : outside) {
            Log(V ? invalid : invalid + ", error fixed");
            m_result = false;
            if (!V) {
                SetFieldNull(image.data(), d);
                changed = true;
            }
            continue;
        }
        if (null || ref.FirstBlock == 0) continue;
        int32_t first = ref.FirstBlock;
        if (!VerifyTableBlobChain(table, &m_hooks, V, first, ref.Revision, n, m_correct)) m_result = false;
        if (active) NoteLiveChain(table.BlobFile(), first);
        if (!V && first != ref.FirstBlock) {
            if (first == 0)
                SetFieldNull(image.data(), d);
            else
                WriteInt32LE(value, first);
            changed = true;
        }
    }
}

bool TRepairRun::SettleLayout(TDataTable& table) {
    TDataFile& data = table.DataFile();
    TLayoutEvidence evidence = table.LayoutEvidence();
    if (m_known) evidence.Known = *m_known;
    const TLayoutVerdict verdict = CheckFieldLayout(
        data.Header(), [&](int count) { return data.ReadDescriptorsAt(count); }, evidence);
    if (!verdict.Untold.empty()) {
        // Nothing is read by a layout that may not be the records', nothing written.
        const std::string line = "Field layout cannot be told from the table's files: " + verdict.Untold;
        Log(line);
        m_result = false;
        if (!V)
            RaiseTableError(CELLAR_HEADERCORRUPT, m_cursor.Directory()->DatabaseNameForErrors(),
                            m_cursor.TableName(), {}, {}, line + ", the table is left as it is");
        return false;
    }
    if (verdict.Findings.empty()) return true;
    for (const std::string& line : verdict.Findings)
        Log(V ? line : line + ", error fixed");
    m_result = false;
    const bool blobsChanged = verdict.Header.BlobFieldCount != data.Header().BlobFieldCount ||
                              verdict.Header.BlobBlockSize != data.Header().BlobBlockSize;
    // Verification goes on with the mended layout in memory, so that it finds what a repair would.
    data.TakeLayout(verdict.Header, verdict.Fields, !V);
    if (blobsChanged) table.ReopenBlobFile();
    return true;
}

bool TRepairRun::CheckRecord(TDataTable& table, int32_t n) {
    TDataFile& data = table.DataFile();
    TIndexFile& file = table.IndexFile();
    std::vector<uint8_t> image = ReadImage(table, &m_hooks, n);
    bool changed = false;
    // A slot of zeros holds no record: a record in use has an id. It is taken for a free one.
    if (GetRecordStatus(image.data()) == rsInUse && GetRecordId(image.data()) == 0 &&
        std::all_of(image.begin() + RecordHeaderSize, image.end(), [](uint8_t b) { return b == 0; })) {
        const std::string line = "Empty physical record # " + Num(n) + " in use";
        Log(V ? line : line + ", error fixed");
        m_result = false;
        m_indexesSound = false;
        SetRecordStatus(image.data(), rsDeleted);
        SetRecordLink(image.data(), 0);
        changed = true;
    }
    int32_t id = GetRecordId(image.data());
    size_t place = 0;
    // Of two records with one id, the one the internal record index names keeps it: other
    // tables refer to the id, and the damaged record is the other one.
    int32_t holder = 0;
    if (id > 0 && FindRepairRecord(m_ids, id, place))
        holder = m_idHolders[id];
    else if (id > 0)
        holder = IndexedHolder(table, n, id);
    if (id <= 0 || holder != 0) {
        const std::string line = "Logical record ID for physical record # " + Num(n) + " is ";
        Log(line + (V ? "invalid" : "invalid, error fixed"));
        m_result = false;
        const int32_t claimed = id;
        if (V) {
            m_lastIdCopy = IdAfter(m_lastIdCopy);
            id = m_lastIdCopy;
        } else {
            // Past every id in use, so the new id can clash with no later record either.
            if (data.LastRecordId() < m_largestId) data.SetLastRecordId(m_largestId);
            id = data.NextRecordId();
            changed = true;
        }
        if (holder != 0)
            Log("Logical record ID " + Num(claimed) + " of physical record # " + Num(n) +
                " is that of physical record # " + Num(holder) +
                (V ? std::string() : ", physical record # " + Num(n) + " given ID " + Num(id)));
        SetRecordId(image.data(), id);
        m_indexesSound = false;
        FindRepairRecord(m_ids, id, place);
    }
    m_ids.insert(m_ids.begin() + static_cast<std::ptrdiff_t>(place), id);
    m_idHolders[id] = n;
    m_largestId = std::max(m_largestId, id);
    uint8_t recordKey[SysDeletedKeySize];
    const bool active = GetRecordStatus(image.data()) == rsInUse;
    if (active) ++m_active;
    // A field the header places outside the record (reported with the header) is never read.
    const bool fieldsFit =
        std::all_of(data.FieldDescs().begin(), data.FieldDescs().end(),
                    [&](const TFieldDescriptor& d) { return FieldFitsRecord(d, image.size()); });
    if (!fieldsFit) {
        m_indexesSound = false;
        m_liveBlocksKnown = false;
        m_result = false;
        if (changed && !V) WriteImage(table, &m_hooks, n, image);
        return true;
    }
    if (m_indexesSound) {
        BuildDeletedKey(active ? rsInUse : rsDeleted, id, recordKey);
        // A record the internal record index misses makes the indexes rebuilt; its id stays
        // (renumbering it would change an auto-increment value every other table may refer to).
        if (!RecordInIndexes(table, n, image.data(), active) ||
            IndexRecordForKey(file, &m_hooks, SysDeletedIndex, recordKey) != n)
            m_indexesSound = false;
    }
    CheckBlobs(table, n, image, active, changed);
    if (active && m_indexesSound) {
        try {
            for (const TFieldDescriptor& d : TextFields(table))
                if (!CheckWords(file, &m_hooks, m_text, d.FieldNumber,
                                TextIndexFieldText(table, &m_hooks, image.data(), d), id)) {
                    m_indexesSound = false;
                    break;
                }
        } catch (const ECellarEngineError&) {
            // A memo that cannot be read (its chain was reported above) leaves its words unproven.
            m_indexesSound = false;
        }
    }
    if (changed && !V) WriteImage(table, &m_hooks, n, image);
    return true;
}

bool TRepairRun::Run(TDataTable& table) {
    TIndexFile& file = table.IndexFile();
    TDataFile& data = table.DataFile();
    const std::string name = m_cursor.TableName();
    Log(std::string(V ? "Verification of table " : "Repair of table ") + name + " " + "started at " +
        RepairLogTime());
    // The field layout before anything else: a repair that cannot tell it raises here, with
    // every file as it was.
    if (!SettleLayout(table)) {
        Log(std::string("Verification of table ") + name + " " + "completed at " + RepairLogTime());
        return m_result;
    }
    // A set-aside index file is the index backup already.
    if (!V) BackupTableFiles(table, !m_indexSetAside, !m_blobFileMade);

    // The header repair drops the free chain; a head at a record in use is reported below.
    const int32_t freeHead = data.FreeHead();

    // Headers.
    {
        TProgressSteps progress(m_callbacks, &m_cursor, V ? "Verifying headers" : "Repairing headers",
                                m_every);
        progress.Report(0);
        const TTableHeaderCheck check = table.VerifyHeaders(&m_hooks, V);
        if (!(check.DataSound && check.IndexSound && check.BlobSound)) m_result = false;
        m_indexesSound = check.IndexSound;
        m_idIndexUsable = check.IndexSound && !m_indexSetAside;
        if (m_blobFileMade) {
            // Its values went with it: the records keep every other field.
            Log(V ? "BLOB file cannot be read" : "BLOB file cannot be read, error fixed");
            m_result = false;
        }
        if (m_indexSetAside) {
            // Its definitions went with it: the new file holds the internal ones only.
            Log(V ? "Index file cannot be read" : "Index file cannot be read, error fixed");
            m_result = false;
            m_indexesSound = false;
        }
        if (data.WriteMarkerSeen()) {
            // A write was cut off: its index changes may be half done. The rebuild below makes
            // them whole and the header written at the end no longer carries the marker.
            Log(V ? "Write in progress marker set in table header"
                  : "Write in progress marker set in table header, error fixed");
            m_result = false;
            m_indexesSound = false;
            if (!V) data.MarkHeaderChanged();
        }
        SetTableKeyLayouts(table);
        bool loaded = false;
        try {
            TTextIndexParams params;
            if (file.ReadTextIndexParams(params))
                m_text = TTextIndexSettingsOfTable(params, table.LanguageId(), table.SortId());
            else
                m_text = TTextIndexSettingsOfTable::Defaults(table.LanguageId(), table.SortId());
            loaded = true;
        } catch (const ECellarEngineError&) {
        }
        if (!loaded) {
            m_text = TTextIndexSettingsOfTable::Defaults(table.LanguageId(), table.SortId());
            if (V) {
                Log("Invalid or corrupt text indexing parameters in index");
                m_result = false;
            } else {
                Log("Invalid or corrupt text indexing parameters in index, error fixed");
                // The damaged stream is dropped; the defaults are written after the rebuild.
                file.MutableHeader().Descriptors[SysTextIndex].DataRootPage = 0;
                file.MarkHeaderChanged();
                m_indexesSound = false;
            }
        }
        progress.Report(100);
    }

    // Records. A damaged header count must not make the walk visit slots the file does not hold.
    const int32_t count = data.RecordCountOnFile();
    m_ids.reserve(static_cast<size_t>(std::max(count, 0)));
    m_lastIdCopy = data.LastRecordId();
    {
        TProgressSteps progress(
            m_callbacks, &m_cursor,
            V ? "Verifying record, index, and BLOB data" : "Repairing record, index, and BLOB data", m_every);
        for (int32_t n = 1; n <= count; ++n) {
            try {
                CheckRecord(table, n);
            } catch (const ECellarEngineError& e) {
                m_liveBlocksKnown = false;
                Log("Unexpected error " + Num(e.ErrorCode) + (V ? " during verification" : " during repair") +
                    " for physical record # " + Num(n) +
                    (V ? ", continuing with verification" : ", continuing with repair"));
                m_result = false;
            }
            progress.At(n, count);
        }
        progress.Finish();
    }
    // Appends take the free chain's records one after another: each must be a free record, and
    // the chain must end. (The header repair has dropped the chain; appends go to the end.)
    if (freeHead > 0 && freeHead <= count) CheckFreeRecordChain(table, freeHead, count);
    try {
        CheckBlobFreeChain(table);
    } catch (const ECellarEngineError& e) {
        Log("Unexpected error " + Num(e.ErrorCode) +
            (V ? " during verification of the free BLOB block chain, continuing with verification"
               : " during repair of the free BLOB block chain, continuing with repair"));
        m_result = false;
        if (!V) table.BlobFile().SetFreeHead(0);
    }
    m_liveBlocks.clear();
    m_idHolders.clear();
    m_ids.clear();
    m_ids.shrink_to_fit();
    if (file.GetRecordCount() != m_active) m_indexesSound = false;

    // Index structure.
    if (m_indexesSound && count > 0) {
        TProgressSteps progress(m_callbacks, &m_cursor, V ? "Verifying index data" : "Repairing index data",
                                m_every);
        const int secondary = file.GetSecondaryCount();
        std::vector<int> indexes;
        for (int i = 0; i <= secondary; ++i)
            if (i != 0 || file.GetIndexDescriptor(0).FieldCount != 0) indexes.push_back(i);
        indexes.push_back(SysDeletedIndex);
        indexes.push_back(SysTextIndex);
        for (size_t p = 0; p < indexes.size() && m_indexesSound; ++p) {
            try {
                // Each page begins with the key its parent holds for it, and every record has one
                // key in each index: no more, no less (the text index: one per word).
                const int32_t root = file.GetRootPage(indexes[p]);
                const int64_t expected = indexes[p] == SysDeletedIndex ? count : m_active;
                if ((root != 0 && !VerifyIndexPage(file, &m_hooks, indexes[p], root, nullptr, count)) ||
                    (indexes[p] != SysTextIndex && CountIndexKeys(file, &m_hooks, indexes[p]) != expected))
                    m_indexesSound = false;
            } catch (const ECellarEngineError&) {
                m_indexesSound = false;
            }
            progress.At(static_cast<int64_t>(p + 1), static_cast<int64_t>(indexes.size()));
        }
        progress.Finish();
    }

    // Index rebuild.
    if (m_force || !m_indexesSound) {
        if (V && !m_force) {
            Log("Indexes do not match record data and are invalid");
        } else if (!V) {
            if (!m_force) Log("Indexes do not match record data and are invalid, starting to fix indexes");
            TProgressSteps progress(m_callbacks, &m_cursor,
                                    m_force ? "Rebuilding indexes" : "Repairing indexes", m_every);
            TIndexRebuildEvents events;
            events.Conflict = [&](int32_t n, const std::string&) {
                Log("Error rebuilding index keys for physical record # " + Num(n) + ", " +
                    "error fixed but physical record deleted");
                m_result = false;
                return true;
            };
            events.Error = [&](int32_t n, uint16_t code) {
                Log("Unexpected error " + Num(code) + " during rebuild of index keys for physical record # " +
                    Num(n) + ", continuing with repair");
                m_result = false;
                return true;
            };
            events.Progress = [&](int32_t n) { progress.At(n, count); };
            const TIndexRebuild rebuild = RebuildTableIndexes(table, &m_hooks, m_text, events);
            RemoveUnindexedRecords(table, &m_hooks, rebuild.Conflicts);
            file.WriteTextIndexParams(m_text.Params());
            progress.Finish();
            if (!m_force) Log("Invalid indexes fixed");
        }
        if (!m_indexesSound) m_result = false;
    }

    // Next record id.
    if (V) {
        if (m_lastIdCopy < m_largestId) {
            Log("Invalid next available record ID (auto-increment)");
            m_result = false;
        }
    } else if (data.LastRecordId() < m_largestId) {
        Log("Invalid next available record ID (auto-increment), error fixed");
        data.SetLastRecordId(m_largestId);
        m_result = false;
    }
    if (!V) table.FlushBuffers({.Data = true, .Index = true, .Blob = true, .Force = true});
    Log(std::string(V ? "Verification of table " : "Repair of table ") + name + " " + "completed at " +
        RepairLogTime());
    return m_result;
}

} // namespace

bool RepairTable(TDataCursor& cursor, const TCursorCallbacks& callbacks, const TRepairOptions& options) {
    const bool verifyOnly = options.VerifyOnly;
    cursor.RequireClosed();
    cursor.RequireExclusive();
    if (!verifyOnly) cursor.RequireWritable();
    TDataDirectory& directory = *cursor.Directory();
    if (!cursor.InMemory()) RecoverTableSwap(TableDataFilePath(directory.Path(), cursor.TableName()));
    TDataTable* table = nullptr;
    auto open = [&] {
        const int32_t opened =
            directory.OpenTable(cursor.TableName(), table, true, false, cursor.InMemory(), false);
        if (opened < 0)
            RaiseTableError(static_cast<uint16_t>(-opened), directory.DatabaseNameForErrors(),
                            cursor.TableName());
    };
    const std::string dataPath = TableDataFilePath(directory.Path(), cursor.TableName());
    std::optional<TFileAside> aside, blobAside;
    for (;;) {
        try {
            open();
            break;
        } catch (const ECellarEngineError& e) {
            if (cursor.InMemory()) throw;
            // The BLOB file first: the index file is opened before it, and its error may hide it.
            if (!blobAside && (e.ErrorCode == CELLAR_OSENOENT || e.ErrorCode == CELLAR_HEADERCORRUPT) &&
                BlobFileHeadless(dataPath)) {
                blobAside.emplace(dataPath, ".BLB", ".BBK", ".BVF", verifyOnly,
                                  directory.DatabaseNameForErrors(), cursor.TableName());
                blobAside->SetAside();
                MakeEmptyBlobFile(blobAside->Path());
                continue;
            }
            if (!aside && IndexFileUnusable(e.ErrorCode)) {
                aside.emplace(dataPath, ".IDX", ".IBK", ".IVF", verifyOnly, directory.DatabaseNameForErrors(),
                              cursor.TableName());
                if (aside->SetAside()) continue;
            }
            // Not those files' fault: the table stays as it was.
            if (aside) aside->PutBack();
            if (blobAside) blobAside->PutBack();
            throw;
        }
    }
    // A table without BLOB fields needs no BLOB file.
    if (blobAside && !table->HasBlobs()) {
        blobAside->PutBack();
        blobAside.reset();
    }
    bool result = false;
    {
        // Nothing half-repaired is written: the backups hold the table as it was.
        TUndoOnFailure release([&] {
            table->DiscardBuffers(false, false);
            directory.ReleaseTable(table, true);
        });
        if (verifyOnly == false && table->ReadOnly())
            RaiseTableError(CELLAR_OSEACCES, directory.DatabaseNameForErrors(), cursor.TableName());
        // A cut-off write that a process which may write the table takes back is no damage: the
        // files hold half of it until then.
        if (table->CutOffWriteAwaitsWriter())
            RaiseTableError(CELLAR_WRITEPENDING, directory.DatabaseNameForErrors(), cursor.TableName());
        TRepairRun run(cursor, callbacks, options, aside.has_value(), blobAside.has_value());
        result = run.Run(*table);
    }
    if (verifyOnly) table->DiscardBuffers(false, false);
    const int32_t released = directory.ReleaseTable(table, verifyOnly);
    for (std::optional<TFileAside>* set : {&aside, &blobAside}) {
        if (!*set) continue;
        if (verifyOnly)
            (*set)->PutBack();
        else
            (*set)->Keep();
    }
    if (released < 0)
        RaiseTableError(static_cast<uint16_t>(-released), directory.DatabaseNameForErrors(),
                        cursor.TableName());
    return result;
}

} // namespace vorn
