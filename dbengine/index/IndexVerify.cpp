// The index header checks (the strict one at open and the verify-or-repair pass of table repair)
// and the structure check of an index's pages.
#include "dbengine/index/IndexVerify.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/files/TableHooks.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/index/IndexPages.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

std::string TrimUpper(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    std::string r(s.substr(b, e - b));
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

const TFieldDescriptor* FindField(const std::vector<TFieldDescriptor>& fields, uint16_t number) {
    if (number == 0) return nullptr;
    for (const TFieldDescriptor& f : fields)
        if (f.FieldNumber == number) return &f;
    return nullptr;
}

bool IsTextField(const TFieldDescriptor& f) {
    return f.FieldType == ftString || (f.FieldType == ftBlob && f.SubType == fstMemo);
}

bool NameStartsWell(std::string_view name) {
    const std::string t = TrimUpper(name);
    return !t.empty() && IsIdentifierStart(static_cast<unsigned char>(t[0]));
}

bool NameTaken(const TIndexHeader& h, int self, std::string_view name) {
    const std::string t = TrimUpper(name);
    for (int i = 1; i <= std::min<int>(h.SecondaryCount, MaxSecondaryIndexes); ++i)
        if (i != self && TrimUpper(h.Descriptors[i].Name) == t) return true;
    return false;
}

// A log line of at most 255 bytes: the name part is cut first.
std::string Line(std::string_view before, std::string_view name, std::string_view after = {}) {
    const size_t fixed = before.size() + after.size();
    if (fixed >= MaxEngineText) return Utf8Cut(std::string(before) + std::string(after), MaxEngineText);
    return std::string(before) + Utf8Cut(name, MaxEngineText - fixed) + std::string(after);
}

size_t FieldsKeyPart(const TIndexDescriptor& d, const std::vector<TFieldDescriptor>& fields) {
    size_t sum = 0;
    for (int i = 0; i < MaxKeyFields; ++i)
        if (const TFieldDescriptor* f = FindField(fields, d.FieldNumbers[i]))
            sum += KeyLength(f->FieldType, f->Size) + 1;
    return sum;
}

} // namespace

bool IsValidPageNumber(const TIndexHeader& header, int32_t page) {
    if (page == 0) return true;
    if (header.NextPage <= 1) return false;
    return page >= 1 && page < header.NextPage;
}

void CheckIndexVersion(const TIndexHeader& header, std::string_view database, std::string_view table) {
    if (header.Version != IndexFileVersion) RaiseTableError(CELLAR_OLDVERSION, database, table);
}

