// Swapping a table's files for a new table's under the swap lock, and the recovery of a swap
// that a process left half done.
#include "dbengine/files/TableSwap.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/files/FileLayer.h"
#include "platform/os/OsDirSync.h"
#include "platform/os/OsError.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsLockFile.h"
#include "platform/os/ScopeGuards.h"

#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

namespace vorn {

namespace {

struct TSwapKind {
    const char* Live;
    const char* Staged;
    const char* Backup;
};
constexpr std::array<TSwapKind, 3> Kinds{
    {{".DAT", ".DNW", ".DBK"}, {".IDX", ".INW", ".IBK"}, {".BLB", ".BNW", ".BBK"}}};
constexpr const char* MarkerExtension = ".RSW";
constexpr const char* LockExtension = ".RSL";

std::string WithExt(const std::string& data, const char* extension) {
    return ReplaceOrAddExt(data, ".DAT", extension);
}

bool Exists(const std::string& name) {
    return GetFileList().FileExists(name, false);
}

void Fail(uint16_t code, const std::string& database, const std::string& table, const std::string& detail) {
    RaiseTableError(code, database, table, {}, {}, detail);
}

void CheckResult(int32_t result, const std::string& database, const std::string& table,
                 const std::string& detail) {
    if (result < 0) Fail(static_cast<uint16_t>(-result), database, table, detail);
}

void Remove(const std::string& name, const std::string& database, const std::string& table) {
    if (Exists(name)) CheckResult(GetFileList().DeleteFile(name, false), database, table, name);
}

void FlushFolder(const std::string& anyPath, const std::string& database, const std::string& table) {
    if (!FlushOSDirectory(FolderOfPath(anyPath)))
        Fail(CELLAR_WRITEERR, database, table, std::string(FolderOfPath(anyPath)));
}

// Copies from into a new file to, flushed. False (errno captured, partial copy removed) on failure.
bool CopyFlushed(const std::string& from, const std::string& to) {
    const int source = OpenOSFile(from, fmExclusiveRead, false);
    if (source < 0) return false;
    const int target = CreateOSFile(to, false);
    if (target < 0) {
        const int error = GetOSError();
        CloseOSFile(source);
        SetOSError(error);
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(FileCopyChunk));
    uint64_t offset = 0;
    bool ok = true;
    for (;;) {
        const int64_t n = ReadOSFile(source, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (WriteOSFile(target, buffer.data(), static_cast<size_t>(n), offset) != n) {
            if (GetOSError() == 0) SetOSError(ENOSPC);
            ok = false;
            break;
        }
        offset += static_cast<uint64_t>(n);
    }
    ok = ok && FlushOSFile(target);
    const int error = GetOSError();
    CloseOSFile(target);
    CloseOSFile(source);
    if (!ok) {
        DeleteOSFile(to);
        SetOSError(error);
    }
    return ok;
}

struct TMarker {
    bool KeepBackup = true;
    bool NewHasBlob = true;
};

void WriteMarker(const std::string& marker, const TMarker& m, const std::string& database,
                 const std::string& table) {
    const int fd = CreateOSFile(marker, false);
    bool ok = fd >= 0;
    if (ok) {
        const std::string text = std::string("swap 1 ") + (m.KeepBackup ? "keep " : "drop ") +
                                 (m.NewHasBlob ? "blob" : "noblob") + "\n";
        ok = WriteOSFile(fd, text.data(), text.size(), 0) == static_cast<int64_t>(text.size()) &&
             FlushOSFile(fd);
        CloseOSFile(fd);
    }
    if (!ok) {
        DeleteOSFile(marker);
        Fail(CELLAR_WRITEERR, database, table, marker);
    }
}

TMarker ReadMarker(const std::string& marker, const std::string& tableData) {
    TMarker m;
    char text[40] = {};
    int64_t n = -1;
    const int fd = OpenOSFile(marker, fmSharedRead, false);
    if (fd >= 0) {
        n = ReadOSFile(fd, text, sizeof text - 1, 0);
        CloseOSFile(fd);
    }
    const std::string_view t(text, n > 0 ? static_cast<size_t>(n) : 0);
    // An unreadable marker keeps the backups (nothing is lost) and judges the BLOB file by what
    // is staged or live.
    m.KeepBackup = t.find("drop") == std::string_view::npos;
    if (t.find("noblob") != std::string_view::npos)
        m.NewHasBlob = false;
    else if (t.find("blob") == std::string_view::npos)
        m.NewHasBlob = Exists(WithExt(tableData, ".BNW"));
    return m;
}

// Step 3: every step can be repeated, so an interrupted finish is finished by the next one.
void FinishSwap(const std::string& tableData, const TMarker& m, const std::string& database,
                const std::string& table) {
    for (const TSwapKind& kind : Kinds) {
        const std::string live = WithExt(tableData, kind.Live);
        const std::string staged = WithExt(tableData, kind.Staged);
        const std::string backup = WithExt(tableData, kind.Backup);
        const bool oldBlobOnly = std::string_view(kind.Live) == ".BLB" && !m.NewHasBlob;
        // While a staged file is there, its live name holds the old file (if any); a BLOB file
        // of a table that has none any more is always the old one.
        if (!Exists(staged) && !oldBlobOnly) continue;
        if (Exists(live)) {
            Remove(backup, database, table);
            CheckResult(GetFileList().RenameFile(live, false, backup), database, table, live);
        }
        if (Exists(staged))
            CheckResult(GetFileList().RenameFile(staged, false, live), database, table, staged);
    }
    FlushFolder(tableData, database, table);
    if (!m.KeepBackup)
        for (const TSwapKind& kind : Kinds)
            Remove(WithExt(tableData, kind.Backup), database, table);
    Remove(WithExt(tableData, MarkerExtension), database, table);
    FlushFolder(tableData, database, table);
}

// The swap lock: a lock file beside the table (platform/os/OsLockFile.h) held exclusively by the
// process that swaps or recovers, from before the first staged file until the swap is settled.
// A lock file rather than a lock on the marker or a staged file, because those come and go and
// change names during the swap, and the table's own files carry the sharing flocks of every open.
// The file is removed only once the swap is settled (done or undone); a holder that fails or
// dies leaves it, so its presence alone tells an open that there may be something to recover.
class TSwapLock {
public:
    TSwapLock(const std::string& tableData, int attempts, int waitMs)
        : m_path(TableSwapLockPath(tableData)), m_handle(AcquireOSLockFile(m_path, attempts, waitMs)) {}
    ~TSwapLock() { ReleaseOSLockFile(m_handle, m_path, m_settled); }
    TSwapLock(const TSwapLock&) = delete;
    TSwapLock& operator=(const TSwapLock&) = delete;

    bool Held() const { return m_handle >= 0; }
    bool Busy() const { return m_handle == OSLockFileBusy; }
    void Settled() { m_settled = true; }

private:
    std::string m_path;
    int m_handle;
    bool m_settled = false;
};

bool HasLeftovers(const std::string& tableData) {
    if (Exists(WithExt(tableData, MarkerExtension))) return true;
    for (const TSwapKind& kind : Kinds)
        if (Exists(WithExt(tableData, kind.Staged))) return true;
    return false;
}

// Recovery proper; the caller holds the swap lock.
bool RecoverLocked(const std::string& tableData) {
    const std::string marker = WithExt(tableData, MarkerExtension);
    if (Exists(marker)) {
        FinishSwap(tableData, ReadMarker(marker, tableData), {}, tableData);
        return true;
    }
    bool changed = false;
    for (const TSwapKind& kind : Kinds) {
        const std::string staged = WithExt(tableData, kind.Staged);
        if (Exists(staged)) {
            Remove(staged, {}, tableData);
            changed = true;
        }
    }
    return changed;
}

// Recovery under the lock. A live holder is waited for; when it keeps the lock, a table whose
// swap passed the marker must not open (its files may be half old, half new), while staged files
// without a marker leave the old table whole and are left to their owner.
bool RecoverUnderLock(const std::string& tableData, int attempts, int waitMs) {
    TSwapLock lock(tableData, attempts, waitMs);
    if (!lock.Held()) {
        if (!Exists(WithExt(tableData, MarkerExtension))) return false;
        if (lock.Busy())
            RaiseTableError(CELLAR_LOCKTIMEOUT, {}, tableData, {}, {}, TableSwapLockPath(tableData));
        RaiseTableError(MapOSError(), {}, tableData, {}, {}, TableSwapLockPath(tableData));
    }
    const bool changed = RecoverLocked(tableData);
    lock.Settled();
    return changed;
}

} // namespace

std::string TableSwapLockPath(const std::string& tableData) {
    // One name for every spelling of the table's name: the folder by its real path, the file
    // name in lower case.
    return FileNameKey(WithExt(tableData, LockExtension));
}

void MoveTableFile(const std::string& from, const std::string& to, const std::string& database,
                   const std::string& table) {
    const int32_t result = GetFileList().RenameFile(from, false, to);
    if (result == 0) return;
    if (result != -static_cast<int32_t>(CELLAR_OSENOTSAM)) CheckResult(result, database, table, from);
    // Another file system: a copy that is on the disk before the original goes.
    if (!CopyFlushed(from, to)) Fail(MapOSError(), database, table, to);
    if (!DeleteOSFile(from)) {
        const uint16_t code = MapOSError();
        DeleteOSFile(to);
        Fail(code, database, table, from);
    }
}

// The files go to the disk first (the log's units then need writing again nowhere), then the log.
void DropTableJournal(const std::string& tableData, const std::string& database, const std::string& table) {
    const std::string journal = WithExt(tableData, ".JNL");
    if (!Exists(journal)) return;
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
        const std::string name = WithExt(tableData, extension);
        if (Exists(name) && !FlushOSFileByName(name)) Fail(CELLAR_WRITEERR, database, table, name);
    }
    if (!DeleteOSFile(journal)) Fail(CELLAR_WRITEERR, database, table, journal);
}

void SwapTableFiles(const std::string& newData, const std::string& tableData, bool keepBackup,
                    const std::string& database, const std::string& table, int lockAttempts, int lockWaitMs) {
    TSwapLock lock(tableData, lockAttempts, lockWaitMs);
    if (lock.Busy()) Fail(CELLAR_LOCKTIMEOUT, database, table, TableSwapLockPath(tableData));
    if (!lock.Held()) Fail(MapOSError(), database, table, TableSwapLockPath(tableData));
    // Leftovers of an earlier swap are settled first, so that staging starts clean.
    RecoverLocked(tableData);
    TMarker marker;
    marker.KeepBackup = keepBackup;
    marker.NewHasBlob = Exists(WithExt(newData, ".BLB"));
    std::vector<std::string> staged;
    {
        // Before the marker the old table is untouched: when staging fails, the staged files
        // simply go. One that cannot go keeps the lock file, so the next open removes it.
        TScopeExit dropStaged([&] {
            bool clean = true;
            for (const std::string& name : staged)
                clean = DeleteOSFile(name) && clean;
            if (clean && !Exists(WithExt(tableData, MarkerExtension))) lock.Settled();
        });
        for (const TSwapKind& kind : Kinds) {
            const std::string source = WithExt(newData, kind.Live);
            if (std::string_view(kind.Live) != ".DAT" && !Exists(source)) continue;
            const std::string target = WithExt(tableData, kind.Staged);
            Remove(target, database, table);
            MoveTableFile(source, target, database, table);
            staged.push_back(target);
            if (!FlushOSFileByName(target)) Fail(CELLAR_WRITEERR, database, table, target);
        }
        // The old files' log must never be written again over the new ones; the folder's flush
        // before the marker makes its removal last.
        DropTableJournal(tableData, database, table);
        FlushFolder(tableData, database, table);
        WriteMarker(WithExt(tableData, MarkerExtension), marker, database, table);
        dropStaged.Dismiss();
    }
    FlushFolder(tableData, database, table);
    FinishSwap(tableData, marker, database, table);
    lock.Settled();
}

std::string TableDataFilePath(const std::string& directoryPath, const std::string& tableName) {
    const std::string n = ConvertSlashes(tableName);
    return ReplaceOrAddExt(HasPathPart(n) ? n : directoryPath + n, ".DAT", ".DAT");
}

bool RecoverTableSwap(const std::string& tableData, int lockAttempts, int lockWaitMs) {
    if (!FileListExists()) return false;
    if (!HasLeftovers(tableData) && !OSLockFileExists(TableSwapLockPath(tableData))) return false;
    return RecoverUnderLock(tableData, lockAttempts, lockWaitMs);
}

bool RecoverTableSwapAtOpen(const std::string& tableData, int lockAttempts, int lockWaitMs) {
    // Every swap holds its lock file from before its first staged file until it is settled, and
    // leaves it when it fails or dies: without it there is nothing to recover.
    if (!FileListExists() || !OSLockFileExists(TableSwapLockPath(tableData))) return false;
    return RecoverUnderLock(tableData, lockAttempts, lockWaitMs);
}

} // namespace vorn
