#pragma once
// The engine's file calls on Linux: open, create, read, write, truncate, flush, delete, rename,
// attributes, file age and existence, the current and temporary folders, the machine name, and
// the translation of errno into engine error codes.
//
// Conventions of this layer: nothing raises an engine error. Handles come back as -1, byte
// counts as -1 and the Boolean calls as false; the failing call's errno is recorded with
// CaptureOSError() (platform/os/OsError.h), so MapOSError() right after the failure gives the
// engine code. Every descriptor is opened O_CLOEXEC: a program started from ours never
// inherits a table or its locks.
//
// Names: a file name whose last component does not exist as written is looked up in its folder
// without regard to ASCII case (as on the platform the table files come from), so
// "Account.DAT" is found as "account.dat" and never created a second time. Folders are taken as
// written.
//
// Sharing: every handle holds a flock() on its open file description for its whole life:
// exclusive opens (modes 16 and 18) and CreateOSFile take LOCK_EX, shared opens LOCK_SH, never
// waiting. So an exclusive open fails against any other open, and a shared open against an
// exclusive one, between processes and between handles of one process alike. flock serves here
// rather than a sentinel byte-range lock because it works on read-only descriptors in both
// kinds (a write byte-range lock needs a writable descriptor, and mode 16 opens read-only), and
// on local file systems it never interacts with the byte-range locks of ByteRangeLocks.h.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vorn {

// Attribute bits of GetFileAttributesOf.
inline constexpr int32_t faReadOnly = 0x01;
inline constexpr int32_t faDirectory = 0x10;
inline constexpr int32_t faNormal = 0x80;

// Open modes of OpenOSFile: low two bits the access (0 read, 1 write, 2 read and write), bits 4
// to 7 the sharing (1 none, 4 shared with everyone). The engine uses exactly these four.
inline constexpr uint8_t fmExclusiveRead = 16;
inline constexpr uint8_t fmExclusiveReadWrite = 18;
inline constexpr uint8_t fmSharedRead = 64;
inline constexpr uint8_t fmSharedReadWrite = 66;

inline constexpr int InvalidOSHandle = -1;

// ---- Folders and machine ----------------------------------------------------------------------

// The current folder (no trailing "/" except for "/"); empty on failure.
std::string GetCurrentDir();
// The user's private folder for temporary files with a trailing "/" (platform/os/TempFiles.h);
// empty on failure.
std::string GetTempDir();
// The host name, cut to 15 bytes (the length the remote protocol carries).
std::string GetComputerNameText();
// Kernel version as major + minor / 100 (6.18 for "6.18.44"); 0 when unknown.
double GetOSVersion();
// Platform id: 2 everywhere here (only 1 would change the engine's behaviour).
int GetOSPlatform();

// ---- Names --------------------------------------------------------------------------------------

// The name as written when its last component exists (or the lookup fails); otherwise the same
// folder with the entry that equals the last component without regard to ASCII case (the first
// in byte order when several do); otherwise the name as written.
std::string ResolveFileName(std::string_view name);
// The part of a path after its last "/" (the whole path when it has none).
std::string FileNameOfPath(std::string_view path);
// The folder part of a path without the trailing "/": "." for a bare name, "/" for a name in
// the root.
std::string_view FolderOfPath(std::string_view path);

// The key by which two names denote the same file inside one process: blanks trimmed, made
// absolute, the folder by its real path when it exists, the last component in ASCII lower case.
std::string FileNameKey(std::string_view name);

// ASCII case-insensitive equality of two names (UTF-8 bytes above 127 compare exactly).
bool SameTextAscii(std::string_view a, std::string_view b);
// Whether text begins (ends) with head (tail), compared as SameTextAscii compares.
bool StartsTextAscii(std::string_view text, std::string_view head);
bool EndsTextAscii(std::string_view text, std::string_view tail);

// ---- Attributes, age, existence ---------------------------------------------------------------

// faDirectory for a folder, faReadOnly when the caller may not write the file, faNormal when no
// other bit applies; -1 when the name does not exist.
int32_t GetFileAttributesOf(std::string_view name);
// Last-write time as a local DOS date and time packed in 32 bits (date high, time low); -1 when
// nothing is found, for a folder, or for a date outside 1980 to 2107.
int32_t GetFileAge(std::string_view name);
// True when the name exists and is not a folder (stat, so a file dated before 1980 exists).
bool FileExistsOnDisk(std::string_view name);

