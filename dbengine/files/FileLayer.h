#pragma once
// The engine's file layer: the process-wide list of file objects, one per file name and kind,
// shared by every handler that opens the name; physical files on disk and in-memory files behind
// one interface; and the handler through which a table's data, index and BLOB files reach them.
//
// File objects and the list report failures as 0 or a negated engine code (-11010 not found,
// -11013 in use, the negated MapOSError codes of the OS layer, -9217/-9218 for failed copies);
// TFileHandler raises each as an ECellarEngineError with its file name as the table context.
//
// Locks: a file object keeps the byte ranges held in this process in its own lock list and
// refuses any overlap, also between two handlers of the same process; a physical file mirrors
// every granted range as an OFD lock for other processes (platform/os/ByteRangeLocks.h).
// Sharing: an exclusive open against any other open, and a shared open against an exclusive
// one, fail with 11013 in this process (checked here) and between processes (the OS layer's
// flock). Delete, rename and create of a name that has open handles fail with 11013.

#include "platform/os/ByteRangeLocks.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsSync.h"
#include "platform/os/SharedFileHead.h"
#include "platform/os/SharedFileView.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TDataTable;

// Called with the percentage done (0 to 100) while a file is copied.
using TFileProgressEvent = std::function<void(uint16_t percent)>;

// Test-only fault injection: asked before every write of a file object (count 0 = a cut). A
// fault stores Written bytes (at most count) and then fails with Error, as a full disk does.
struct TWriteFault {
    int Error = 0;
    int64_t Written = 0;
};
using TWriteFaultHook =
    std::function<std::optional<TWriteFault>(const std::string& fileName, int64_t offset, int64_t count)>;
// Installs the hook for the whole process (empty: none). For tests and crash tools only.
void SetWriteFaultHookForTesting(TWriteFaultHook hook);

// Test-only: told right after each write (through a call or the mapping), size change and flush
// of a physical file has been made, so that a crash test can end the process there as a kill
// would. Null (the default): nobody is told, at the cost of one load per step.
enum class TFileStep : uint8_t { Write, SetSize, Flush };
using TFileStepHook = void (*)(const std::string& fileName, TFileStep step);
void SetFileStepHookForTesting(TFileStepHook hook);

// Flushes of physical files to the disk this process asked for (a tally for benchmarks).
uint64_t FileFlushCount();

// Told by a handler before each of its writes (offset, count; count 0 cuts the file at offset):
// a table's write unit keeps what the write will overwrite. An announced write's `oldBytes`, when
// not null, are the count bytes the file holds there now (a cached page as it was read), so nobody
// reads them again; its `newBytes`, when given too, are those the write will put there, and the
// write is made as the runs of changed bytes ForEachChangedRun (ChangedRuns.h) finds: only those
// need keeping.
class TFileWriteObserver {
public:
    virtual ~TFileWriteObserver() = default;
    // `bytes` are those the write puts there (null for a write of no bytes, which sets the
    // file's size to offset). True: the observer holds the write and makes it itself later.
    virtual bool BeforeWrite(class TFileHandler& file, int64_t offset, int64_t count,
                             const uint8_t* bytes) = 0;
    // A write that will follow before long: what it overwrites is kept now and reaches the
    // journal together with the next write's, so a batch of writes needs one journal write.
    virtual void ExpectWrite(class TFileHandler& file, int64_t offset, int64_t count, const uint8_t* oldBytes,
                             const uint8_t* newBytes) = 0;
};

// Origins of Seek.
inline constexpr int soFromBeginning = 0;
inline constexpr int soFromCurrent = 1;
inline constexpr int soFromEnd = 2;

// Bytes a copy moves per call.
inline constexpr int64_t FileCopyChunk = 65536;
// Growth step of in-memory files.
inline constexpr int64_t MemoryFileBlock = 4096;

// One file, shared by every handler of the process that opened its name. Each logical handle
// has its own position; every operation runs under the object's re-entrant critical section.
class TAbstractFile {
public:
    explicit TAbstractFile(std::string name);
    virtual ~TAbstractFile();
    TAbstractFile(const TAbstractFile&) = delete;
    TAbstractFile& operator=(const TAbstractFile&) = delete;

