#pragma once
// Scoped guards of the cursor and of the table-wide operations built on it: the shared table's
// read and write locks, a pinned data record, and the undo of a half-done operation. Each lets go
// on every way out of its scope. A release that fails while an exception passes is dropped: the
// passing error is the one to report. Where a scope ends normally, Release() lets go at once and
// raises when that fails.

#include "dbengine/table/DataTable.h"
#include "platform/os/ScopeGuards.h"

namespace vorn {

// Runs a step when its scope is left by an exception, never on a normal exit: the undo of a
// half-done operation. The step's own failure is dropped.
template <class TStep> class TUndoOnFailure : public TScopeFail<TStep> {
public:
    using TScopeFail<TStep>::TScopeFail;
};
template <class TStep> TUndoOnFailure(TStep) -> TUndoOnFailure<TStep>;

// The shared table's write lock, from construction to Release or the end of the scope. Releasing
// calls WriteUnlock whether or not this guard's WriteLock took the lock, as the cursor's writes
// always did.
class TTableWriteHold {
public:
    explicit TTableWriteHold(TDataTable& table) : m_table(table), m_othersChanged(table.WriteLock()) {}
    ~TTableWriteHold() {
        if (!m_held) return;
        try {
            m_table.WriteUnlock();
        } catch (...) {
            // Only reached while an error passes, or after an early return that has nothing to report.
        }
    }
    TTableWriteHold(const TTableWriteHold&) = delete;
    TTableWriteHold& operator=(const TTableWriteHold&) = delete;

    // WriteLock's answer: someone else changed the table since it was last seen.
    bool OthersChanged() const { return m_othersChanged; }
    void Release() {
        if (!m_held) return;
        m_held = false;
        m_table.WriteUnlock();
    }

private:
    TDataTable& m_table;
    bool m_othersChanged;
    bool m_held = true;
};

// A read lock taken for the scope when the table holds none yet (one that is already held stays
// as it is).
class TTableReadHold {
public:
    explicit TTableReadHold(TDataTable& table) : m_table(table) {
        if (m_table.ReadLocked()) return;
        m_table.ReadLock();
        m_held = m_table.ReadLocked();
    }
    ~TTableReadHold() {
        if (!m_held) return;
        try {
            m_table.ReadUnlock();
        } catch (...) {
            // Only reached while an error passes, or after an early return that has nothing to report.
        }
    }
    TTableReadHold(const TTableReadHold&) = delete;
    TTableReadHold& operator=(const TTableReadHold&) = delete;

    void Release() {
        if (!m_held) return;
        m_held = false;
        m_table.ReadUnlock();
    }

private:
    TDataTable& m_table;
    bool m_held = false;
};

// A data record whose use count was raised (GetRecord, AllocateRecord), released on every way out.
class TRecordPin {
public:
    explicit TRecordPin(TDataFile& data) : m_data(data) {}
    ~TRecordPin() {
        if (m_record) Release();
    }
    TRecordPin(const TRecordPin&) = delete;
    TRecordPin& operator=(const TRecordPin&) = delete;

    // Where GetRecord or AllocateRecord put the record.
    TRecord*& Record() { return m_record; }
    TRecord* operator->() const { return m_record; }
    void Release() {
        m_data.ReleaseRecord(m_record);
        m_record = nullptr;
    }

private:
    TDataFile& m_data;
    TRecord* m_record = nullptr;
};

} // namespace vorn
