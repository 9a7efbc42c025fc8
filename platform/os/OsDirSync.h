#pragma once
// Making renames and new files durable: a rename or a create is on the disk only once the folder
// that holds the name has been flushed, and a file's bytes only once the file has.
//
// Same conventions as OsFiles.h: nothing raises; false on failure with the errno recorded by
// CaptureOSError().

#include <string_view>

namespace vorn {

// Flushes the folder's entries (fsync on the folder, opened read-only, O_CLOEXEC).
bool FlushOSDirectory(std::string_view folder);
// Opens the named file read-only (no sharing lock), flushes it and closes it.
bool FlushOSFileByName(std::string_view name);

} // namespace vorn