    virtual bool IsInMemory() const = 0;

    // Size of the file in bytes.
    virtual int64_t GetSize() = 0;
    // A new, empty file with one handle: the handle id, or a negated engine code.
    virtual int32_t CreateHandle() = 0;
    // One more handle on the existing file: the id, or a negated engine code.
    virtual int32_t OpenHandle() = 0;
    // 0, or -11014 for an unknown id.
    virtual int32_t CloseHandle(int32_t id);
    virtual int32_t RenameFile(const std::string& newName) = 0;
    virtual int32_t DeleteFile() = 0;
    // Up to count bytes at the handle's position, which advances by the bytes read; -1 on failure.
    virtual int64_t ReadAt(int32_t id, void* buffer, int64_t count) = 0;
    // count bytes at the handle's position, which advances; count 0 sets the size to the
    // position (cutting or extending the file) and returns 0. The bytes written, or -1.
    virtual int64_t WriteAt(int32_t id, const void* buffer, int64_t count) = 0;
    // WriteAt for bytes the file is known to hold for the time of the write (nobody can cut it
    // below them meanwhile): a physical file copies them into a shared view of itself, without a
    // system call.
    virtual int64_t WriteHeldAt(int32_t id, const void* buffer, int64_t count) {
        return WriteAt(id, buffer, count);
    }
    virtual bool Flush(int32_t id) = 0;
    // The handle's new position; origin soFromBeginning, soFromCurrent or soFromEnd.
    virtual int64_t Seek(int32_t id, int origin, int64_t offset) = 0;
    // Exclusive, never waiting; refused on any overlap with a range held in this process (by any
    // handle) or, for physical files, in another process.
    virtual bool LockRange(uint64_t offset, uint64_t length);
    // Releases exactly a range that was locked; false when there is none with that start and
    // length.
    virtual bool UnlockRange(uint64_t offset, uint64_t length);
    // Copies count bytes at offset of the file's first page without a system call when the file
    // can show it so (a physical file through its shared view); false when it cannot, and the
    // caller reads as usual.
    virtual bool ReadHead(uint64_t offset, void* buffer, int64_t count);
    // ReadHead only when the shared view exists already: a check made at every cache miss must
    // not map the page of a file that is open for a moment.
    virtual bool ReadMappedHead(uint64_t offset, void* buffer, int64_t count);

    void Enter() { m_section.Enter(); }
    void Leave() { m_section.Leave(); }

    const std::string& FileName() const { return m_fileName; }
    // The name by which the list matches this object.
    const std::string& MatchKey() const { return m_matchKey; }
    int HandleCount() const { return static_cast<int>(m_handles.size()); }
    bool HasHandle(int32_t id) const;
    // Times a handle set the file's size (a cut): bytes known to be held before may be gone.
    uint64_t SizeSets() const { return m_sizeSets.load(std::memory_order_relaxed); }

    bool Exclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
    bool Temporary = false;

protected:
    struct THandle {
        int32_t Id = 0;
        int64_t Position = 0;
    };

    THandle* FindHandle(int32_t id);
    // Adds a handle at position 0 and returns its id (ids start at 1 and are never reused).
    int32_t AddHandle();
    void SetFileName(std::string name);
    virtual std::string MakeMatchKey(const std::string& name) const = 0;
    void InitMatchKey() { m_matchKey = MakeMatchKey(m_fileName); }

    TLockSection m_section;
    TByteRangeLockList m_locks;
    std::vector<THandle> m_handles;
    std::atomic<uint64_t> m_sizeSets{0};

private:
    std::string m_fileName;
    std::string m_matchKey;
    int32_t m_lastId = 0;
};

// A file that lives only in this process's memory; it keeps its data after its last handle
// closes, until it is deleted or the list goes.
class TMemoryFile : public TAbstractFile {
public:
    explicit TMemoryFile(std::string name);