void CheckIndexHeader(const TIndexHeader& h, const std::vector<TFieldDescriptor>& fields,
                      std::string_view database, std::string_view table) {
    CheckIndexVersion(h, database, table);
    auto fault = [&](const std::string& detail) {
        RaiseTableError(CELLAR_HEADERCORRUPT, database, table, {}, {}, detail);
    };
    if (h.SecondaryCount > MaxSecondaryIndexes)
        fault("secondary index count " + std::to_string(h.SecondaryCount));
    if (h.NextPage < 1) fault("next page " + std::to_string(h.NextPage));
    auto checkPages = [&](const TIndexDescriptor& d, int n) {
        if (!IsValidPageNumber(h, d.RootPage) || !IsValidPageNumber(h, d.FreeListHead) ||
            !IsValidPageNumber(h, d.DataRootPage))
            fault("page number of index " + std::to_string(n));
    };
    // Field numbers without a gap, each naming a field; returns how many there are.
    auto checkFields = [&](const TIndexDescriptor& d, int n, bool textIndex) {
        if (d.FieldCount > MaxKeyFields) fault("field count of index " + std::to_string(n));
        int found = 0;
        bool gap = false;
        for (int i = 0; i < MaxKeyFields; ++i) {
            const uint16_t number = d.FieldNumbers[i];
            if (number == 0) {
                gap = true;
                continue;
            }
            const TFieldDescriptor* f = FindField(fields, number);
            if (gap || !f || (textIndex ? !IsTextField(*f) : f->IsBlob()))
                fault("field number " + std::to_string(number) + " of index " + std::to_string(n));
            ++found;
        }
        if (found != d.FieldCount) fault("field count of index " + std::to_string(n));
        return found;
    };
    for (int n = 0; n <= h.SecondaryCount; ++n) {
        const TIndexDescriptor& d = h.Descriptors[n];
        if (n > 0) {
            if (!NameStartsWell(d.Name) || NameTaken(h, n, d.Name))
                fault("name of index " + std::to_string(n));
            // Its pages would be looked for in a cursor's temporary file.
            if (d.Temporary) fault("temporary flag of index " + std::to_string(n));
        } else {
            if (!d.Name.empty() || (!d.Unique && !h.NoPrimaryIndex)) fault("primary index");
            // The flag must agree with the descriptor.
            if (h.NoPrimaryIndex && (d.FieldCount != 0 || d.FieldNumbers[0] != 0))
                fault("no-primary-index flag with primary index fields");
            if (h.NoPrimaryIndex && d.FieldCount == 0 && FieldsKeyPart(d, fields) == 0 &&
                d.FieldNumbers[0] == 0) {
                checkPages(d, n);
                continue;
            }
        }
        checkFields(d, n, false);
        const size_t part = FieldsKeyPart(d, fields);
        if (part > MaxKeyFieldsPart || part == 0) fault("key size of index " + std::to_string(n));
        // The stored size must be the one the fields give: pages are laid out by it.
        const size_t expected = part + (d.Unique ? 0 : RecordIdSuffixSize);
        if (d.KeySize != static_cast<int32_t>(expected))
            fault("key size " + std::to_string(d.KeySize) + " of index " + std::to_string(n));
        if (d.Compression > kcFull) fault("compression of index " + std::to_string(n));
        checkPages(d, n);
    }
    const TIndexDescriptor& deleted = h.Descriptors[SysDeletedIndexNumber];
    if (deleted.KeySize != SysDeletedKeyLength || deleted.Compression > kcFull) fault("Sys Deleted");
    checkPages(deleted, SysDeletedIndexNumber);
    const TIndexDescriptor& text = h.Descriptors[SysTextIndexNumber];
    if (text.KeySize != SysTextKeyLength || text.Compression > kcFull) fault("Sys Text");
    checkFields(text, SysTextIndexNumber, true);
    checkPages(text, SysTextIndexNumber);
}

