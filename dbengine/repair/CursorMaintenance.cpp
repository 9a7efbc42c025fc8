// The cursor's restructure, repair and renumbering requests, defined on the repair floor whose
// work they are, so that the cursor floor never includes the floor above it.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/repair/TableRepair.h"
#include "dbengine/repair/TableRestructure.h"
#include "dbengine/table/TableCreate.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

namespace {

// The work opens and closes the cursor, and closing clears its callbacks: the work gets a copy,
// and the owner's callbacks are put back whatever the outcome.
class TCallbacksKeeper {
public:
    explicit TCallbacksKeeper(TCursorCallbacks& slot) : m_slot(slot), m_saved(slot) {}
    ~TCallbacksKeeper() { m_slot = m_saved; }
    TCallbacksKeeper(const TCallbacksKeeper&) = delete;
    TCallbacksKeeper& operator=(const TCallbacksKeeper&) = delete;
    const TCursorCallbacks& Saved() const { return m_saved; }

private:
    TCursorCallbacks& m_slot;
    TCursorCallbacks m_saved;
};

} // namespace

TRestructurePath TDataCursor::RestructureTable(TRestructureParams params) {
    if (m_remote) {
        RequireClosed();
        RequireExclusive();
        RequireWritable();
        TTableCreateParams create = RestructureCreateParams(params);
        ValidateTableParameters(create, params.AllowEmptyPrimary, {DatabaseNameForErrors(), m_tableName});
        RemoteRestructure(create, params);
        return TRestructurePath::Copy; // the server does not say which way it took
    }
    TCallbacksKeeper keeper(m_callbacks);
    return vorn::RestructureTable(*this, std::move(params), keeper.Saved());
}

bool TDataCursor::RepairTable(const TRepairOptions& options) {
    if (m_remote) {
        RequireClosed();
        return m_remote->RepairTable(m_tableName, m_inMemory, options);
    }
    TCallbacksKeeper keeper(m_callbacks);
    return vorn::RepairTable(*this, keeper.Saved(), options);
}

void TDataCursor::RenumberIndexFields() {
    RequireOpen();
    RequireExclusive();
    RequireWritable();
    TDataFile& data = m_table->DataFile();
    TIndexFile& file = m_table->IndexFile();
    const std::vector<TFieldDescriptor> fields = data.FieldDescs();
    std::vector<int> indexes;
    if (!file.GetNoPrimaryIndex()) indexes.push_back(0);
    for (int i = 1; i <= file.GetSecondaryCount(); ++i)
        indexes.push_back(i);
    indexes.push_back(SysTextIndex);
    for (int n : indexes) {
        const TIndexDescriptor desc = file.GetIndexDescriptor(n);
        std::array<uint16_t, MaxKeyFields> numbers = desc.FieldNumbers;
        for (size_t p = 0; p < numbers.size() && numbers[p] != 0; ++p) {
            size_t position = 0;
            while (position < fields.size() && fields[position].FieldNumber != numbers[p])
                ++position;
            if (position == fields.size()) Raise(CELLAR_OUTOFRANGE, std::to_string(numbers[p]), desc.Name);
            numbers[p] = static_cast<uint16_t>(position + 1);
        }
        if (numbers != desc.FieldNumbers) file.SetIndexNameAndFields(n, desc.Name, numbers);
    }
    bool renumbered = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].FieldNumber == i + 1) continue;
        TFieldDescriptor d = fields[i];
        d.FieldNumber = static_cast<uint16_t>(i + 1);
        data.UpdateFieldDesc(static_cast<int>(i + 1), d);
        renumbered = true;
    }
    file.MarkHeaderChanged();
    data.MarkHeaderChanged();
    CopyFieldDescs();
    SetKeyLayouts();
    // The text index's words carry their field's number: they are built again under the new ones.
    if (renumbered && file.GetIndexDescriptor(SysTextIndex).FieldNumbers[0] != 0) {
        const TIndexRebuild rebuilt = RebuildTableIndexes(*m_table, this, GetTextIndexSettings(), {});
        if (!rebuilt.Conflicts.empty())
            Raise(CELLAR_KEYVIOL, {}, {}, "records conflict while the indexes are rebuilt");
        SetKeyLayouts();
        RebuildOrder();
    }
}

} // namespace vorn