    bool IsInMemory() const override { return true; }
    int64_t GetSize() override;
    int32_t CreateHandle() override;
    int32_t OpenHandle() override;
    int32_t RenameFile(const std::string& newName) override;
    int32_t DeleteFile() override;
    int64_t ReadAt(int32_t id, void* buffer, int64_t count) override;
    int64_t WriteAt(int32_t id, const void* buffer, int64_t count) override;
    bool Flush(int32_t id) override;
    int64_t Seek(int32_t id, int origin, int64_t offset) override;

    // Bytes allocated for the data (a multiple of 4096; never shrinks while the file exists).
    int64_t Capacity() const { return m_block.Capacity(); }

protected:
    std::string MakeMatchKey(const std::string& name) const override;

private:
    TBlockBuffer m_block;
    int64_t m_size = 0;
};

// A file on disk: one OS descriptor per object, shared by every logical handle, each handle
// reading and writing at its own position (pread/pwrite).
class TPhysicalFile : public TAbstractFile {
public:
    explicit TPhysicalFile(std::string name);
    ~TPhysicalFile() override;

    bool IsInMemory() const override { return false; }
    int64_t GetSize() override;
    int32_t CreateHandle() override;
    int32_t OpenHandle() override;
    int32_t CloseHandle(int32_t id) override;
    int32_t RenameFile(const std::string& newName) override;
    int32_t DeleteFile() override;
    int64_t ReadAt(int32_t id, void* buffer, int64_t count) override;
    int64_t WriteAt(int32_t id, const void* buffer, int64_t count) override;
    int64_t WriteHeldAt(int32_t id, const void* buffer, int64_t count) override;
    bool Flush(int32_t id) override;
    int64_t Seek(int32_t id, int origin, int64_t offset) override;
    bool LockRange(uint64_t offset, uint64_t length) override;
    bool UnlockRange(uint64_t offset, uint64_t length) override;
    bool ReadHead(uint64_t offset, void* buffer, int64_t count) override;
    bool ReadMappedHead(uint64_t offset, void* buffer, int64_t count) override;

    int OSHandle() const { return m_handle; }

protected:
    std::string MakeMatchKey(const std::string& name) const override;

private:
    void CloseOSHandle();
    int64_t Write(int32_t id, const void* buffer, int64_t count, bool held);
    // Reads through the mapped first page, in the file's section; false when the page faulted.
    bool ReadMappedHeadLocked(uint64_t offset, void* buffer, int64_t count);

    int m_handle = -1;
    bool m_deleteOnClose = false;
    // The first page, mapped once its header has been read a few times; gone with the descriptor.
    TSharedFileHead m_head;
    bool m_headRefused = false;
    int m_headReads = 0;
    static constexpr int HeadReadsBeforeMapping = 8;
    // The whole file, mapped writable at the first write of bytes it holds; gone with the
    // descriptor.
    TSharedFileView m_view;
};

// The process-wide list of file objects (GetFileList()). Every operation runs under the list's
// critical section; it calls into file objects while holding it, never the other way round.
class TFileList {
public:
    TFileList();
    // Frees every file object still in the list (closing their OS handles).
    ~TFileList();
    TFileList(const TFileList&) = delete;
    TFileList& operator=(const TFileList&) = delete;

