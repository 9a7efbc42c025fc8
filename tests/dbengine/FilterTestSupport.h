/*
 * Answers the filter code's table questions from plain vectors, and makes random filter texts to
 * ask them with. A test fills Rows and Deleted, adds indexes and calls Rebuild, which derives the
 * sorted key lists; scans and counts then search those lists, while fetches go to the rows
 * themselves. One-based record numbers tie the parts together: keys carry them, a fetch puts one
 * in the record buffer, and a column read takes it out again. TGen pastes entries of Constants()
 * into its texts, and Domains() lists row values that often meet those constants.
 */
#pragma once
// An in-memory table behind TFilterCursor for the filter tests: rows of column texts (the
// expression test schema), a deleted flag per row, and sorted key lists built with the engine's
// own key forms for a set of single-field indexes. It counts the keys its scans read.

#include "dbengine/filter/FilterOptimizer.h"
#include "dbengine/filter/FilterPrep.h"
#include "dbengine/index/IndexKeys.h"

#include "tests/dbengine/ExprTestSchema.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vorn::filtertest {

using exprtest::TRow;

inline int ColumnNumber(const char* name) {
    const auto& cols = exprtest::Columns();
    for (size_t i = 0; i < cols.size(); ++i)
        if (exprtest::SameName(name, cols[i].Name)) return static_cast<int>(i + 1);
    return 0;
}

// Keys are a snapshot: a change to Rows or Deleted shows in scans only after Rebuild, while
// fetches and column reads see it at once.
class TMemTable : public TFilterCursor {
public:
    struct TIndex {
        TFilterIndexDesc Desc;
        std::vector<std::pair<std::vector<uint8_t>, int32_t>> Keys; // sorted
    };

    std::vector<TRow> Rows;
    std::vector<bool> Deleted;
    std::vector<TIndex> Indexes;
    // An index number is its one-based place in Indexes, and CurrentIdx checks it with at(), so a
    // scan or key count throws unless FilterSetCurrentIndex has chosen an existing one.
    uint8_t Current = 255;
    // Goes up by one for each key a scan visits; FilterCountKeys leaves it alone.
    int64_t KeysRead = 0;
    int64_t RecordsRead = 0;

    // Adds an index on a column (case-insensitive for strings when ci). Call Rebuild after rows.
    void AddIndex(const char* column, bool ci = false, bool noCounts = false) {
        TIndex idx;
        idx.Desc.Number = static_cast<uint8_t>(Indexes.size() + 1);
        idx.Desc.FirstField = static_cast<uint16_t>(ColumnNumber(column));
        idx.Desc.CaseInsensitive = ci;
        idx.Desc.NoCounts = noCounts;
        uint8_t type = 0, size = 0;
        FilterFieldType(idx.Desc.FirstField, type, size);
        // A key is one byte for the NULL flag, then the value, then the record number; a value
        // length of 4 gives 5 + RecordIdSuffixSize bytes.
        idx.Desc.KeySize = static_cast<int32_t>(1 + KeyLength(type, size) + RecordIdSuffixSize);
        Indexes.push_back(std::move(idx));
    }

    void Rebuild() {
        Deleted.resize(Rows.size(), false);
        for (auto& idx : Indexes) {
            idx.Keys.clear();
            // A deleted row gets no key but keeps its number: with row 2 of 3 deleted, the keys
            // carry 1 and 3.
            for (size_t r = 0; r < Rows.size(); ++r)
                if (!Deleted[r])
                    idx.Keys.emplace_back(KeyOf(idx, static_cast<int32_t>(r + 1)),
                                          static_cast<int32_t>(r + 1));
            // Vector comparison orders equally long keys byte by byte as unsigned values, the
            // order memcmp uses in Range, whose binary searches depend on it.
            std::sort(idx.Keys.begin(), idx.Keys.end());
        }
    }

