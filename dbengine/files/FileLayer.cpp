// The file layer: in-memory and physical file objects, the process-wide file list that shares
// them, and the handler a table file reaches them through.
#include "dbengine/files/FileLayer.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/files/ChangedRuns.h"
#include "platform/os/OsError.h"
#include "platform/os/OsFiles.h"
#include "platform/os/ScopeGuards.h"
#include "platform/os/TempFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vorn {

namespace {

std::string TrimBlanks(std::string_view text) {
    // b and e close in on the text from both ends. Only the space character counts, so tabs stay;
    // a text of nothing but spaces ends with b == e and gives an empty string. "  ab " gives b =
    // 2, e = 4 and so "ab".
    size_t b = 0;
    size_t e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

// Results in this layer are negative for an error code and zero or positive (a handle id) for
// success. TFileHandler::Check turns the number round again to raise the code.
int32_t Negated(uint16_t code) {
    return -static_cast<int32_t>(code);
}

// In-memory names are no paths: trimmed, ASCII letters folded.
std::string MemoryNameKey(std::string_view name) {
    std::string key = TrimBlanks(name);
    for (char& c : key) {
        // Bytes outside A to Z pass unchanged, so names that differ only in the case of a
        // non-ASCII letter remain two files, while "Data1 " and "data1" are one.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Guards the hook that FaultHook() returns. Both are made on first use, so neither depends on the
// order in which static objects are constructed.
std::mutex& FaultMutex() {
    static std::mutex mutex;
    return mutex;
}
// Touch the returned hook only while holding FaultMutex().
TWriteFaultHook& FaultHook() {
    static TWriteFaultHook hook;
    return hook;
}
// Spares a write the mutex while no hook is set; the hook itself is the final word, as
// InjectedFault tests it again.
std::atomic<bool> g_faultHookSet{false};
std::atomic<uint64_t> g_fileFlushes{0};
std::atomic<TFileStepHook> g_stepHook{nullptr};

void StepMade(const std::string& name, TFileStep step) {
    // The pointer is loaded once into a local, so a hook cleared by another thread between the
    // test and the call cannot turn into a null call.
    if (const TFileStepHook hook = g_stepHook.load(std::memory_order_relaxed)) hook(name, step);
}

// The test hook's verdict on one write: nullopt lets it through.
std::optional<TWriteFault> InjectedFault(const std::string& name, int64_t offset, int64_t count) {
    if (!g_faultHookSet.load(std::memory_order_relaxed)) return std::nullopt;
    TWriteFaultHook hook;
    {
        // The hook is copied under the lock and called outside it: it may then set or clear the
        // hook itself without a deadlock, and a replacement made meanwhile does not destroy the
        // function being run.
        std::lock_guard<std::mutex> guard(FaultMutex());
        hook = FaultHook();
    }
    // The flag was read before the lock was taken, so the hook may have been cleared since.
    if (!hook) return std::nullopt;
    std::optional<TWriteFault> fault = hook(name, offset, count);
    // Both file classes use Written as a byte count into the caller's buffer, so it must stay
    // within the write: a hook that answers 600 for a write of 512 bytes gets 512. For a size set
    // (count 0) it becomes 0.
    if (fault) fault->Written = std::clamp<int64_t>(fault->Written, 0, count);
    return fault;
}

} // namespace

// Counts calls to TPhysicalFile::Flush, failed ones included; flushes of in-memory files are not
// counted.
uint64_t FileFlushCount() {
    return g_fileFlushes.load(std::memory_order_relaxed);
}

void SetWriteFaultHookForTesting(TWriteFaultHook hook) {
    std::lock_guard<std::mutex> guard(FaultMutex());
    // The flag is taken from the hook before the move, which would leave the argument in an
    // unspecified state.
    g_faultHookSet = static_cast<bool>(hook);
    FaultHook() = std::move(hook);
}

void SetFileStepHookForTesting(TFileStepHook hook) {
    g_stepHook.store(hook, std::memory_order_relaxed);
}

// ---- TAbstractFile ------------------------------------------------------------------------------

TAbstractFile::TAbstractFile(std::string name) : m_fileName(std::move(name)) {}

TAbstractFile::~TAbstractFile() = default;

// The match key is derived from the name and TFileList::Find compares keys, so the two must change
// together or the file could no longer be found under its new name.
void TAbstractFile::SetFileName(std::string name) {
    m_fileName = std::move(name);
    InitMatchKey();
}

bool TAbstractFile::HasHandle(int32_t id) const {
    return std::any_of(m_handles.begin(), m_handles.end(), [id](const THandle& h) { return h.Id == id; });
}

// The pointer leads into m_handles, so it must not be kept across a handle being added or closed.
// The callers hold the section while they use it.
TAbstractFile::THandle* TAbstractFile::FindHandle(int32_t id) {
    for (THandle& h : m_handles) {
        if (h.Id == id) return &h;
    }
    return nullptr;
}

// Ids come from a counter and not from the place in m_handles, so closing one handle leaves the
// ids of the others valid. The callers hold the section.
int32_t TAbstractFile::AddHandle() {
    THandle handle;
    handle.Id = ++m_lastId;
    m_handles.push_back(handle);
    return handle.Id;
}

int32_t TAbstractFile::CloseHandle(int32_t id) {
    TLockSectionGuard guard(m_section);
    auto it = std::find_if(m_handles.begin(), m_handles.end(), [id](const THandle& h) { return h.Id == id; });
    // An unknown id, such as one closed before, changes nothing and reports a bad handle.
    if (it == m_handles.end()) return Negated(CELLAR_OSEBADF);
    m_handles.erase(it);
    // Ranges belong to the open file; with no handle left nobody could release them.
    if (m_handles.empty()) m_locks.Clear();
    return 0;
}

// Here a range is only noted in the object's own table, which is enough for a file that lives in
// this process. TPhysicalFile adds the platform's region lock to it.
bool TAbstractFile::LockRange(uint64_t offset, uint64_t length) {
    TLockSectionGuard guard(m_section);
    return m_locks.Lock(offset, length);
}

bool TAbstractFile::UnlockRange(uint64_t offset, uint64_t length) {
    TLockSectionGuard guard(m_section);
    return m_locks.Unlock(offset, length);
}

// The answer of a file without a mapped head: false sends TFileHandler::ReadHeadAt to its ordinary
// read.
bool TAbstractFile::ReadHead(uint64_t, void*, int64_t) {
    return false;
}

bool TAbstractFile::ReadMappedHead(uint64_t, void*, int64_t) {
    return false;
}

// ---- TMemoryFile --------------------------------------------------------------------------------

TMemoryFile::TMemoryFile(std::string name) : TAbstractFile(std::move(name)) {
    // Called in the derived constructor because a virtual call made from the base constructor
    // would not reach this class's MakeMatchKey.
    InitMatchKey();
}

std::string TMemoryFile::MakeMatchKey(const std::string& name) const {
    return MemoryNameKey(name);
}

int64_t TMemoryFile::GetSize() {
    TLockSectionGuard guard(m_section);
    return m_size;
}

// Also empties a file that exists already: an in-memory file stays listed after its last close,
// and TFileList::CreateFile calls this on the same object once no handle is open. With m_size at
// 0, ReadAt can return nothing of the former contents.
int32_t TMemoryFile::CreateHandle() {
    TLockSectionGuard guard(m_section);
    m_block.Realloc(0, MemoryFileBlock);
    m_size = 0;
    return AddHandle();
}

int32_t TMemoryFile::OpenHandle() {
    TLockSectionGuard guard(m_section);
    return AddHandle();
}

// Only the name and its key change; the bytes stay where they are. TFileList::RenameFile has
// already made sure that no other object holds the new name.
int32_t TMemoryFile::RenameFile(const std::string& newName) {
    TLockSectionGuard guard(m_section);
    SetFileName(newName);
    return 0;
}

// The bytes belong to this object, so they go when TFileList::DeleteFile removes it from the list
// after this success.
int32_t TMemoryFile::DeleteFile() {
    return 0;
}

int64_t TMemoryFile::ReadAt(int32_t id, void* buffer, int64_t count) {
    TLockSectionGuard guard(m_section);
    THandle* h = FindHandle(id);
    // Here an unknown handle or a position outside the file reads as zero bytes, where
    // TPhysicalFile::ReadAt reports an unknown handle or a negative position as -1 with an OS
    // error.
    if (h == nullptr || h->Position < 0 || h->Position > m_size || count <= 0) return 0;
    // A read across the end is cut to what is there: at position 90 of a 100-byte file, a request
    // for 50 bytes gives 10 and leaves the position at 100, where the next read gives 0.
    const int64_t n = std::min(count, m_size - h->Position);
    if (n > 0) std::memcpy(buffer, m_block.Data() + h->Position, static_cast<size_t>(n));
    h->Position += n;
    return n;
}

// A write of zero bytes is the call that sets the file's size: the file then ends at the handle's
// position. Other writes return the full count or -1.
int64_t TMemoryFile::WriteAt(int32_t id, const void* buffer, int64_t count) {
    TLockSectionGuard guard(m_section);
    THandle* h = FindHandle(id);
    if (h == nullptr || h->Position < 0 || count < 0) return -1;
    const std::optional<TWriteFault> fault = InjectedFault(FileName(), h->Position, count);
    if (fault) {
        // A fault with nothing written fails before anything changes. That includes each faulted
        // size set, whose Written is clamped to 0, so the size branch below runs only without a
        // fault. Otherwise the count is cut and the write goes on, to fail after the partial bytes
        // are in place.
        if (fault->Written == 0) {
            SetOSError(fault->Error);
            return -1;
        }
        count = fault->Written;
    }
    if (count == 0) {
        if (h->Position > m_block.Capacity()) m_block.Realloc(h->Position, MemoryFileBlock);
        // Bytes cut off and later uncovered again must read as zeros.
        if (h->Position < m_size) {
            std::memset(m_block.Data() + h->Position, 0, static_cast<size_t>(m_size - h->Position));
        }
        m_size = h->Position;
        return 0;
    }
    // The first position behind the write. Writing 5 bytes at position 10 gives 15: a 12-byte file
    // grows to 15, a 40-byte file keeps its size.
    const int64_t end = h->Position + count;
    // Grown before the copy, and Data() is asked for only afterwards, since growing may move the
    // block.
    if (end > m_block.Capacity()) m_block.Realloc(end, MemoryFileBlock);
    std::memcpy(m_block.Data() + h->Position, buffer, static_cast<size_t>(count));
    if (end > m_size) m_size = end;
    h->Position = end;
    // The bytes before the fault are stored and the position has moved past them, yet the caller
    // is told that the write failed.
    if (fault) {
        SetOSError(fault->Error);
        return -1;
    }
    return count;
}

bool TMemoryFile::Flush(int32_t) {
    return true;
}

// A target before the start is kept as the position here; ReadAt then gives 0 bytes and WriteAt
// gives -1 until the next seek. An unknown origin leaves the position alone.
int64_t TMemoryFile::Seek(int32_t id, int origin, int64_t offset) {
    TLockSectionGuard guard(m_section);
    THandle* h = FindHandle(id);
    if (h == nullptr) return 0;
    switch (origin) {
    case soFromBeginning:
        h->Position = offset;
        break;
    case soFromCurrent:
        h->Position += offset;
        break;
    case soFromEnd:
        h->Position = m_size + offset;
        break;
    default:
        break;
    }
    return h->Position;
}

// ---- TPhysicalFile ------------------------------------------------------------------------------

TPhysicalFile::TPhysicalFile(std::string name) : TAbstractFile(std::move(name)) {
    InitMatchKey();
}

// Closes the descriptor even when handles are still listed, as happens when the whole file list is
// freed.
TPhysicalFile::~TPhysicalFile() {
    CloseOSHandle();
}

std::string TPhysicalFile::MakeMatchKey(const std::string& name) const {
    return FileNameKey(name);
}

// Returns the object to its unopened state. The mappings belong to the open descriptor and go
// first; the refusal and the read count are reset so that the next opening may try mapping again.
void TPhysicalFile::CloseOSHandle() {
    m_head.Unmap();
    m_view.Unmap();
    m_headRefused = false;
    m_headReads = 0;
    if (m_handle >= 0) {
        // The name is handed over only for a file that is to be deleted on closing, so
        // m_deleteOnClose must be read here before it is reset below.
        CloseOSFile(m_handle, m_deleteOnClose ? std::string_view(FileName()) : std::string_view());
        m_handle = -1;
        m_deleteOnClose = false;
    }
    // A range left in the table would make LockRange refuse it after the next opening, though
    // nobody holds it any more.
    m_locks.Clear();
}

// Serves reads of the file's first bytes from a shared mapping. False means only that the mapping
// did not supply the bytes, and the caller must read them by a normal call; it does not mean that
// the file cannot be read.
bool TPhysicalFile::ReadHead(uint64_t offset, void* buffer, int64_t count) {
    // The count is tested first, so a negative one never reaches the unsigned sum, where it would
    // wrap.
    if (count <= 0 || offset + static_cast<uint64_t>(count) > TSharedFileHead::Bytes) return false;
    TLockSectionGuard guard(m_section);
    if (m_handle < 0 || m_headRefused) return false;
    // Unmapping costs more than a few reads (the other threads' address translations are
    // flushed), so a file opened for a moment is never mapped: only one read again and again.
    if (!m_head.Mapped() && ++m_headReads <= HeadReadsBeforeMapping) return false;
    // A file still shorter than the bytes asked for is mapped on a later read.
    if (!m_head.Mapped() && !m_head.Map(m_handle, offset + static_cast<uint64_t>(count))) {
        // Only a file long enough for the request is refused for good, since then the mapping
        // itself failed. Asked for 512 bytes at offset 0, a 100-byte file gets another try later,
        // while a 4096-byte file is read with calls until the descriptor closes.
        if (GetOSFileSize(m_handle) >= static_cast<int64_t>(offset) + count) m_headRefused = true;
        return false;
    }
    return ReadMappedHeadLocked(offset, buffer, count);
}

// Unlike ReadHead, this neither creates a mapping nor counts towards one: it answers only from a
// mapping that is already there.
bool TPhysicalFile::ReadMappedHead(uint64_t offset, void* buffer, int64_t count) {
    if (count <= 0 || offset + static_cast<uint64_t>(count) > TSharedFileHead::Bytes) return false;
    TLockSectionGuard guard(m_section);
    if (m_handle < 0 || !m_head.Mapped()) return false;
    return ReadMappedHeadLocked(offset, buffer, count);
}

// Call with the section held and the head mapped.
bool TPhysicalFile::ReadMappedHeadLocked(uint64_t offset, void* buffer, int64_t count) {
    if (m_head.Read(offset, buffer, static_cast<size_t>(count))) return true;
    // The page faulted (another process cut the file, or a hole finds no room on a full file
    // system): this file's header is read with calls from now on.
    m_head.Unmap();
    // Without this the next ReadHead would map the same head again and could fault again.
    // CloseOSHandle lifts the refusal.
    m_headRefused = true;
    return false;
}

int64_t TPhysicalFile::GetSize() {
    TLockSectionGuard guard(m_section);
    return m_handle >= 0 ? GetOSFileSize(m_handle) : -1;
}

int32_t TPhysicalFile::CreateHandle() {
    TLockSectionGuard guard(m_section);
    // Creating empties the file, which must not happen under handles that are still open.
    if (!m_handles.empty()) return Negated(CELLAR_OSEACCES);
    // The new descriptor is obtained before the old state is dropped, so a failed creation leaves
    // the object as it was.
    const int handle = CreateOSFile(FileName(), Temporary);
    if (handle < 0) return Negated(MapOSError());
    CloseOSHandle();
    m_handle = handle;
    m_deleteOnClose = false; // a created temporary file is only marked temporary
    // An earlier opening of this object may have set these; a file just created is open for
    // writing.
    ReadOnly = false;
    ReadOnlyAttribute = false;
    return AddHandle();
}

int32_t TPhysicalFile::OpenHandle() {
    TLockSectionGuard guard(m_section);
    if (!m_handles.empty()) return AddHandle(); // every handle shares the one descriptor
    ReadOnlyAttribute = false;
    const int32_t attributes = GetFileAttributesOf(FileName());
    // Tested before the single attributes: -1 has every bit set and would otherwise pass for a
    // directory.
    if (attributes == -1) return Negated(MapOSError());
    if (attributes & faDirectory) return Negated(CELLAR_OSEACCES);
    if (attributes & faReadOnly) {
        ReadOnly = true;
        ReadOnlyAttribute = true;
    }
    // Exclusive is set by TFileList before the call and decides between the exclusive and the
    // shared modes, for the fallback below as well.
    const uint8_t readMode = Exclusive ? fmExclusiveRead : fmSharedRead;
    const uint8_t writeMode = Exclusive ? fmExclusiveReadWrite : fmSharedReadWrite;
    int handle = OpenOSFile(FileName(), ReadOnly ? readMode : writeMode, Temporary);
    // A file that may be read but not written is opened for reading after all, and ReadOnly tells
    // the caller so. EWOULDBLOCK is left out because the file is then in use elsewhere: that is
    // reported as an error and not turned into a read-only opening.
    if (handle < 0 && !ReadOnly && GetOSError() != EWOULDBLOCK) {
        handle = OpenOSFile(FileName(), readMode, Temporary);
        if (handle >= 0) ReadOnly = true;
    }
    if (handle < 0) return Negated(MapOSError());
    m_handle = handle;
    m_deleteOnClose = Temporary; // an opened temporary file goes with its last handle
    return AddHandle();
}

int32_t TPhysicalFile::CloseHandle(int32_t id) {
    TLockSectionGuard guard(m_section);
    // The base method enters the section a second time on this thread, so the section has to allow
    // re-entry.
    const int32_t result = TAbstractFile::CloseHandle(id);
    // The handles share one descriptor, so it closes only with the last of them; a temporary file
    // that was opened goes at that moment.
    if (result == 0 && m_handles.empty()) CloseOSHandle();
    return result;
}

int32_t TPhysicalFile::RenameFile(const std::string& newName) {
    TLockSectionGuard guard(m_section);
    // The file on disk is renamed first; the object keeps its old name and key when that fails.
    if (!RenameOSFile(FileName(), newName)) return Negated(MapOSError());
    SetFileName(newName);
    return 0;
}

int32_t TPhysicalFile::DeleteFile() {
    TLockSectionGuard guard(m_section);
    if (!DeleteOSFile(FileName())) return Negated(MapOSError());
    return 0;
}

int64_t TPhysicalFile::ReadAt(int32_t id, void* buffer, int64_t count) {
    TLockSectionGuard guard(m_section);
    THandle* h = FindHandle(id);
    if (h == nullptr || m_handle < 0) {
        SetOSError(EBADF);
        return -1;
    }
    if (count <= 0) return 0;
    if (h->Position < 0) {
        SetOSError(EINVAL);
        return -1;
    }
    // The offset is passed with the call, so handles that share the descriptor each keep a
    // position of their own.
    const int64_t n =
        ReadOSFile(m_handle, buffer, static_cast<size_t>(count), static_cast<uint64_t>(h->Position));
    // Moves by what was really read, which may be less than asked for near the end of the file; on
    // an error the position stays.
    if (n > 0) h->Position += n;
    return n;
}

int64_t TPhysicalFile::WriteAt(int32_t id, const void* buffer, int64_t count) {
    return Write(id, buffer, count, false);
}

// Differs from WriteAt in trying the mapped view first. TFileHandler::WriteBuffer chooses it for
// writes whose end its Holds accepts.
int64_t TPhysicalFile::WriteHeldAt(int32_t id, const void* buffer, int64_t count) {
    return Write(id, buffer, count, true);
}

int64_t TPhysicalFile::Write(int32_t id, const void* buffer, int64_t count, bool held) {
    TLockSectionGuard guard(m_section);
    THandle* h = FindHandle(id);
    if (h == nullptr || m_handle < 0) {
        SetOSError(EBADF);
        return -1;
    }
    if (h->Position < 0 || count < 0) {
        SetOSError(EINVAL);
        return -1;
    }
    // The bytes before the fault do reach the disk, so a test finds the file as a torn write
    // leaves it. Their own result is not looked at, since the call fails anyway, and the position
    // does not move.
    if (const std::optional<TWriteFault> fault = InjectedFault(FileName(), h->Position, count)) {
        if (fault->Written > 0)
            WriteOSFile(m_handle, buffer, static_cast<size_t>(fault->Written),
                        static_cast<uint64_t>(h->Position));
        SetOSError(fault->Error);
        return -1;
    }
    // Zero bytes set the file's length to the position: with the position at 4096 the file becomes
    // 4096 bytes long, cut or extended. The counter is raised first and so includes attempts that
    // fail.
    if (count == 0) {
        m_sizeSets.fetch_add(1, std::memory_order_relaxed);
        if (!TruncateOSFile(m_handle, static_cast<uint64_t>(h->Position))) return -1;
        StepMade(FileName(), TFileStep::SetSize);
        return 0;
    }
    if (held) {
        switch (
            m_view.Write(m_handle, static_cast<uint64_t>(h->Position), buffer, static_cast<size_t>(count))) {
        case TSharedFileView::TResult::Written:
            h->Position += count;
            StepMade(FileName(), TFileStep::Write);
            return count;
        // A failed write through the view is not tried again with a call; only NotMapped goes on
        // to the ordinary write below.
        case TSharedFileView::TResult::Failed:
            SetOSError(EIO);
            return -1;
        case TSharedFileView::TResult::NotMapped:
            break;
        }
    }
    const int64_t n =
        WriteOSFile(m_handle, buffer, static_cast<size_t>(count), static_cast<uint64_t>(h->Position));
    // A short write moves the position by its own length and returns it, so callers must compare
    // the result with their count. The step hook hears only of complete writes.
    if (n > 0) h->Position += n;
    if (n == count) StepMade(FileName(), TFileStep::Write);
    return n;
}

// The id plays no part: all handles share one descriptor, so one flush covers what was written
// through any of them. The step is reported only after the platform confirmed the flush.
bool TPhysicalFile::Flush(int32_t) {
    TLockSectionGuard guard(m_section);
    g_fileFlushes.fetch_add(1, std::memory_order_relaxed);
    if (m_handle < 0 || !FlushOSFileData(m_handle)) return false;
    StepMade(FileName(), TFileStep::Flush);
    return true;
}

int64_t TPhysicalFile::Seek(int32_t id, int origin, int64_t offset) {
    TLockSectionGuard guard(m_section);
    THandle* h = FindHandle(id);
    if (h == nullptr) return 0;
    int64_t base;
    switch (origin) {
    case soFromBeginning:
        base = 0;
        break;
    case soFromCurrent:
        base = h->Position;
        break;
    case soFromEnd:
        base = GetOSFileSize(m_handle);
        if (base < 0) return -1;
        break;
    default:
        // An unknown origin is no error: it returns the present position.
        return h->Position;
    }
    // In a 100-byte file, -20 from the end gives 80, while -120 gives -20 and is refused below.
    const int64_t target = base + offset;
    // As on the platform, a seek before the start fails and leaves the position.
    if (target < 0) {
        SetOSError(EINVAL);
        return -1;
    }
    h->Position = target;
    return target;
}

bool TPhysicalFile::LockRange(uint64_t offset, uint64_t length) {
    TLockSectionGuard guard(m_section);
    // The object's own table is asked first because all handles share one descriptor, and the
    // platform does not set region locks of the same descriptor against each other. A clash inside
    // the process gets the same error as one with another process.
    if (m_handle < 0 || m_locks.Overlaps(offset, length)) {
        SetOSError(EWOULDBLOCK);
        return false;
    }
    if (!LockOSRegion(m_handle, offset, length, ReadOnly)) return false;
    // If the table does not take the range, the platform's lock is given back; otherwise it would
    // stay with no entry by which UnlockRange could release it.
    if (!m_locks.Lock(offset, length)) {
        UnlockOSRegion(m_handle, offset, length);
        return false;
    }
    return true;
}

bool TPhysicalFile::UnlockRange(uint64_t offset, uint64_t length) {
    TLockSectionGuard guard(m_section);
    // The table decides first, so a range that was not locked through this object is not released
    // at the platform.
    if (m_handle < 0 || !m_locks.Unlock(offset, length)) return false;
    return UnlockOSRegion(m_handle, offset, length);
}

// ---- TFileList ----------------------------------------------------------------------------------

TFileList::TFileList() = default;

TFileList::~TFileList() {
    TLockSectionGuard guard(m_section);
    m_files.clear();
}

size_t TFileList::Count() {
    TLockSectionGuard guard(m_section);
    return m_files.size();
}

// Trimmed here because the keys of in-memory names are trimmed too and DeleteFile, RenameFile and
// FileExists trim the names they take to disk.
std::unique_ptr<TAbstractFile> TFileList::MakeFile(const std::string& name, bool inMemory) const {
    if (inMemory) return std::make_unique<TMemoryFile>(TrimBlanks(name));
    return std::make_unique<TPhysicalFile>(TrimBlanks(name));
}

// In-memory and physical files are separate sets, so one name may stand for a file in each. The
// list owns the object returned, and callers hold the section while they use it.
TAbstractFile* TFileList::Find(const std::string& name, bool inMemory) {
    const std::string key = inMemory ? MemoryNameKey(name) : FileNameKey(name);
    for (const auto& file : m_files) {
        if (file->IsInMemory() == inMemory && file->MatchKey() == key) return file.get();
    }
    return nullptr;
}

// Erasing the entry destroys the object, so the pointer must not be used afterwards.
void TFileList::Remove(TAbstractFile* file) {
    auto it = std::find_if(m_files.begin(), m_files.end(), [file](const auto& f) { return f.get() == file; });
    if (it != m_files.end()) m_files.erase(it);
}

// Returns the new handle's id, or a negative code with file left null. A file that is open in this
// process is not created over.
int32_t TFileList::CreateFile(const std::string& name, bool inMemory, TAbstractFile*& file, bool temporary,
                              bool mustBeNew) {
    TLockSectionGuard guard(m_section);
    file = nullptr;
    if (mustBeNew && !inMemory) {
        // The name is taken by making the file exclusively; the create below then empties our
        // own new file. A failure there removes it again.
        const int reserved = CreateExclusiveFile(name);
        if (reserved < 0) return Negated(MapOSError());
        CloseOSFile(reserved);
        // The call for itself passes false for mustBeNew, as the name now exists and the exclusive
        // creation would fail on it. The section is entered again on the same thread.
        const int32_t id = CreateFile(name, inMemory, file, temporary, false);
        if (id < 0) DeleteOSFile(name);
        return id;
    }
    if (TAbstractFile* found = Find(name, inMemory)) {
        if (found->HandleCount() > 0) return Negated(CELLAR_OSEACCES);
        // The creator holds the file alone: OpenFile refuses it to others until the last handle is
        // closed.
        found->Exclusive = true;
        found->Temporary = temporary;
        const int32_t id = found->CreateHandle();
        if (id >= 0) file = found;
        return id;
    }
    std::unique_ptr<TAbstractFile> created = MakeFile(name, inMemory);
    created->Exclusive = true;
    created->Temporary = temporary;
    const int32_t id = created->CreateHandle();
    if (id < 0) return id;
    file = created.get();
    // Listed only once its handle exists, so a failed creation leaves no object behind. The raw
    // pointer is taken before the move, which empties created.
    m_files.push_back(std::move(created));
    return id;
}

int32_t TFileList::OpenFile(const std::string& name, bool inMemory, TAbstractFile*& file,
                            bool& readOnlyAttribute, bool& readOnly, bool exclusive, bool temporary) {
    TLockSectionGuard guard(m_section);
    file = nullptr;
    TAbstractFile* target = Find(name, inMemory);
    std::unique_ptr<TAbstractFile> created;
    if (target != nullptr) {
        // An open file can be shared only when both its present holders and the new caller agree
        // to share. With no handle left, the object takes the modes of the new caller.
        if (target->HandleCount() > 0) {
            if (target->Exclusive || exclusive) return Negated(CELLAR_OSEACCES);
        } else {
            target->Exclusive = exclusive;
            target->Temporary = temporary;
        }
    } else {
        // An in-memory file exists only as an object in the list, so one that was not found cannot
        // be opened.
        if (inMemory) return Negated(CELLAR_OSENOENT);
        created = MakeFile(name, inMemory);
        created->Exclusive = exclusive;
        created->Temporary = temporary;
        target = created.get();
    }
    const int32_t id = target->OpenHandle();
    if (id < 0) return id;
    // Read after OpenHandle, which may have fallen back to reading only. A later opener gets the
    // state the shared descriptor already has.
    readOnlyAttribute = target->ReadOnlyAttribute;
    readOnly = target->ReadOnly;
    if (created) m_files.push_back(std::move(created));
    file = target;
    return id;
}

int32_t TFileList::CloseFile(TAbstractFile* file, bool /*inMemory*/, int32_t handleId) {
    TLockSectionGuard guard(m_section);
    auto it = std::find_if(m_files.begin(), m_files.end(), [file](const auto& f) { return f.get() == file; });
    // The pointer is looked up before it is followed: a physical file's object is gone after its
    // last close, so an old pointer may lead nowhere.
    if (it == m_files.end() || file->HandleCount() == 0) return Negated(CELLAR_OSENOENT);
    const int32_t result = file->CloseHandle(handleId);
    // A physical file's object goes with its last handle. An in-memory one stays, because the
    // object holds the contents, until DeleteFile removes it.
    if (result == 0 && file->HandleCount() == 0 && !file->IsInMemory()) m_files.erase(it);
    return result;
}

int32_t TFileList::DeleteFile(const std::string& name, bool inMemory) {
    TLockSectionGuard guard(m_section);
    if (TAbstractFile* found = Find(name, inMemory)) {
        if (found->HandleCount() > 0) return Negated(CELLAR_OSEACCES);
        const int32_t result = found->DeleteFile();
        if (result < 0) return result;
        Remove(found);
        return 0;
    }
    if (inMemory) return Negated(CELLAR_OSENOENT);
    // A physical file that is not listed has no handle in this process; a passing object is enough
    // to reach the platform's call and map its error.
    TPhysicalFile transient(TrimBlanks(name));
    return transient.DeleteFile();
}

int32_t TFileList::RenameFile(const std::string& name, bool inMemory, const std::string& newName) {
    TLockSectionGuard guard(m_section);
    TAbstractFile* found = Find(name, inMemory);
    if (found != nullptr && found->HandleCount() > 0) return Negated(CELLAR_OSEACCES);
    // Never let a rename make two objects of one name (a case change of the same name is fine).
    TAbstractFile* taken = Find(newName, inMemory);
    if (taken != nullptr && taken != found) {
        // Both cases refuse the rename; the code tells a name whose file is open from one that is
        // merely taken.
        return Negated(taken->HandleCount() > 0 ? CELLAR_OSEACCES : CELLAR_OSUNKNOWN);
    }
    if (found != nullptr) return found->RenameFile(TrimBlanks(newName));
    if (inMemory) return Negated(CELLAR_OSENOENT);
    TPhysicalFile transient(TrimBlanks(name));
    return transient.RenameFile(TrimBlanks(newName));
}

bool TFileList::FileExists(const std::string& name, bool inMemory) {
    TLockSectionGuard guard(m_section);
    if (Find(name, inMemory) != nullptr) return true;
    return !inMemory && FileExistsOnDisk(TrimBlanks(name));
}

namespace {

// Writes the low byte first whatever the machine's own order, so compressed copies can be
// exchanged: 0x01020304 becomes 04 03 02 01.
void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// Reports whole percentages, each at least step above the last one reported.
class TProgressReporter {
public:
    TProgressReporter(const TFileProgressEvent& event, uint16_t step, int64_t total)
        : m_event(event), m_step(step), m_total(total) {}

    void Add(int64_t bytes) {
        m_done += bytes;
        // An empty source has no percentage, and dividing by its size would fail.
        if (!m_event || m_total <= 0) return;
        const int64_t percent = std::min<int64_t>(100, m_done * 100 / m_total);
        // With a step of 10 and a total of 1000, the first 250 bytes report 25; at 300 bytes
        // nothing is said, and at 350 comes 35. A step of 0 reports on each call.
        if (percent >= m_last + m_step) {
            m_last = percent;
            m_event(static_cast<uint16_t>(percent));
        }
    }

private:
    // Held by reference: the caller's event must live as long as the reporter.
    const TFileProgressEvent& m_event;
    int64_t m_step;
    int64_t m_total;
    int64_t m_done = 0;
    int64_t m_last = 0;
};

// Each compressed chunk follows a header of two 32-bit numbers, low byte first: the packed size,
// then the raw size.
constexpr int64_t FrameHeader = 8;

} // namespace

// Copies from the start of the source to the start of the target, plain, packing into frames or
// unpacking them; uncompress wins if both are set. Returns 0 or a negative code, and written
// counts the bytes put into the target, frame headers included. It neither cuts the target to
// length nor closes anything; that is left to the callers.
int32_t TFileList::CopyChunks(TAbstractFile* source, int32_t sourceId, TAbstractFile* target,
                              int32_t targetId, bool compress, bool uncompress,
                              const TFileProgressEvent& progress, uint16_t step, int64_t& written) {
    written = 0;
    // The seek to the end is made for the size the progress is measured against, so the source
    // must be rewound before copying.
    const int64_t size = source->Seek(sourceId, soFromEnd, 0);
    if (size < 0) return Negated(CELLAR_READERR);
    if (source->Seek(sourceId, soFromBeginning, 0) != 0 || target->Seek(targetId, soFromBeginning, 0) != 0) {
        return Negated(CELLAR_READERR);
    }
    TProgressReporter reporter(progress, step, size);
    std::vector<uint8_t> buffer(static_cast<size_t>(FileCopyChunk));

    auto writeAll = [&](const void* data, int64_t count) -> bool {
        const int64_t n = target->WriteAt(targetId, data, count);
        if (n != count) {
            // A short write may leave no OS error behind; it is then reported as a full disk so
            // that the caller finds a cause.
            if (n >= 0 && GetOSError() == 0) SetOSError(ENOSPC);
            return false;
        }
        written += count;
        return true;
    };

    if (uncompress) {
        uint8_t header[FrameHeader];
        for (;;) {
            const int64_t got = source->ReadAt(sourceId, header, FrameHeader);
            // The copy may end only between two frames. One to seven bytes here are a header cut
            // short and count as damaged data, not as the end.
            if (got == 0) break;
            if (got != FrameHeader) return Negated(got < 0 ? CELLAR_READERR : CELLAR_UNCOMPRESS);
            const uint32_t packedSize = GetLE32(header);
            const uint32_t rawSize = GetLE32(header + 4);
            // Both sizes come from the file, so they are bounded before memory is taken for them.
            // The packed limit is well above one chunk because data that does not compress can
            // grow a little.
            if (rawSize > FileCopyChunk || packedSize > 2 * FileCopyChunk + 1024)
                return Negated(CELLAR_UNCOMPRESS);
            std::vector<uint8_t> packed(packedSize);
            if (source->ReadAt(sourceId, packed.data(), packedSize) != static_cast<int64_t>(packedSize)) {
                return Negated(CELLAR_READERR);
            }
            std::vector<uint8_t> raw = UncompressBuffer(packed.data(), packed.size(), FileCopyChunk);
            // The header's raw size must match what the data unpacks to, or the frame is damaged.
            if (raw.size() != rawSize) return Negated(CELLAR_UNCOMPRESS);
            if (!writeAll(raw.data(), static_cast<int64_t>(raw.size()))) return Negated(CELLAR_WRITEERR);
            // The total is the length of the compressed source, so progress counts the packed
            // bytes and headers read, not the bytes written.
            reporter.Add(FrameHeader + packedSize);
        }
        return 0;
    }

    for (;;) {
        const int64_t got = source->ReadAt(sourceId, buffer.data(), FileCopyChunk);
        if (got < 0) return Negated(CELLAR_READERR);
        if (got > 0) {
            if (compress) {
                // Each chunk is packed on its own, so restoring needs no more than one frame in
                // memory at a time.
                std::vector<uint8_t> packed = CompressBuffer(buffer.data(), static_cast<size_t>(got));
                uint8_t header[FrameHeader];
                PutLE32(header, static_cast<uint32_t>(packed.size()));
                PutLE32(header + 4, static_cast<uint32_t>(got));
                if (!writeAll(header, FrameHeader) ||
                    !writeAll(packed.data(), static_cast<int64_t>(packed.size()))) {
                    return Negated(CELLAR_WRITEERR);
                }
            } else if (!writeAll(buffer.data(), got)) {
                return Negated(CELLAR_WRITEERR);
            }
            reporter.Add(got);
        }
        // A read shorter than a chunk is the last one. When the size is an exact multiple of the
        // chunk, one more read gives 0 bytes and ends the loop.
        if (got < FileCopyChunk) break;
    }
    return 0;
}

int32_t TFileList::CopyToNewFile(TAbstractFile* file, int32_t handleId, bool inMemory,
                                 const std::string& target, bool compress, const TFileProgressEvent& progress,
                                 uint16_t step) {
    TLockSectionGuard guard(m_section);
    TAbstractFile* copy = nullptr;
    // mustBeNew keeps its default, and the list's section stays held until the copy is done, so no
    // other thread can open or delete the target through the list meanwhile.
    const int32_t copyId = CreateFile(target, inMemory, copy, false);
    if (copyId < 0) return copyId;
    // Negative from the start, so that an exception out of CopyChunks, which leaves it unset, also
    // counts as a failure in the clean-up.
    int32_t result = -1;
    int64_t written = 0;
    // The copy closes however the copying ends, and an incomplete one, by a code or an exception,
    // is deleted: it must not pass for a backup. The OS error of a failure outlives the clean-up.
    TScopeExit closeCopy([&] {
        const int savedError = GetOSError();
        // Closed before it is deleted, as DeleteFile refuses a file with an open handle.
        CloseFile(copy, inMemory, copyId);
        if (result < 0) {
            DeleteFile(target, inMemory);
            SetOSError(savedError);
        }
    });
    file->Enter();
    // Declared after closeCopy and therefore run before it: the source is released first, then the
    // copy is closed and, on failure, deleted.
    TScopeExit leave([file] { file->Leave(); });
    result = CopyChunks(file, handleId, copy, copyId, compress, false, progress, step, written);
    return result;
}

int32_t TFileList::RestoreFromFile(TAbstractFile* file, int32_t handleId, bool inMemory,
                                   const std::string& source, bool compress,
                                   const TFileProgressEvent& progress, uint16_t step) {
    TLockSectionGuard guard(m_section);
    TAbstractFile* from = nullptr;
    bool readOnlyAttribute = false;
    bool readOnly = false;
    // Opened exclusively: a source that is already open in this process is refused, and no one
    // else can open it through the list during the restore.
    const int32_t fromId = OpenFile(source, inMemory, from, readOnlyAttribute, readOnly, true, false);
    if (fromId < 0) return fromId;
    int64_t written = 0;
    // The source closes however the copying ends; the OS error of a failure outlives that.
    TScopeExit closeSource([&] {
        const int savedError = GetOSError();
        CloseFile(from, inMemory, fromId);
        SetOSError(savedError);
    });
    file->Enter();
    TScopeExit leave([file] { file->Leave(); });
    // The caller's compress says that the source is compressed, so it is passed as uncompress
    // here.
    int32_t result = CopyChunks(from, fromId, file, handleId, false, compress, progress, step, written);
    // The restored file ends where the copy ends.
    if (result == 0 && (file->Seek(handleId, soFromBeginning, written) != written ||
                        file->WriteAt(handleId, nullptr, 0) != 0)) {
        result = Negated(CELLAR_WRITEERR);
    }
    return result;
}

// ---- The process's list -------------------------------------------------------------------------

namespace {
std::atomic<TFileList*> g_fileList{nullptr};
} // namespace

TFileList& GetFileList() {
    TFileList* list = g_fileList.load();
    // Without a list the call raises and does not return, so the reference below is valid. It
    // stays so until FreeFileList.
    if (list == nullptr) RaiseEngineError(CELLAR_NOTINITIALIZED);
    return *list;
}

void CreateFileList() {
    // A list that exists already is kept, with the files open in it.
    if (g_fileList.load() == nullptr) g_fileList.store(new TFileList());
}

void FreeFileList() {
    // The pointer is cleared before the list is destroyed, so FileListExists answers false while
    // the files are being closed. Without a list this deletes nullptr, which does nothing.
    delete g_fileList.exchange(nullptr);
}

bool FileListExists() {
    return g_fileList.load() != nullptr;
}

// ---- TFileHandler -------------------------------------------------------------------------------

TFileHandler::TFileHandler(TDataTable* owner) : m_owner(owner) {}

TFileHandler::~TFileHandler() {
    try {
        // Named with its class, as a destructor cannot reach an override in a derived class. On a
        // handler that is not open it only resets fields.
        TFileHandler::CloseFile();
    } catch (...) {
        // A destructor must not throw; the list is gone only after shutdown.
    }
}

void TFileHandler::Raise(uint16_t code) const {
    RaiseEngineError(code, {}, {}, {}, FileName);
}

// Turns the list's negative results back into the exceptions the table code expects; zero and
// handle ids pass.
void TFileHandler::Check(int32_t result) const {
    if (result < 0) Raise(static_cast<uint16_t>(-result));
}

void TFileHandler::OpenFile() {
    if (m_open) return;
    TFileList& list = GetFileList();
    if (!list.FileExists(FileName, InMemory)) {
        SetOSError(ENOENT);
        Raise(CELLAR_OSENOENT);
    }
    TAbstractFile* file = nullptr;
    bool readOnlyAttribute = false;
    bool readOnly = false;
    const int32_t id =
        list.OpenFile(FileName, InMemory, file, readOnlyAttribute, readOnly, Exclusive, Temporary);
    Check(id);
    // Set only after Check has let the id pass, so a failed opening leaves the handler closed.
    m_file = file;
    m_handleId = id;
    m_readOnly = readOnly;
    m_readOnlyAttribute = readOnlyAttribute;
    m_open = true;
}

void TFileHandler::CloseFile() {
    // Once the list is freed the file objects are gone with it and m_file leads nowhere; then only
    // the handler's own fields are reset.
    if (m_handleId > 0 && m_file != nullptr && FileListExists()) {
        GetFileList().CloseFile(m_file, InMemory, m_handleId);
    }
    m_file = nullptr;
    m_handleId = 0;
    m_open = false;
    // Both are reset with the handle so that the next file opened here starts without this one's
    // values.
    m_fixedHead = 0;
    m_unitHeld = 0;
}

void TFileHandler::CreateFile() {
    TAbstractFile* file = nullptr;
    const int32_t id = GetFileList().CreateFile(FileName, InMemory, file, Temporary, MustBeNew);
    Check(id);
    m_file = file;
    m_handleId = id;
    m_readOnly = false;
    m_readOnlyAttribute = false;
    m_open = true;
}

void TFileHandler::DeleteFile() {
    // The list refuses while any handle is open, this handler's own included, so close the file
    // first. The same holds for RenameFile.
    Check(GetFileList().DeleteFile(FileName, InMemory));
}

void TFileHandler::RenameFile(const std::string& newName) {
    Check(GetFileList().RenameFile(FileName, InMemory, newName));
    // Changed only after the rename succeeded; a raise leaves the handler with the name the file
    // still has.
    FileName = newName;
}

void TFileHandler::CopyToNewFile(const std::string& target, bool compress, const TFileProgressEvent& progress,
                                 uint16_t step) {
    if (!m_open) return;
    Check(GetFileList().CopyToNewFile(m_file, m_handleId, InMemory, target, compress, progress, step));
}

void TFileHandler::RestoreFromFile(const std::string& source, bool compress,
                                   const TFileProgressEvent& progress, uint16_t step) {
    if (!m_open) return;
    Check(GetFileList().RestoreFromFile(m_file, m_handleId, InMemory, source, compress, progress, step));
}

int64_t TFileHandler::ReadBuffer(void* buffer, int64_t count, bool allowPartial) {
    if (m_file == nullptr) Raise(CELLAR_READERR);
    const int64_t n = m_file->ReadAt(m_handleId, buffer, count);
    // A short read raises unless the caller allows it, while an error (-1) raises in either case.
    if (n == count || (allowPartial && n >= 0)) return n;
    Raise(CELLAR_READERR);
}

// Writes at the handle's position; a count of 0 sets the file's length there. With an observer
// present, the observer sees the write first and may take it over.
void TFileHandler::WriteBuffer(const void* buffer, int64_t count) {
    if (m_file == nullptr) Raise(CELLAR_WRITEERR);
    if (m_observer != nullptr) {
        // The observer may read what the write overwrites; the position stays where it was.
        TFileSectionGuard guard(*this);
        const int64_t position = Seek(soFromCurrent, 0);
        const bool held =
            m_observer->BeforeWrite(*this, position, count, static_cast<const uint8_t*>(buffer));
        // The observer may have moved the position, so it is set again. When it answers true it
        // has taken the write: nothing is written here, but the position moves on as if it had
        // been, from 100 to 120 for 20 bytes.
        const int64_t next = held ? position + count : position;
        if (Seek(soFromBeginning, next) != next) Raise(CELLAR_WRITEERR);
        if (held) return;
    } else {
        ++m_unwatchedWrites;
    }
    // The end of the write is what counts for Holds. A size set has no bytes to put into a view
    // and takes the ordinary path.
    const bool held = count > 0 && Holds(Seek(soFromCurrent, 0) + count);
    if ((held ? m_file->WriteHeldAt(m_handleId, buffer, count)
              : m_file->WriteAt(m_handleId, buffer, count)) != count)
        Raise(CELLAR_WRITEERR);
}

void TFileHandler::WriteChangedRuns(int64_t offset, const uint8_t* old, const uint8_t* now, int64_t count) {
    // Without the old bytes no comparison is possible, so the whole range is written.
    if (old == nullptr) {
        WriteBufferAt(offset, now, count);
        return;
    }
    ForEachChangedRun(old, now, static_cast<size_t>(count), [&](size_t first, size_t last) {
        // first and last count from the start of the buffers, last lying behind the run: with an
        // offset of 1000, a change in bytes 4 to 7 is written as 4 bytes at 1004.
        WriteBufferAt(offset + static_cast<int64_t>(first), now + first, static_cast<int64_t>(last - first));
    });
}

// Writes nothing: it tells the observer of a write to come, with the old and new bytes. The
// position is put back, as the observer may read the file meanwhile.
void TFileHandler::ExpectWrite(int64_t offset, int64_t count, const void* oldBytes, const void* newBytes) {
    if (m_file == nullptr || m_observer == nullptr) return;
    TFileSectionGuard guard(*this);
    const int64_t position = Seek(soFromCurrent, 0);
    m_observer->ExpectWrite(*this, offset, count, static_cast<const uint8_t*>(oldBytes),
                            static_cast<const uint8_t*>(newBytes));
    Seek(soFromBeginning, position);
}

void TFileHandler::FlushFile() {
    if (m_file == nullptr) return;
    if (!m_file->Flush(m_handleId)) Raise(CELLAR_WRITEERR);
}

int64_t TFileHandler::ReadBufferAt(int64_t offset, void* buffer, int64_t count, bool allowPartial) {
    if (m_file == nullptr) Raise(CELLAR_READERR);
    // The section is held over the seek and the read, so no other thread can move the handle in
    // between. Afterwards the position stands behind the bytes read.
    TFileSectionGuard guard(*this);
    if (Seek(soFromBeginning, offset) != offset) Raise(CELLAR_READERR);
    return ReadBuffer(buffer, count, allowPartial);
}

void TFileHandler::WriteBufferAt(int64_t offset, const void* buffer, int64_t count) {
    // Tested first because Seek returns 0 without a file, which would pass for success at offset
    // 0.
    if (m_file == nullptr) Raise(CELLAR_WRITEERR);
    TFileSectionGuard guard(*this);
    if (Seek(soFromBeginning, offset) != offset) Raise(CELLAR_WRITEERR);
    WriteBuffer(buffer, count);
}

// Succeeds only from a mapping that ReadHead has already made; it does not fall back to a read, so
// the caller must deal with false.
bool TFileHandler::ReadSharedHead(int64_t offset, void* buffer, int64_t count) {
    return m_file && offset >= 0 && m_file->ReadMappedHead(static_cast<uint64_t>(offset), buffer, count);
}

int64_t TFileHandler::ReadHeadAt(int64_t offset, void* buffer, int64_t count, bool allowPartial) {
    // The mapped read is all or nothing and does not touch the position, so it returns the full
    // count at once.
    if (m_file && offset >= 0 && m_file->ReadHead(static_cast<uint64_t>(offset), buffer, count)) return count;
    TFileSectionGuard guard(*this);
    const int64_t position = Seek(soFromCurrent, 0);
    // Puts the position back even when the read raises; unlike ReadBufferAt, this method leaves it
    // where the caller had it.
    TScopeExit restore([&] { Seek(soFromBeginning, position); });
    return ReadBufferAt(offset, buffer, count, allowPartial);
}

int64_t TFileHandler::Seek(int origin, int64_t offset) {
    if (m_file == nullptr) return 0;
    return m_file->Seek(m_handleId, origin, offset);
}

// Measured by a seek to the end and back, under the section so that no other thread uses the
// position in between. Gives 0 without a file.
int64_t TFileHandler::GetFileSize() {
    if (m_file == nullptr) return 0;
    TFileSectionGuard guard(*this);
    const int64_t position = Seek(soFromCurrent, 0);
    const int64_t size = Seek(soFromEnd, 0);
    Seek(soFromBeginning, position);
    return size;
}

bool TFileHandler::LockRegion(bool lock, uint64_t offset, uint64_t length) {
    if (m_file == nullptr) return false;
    return lock ? m_file->LockRange(offset, length) : m_file->UnlockRange(offset, length);
}

bool TFileHandler::FileExists() {
    return GetFileList().FileExists(FileName, InMemory);
}

// Each call needs its LeaveFile on the same open file. Closing in between would clear m_file, and
// LeaveFile would then release nothing.
void TFileHandler::EnterFile() {
    if (m_file != nullptr) m_file->Enter();
}

void TFileHandler::LeaveFile() {
    if (m_file != nullptr) m_file->Leave();
}

} // namespace vorn
