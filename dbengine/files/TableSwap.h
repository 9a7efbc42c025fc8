#pragma once
// Putting a new table's files in place of an old table's so that, whatever stops the process or
// the disk, the table opens afterwards either as the old or as the new one, never empty or half:
//
//   1. the new files move next to the table under staging names (".DNW", ".INW", ".BNW"), each
//      flushed; a move across file systems copies, flushes and deletes;
//   2. a marker file (".RSW") is written and flushed: from here on the swap counts as done;
//   3. the old files move to their backups (".DBK", ".IBK", ".BBK"), the staged ones take the
//      table's names, the folder is flushed, unwanted backups are deleted, the marker goes.
//
// RecoverTableSwap, called before a disk table's files are opened, finishes a swap whose marker
// exists and removes staged files of one that never reached it.
//
// A swap and a recovery hold the table's swap lock (an exclusive flock on "<table>.rsl" beside
// the table) for their whole run, so an open in another process never settles a swap that is
// still running; the kernel drops the lock of a process that dies, so a crashed swap is settled.
//
// Disk tables only (in-memory files die with the process; their swap is plain renames). Errors
// are raised as ECellarEngineError with the database and table given.
//
// Uses only the file list and the OS layer, so the shared table may call RecoverTableSwap when
// it opens a table's files.

#include "dbengine/files/TableLocks.h"

#include <string>

namespace vorn {

// Moves one file (the name must have no open handle in this process). A rename that crosses file
// systems (11025) becomes copy, flush, delete; the partial copy of a failed move is removed.
void MoveTableFile(const std::string& from, const std::string& to, const std::string& database,
                   const std::string& table);

// Replaces the table whose ".DAT" path is tableData by the closed table whose ".DAT" path is
// newData (both with the extension ".DAT"), as described above. The new table's index file must
// exist; its BLOB file is used when present. keepBackup keeps the old files as backups.
// The swap lock is tried lockAttempts times lockWaitMs apart (10249 when it stays held).
void SwapTableFiles(const std::string& newData, const std::string& tableData, bool keepBackup,
                    const std::string& database, const std::string& table,
                    int lockAttempts = DefaultLockAttempts, int lockWaitMs = DefaultLockWaitTime);

// Flushes the table's files by name and removes its journal, when it has one: a durable log must
// never be written again over other files (a swap, a rename) or over writes made outside it.
void DropTableJournal(const std::string& tableData, const std::string& database, const std::string& table);

// The ".DAT" path of a table of a directory (a name with a path part keeps its path).
std::string TableDataFilePath(const std::string& directoryPath, const std::string& tableName);

// The path of the table's swap lock file.
std::string TableSwapLockPath(const std::string& tableData);

// See above. tableData: the ".DAT" path of the table. True when it changed anything. When another
// live holder (process or handle) keeps the swap lock for lockAttempts tries lockWaitMs apart,
// staged files without a marker are left to it (false), and a swap past its marker raises 10249
// (its files may be half old, half new). Looks for leftovers by name (a handful of lookups).
bool RecoverTableSwap(const std::string& tableData, int lockAttempts = DefaultLockAttempts,
                      int lockWaitMs = DefaultLockWaitTime);

// The same for an open: returns at once (a stat or two) unless the swap lock file exists.
bool RecoverTableSwapAtOpen(const std::string& tableData, int lockAttempts = DefaultLockAttempts,
                            int lockWaitMs = DefaultLockWaitTime);

} // namespace vorn