    std::vector<uint8_t> KeyOf(const TIndex& idx, int32_t recordNo) const {
        const auto& col = exprtest::Columns()[idx.Desc.FirstField - 1];
        uint8_t type, size;
        FilterFieldType(idx.Desc.FirstField, type, size);
        TExpTreeHolder node(NewExpToken());
        node->ColumnName = col.Name;
        node->DataType = col.Type;
        node->Scale = col.Scale;
        exprtest::FillColumn(Rows[recordNo - 1], node.get());
        std::vector<uint8_t> key(static_cast<size_t>(idx.Desc.KeySize), 0);
        // The flag comes first, so NULL rows sort before all others; their value part stays zero,
        // and only the record number tells them apart.
        key[0] = node->IsNull ? 0 : 1;
        if (!node->IsNull)
            MakeKeyValue(type, size, node->Data, key.data(), idx.Desc.CaseInsensitive, false, 0, 0);
        EncodeInt32Key(recordNo, key.data() + key.size() - RecordIdSuffixSize);
        return key;
    }

    uint16_t FilterLanguageId() const override { return 0; }
    uint16_t FilterSortId() const override { return 0; }
    // For an unknown field it returns false and leaves type and size as they were. Only strings
    // report a size; other types give 0.
    bool FilterFieldType(uint16_t fieldNo, uint8_t& type, uint8_t& size) const override {
        const auto& cols = exprtest::Columns();
        if (fieldNo < 1 || fieldNo > cols.size()) return false;
        type = cols[fieldNo - 1].Type;
        size = static_cast<uint8_t>(type == ftString ? cols[fieldNo - 1].Size : 0);
        return true;
    }
    std::vector<TFilterIndexDesc> FilterIndexes() override {
        std::vector<TFilterIndexDesc> out;
        for (const auto& i : Indexes)
            out.push_back(i.Desc);
        return out;
    }
    uint8_t FilterCurrentIndex() const override { return Current; }
    void FilterSetCurrentIndex(uint8_t index) override { Current = index; }
    // Counts live rows whatever index is current: after Rebuild, 5 rows with 2 deleted give 3 here
    // and 5 as the physical count.
    int32_t FilterIndexRecordCount() override {
        return static_cast<int32_t>(std::count(Deleted.begin(), Deleted.end(), false));
    }
    int32_t FilterPhysicalRecordCount() override { return static_cast<int32_t>(Rows.size()); }
    uint32_t FilterRecordSize() override { return 200; }

    const TIndex& CurrentIdx() const { return Indexes.at(Current - 1); }
    using TIter = std::vector<std::pair<std::vector<uint8_t>, int32_t>>::const_iterator;
    // Finds the keys from start to end, both included, as a half-open iterator pair. Both bounds
    // must be KeySize bytes long, because memcmp reads that many.
    std::pair<TIter, TIter> Range(const uint8_t* start, const uint8_t* end) const {
        const auto& keys = CurrentIdx().Keys;
        const size_t ks = static_cast<size_t>(CurrentIdx().Desc.KeySize);
        auto lo = std::lower_bound(keys.begin(), keys.end(), start, [ks](const auto& e, const uint8_t* k) {
            return std::memcmp(e.first.data(), k, ks) < 0;
        });
        auto hi = std::upper_bound(keys.begin(), keys.end(), end, [ks](const uint8_t* k, const auto& e) {
            return std::memcmp(k, e.first.data(), ks) < 0;
        });
        // A start beyond the end puts hi before lo; with lo at 5 and hi at 2 the count would be -3
        // and the scan loop would run past the end.
        if (hi < lo) hi = lo;
        return {lo, hi};
    }
    int64_t FilterCountKeys(const uint8_t* start, const uint8_t* end, bool&) override {
        auto [lo, hi] = Range(start, end);
        return hi - lo;
    }
    void FilterScanKeys(const uint8_t* start, const uint8_t* end, bool&, TRecordsBitmap& set) override {
        set.ClearAll();
        auto [lo, hi] = Range(start, end);
        for (auto it = lo; it != hi; ++it) {
            ++KeysRead;
            set.IncludeRecord(static_cast<uint32_t>(it->second));
        }
    }
    bool FilterFetchRecord(int32_t n, std::vector<uint8_t>& buffer, bool&) override {
        ++RecordsRead;
        // The number in the first four bytes is all the record holds, and FilterColumnValue reads
        // it back. It is written for deleted records too; only the result tells them apart.
        std::memcpy(buffer.data(), &n, 4);
        return !Deleted.at(n - 1);
    }
    void FilterColumnValue(const uint8_t* record, TExpToken* node) override {
        int32_t n;
        std::memcpy(&n, record, 4);
        exprtest::FillColumn(Rows.at(n - 1), node);
    }
};

