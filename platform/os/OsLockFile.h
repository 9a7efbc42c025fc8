#pragma once
// A small lock file whose flock(LOCK_EX) says "someone is working on what this file guards".
// flock belongs to the open file description, so the lock holds between processes and between
// two handles of one process alike, and the kernel drops it when its holder dies (kill -9
// included): a lock that can be taken means nobody live holds it.
//
// The holder may remove the file while it holds the lock; a waiter that then gets the lock on
// the removed file sees that the name no longer denotes its file and starts again, so two
// processes never both believe they hold the lock.

#include <string>

namespace vorn {

// Result of AcquireOSLockFile when another holder kept the lock for every attempt.
inline constexpr int OSLockFileBusy = -2;

// Opens (creating 0600 when missing, O_CLOEXEC) the file at path, exactly as written, and takes
// its exclusive lock, making `attempts` tries (at least one) waitMs apart. Returns the
// descriptor; OSLockFileBusy when it stayed held; -1 on any other failure (OS error captured).
int AcquireOSLockFile(const std::string& path, int attempts, int waitMs);

// True when the name exists exactly as written (one lstat; no lookup without regard to case).
bool OSLockFileExists(const std::string& path);

// Gives the lock up: with removeFile the name is deleted first (while still held), then the
// descriptor is closed.
void ReleaseOSLockFile(int handle, const std::string& path, bool removeFile);

} // namespace vorn