// ---- Handles ------------------------------------------------------------------------------------

// Opens an existing regular file in one of the modes above (O_CLOEXEC) and takes its sharing
// lock. -1 when it is missing (ENOENT), a folder (EISDIR), not permitted (EACCES), or another
// handle's sharing refuses it (EWOULDBLOCK: engine code 11013).
int OpenOSFile(std::string_view name, uint8_t mode, bool temporary);
// Creates the file (0600) or takes the existing one, read and write, exclusive, and empties it,
// truncating only once the exclusive lock is held: a file that another handle has open is left
// untouched and the call fails with EWOULDBLOCK.
int CreateOSFile(std::string_view name, bool temporary);
// Closes the handle. With deleteName (a temporary file), the file is removed first when no other
// handle has it open and the name still denotes the same file.
bool CloseOSFile(int handle, std::string_view deleteName = {});
// Removes the file; fails with EWOULDBLOCK while any handle has it open.
bool DeleteOSFile(std::string_view name);
// Renames the file; fails with EWOULDBLOCK while any handle has it open, and with EEXIST when
// the new name already denotes another file (never replaces one). A change of letter case only
// is allowed.
bool RenameOSFile(std::string_view oldName, std::string_view newName);

// Reads up to count bytes at offset (pread, no shared file position); fewer only at the end of
// the file. -1 on failure.
int64_t ReadOSFile(int handle, void* buffer, size_t count, uint64_t offset);
// Writes count bytes at offset (pwrite). Returns count, or the bytes written before a failure
// (for instance a full disk: then the OS error is ENOSPC), or -1 when nothing was written.
int64_t WriteOSFile(int handle, const void* buffer, size_t count, uint64_t offset);
// Size of the open file; -1 on failure.
int64_t GetOSFileSize(int handle);
// Cuts or extends the file to size.
bool TruncateOSFile(int handle, uint64_t size);
// Flushes the file's data and metadata to the disk.
bool FlushOSFile(int handle);
// Flushes the file's data, and of its metadata only what reading the data back needs (its size),
// to the disk: an overwrite in place then costs no update of its times.
bool FlushOSFileData(int handle);
// True when the handle was opened for writing.
bool IsWritableOSFile(int handle);

// ---- Errors -------------------------------------------------------------------------------------

// Engine code of an errno: ENOENT/ENOTDIR 11010, EMFILE/ENFILE 11012, EACCES/EPERM/EROFS/EBUSY/
// EISDIR/ETXTBSY and lock or sharing conflicts (EWOULDBLOCK) 11013, EBADF 11014, ENOMEM 11016,
// ENODEV/ENXIO 11023, EXDEV 11025, anything else 11047.
uint16_t MapOSError(int error);
// Of the calling thread's last recorded OS error.
uint16_t MapOSError();

// ---- Memory -------------------------------------------------------------------------------------

// Keeps a malloc'd buffer whose capacity is a whole number of blocks: newSize below 1 frees it
// (capacity 0); otherwise newSize rounded up to blockSize; when the capacity already reaches that
// nothing changes (never shrinks); else the buffer grows with the added bytes zeroed. Throws
// std::bad_alloc when memory runs out.
void ReallocBlocksRaw(int64_t newSize, int64_t blockSize, void*& buffer, int64_t& capacity);

template <class T> void ReallocBlocks(int64_t newSize, int64_t blockSize, T*& buffer, int64_t& capacity) {
    void* raw = buffer;
    ReallocBlocksRaw(newSize, blockSize, raw, capacity);
    buffer = static_cast<T*>(raw);
}

// A buffer grown by ReallocBlocks and freed with its owner.
class TBlockBuffer {
public:
    TBlockBuffer() = default;
    ~TBlockBuffer() { std::free(m_data); }
    TBlockBuffer(const TBlockBuffer&) = delete;
    TBlockBuffer& operator=(const TBlockBuffer&) = delete;

    void Realloc(int64_t newSize, int64_t blockSize) {
        ReallocBlocks(newSize, blockSize, m_data, m_capacity);
    }
    uint8_t* Data() const { return m_data; }
    int64_t Capacity() const { return m_capacity; }

private:
    uint8_t* m_data = nullptr;
    int64_t m_capacity = 0;
};

} // namespace vorn