// Parses, binds, turns and prepares a filter text the way the cursor does.
inline TExpToken* PrepareText(const std::string& text, bool noPartial = false, bool ci = false) {
    TExpTreeHolder bound(exprtest::ParseAndBind(text));
    NormalizeTopComparison(bound.get());
    return PrepareFilterTree(bound.get(), nullptr, {}, noPartial, ci, 0, 0);
}

// ---- Random filter trees over random rows (the differential tests) ----

inline std::vector<uint32_t> Members(const TRecordsBitmap& set) {
    std::vector<uint32_t> out;
    for (uint32_t n = 1; n <= set.Size(); ++n)
        if (set.IsRecordSet(n)) out.push_back(n);
    return out;
}

// Values per column, NULLs, blanks, duplicates and case variants included.
inline const std::vector<std::pair<const char*, std::vector<const char*>>>& Domains() {
    // Texts here are bare cell values, while Constants() holds literals with their quotes. Small's
    // -31072 is 100000 cut to 16 signed bits (100000 - 131072), so a comparison that narrowed that
    // constant would wrongly match this value.
    static const std::vector<std::pair<const char*, std::vector<const char*>>> d = {
        {"Name",
         {"NULL", "", "Sm", "Smith", "smith", "SMITH", "Sm*", "S", "Zed", "a", "b c", "M", "Ma",
          "M\xC3\xBCller", "~"}},
        {"A", {"NULL", "x", "y", "X", "xy"}},
        {"Qty", {"NULL", "0", "1", "2", "3", "-2", "-2147483648", "2147483647", "100000"}},
        {"Small", {"NULL", "0", "1", "2", "-1", "-32768", "32767", "-31072"}},
        {"W", {"NULL", "0", "1", "65535", "2"}},
        {"Big", {"NULL", "0", "1", "-1", "9223372036854775807", "-9223372036854775808"}},
        {"Price", {"NULL", "0", "-0.5", "0.5", "2.5", "1e300", "-1e300"}},
        {"F", {"NULL", "0", "1", "2"}},
        {"Amount", {"NULL", "0", "1", "1.5", "-1.25", "2", "100"}},
        {"OrderDate", {"NULL", "2024-01-02", "2024-01-03", "1999-12-31"}},
        {"TS", {"NULL", "2024-01-02 00:00:00", "2024-01-02 10:00:00", "2024-01-03 00:00:00"}},
        {"Active", {"NULL", "TRUE", "FALSE"}},
    };
    return d;
}

// Constants per column as filter texts.
inline const std::vector<std::pair<const char*, std::vector<const char*>>>& Constants() {
    static const std::vector<std::pair<const char*, std::vector<const char*>>> c = {
        {"Name",
         {"''", "'Sm'", "'Smith'", "'smith'", "'M'", "'Sm*'", "'*'", "'Zed'", "'a'", "'~'", "NULL",
          "'M\xC3\xBC*'", "'abcdefghijklmnopqrstuvwxyz0123456789'"}},
        {"A", {"'x'", "'X'", "'x*'", "''"}},
        {"Qty", {"0", "1", "2", "2.5", "-2", "100000", "2147483647", "-2147483648", "1 + 1"}},
        {"Small", {"0", "1", "-1", "100000", "32767", "-32768", "1.5"}},
        {"W", {"0", "1", "65535", "-1"}},
        {"Big", {"0", "1", "-1", "9223372036854775807", "1.5"}},
        {"Price", {"0", "0.5", "2.5", "-0.5", "2"}},
        {"F", {"1", "2"}},
        {"Amount", {"0", "1.5", "2", "1.25", "100"}},
        {"OrderDate", {"'2024-01-02'", "'1999-12-31'", "CAST('2024-01-02 10:00:00' AS TIMESTAMP)"}},
        {"TS", {"'2024-01-02 00:00:00'", "'2024-01-02 10:00:00'", "CAST('2024-01-02' AS DATE)"}},
        {"Active", {"TRUE", "FALSE"}},
    };
    return c;
}

