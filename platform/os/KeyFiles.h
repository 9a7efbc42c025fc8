#pragma once
// Small secret keys kept in files of their own: a random key made once, written so that a
// reader never sees half a file, and read back. The file is readable by its owner alone (0600)
// and lies in a folder only its owner may enter (0700).

#include <string>

namespace vorn {

enum class TKeyFileState { Read, Missing, Unreadable };

// Reads the key file: its content with blanks and line ends trimmed at both ends. Missing when
// the file does not exist; Unreadable for any other failure (OS error captured).
TKeyFileState ReadKeyFile(const std::string& path, std::string& key);

// `length` characters drawn from "A"-"Z", "a"-"z" and "0"-"9" by the kernel's random source.
// Raises Exception when the kernel gives no randomness.
std::string RandomKeyText(size_t length);

// Makes the key file at path when it does not exist yet: its folder is made (0700, see
// MakePrivateFolder; missing folders above it are made 0700 too), the key is written to a
// private temporary file in that folder, flushed and linked to path, so the file appears whole
// or not at all. When another process made it first, that key is the one read. Returns the
// key in the file; raises Exception naming the path when the folder or the file cannot be made.
std::string CreateKeyFile(const std::string& path, const std::string& key);

} // namespace vorn
