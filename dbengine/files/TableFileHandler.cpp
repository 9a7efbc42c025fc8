// The common base of a table's data, BLOB and index file handlers: hooks, settings, the notes
// to the table and the errors they raise.
#include "dbengine/files/TableFileHandler.h"

#include "dbengine/base/EngineErrors.h"

namespace vorn {

void TTableFileHandler::RaiseError(uint16_t code, const std::string& detail) const {
    if (m_hooks)
        RaiseTableError(code, m_hooks->DatabaseNameForErrors(), m_hooks->TableNameForErrors(), {}, {},
                        detail);
    RaiseTableError(code, {}, FileName, {}, {}, detail);
}

void TTableFileHandler::RaiseFieldError(uint16_t code, const std::string& field,
                                        const std::string& index) const {
    if (m_hooks)
        RaiseTableError(code, m_hooks->DatabaseNameForErrors(), m_hooks->TableNameForErrors(), field, index);
    RaiseTableError(code, {}, FileName, field, index);
}

TFileSessionSettings TTableFileHandler::Settings() const {
    return m_hooks ? m_hooks->SessionSettings() : TFileSessionSettings{};
}

bool TTableFileHandler::TransactionLocked() const {
    return m_hooks && m_hooks->TransactionLocked();
}

void TTableFileHandler::NoteWritten() {
    if (m_hooks) m_hooks->SetChangedInTransaction();
}

void TTableFileHandler::CloseQuietly() noexcept {
    try {
        CloseFile();
    } catch (...) {
        // See the header: the handle is released all the same.
    }
}

} // namespace vorn