bool VerifyIndexHeader(TIndexHeader& h, const std::vector<TFieldDescriptor>& fields,
                       const TIndexLogEvent& log, bool verifyOnly) {
    bool sound = true;
    auto report = [&](const std::string& line) {
        sound = false;
        if (log) log(Utf8Cut(line, MaxEngineText));
    };
    const std::string fixed = verifyOnly ? "" : ", error fixed";
    // The work byte marks indexes to remove; verify-only mode leaves even it alone.
    if (!verifyOnly)
        for (TIndexDescriptor& d : h.Descriptors)
            d.RepairWork = 0;
    const int count = std::min<int>(h.SecondaryCount, MaxSecondaryIndexes);

    // Steps 4, 8 and 9, shared with "Sys Text". Returns the number of valid fields.
    auto checkFields = [&](TIndexDescriptor& d, const std::string& name, bool textIndex) {
        auto valid = [&](uint16_t number) {
            // A BLOB field keys no index but the text index: the open check refuses it.
            const TFieldDescriptor* f = FindField(fields, number);
            return f && (textIndex ? IsTextField(*f) : !f->IsBlob());
        };
        if (verifyOnly) {
            for (int i = 0; i < MaxKeyFields; ++i) {
                const uint16_t number = d.FieldNumbers[i];
                bool later = false;
                for (int j = i + 1; j < MaxKeyFields; ++j)
                    later = later || d.FieldNumbers[j] != 0;
                if ((number != 0 && !valid(number)) || (number == 0 && later))
                    report(Line("Invalid field number " + std::to_string(number) + " in index ", name));
            }
        } else {
            int i = 0;
            while (i < MaxKeyFields) {
                const uint16_t number = d.FieldNumbers[i];
                bool later = false;
                for (int j = i + 1; j < MaxKeyFields; ++j)
                    later = later || d.FieldNumbers[j] != 0;
                if ((number != 0 && !valid(number)) || (number == 0 && later)) {
                    report(Line("Invalid field number " + std::to_string(number) + " in index ", name,
                                ", error fixed and field removed from index"));
                    for (int j = i; j + 1 < MaxKeyFields; ++j) {
                        d.FieldNumbers[j] = d.FieldNumbers[j + 1];
                        d.FieldDescending[j] = d.FieldDescending[j + 1];
                    }
                    d.FieldNumbers[MaxKeyFields - 1] = 0;
                    d.FieldDescending[MaxKeyFields - 1] = 0;
                    continue;
                }
                ++i;
            }
        }
        int found = 0;
        for (int i = 0; i < MaxKeyFields; ++i)
            if (d.FieldNumbers[i] != 0 && valid(d.FieldNumbers[i])) ++found;
        return found;
    };
    auto checkCount = [&](TIndexDescriptor& d, const std::string& name, int found) {
        if (found != d.FieldCount) {
            report(Line("Invalid key field count of " + std::to_string(d.FieldCount) + " for index ", name,
                        fixed));
            if (!verifyOnly) d.FieldCount = static_cast<uint8_t>(found);
        }
    };
    auto checkPages = [&](const TIndexDescriptor& d, const std::string& name) {
        if (!IsValidPageNumber(h, d.RootPage))
            report(Line("Invalid root page pointer for index ", name, fixed));
        if (!IsValidPageNumber(h, d.FreeListHead))
            report(Line("Invalid free page pointer for index ", name, fixed));
        if (!IsValidPageNumber(h, d.DataRootPage))
            report(Line("Invalid data root page pointer for index ", name, fixed));
    };

    // Every fault the open refuses a table for is reported here too, so that a repair mends it.
    if (h.SecondaryCount > MaxSecondaryIndexes)
        report("Invalid index count of " + std::to_string(h.SecondaryCount) + " in index header" + fixed);
    // Emptying the indexes for the rebuild starts the pages again.
    if (h.NextPage < 1) report("Invalid page count in index header" + fixed);
    for (int n = 0; n <= count; ++n) {
        TIndexDescriptor& d = h.Descriptors[n];
        if (n == 0 && verifyOnly && !h.NoPrimaryIndex && (!d.Name.empty() || !d.Unique))
            report("Invalid primary index definition in index header");
        if (n > 0) {
            // Only a cursor's own indexes are temporary, and they are never written: a written
            // one is the table's, its pages in this file.
            if (d.Temporary) {
                report(Line("Invalid temporary index flag for index ", d.Name, fixed));
                if (!verifyOnly) d.Temporary = 0;
            }
            // 1 and 2: names.
            if (!NameStartsWell(d.Name)) {
                report(Line("Invalid index name for index ", d.Name, fixed));
                if (!verifyOnly) d.Name = Utf8Cut("_" + d.Name, MaxIndexNameLength);
            }
            if (NameTaken(h, n, d.Name)) {
                report(Line("Duplicate index name for index ", d.Name, fixed));
                if (!verifyOnly) d.Name = Utf8Cut("_" + d.Name, MaxIndexNameLength);
            }
        } else if (!verifyOnly && !h.NoPrimaryIndex && (!d.Name.empty() || !d.Unique)) {
            // 3: mended without a line.
            d.Name.clear();
            d.Unique = 1;
        }
        const std::string name = d.Name;
        // 4.
        const int found = checkFields(d, name, false);
        if (n == 0) {
            // 5: the flag must say whether the primary index has fields.
            if (h.NoPrimaryIndex && found > 0) {
                report(verifyOnly
                           ? std::string("Invalid internal primary index flag in header")
                           : std::string(":Invalid internal primary index flag in header, error fixed"));
                if (!verifyOnly) h.NoPrimaryIndex = 0;
            } else if (!h.NoPrimaryIndex && found == 0) {
                report(verifyOnly
                           ? std::string("Invalid internal primary index flag in header")
                           : std::string(":Invalid internal primary index flag in header, error fixed"));
                if (!verifyOnly) {
                    h.NoPrimaryIndex = 1;
                    d = TIndexDescriptor{};
                }
            }
            if (h.NoPrimaryIndex && found == 0) {
                checkCount(d, name, 0);
                checkPages(d, name);
                continue;
            }
        }
        // 6 and 7: key size.
        const size_t part = FieldsKeyPart(d, fields);
        if (part > MaxKeyFieldsPart || (part == 0 && n > 0)) {
            report(Line("Invalid key size of " + std::to_string(part) + " for index ", name,
                        verifyOnly ? "" : ", error fixed and index removed"));
            if (!verifyOnly) d.RepairWork = 1;
        } else {
            const bool suffix = !d.Unique && (n != 0 || !h.NoPrimaryIndex);
            const size_t expected = part + (suffix ? RecordIdSuffixSize : 0);
            if (d.KeySize != static_cast<int32_t>(expected)) {
                report(Line("Invalid key size of " + std::to_string(d.KeySize) + " for index ", name, fixed));
                if (!verifyOnly) d.KeySize = static_cast<int16_t>(expected);
            }
        }
        // 8 and 9.
        checkCount(d, name, found);
        checkPages(d, name);
        // Pages are laid out by the compression: an unknown one cannot be read. The rebuild
        // lays the pages out anew.
        if (d.Compression > kcFull) {
            report(Line("Invalid key compression for index ", name, fixed));
            if (!verifyOnly) d.Compression = kcNone;
        }
    }

    TIndexDescriptor& text = h.Descriptors[SysTextIndexNumber];
    const int textFields = checkFields(text, SysTextName, true);
    checkCount(text, SysTextName, textFields);
    checkPages(text, SysTextName);
    if (text.KeySize != SysTextKeyLength || text.Compression > kcFull)
        report(Line("Invalid key definition for index ", SysTextName, fixed));

    // The internal record index: its definition is fixed, its pages are checked like any index's.
    const TIndexDescriptor& deleted = h.Descriptors[SysDeletedIndexNumber];
    if (deleted.KeySize != SysDeletedKeyLength || deleted.Compression > kcFull)
        report(Line("Invalid key definition for index ", SysDeletedName, fixed));
    checkPages(deleted, SysDeletedName);

    if (!verifyOnly) {
        // A count that reaches into the system descriptors is cut back to the secondary ones.
        h.SecondaryCount = static_cast<uint8_t>(count);
        for (int n = count; n >= 0; --n) {
            if (!h.Descriptors[n].RepairWork) continue;
            if (n == 0) {
                h.NoPrimaryIndex = 1;
                h.Descriptors[0] = TIndexDescriptor{};
                continue;
            }
            const TIndexDescriptor removed = h.Descriptors[n];
            for (int i = n; i < h.SecondaryCount; ++i)
                h.Descriptors[i] = h.Descriptors[i + 1];
            h.Descriptors[h.SecondaryCount] = removed;
            h.Descriptors[h.SecondaryCount].RepairWork = 0;
            --h.SecondaryCount;
        }
        TIndexDescriptor& deleted = h.Descriptors[SysDeletedIndexNumber];
        deleted.Name = SysDeletedName;
        deleted.KeySize = SysDeletedKeyLength;
        deleted.Compression = kcNone;
        deleted.FieldCount = 0;
        deleted.FieldNumbers = {};
        text.Name = SysTextName;
        text.KeySize = SysTextKeyLength;
        text.Compression = kcFull;
        h.Version = IndexFileVersion;
        h.HeaderChanged = 1;
    }
    return sound;
}

