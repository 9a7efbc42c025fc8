// One open database of a session: its shared tables, transactions and table-level file operations.

#include "dbengine/table/DataDirectory.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/TableSwap.h"
#include "dbengine/table/EngineSession.h"
#include "platform/os/OsError.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsSync.h"
#include "platform/os/ScopeGuards.h"
#include "platform/os/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vorn {

namespace {

// Cuts every byte up to and including the space from both ends, so tabs and control characters go
// as well. The cast to unsigned char matters: where char is signed, a byte above 127 would compare
// as negative and be cut like a blank. A name of blanks only gives an empty string.
std::string TrimName(const std::string& name) {
    size_t first = 0;
    size_t last = name.size();
    while (first < last && static_cast<unsigned char>(name[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(name[last - 1]) <= ' ')
        --last;
    return name.substr(first, last - first);
}

// Slashes are converted on both sides before the trimmed texts are compared, so names that differ
// only in slash style, outer blanks or ASCII case name one table. The path part takes part in the
// comparison.
bool SameTableName(const std::string& a, const std::string& b) {
    return SameTextAscii(TrimName(ConvertSlashes(a)), TrimName(ConvertSlashes(b)));
}

// A table counts as in use while it has openers or takes part in a transaction.
bool InUse(const TDataTable& table) {
    return table.OpenCount() > 0 || table.InTransaction();
}

} // namespace

std::string TempTableNamePrefix(int64_t threadId) {
    // The subtraction is done in unsigned arithmetic because negating the smallest int64_t would
    // overflow. For example, -1234567 gives 1234567 and then "12345"; a short id such as 42 is
    // kept whole as "42".
    const uint64_t magnitude =
        threadId < 0 ? 0 - static_cast<uint64_t>(threadId) : static_cast<uint64_t>(threadId);
    return std::to_string(magnitude).substr(0, 5);
}

std::string DirectoryMatchKey(const std::string& path) {
    std::string folder = IncludeTrailingDelimiter(ConvertSlashes(path));
    if (folder.empty()) return {};
    std::error_code error;
    // The error_code overloads keep a bad path from throwing. If no absolute path can be formed,
    // the folder text itself serves as the key.
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return folder;
    // Resolves links in the part of the path that exists and normalises the rest, so a folder that
    // is not there yet still gets a key. If that fails, the absolute path is normalised as text
    // only.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    std::string key = error ? absolute.lexically_normal().string() : canonical.string();
    // The canonical form of an existing folder comes back without the final delimiter, so it is
    // put back to give each key the same ending.
    return IncludeTrailingDelimiter(key);
}

// The match key is computed from m_path, not from the parameter, which has been moved from by
// then. This relies on m_path being declared before m_matchKey in the class.
TDataDirectory::TDataDirectory(TDataSession* session, const TSessionSettings* settings,
                               std::string databaseName, std::string path)
    : m_session(session), m_settings(settings), m_databaseName(std::move(databaseName)),
      m_path(std::move(path)), m_matchKey(DirectoryMatchKey(m_path)) {}

// Rolls back from the last table to the first and swallows what each rollback throws, since an
// exception leaving a destructor would end the program.
TDataDirectory::~TDataDirectory() {
    if (Local() && m_inTransaction) {
        for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
            try {
                (*it)->Rollback();
            } catch (...) {
                // Freeing goes on; the table's own destructor releases what is left.
            }
        }
        m_inTransaction = false;
    }
    m_statements.clear();
    m_cursors.clear();
    // Popping from the back frees the tables in reverse order of their entry into the list;
    // clearing the vector would not promise that order.
    while (!m_tables.empty())
        m_tables.pop_back();
}

bool TDataDirectory::Local() const {
    return !m_settings || !m_settings->IsRemote();
}

std::string TDataDirectory::DatabaseNameForErrors() const {
    if (m_settings && (m_settings->IsRemote() || m_settings->ServerSide())) return m_databaseName;
    return m_path;
}

// The pointer returned stays owned by m_tables and is valid only until Remove frees that table.
TDataTable* TDataDirectory::FindTable(const std::string& tableName, bool inMemory) const {
    for (const auto& table : m_tables)
        if (table->InMemory() == inMemory && SameTableName(table->TableName(), tableName)) return table.get();
    return nullptr;
}

// The new object is not in m_tables yet. The caller owns it and lists it only once its open or
// create has succeeded, or drops it after a single file operation.
std::unique_ptr<TDataTable> TDataDirectory::NewTable(const std::string& tableName, bool exclusive,
                                                     bool inMemory, bool temporary) {
    auto table = std::make_unique<TDataTable>(this);
    table->SetTableName(TrimName(tableName));
    table->SetExclusive(exclusive);
    table->SetInMemory(inMemory);
    table->SetTemporary(temporary);
    return table;
}

void TDataDirectory::Remove(TDataTable* table) {
    auto it = std::find_if(m_tables.begin(), m_tables.end(), [&](const auto& t) { return t.get() == table; });
    if (it != m_tables.end()) {
        // The table is moved out before the erase, so its destructor runs when the list is already
        // consistent and no longer holds it. A pointer that is not in the list is ignored.
        std::unique_ptr<TDataTable> owned = std::move(*it);
        m_tables.erase(it);
    }
}

int32_t TDataDirectory::OpenTable(const std::string& tableName, TDataTable*& table, bool exclusive,
                                  bool shareExclusive, bool inMemory, bool temporary, bool resultCursor,
                                  bool querySource) {
    table = nullptr;
    // True when both flags are equal. ReleaseTable makes the same comparison before lowering the
    // user cursor count, so a cursor must release with the flags it opened with.
    const bool ordinary = resultCursor == querySource;
    if (TDataTable* found = FindTable(tableName, inMemory)) {
        if (InUse(*found)) {
            // With one shared opener, a second open that asks for exclusive use is refused, and so
            // is a shared open of a table held exclusively; shareExclusive lifts both refusals. A
            // table kept only by its transaction has no openers and passes.
            if (found->OpenCount() > 0 && (found->Exclusive() || exclusive) && !shareExclusive)
                return -CELLAR_OSEACCES;
            found->Open();
        } else {
            // Nobody uses this object, so it may take on the modes of the new opener; they have to
            // be set before Open.
            found->SetExclusive(exclusive);
            found->SetInMemory(inMemory);
            found->SetTemporary(temporary);
            found->Open();
            // A table opened in the middle of a transaction must join it. If it cannot, the guard
            // takes back both the start and the open before the exception passes on.
            if (m_inTransaction) {
                TScopeFail undo([&] {
                    found->Rollback();
                    found->Close(true);
                });
                found->StartTransaction();
            }
        }
        if (ordinary) found->IncUserCursorCount();
        table = found;
        return 0;
    }
    std::unique_ptr<TDataTable> created = NewTable(tableName, exclusive, inMemory, temporary);
    created->Open(); // a failed open leaves nothing open; the object goes with the exception
    if (ordinary) created->IncUserCursorCount();
    if (m_inTransaction) {
        TScopeFail undo([&] { created->Rollback(); });
        created->StartTransaction();
    }
    // The pointer is taken before the move, which leaves created empty. The table is listed only
    // after its transaction has started, so a failed start leaves no entry behind.
    table = created.get();
    m_tables.push_back(std::move(created));
    return 0;
}

int32_t TDataDirectory::CreateTableFiles(const std::string& tableName, const TTableCreateParams& params,
                                         bool inMemory, bool temporary, TDataTable*& table) {
    table = nullptr;
    RefuseRemoteFiles();
    TDataTable* found = FindTable(tableName, inMemory);
    // An idle object of that name is reused for the new files; one with openers or in a
    // transaction is refused before anything is changed.
    if (found && InUse(*found)) return -CELLAR_OSEACCES;
    std::unique_ptr<TDataTable> created;
    TDataTable* target = found;
    if (!target) {
        created = NewTable(tableName, true, inMemory, temporary);
        target = created.get();
    }
    target->SetExclusive(true);
    target->SetInMemory(inMemory);
    target->SetTemporary(temporary);
    target->CreateFiles(params);
    // Reached only when CreateFiles did not throw, so a newly made object whose files could not be
    // created is freed and never listed.
    if (created) m_tables.push_back(std::move(created));
    table = target;
    return 0;
}

int32_t TDataDirectory::ReleaseTable(TDataTable* table, bool discard, bool querySource, bool resultCursor) {
    auto it = std::find_if(m_tables.begin(), m_tables.end(), [&](const auto& t) { return t.get() == table; });
    // The search compares addresses only, so a pointer to a table already freed is refused without
    // being read.
    if (!table || it == m_tables.end()) return -CELLAR_OSENOENT;
    std::exception_ptr failure;
    if (table->OpenCount() > 0) {
        try {
            table->Close(discard);
        } catch (...) {
            // The error is held back until the bookkeeping below is done; otherwise a failed close
            // would leave the table listed or its cursor counted.
            failure = std::current_exception();
        }
    }
    // Without openers the object goes at once, and the caller's pointer is then dangling. In a
    // transaction it stays listed, because its changes are still pending; Commit or Rollback
    // removes it when they find it without openers.
    if (table->OpenCount() == 0 && !table->InTransaction())
        Remove(table);
    else if (resultCursor == querySource)
        table->DecUserCursorCount();
    if (failure) std::rethrow_exception(failure);
    return 0;
}

int32_t TDataDirectory::RenameTable(const std::string& tableName, const std::string& newName, bool toBackup,
                                    bool inMemory) {
    if (TDataTable* found = FindTable(tableName, inMemory)) {
        if (found->OpenCount() > 0) return -CELLAR_OSEACCES;
        found->RenameFiles(newName, toBackup);
        return 0;
    }
    // No object of this directory stands for the table, so a short-lived one carries its name and
    // kind to the file operation and is never listed.
    std::unique_ptr<TDataTable> worker = NewTable(tableName, false, inMemory, false);
    worker->RenameFiles(newName, toBackup);
    return 0;
}

int32_t TDataDirectory::DeleteTable(const std::string& tableName, bool inMemory) {
    if (TDataTable* found = FindTable(tableName, inMemory)) {
        // A table without openers can still belong to a running transaction, which needs the
        // object until it ends, so that case is refused too.
        if (found->OpenCount() > 0 || found->InTransaction()) return -CELLAR_OSEACCES;
        found->DeleteFiles();
        // Comes after the deletion, so the object stays listed when DeleteFiles throws.
        Remove(found);
        return 0;
    }
    std::unique_ptr<TDataTable> worker = NewTable(tableName, false, inMemory, false);
    worker->DeleteFiles();
    return 0;
}

void TDataDirectory::RefuseRemoteFiles() const {
    // The server creates the tables of a remote database (the cursor sends the request): files
    // made here would be local files under a remote database's name.
    if (m_session && m_session->IsRemote())
        RaiseEngineError(CELLAR_REMOTEINVREQUEST, m_session->ServerAddressForMessages(), {}, m_databaseName,
                         {}, {}, {}, "table files of a remote database are not created by this client");
}

namespace {
// The remote client of the directory's session, or nullptr for a local session.
TRemoteLink* RemoteLinkOf(const TDataSession* session) {
    return session && session->IsRemote() ? session->RemoteLink() : nullptr;
}
} // namespace

bool TDataDirectory::TableExists(const std::string& tableName, bool inMemory) {
    if (TRemoteLink* link = RemoteLinkOf(m_session))
        return link->TableExists(RemoteHandle, tableName, inMemory);
    // The probe only turns the table name into its data file name; it is neither opened nor
    // listed.
    TDataTable probe(this);
    probe.SetTableName(TrimName(tableName));
    probe.SetInMemory(inMemory);
    const std::string data = probe.FileNameFor(".DAT");
    // A half-done swap may have the data file under its backup name for a moment: settle it
    // first, so a table is never taken for missing (and created anew) because of it.
    if (!inMemory)
        RecoverTableSwapAtOpen(data, m_settings ? m_settings->LockRetryCount() + 1 : DefaultLockAttempts,
                               m_settings ? m_settings->LockWaitTime() : DefaultLockWaitTime);
    return GetFileList().FileExists(data, inMemory);
}

std::string TDataDirectory::GetTempTableName(bool inMemory) {
    const std::string prefix = TempTableNamePrefix(CurrentThreadId());
    constexpr int MaxCounter = 100000;
    if (inMemory) {
        for (int counter = 0; counter < MaxCounter; ++counter) {
            // For thread id 1234567 the first name tried is "123450.DAT", then "123451.DAT". In
            // memory the name is only checked, not reserved.
            const std::string name = prefix + std::to_string(counter) + ".DAT";
            if (!TableExists(name, true)) return name;
        }
        RaiseTableError(CELLAR_OSEACCES, DatabaseNameForErrors(), prefix);
    }
    // On disk the name is taken by creating its data file exclusively in the session's private
    // folder: no check-then-create, no name another user can foresee and occupy.
    const std::string folder =
        IncludeTrailingDelimiter(m_settings ? m_settings->GetPrivateDir() : PrivateTempFolder());
    for (int counter = 0; counter < MaxCounter; ++counter) {
        const std::string path = folder + prefix + std::to_string(counter) + ".DAT";
        if (GetFileList().FileExists(path, false)) continue;
        // This creation decides who gets the name; the check above merely skips names already
        // known to be taken.
        const int handle = CreateExclusiveFile(path);
        if (handle >= 0) {
            close(handle);
            return path;
        }
        // EEXIST means someone else took the name in the meantime, so the next counter is tried.
        // Any other error would most likely repeat for each counter and ends the search. errno has
        // to be read before another call can change it.
        if (errno != EEXIST) break;
    }
    RaiseTableError(CELLAR_OSEACCES, DatabaseNameForErrors(), folder + prefix);
}

// ---- Transactions -------------------------------------------------------------------------

void TDataDirectory::StartTransaction(bool noRemoteRequest) {
    // Transactions do not nest: a second start does nothing, and one Commit or Rollback ends the
    // transaction.
    if (m_inTransaction) return;
    if (TRemoteLink* link = RemoteLinkOf(m_session); link && !noRemoteRequest)
        link->StartTransaction(RemoteHandle);
    {
        // A table that could not start its transaction takes back those that did.
        TScopeFail undo([&] {
            for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
                try {
                    (*it)->Rollback();
                } catch (...) {
                    // Each table is taken back; the failure to start is the one to report.
                }
            }
        });
        for (auto& table : m_tables)
            table->StartTransaction();
    }
    // Set only after every table has started, so a failed start leaves the directory outside a
    // transaction.
    m_inTransaction = true;
}