    // Creates the file (emptying an existing one) and opens one exclusive handle on it: the
    // handle id, or a negated code (-11013 when the name has open handles). With mustBeNew a
    // physical file is first made with O_EXCL (platform/os/TempFiles.h), so that an existing
    // name, a link among them, gives -11047 and is left alone.
    int32_t CreateFile(const std::string& name, bool inMemory, TAbstractFile*& file, bool temporary,
                       bool mustBeNew = false);
    // Opens a handle on the file: the id, or a negated code: -11013 when the name has handles
    // and either they or this open are exclusive; -11010 for a missing in-memory file.
    int32_t OpenFile(const std::string& name, bool inMemory, TAbstractFile*& file, bool& readOnlyAttribute,
                     bool& readOnly, bool exclusive, bool temporary);
    // Closes a handle; the last handle of a physical file frees its object, an in-memory object
    // stays with its data. -11010 when the object is not in the list or has no handles.
    int32_t CloseFile(TAbstractFile* file, bool inMemory, int32_t handleId);
    // -11013 while the name has handles; -11010 for a missing in-memory name.
    int32_t DeleteFile(const std::string& name, bool inMemory);
    // -11013 while the name has handles; -11010 for a missing in-memory name; -11047 when the new
    // name is taken.
    int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName);
    // True for a name in the list, or (physical names only) a file on disk.
    bool FileExists(const std::string& name, bool inMemory);
    // Copies the file behind (file, handleId) into a new file of the given name (created as by
    // CreateFile, not temporary). Every read and write is checked: a failed read gives -9217, a
    // short write (a full disk) -9218, and the incomplete target is deleted. With compress each
    // chunk is stored as its compressed size and its size (32-bit little-endian each) followed
    // by the compressed bytes. 0 on success.
    int32_t CopyToNewFile(TAbstractFile* file, int32_t handleId, bool inMemory, const std::string& target,
                          bool compress, const TFileProgressEvent& progress, uint16_t step);
    // Copies the named file (opened exclusive) over the file behind (file, handleId) from
    // position 0 and cuts that file to the copied size. Same errors as CopyToNewFile.
    int32_t RestoreFromFile(TAbstractFile* file, int32_t handleId, bool inMemory, const std::string& source,
                            bool compress, const TFileProgressEvent& progress, uint16_t step);

    // Number of file objects in the list.
    size_t Count();

private:
    TAbstractFile* Find(const std::string& name, bool inMemory);
    std::unique_ptr<TAbstractFile> MakeFile(const std::string& name, bool inMemory) const;
    void Remove(TAbstractFile* file);
    int32_t CopyChunks(TAbstractFile* source, int32_t sourceId, TAbstractFile* target, int32_t targetId,
                       bool compress, bool uncompress, const TFileProgressEvent& progress, uint16_t step,
                       int64_t& written);

    TLockSection m_section;
    std::vector<std::unique_ptr<TAbstractFile>> m_files;
};

// The process's file list; raises 10758 when the engine is not initialised.
TFileList& GetFileList();
// Created by InitializeEngine and freed by ShutdownEngine (EngineGlobals.h), on the main thread.
void CreateFileList();
void FreeFileList();
bool FileListExists();

// A table's data, index or BLOB file: a name, the way it is opened, and one logical handle on
// the shared file object while open. The table sets FileName, InMemory, Exclusive and Temporary
// before it opens or creates the file. Used by one thread at a time.
class TFileHandler {
public:
    explicit TFileHandler(TDataTable* owner = nullptr);
    // Closes the file when open.
    virtual ~TFileHandler();
    TFileHandler(const TFileHandler&) = delete;
    TFileHandler& operator=(const TFileHandler&) = delete;

    // Nothing when open; 11010 when the file does not exist; else opens a handle (11013 when
    // the sharing refuses it).
    virtual void OpenFile();
    virtual void CloseFile();
    virtual void CreateFile();
    virtual void DeleteFile();
    // The handler's name becomes the new name on success.
    virtual void RenameFile(const std::string& newName);
    // Only while open (else nothing).
    virtual void CopyToNewFile(const std::string& target, bool compress = false,
                               const TFileProgressEvent& progress = {}, uint16_t step = 1);
    virtual void RestoreFromFile(const std::string& source, bool compress = false,
                                 const TFileProgressEvent& progress = {}, uint16_t step = 1);
    // Reads at the handle's position: the bytes read when they equal count or allowPartial;
    // otherwise, and without a file, raises 9217.
    virtual int64_t ReadBuffer(void* buffer, int64_t count, bool allowPartial);
    // Raises 9218 without a file or when fewer bytes were written. count 0 cuts the file at the
    // handle's position.
    virtual void WriteBuffer(const void* buffer, int64_t count);
    // Raises 9218 when the flush fails; nothing without a file.
    virtual void FlushFile();

