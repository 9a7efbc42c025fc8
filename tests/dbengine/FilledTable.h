#pragma once
// A real table made from creation parameters and filled with rows of the expression test schema,
// some of them deleted afterwards: the ground the filter differentials run on.

#include "dbengine/cursor/DataCursor.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/TableCreate.h"
#include "tests/dbengine/ExprTestSchema.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn::filtertest {

// Creates the table, opens it exclusively, appends the rows (each column filled the way the
// expression tests read it) and deletes the rows whose flag is set; the cursor stays open in
// record order.
inline std::unique_ptr<TDataCursor> MakeFilledTable(TDataDirectory* directory, const std::string& name,
                                                    const TTableCreateParams& p,
                                                    const std::vector<exprtest::TRow>& rows,
                                                    const std::vector<bool>& deleted) {
    {
        TDataCursor creator(directory);
        creator.SetTableName(name);
        creator.SetExclusive(true);
        creator.CreateTable(p, true, {}, false);
    }
    auto c = std::make_unique<TDataCursor>(directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->OpenCursor();
    std::vector<uint8_t> rec = c->NewRecordBuffer();
    for (const auto& row : rows) {
        c->InitRecordBuffer(rec.data());
        for (int position = 1; position <= c->GetFieldCount(); ++position) {
            const TFieldDescriptor& d = c->GetFieldDesc(position);
            TExpTreeHolder node(NewExpToken());
            node->ColumnName = d.Name;
            node->DataType = d.FieldType;
            node->Scale = d.Scale;
            node->SetCapacity(ValueBufferSize + 1);
            exprtest::FillColumn(row, node.get());
            if (node->IsNull)
                c->SetFieldValue(position, rec.data(), false, false, nullptr);
            else if (d.FieldType == ftString)
                SetFieldString(rec.data(), d, row.at(d.Name), 0, 0);
            else
                c->SetFieldValue(position, rec.data(), false, false, node->Data);
        }
        c->AppendRecord(rec.data(), false);
    }
    c->SetCurrentIndex(RecordOrderIndex);
    for (size_t n = 1; n <= deleted.size(); ++n) {
        if (!deleted[n - 1]) continue;
        c->SetToBegin();
        while (c->GetNextRecord(rec.data()) == 0 && c->GetCurrentRecordNo() != static_cast<int32_t>(n)) {
        }
        EXPECT_EQ(c->GetCurrentRecordNo(), static_cast<int32_t>(n));
        c->DeleteRecord(rec.data(), true);
    }
    return c;
}

} // namespace vorn::filtertest
