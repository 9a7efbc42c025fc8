#pragma once
// An in-memory table behind TFilterCursor for the filter tests: rows of column texts (the
// expression test schema), a deleted flag per row, and sorted key lists built with the engine's
// own key forms for a set of single-field indexes. It counts the keys its scans read.

#include "dbengine/FilterOptimizer.h"
#include "dbengine/FilterPrep.h"
#include "dbengine/IndexKeys.h"

#include "ExprTestSchema.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorn::filtertest {

using exprtest::TRow;

inline int ColumnNumber(const char* name)
{
    const auto& cols = exprtest::Columns();
    for (size_t i = 0; i < cols.size(); ++i)
        if (exprtest::SameName(name, cols[i].Name))
            return static_cast<int>(i + 1);
    return 0;
}

class TMemTable : public TFilterCursor {
public:
    struct TIndex {
        TFilterIndexDesc Desc;
        std::vector<std::pair<std::vector<uint8_t>, int32_t>> Keys; // sorted
    };

    std::vector<TRow> Rows;
    std::vector<bool> Deleted;
    std::vector<TIndex> Indexes;
    uint8_t Current = 255;
    int64_t KeysRead = 0;
    int64_t RecordsRead = 0;

    // Adds an index on a column (case-insensitive for strings when ci). Call Rebuild after rows.
    void AddIndex(const char* column, bool ci = false, bool noCounts = false)
    {
        TIndex idx;
        idx.Desc.Number = static_cast<uint8_t>(Indexes.size() + 1);
        idx.Desc.FirstField = static_cast<uint16_t>(ColumnNumber(column));
        idx.Desc.CaseInsensitive = ci;
        idx.Desc.NoCounts = noCounts;
        uint8_t type, size;
        FilterFieldType(idx.Desc.FirstField, type, size);
        idx.Desc.KeySize = static_cast<int32_t>(1 + KeyLength(type, size) + RecordIdSuffixSize);
        Indexes.push_back(std::move(idx));
    }

    void Rebuild()
    {
        Deleted.resize(Rows.size(), false);
        for (auto& idx : Indexes) {
            idx.Keys.clear();
            for (size_t r = 0; r < Rows.size(); ++r)
                if (!Deleted[r])
                    idx.Keys.emplace_back(KeyOf(idx, static_cast<int32_t>(r + 1)), static_cast<int32_t>(r + 1));
            std::sort(idx.Keys.begin(), idx.Keys.end());
        }
    }

    std::vector<uint8_t> KeyOf(const TIndex& idx, int32_t recordNo) const
    {
        const auto& col = exprtest::Columns()[idx.Desc.FirstField - 1];
        uint8_t type, size;
        FilterFieldType(idx.Desc.FirstField, type, size);
        TExpTreeHolder node(NewExpToken());
        node->ColumnName = col.Name;
        node->DataType = col.Type;
        node->Scale = col.Scale;
        exprtest::FillColumn(Rows[recordNo - 1], node.get());
        std::vector<uint8_t> key(static_cast<size_t>(idx.Desc.KeySize), 0);
        key[0] = node->IsNull ? 0 : 1;
        if (!node->IsNull)
            MakeKeyValue(type, size, node->Data, key.data(), idx.Desc.CaseInsensitive, false, 0, 0);
        EncodeInt32Key(recordNo, key.data() + key.size() - RecordIdSuffixSize);
        return key;
    }

    uint16_t FilterLanguageId() const override { return 0; }
    uint16_t FilterSortId() const override { return 0; }
    bool FilterFieldType(uint16_t fieldNo, uint8_t& type, uint8_t& size) const override
    {
        const auto& cols = exprtest::Columns();
        if (fieldNo < 1 || fieldNo > cols.size())
            return false;
        type = cols[fieldNo - 1].Type;
        size = static_cast<uint8_t>(type == ftString ? cols[fieldNo - 1].Size : 0);
        return true;
    }
    std::vector<TFilterIndexDesc> FilterIndexes() override
    {
        std::vector<TFilterIndexDesc> out;
        for (const auto& i : Indexes)
            out.push_back(i.Desc);
        return out;
    }
    uint8_t FilterCurrentIndex() const override { return Current; }
    void FilterSetCurrentIndex(uint8_t index) override { Current = index; }
    int32_t FilterIndexRecordCount() override
    {
        return static_cast<int32_t>(std::count(Deleted.begin(), Deleted.end(), false));
    }
    int32_t FilterPhysicalRecordCount() override { return static_cast<int32_t>(Rows.size()); }
    uint32_t FilterRecordSize() override { return 200; }

    const TIndex& CurrentIdx() const { return Indexes.at(Current - 1); }
    using TIter = std::vector<std::pair<std::vector<uint8_t>, int32_t>>::const_iterator;
    std::pair<TIter, TIter> Range(const uint8_t* start, const uint8_t* end) const
    {
        const auto& keys = CurrentIdx().Keys;
        const size_t ks = static_cast<size_t>(CurrentIdx().Desc.KeySize);
        auto lo = std::lower_bound(keys.begin(), keys.end(), start, [ks](const auto& e, const uint8_t* k) {
            return std::memcmp(e.first.data(), k, ks) < 0;
        });
        auto hi = std::upper_bound(keys.begin(), keys.end(), end, [ks](const uint8_t* k, const auto& e) {
            return std::memcmp(k, e.first.data(), ks) < 0;
        });
        if (hi < lo)
            hi = lo;
        return {lo, hi};
    }
    int64_t FilterCountKeys(const uint8_t* start, const uint8_t* end, bool&) override
    {
        auto [lo, hi] = Range(start, end);
        return hi - lo;
    }
    void FilterScanKeys(const uint8_t* start, const uint8_t* end, bool&, TRecordsBitmap& set) override
    {
        set.ClearAll();
        auto [lo, hi] = Range(start, end);
        for (auto it = lo; it != hi; ++it) {
            ++KeysRead;
            set.IncludeRecord(static_cast<uint32_t>(it->second));
        }
    }
    bool FilterFetchRecord(int32_t n, std::vector<uint8_t>& buffer, bool&) override
    {
        ++RecordsRead;
        std::memcpy(buffer.data(), &n, 4);
        return !Deleted.at(n - 1);
    }
    void FilterColumnValue(const uint8_t* record, TExpToken* node) override
    {
        int32_t n;
        std::memcpy(&n, record, 4);
        exprtest::FillColumn(Rows.at(n - 1), node);
    }
};

// Parses, binds, turns and prepares a filter text the way the cursor does.
inline TExpToken* PrepareText(const std::string& text, bool noPartial = false, bool ci = false)
{
    TExpTreeHolder bound(exprtest::ParseAndBind(text));
    NormalizeTopComparison(bound.get());
    return PrepareFilterTree(bound.get(), nullptr, {}, noPartial, ci, 0, 0);
}

} // namespace vorn::filtertest
