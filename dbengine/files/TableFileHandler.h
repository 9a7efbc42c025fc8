#pragma once
// What the data, BLOB and index file handlers of a table have in common: the open table they
// belong to and its hooks, the session settings read at each use, the notes they give the table
// when they write, and the errors they raise (with the table and database named by the hooks, or,
// for a file used without a table, the file's own name).

#include "dbengine/files/FileLayer.h"
#include "dbengine/files/TableHooks.h"

#include <cstdint>
#include <string>

namespace vorn {

class TTableFileHandler : public TFileHandler {
public:
    // `hooks` may be null for a file used on its own (tests, tools); then the defaults of
    // TFileSessionSettings apply, no transaction lock is seen and writes are noted nowhere.
    TTableFileHandler(TDataTable* owner, TTableHooks* hooks) : TFileHandler(owner), m_hooks(hooks) {}

    TTableHooks* Hooks() const { return m_hooks; }

    // Raises the engine error with the table's context (see above) and the detail text.
    [[noreturn]] void RaiseError(uint16_t code, const std::string& detail = {}) const;
    // The same with a field and an index named as well.
    [[noreturn]] void RaiseFieldError(uint16_t code, const std::string& field,
                                      const std::string& index) const;

protected:
    TFileSessionSettings Settings() const;
    // The table holds its transaction lock: cache evictions then write nothing.
    bool TransactionLocked() const;
    // A header, record, page or block reached the file (or was marked for it).
    void NoteWritten();
    // Closes the file (the handler's own CloseFile) without raising: for the destructors, which
    // cannot report, and for undoing a failed open, whose first error is the one to report. The
    // file layer releases the handle regardless.
    void CloseQuietly() noexcept;

private:
    TTableHooks* m_hooks;
};

} // namespace vorn