// Random filter texts over the columns of Constants(): comparisons, IN, BETWEEN, LIKE, UPPER,
// constants on the left, NOT, AND and OR.
class TGen {
public:
    using TConstants = std::vector<std::pair<const char*, std::vector<const char*>>>;
    explicit TGen(uint32_t seed, const TConstants& constants = Constants()) : R(seed), Set(constants) {}
    std::mt19937 R;
    // Held by reference, so a list passed to the constructor must outlive the generator.
    const TConstants& Set;
    int Pick(int n) { return static_cast<int>(R() % static_cast<uint32_t>(n)); }
    template <typename T> const T& Of(const std::vector<T>& v) { return v[Pick(static_cast<int>(v.size()))]; }

    // Twelve equal draws choose the form, but cases 3 to 5 can fall through to the plain
    // comparison. For a non-text column all three reach the one-in-four draw for a constant on the
    // left, so 3/12 * 1/4 = 1/16 of its leaves have one.
    std::string Leaf() {
        const auto& [col, values] = Of(Set);
        std::string c = col;
        const bool text = c == "Name" || c == "A";
        static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
        switch (Pick(12)) {
        case 0:
            return c + (Pick(2) ? " IS NULL" : " IS NOT NULL");
        case 1: {
            std::string s = c + (Pick(3) ? " IN (" : " NOT IN (");
            int n = 1 + Pick(3);
            for (int i = 0; i < n; ++i) {
                std::string v = Of(values);
                // NULL is swapped for the column's first constant, so lists drawn from Constants()
                // hold no NULL.
                if (v == "NULL") v = values[0];
                s += (i ? ", " : "") + v;
            }
            return s + ")";
        }
        case 2: {
            std::string a = Of(values), b = Of(values);
            // A NULL bound turns the leaf into an IS NULL test. The bounds are not put in order,
            // so BETWEEN 2 AND 0 can come up.
            if (a == "NULL" || b == "NULL") return c + " IS NULL";
            return c + (Pick(3) ? " BETWEEN " : " NOT BETWEEN ") + a + " AND " + b;
        }
        case 3:
            if (text) {
                static const char* pats[] = {"'Sm%'", "'s%'", "'S_%'", "'%th'", "'M%'", "'x%'", "'Sm%%'"};
                return c + (Pick(3) ? " LIKE " : " NOT LIKE ") + pats[Pick(7)];
            }
            [[fallthrough]];
        case 4:
            if (text) return "UPPER(" + c + ") " + ops[Pick(6)] + " UPPER(" + Of(values) + ")";
            [[fallthrough]];
        case 5:
            // Active takes only the first two operators, = and <>.
            if (Pick(4) == 0)
                return std::string(Of(values)) + " " + ops[c == "Active" ? Pick(2) : Pick(6)] + " " +
                       c; // constant on the left
            [[fallthrough]];
        default: {
            std::string v = Of(values);
            return c + " " + ops[c == "Active" ? Pick(2) : Pick(6)] + " " + v;
        }
        }
    }

    // depth limits the nesting: each step down lowers it by one, so a text has at most 2^depth
    // leaves, four for depth 2, and a third of the nodes stop earlier.
    std::string Tree(int depth) {
        if (depth <= 0 || Pick(3) == 0) {
            if (Pick(25) == 0) return Pick(2) ? "1 = 1" : "1 = 0";
            return Leaf();
        }
        // Three draws in five give AND, one OR and one NOT. The parentheses fix the grouping, so
        // operator precedence plays no part.
        switch (Pick(5)) {
        case 0:
            return "NOT (" + Tree(depth - 1) + ")";
        case 1:
            return "(" + Tree(depth - 1) + ") OR (" + Tree(depth - 1) + ")";
        default:
            return "(" + Tree(depth - 1) + ") AND (" + Tree(depth - 1) + ")";
        }
    }
};

} // namespace vorn::filtertest