namespace {
std::string CollationChangeText(const TIndexFile& file) {
    return "Collation version of the indexes changed from " +
           CollationVersionText(file.Header().CollationVersion) + " to " +
           CollationVersionText(GetCollationVersion(file.CollationLanguageId(), file.CollationSortId()));
}
} // namespace

void CheckIndexHeader(const TIndexFile& file, const std::vector<TFieldDescriptor>& fields,
                      std::string_view database, std::string_view table) {
    CheckIndexHeader(file.Header(), fields, database, table);
    // Keys ordered under other collation rules would be searched in the wrong order: the table
    // must be repaired (its indexes rebuilt) before its indexes are used.
    if (file.CollationChanged())
        RaiseTableError(CELLAR_HEADERCORRUPT, database, table, {}, {},
                        CollationChangeText(file) + ", indexes need rebuilding");
}

bool VerifyIndexHeader(TIndexFile& file, const std::vector<TFieldDescriptor>& fields, TCursorHooks* cursor,
                       bool verifyOnly) {
    auto log = [cursor](const std::string& line) {
        if (cursor) cursor->ReportLogLine(Utf8Cut(line, MaxEngineText));
    };
    bool sound = VerifyIndexHeader(file.MutableHeader(), fields, log, verifyOnly);
    // Mended by emptying the indexes for the rebuild, which the unsound header brings about.
    if (file.PageCountBeyondFile()) {
        log(std::string("Invalid page count in index header") + (verifyOnly ? "" : ", error fixed"));
        sound = false;
    }
    // Not mended here: emptying the indexes for the rebuild records the current version.
    if (file.CollationChanged()) {
        log(CollationChangeText(file) +
            (verifyOnly ? ", indexes need rebuilding" : ", indexes will be rebuilt"));
        sound = false;
    }
    return sound;
}