    // Seek then read or write in one step under the file's critical section.
    int64_t ReadBufferAt(int64_t offset, void* buffer, int64_t count, bool allowPartial);
    // ReadBufferAt for a header in the file's first page: read through the page shared with the
    // other processes when the file has it (no system call); the handle's position is left alone.
    int64_t ReadHeadAt(int64_t offset, void* buffer, int64_t count, bool allowPartial);
    // Only through that shared page, and only when it is mapped already: false (nothing read)
    // when the file has none.
    bool ReadSharedHead(int64_t offset, void* buffer, int64_t count);
    void WriteBufferAt(int64_t offset, const void* buffer, int64_t count);
    // The file holds its first `bytes` for as long as it stays open (a header it was read or
    // written with): writes within them go without a system call (WriteHeldAt). 0 until then.
    void SetFixedHead(int64_t bytes) { m_fixedHead = bytes; }
    // The same for the time of a write unit, under the table's write lock (0: the unit ended),
    // until the file's size is set: a cut in the unit (a repair, say) may leave less.
    void SetUnitHeld(int64_t bytes) {
        m_unitHeld = bytes;
        m_unitHeldSizeSets = m_file ? m_file->SizeSets() : 0;
    }
    // Writes that end at or before `end` go without a system call: many small ones cost less
    // than one that spans them.
    bool Holds(int64_t end) const {
        return end <= m_fixedHead ||
               (end <= m_unitHeld && m_file && m_file->SizeSets() == m_unitHeldSizeSets);
    }
    // Writes `now` over count bytes at offset that hold `old`: only the runs that change
    // (ForEachChangedRun), or the whole range when old is null.
    void WriteChangedRuns(int64_t offset, const uint8_t* old, const uint8_t* now, int64_t count);
    // Tells the observer of a write to come (nothing without one).
    void ExpectWrite(int64_t offset, int64_t count, const void* oldBytes = nullptr,
                     const void* newBytes = nullptr);

    // The handle's new position (0 without a file).
    int64_t Seek(int origin, int64_t offset);
    // The file's size, the handle's position kept (0 without a file).
    int64_t GetFileSize();
    // Locks or unlocks the range; false without a file.
    bool LockRegion(bool lock, uint64_t offset, uint64_t length);
    bool FileExists();
    // Told before every write through this handler (null: none); not owned.
    void SetWriteObserver(TFileWriteObserver* observer) { m_observer = observer; }
    TFileWriteObserver* WriteObserver() const { return m_observer; }
    // Writes (and cuts) made while no observer watched, since the handler was made.
    uint64_t UnwatchedWrites() const { return m_unwatchedWrites; }
    void EnterFile();
    void LeaveFile();

    TDataTable* Owner() const { return m_owner; }
    bool IsOpen() const { return m_open; }
    bool ReadOnly() const { return m_readOnly; }
    bool ReadOnlyAttribute() const { return m_readOnlyAttribute; }
    int32_t HandleId() const { return m_handleId; }
    TAbstractFile* File() const { return m_file; }

    std::string FileName;
    bool InMemory = false;
    bool Exclusive = false;
    bool Temporary = false;
    // CreateFile takes only a name that does not exist on disk yet (O_EXCL): for temporary files,
    // whose names others could foresee and occupy first. 11047 when the name is taken. In memory
    // no one else can take a name, so there it changes nothing.
    bool MustBeNew = false;

protected:
    // Raises a negated result as an engine error with the file name as the table context.
    void Check(int32_t result) const;
    [[noreturn]] void Raise(uint16_t code) const;

private:
    TDataTable* m_owner = nullptr;
    TAbstractFile* m_file = nullptr;
    TFileWriteObserver* m_observer = nullptr;
    uint64_t m_unwatchedWrites = 0;
    int64_t m_fixedHead = 0;
    int64_t m_unitHeld = 0;
    uint64_t m_unitHeldSizeSets = 0;
    int32_t m_handleId = 0;
    bool m_open = false;
    bool m_readOnly = false;
    bool m_readOnlyAttribute = false;
};

// Holds a handler's file section for one scope.
class TFileSectionGuard {
public:
    explicit TFileSectionGuard(TFileHandler& handler) : m_handler(handler) { m_handler.EnterFile(); }
    ~TFileSectionGuard() { m_handler.LeaveFile(); }
    TFileSectionGuard(const TFileSectionGuard&) = delete;
    TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

private:
    TFileHandler& m_handler;
};

} // namespace vorn
