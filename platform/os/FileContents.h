#pragma once
// Whole files: reading one, writing every byte to a descriptor, and replacing one so that a
// failure (a full disk, a killed process) leaves the old contents whole. Errors come back as the
// errno of the failing call (0 for success); each caller words its own message.

#include <string>
#include <string_view>

namespace vorn {

// Reads the whole file into bytes. 0, or the errno (ENOENT for a missing file); bytes are left
// as they were on failure.
int ReadFileContents(const std::string& path, std::string& bytes);

// Writes all bytes (interrupted writes retried). 0, or the errno.
int WriteAllBytes(int fd, std::string_view bytes);

// Replaces the file at path with bytes: a new file beside it (O_EXCL, never through a link, the
// old file's mode, 0600 for a new one) is written, flushed to disk and renamed over it. 0, or the
// errno; on failure the old file is untouched and nothing is left beside it.
int ReplaceFileContents(const std::string& path, std::string_view bytes);

} // namespace vorn