void TDataDirectory::Commit(bool endTransaction, bool forceFlush, bool noRemoteRequest) {
    // The server is asked first and outside the try block: if the request throws, no local table
    // is touched and the transaction stays open.
    if (TRemoteLink* link = RemoteLinkOf(m_session); link && !noRemoteRequest)
        link->Commit(RemoteHandle, endTransaction, forceFlush);
    std::exception_ptr failure;
    std::vector<TDataTable*> flushed;
    try {
        // All tables are locked before the first one is flushed, so a lock that cannot be had
        // stops the commit before any CommitFlush runs.
        for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it)
            (*it)->CommitLock();
        for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
            (*it)->CommitFlush(endTransaction, forceFlush);
            flushed.push_back(it->get());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A table whose changes did not reach its files drops them, as a rollback would: left in
        // the caches they would be written by some later, unrelated flush.
        for (auto& table : m_tables) {
            // With tables A, B and C, flushing runs C, B, A. If B throws, only C is in flushed, so
            // A and B discard their buffers. If locking failed, flushed is empty and every table
            // in the transaction discards.
            if (std::find(flushed.begin(), flushed.end(), table.get()) != flushed.end() ||
                !table->InTransaction())
                continue;
            try {
                table->DiscardBuffers(true, true);
            } catch (...) {
            }
        }
    }
    // Tables without openers are collected here and removed after the loop, because Remove erases
    // from m_tables and would invalidate the iterator.
    std::vector<TDataTable*> unused;
    for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
        try {
            (*it)->CommitEnd(endTransaction);
        } catch (...) {
            // Only the first error is kept; the remaining tables still get their CommitEnd.
            if (!failure) failure = std::current_exception();
        }
        if ((*it)->OpenCount() == 0) unused.push_back(it->get());
    }
    for (TDataTable* table : unused)
        Remove(table);
    // With endTransaction false the changes are committed but the directory stays in its
    // transaction.
    if (endTransaction) m_inTransaction = false;
    if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::Rollback(bool noRemoteRequest) {
    if (TRemoteLink* link = RemoteLinkOf(m_session); link && !noRemoteRequest) link->Rollback(RemoteHandle);
    std::exception_ptr failure;
    std::vector<TDataTable*> unused;
    for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
        try {
            (*it)->Rollback();
        } catch (...) {
            // One failing table does not stop the others from being rolled back; the first error
            // is reported at the end.
            if (!failure) failure = std::current_exception();
        }
        if ((*it)->OpenCount() == 0) unused.push_back(it->get());
    }
    for (TDataTable* table : unused)
        Remove(table);
    // Cleared before the rethrow, so the transaction is over for the directory even when a table
    // failed to roll back.
    m_inTransaction = false;
    if (failure) std::rethrow_exception(failure);
}

// ---- Server-side bookkeeping --------------------------------------------------------------

void TDataDirectory::AddStatement(void* statement) {
    // The list holds plain pointers and owns nothing; the destructor clears it without touching
    // what they point to.
    if (m_settings && m_settings->ServerSide()) m_statements.push_back(statement);
}

void TDataDirectory::RemoveStatement(void* statement) {
    // Does nothing when the pointer was never recorded, so callers need not check for a
    // server-side session first.
    std::erase(m_statements, statement);
}

void TDataDirectory::RegisterCursor(void* cursor) {
    if (m_settings && m_settings->ServerSide()) m_cursors.push_back(cursor);
}

void TDataDirectory::UnregisterCursor(void* cursor) {
    std::erase(m_cursors, cursor);
}

} // namespace vorn