namespace {

struct TPageCheck {
    TIndexFile& File;
    TCursorHooks* Cursor;
    int Index;
    size_t KeySize;
    int32_t PhysicalRecords;
    int64_t PagesLeft;

    // Each level is visited in key order: every page must link back to the one before it on its
    // level, and that one forward to it. Reading follows these links, branch pages' as well.
    struct TLevel {
        int32_t Last = 0;
        int32_t LastNext = 0;
    };
    std::vector<TLevel> Levels;
    bool Subtree = false; // below the root: its first pages link back to pages outside it

    bool LinksFollow(int level, int32_t number, const TPage& p) {
        if (Levels.size() < static_cast<size_t>(level)) Levels.resize(static_cast<size_t>(level));
        TLevel& l = Levels[static_cast<size_t>(level - 1)];
        // The root has no level neighbours.
        if (level == 1 && !Subtree && (p.PriorPage != 0 || p.NextPage != 0)) return false;
        if (l.Last != 0 ? p.PriorPage != l.Last || l.LastNext != number : !Subtree && p.PriorPage != 0)
            return false;
        l.Last = number;
        l.LastNext = p.NextPage;
        return true;
    }
    // From the root, the last page of every level ends it; a subtree's last pages link on.
    bool LevelsEnd() const {
        return Subtree ||
               std::all_of(Levels.begin(), Levels.end(), [](const TLevel& l) { return l.LastNext == 0; });
    }

    // A branch key is a copy of its child's first key. The text index compares words without
    // regard to case, so only its bytes show a branch key that another word's case took.
    bool SameKey(const uint8_t* parentKey, const uint8_t* first) const {
        if (Index == SysTextIndex) return std::memcmp(parentKey, first, KeySize) == 0;
        return CompareIndexKeys(File.KeyLayout(Index), parentKey, first, KeySize) == 0;
    }

    // The keys under the page, or -1 when it or a page below it fails.
    int64_t Page(int32_t number, const uint8_t* parentKey, int level) {
        if (level > TIndexPath::MaxLevels || --PagesLeft < 0) return -1;
        TPinnedPage page(File);
        try {
            if (!File.GetExistingPage(Cursor, Index, number, page.Slot())) return -1;
        } catch (const ECellarEngineError& e) {
            if (e.ErrorCode != CELLAR_INDEXCORRUPT) throw;
            return -1;
        }
        const TPage& p = *page.Get();
        const int count = p.EntryCount();
        if (parentKey && (count == 0 || !SameKey(parentKey, p.GetKey(1)))) return -1;
        if (!LinksFollow(level, number, p)) return -1;
        if (IsLeafType(p.PageType)) {
            for (int e = 1; e <= count; ++e)
                if (p.GetValue(e) < 1 || p.GetValue(e) > PhysicalRecords) return -1;
            return count;
        }
        if (count == 0) return -1;
        // The children are visited with this page released: a deep tree pins one page at a time.
        const bool counted = p.KeepsCounts();
        std::vector<uint8_t> keys(static_cast<size_t>(count) * KeySize);
        std::vector<int32_t> children(static_cast<size_t>(count));
        std::vector<int64_t> counts(static_cast<size_t>(count));
        for (int e = 1; e <= count; ++e) {
            std::memcpy(keys.data() + static_cast<size_t>(e - 1) * KeySize, p.GetKey(e), KeySize);
            children[static_cast<size_t>(e - 1)] = p.GetValue(e);
            counts[static_cast<size_t>(e - 1)] = counted ? p.GetKeyCount(e) : 0;
        }
        page.Reset();
        int64_t total = 0;
        for (size_t e = 0; e < children.size(); ++e) {
            const int64_t below = Page(children[e], keys.data() + e * KeySize, level + 1);
            if (below < 0 || (counted && below != counts[e])) return -1;
            total += below;
        }
        return total;
    }
};

} // namespace

bool VerifyIndexPage(TIndexFile& file, TCursorHooks* cursor, int index, int32_t page,
                     const uint8_t* parentKey, int32_t physicalRecords) {
    const size_t keySize = static_cast<size_t>(std::max<int>(file.GetIndexDescriptor(index).KeySize, 0));
    TPageCheck check{file,    cursor,          index,
                     keySize, physicalRecords, std::max<int64_t>(file.PageLimit(index), 1)};
    check.Subtree = parentKey || page != file.GetRootPage(index);
    if (check.Page(page, parentKey, 1) < 0) return false;
    return check.LevelsEnd();
}

} // namespace vorn
