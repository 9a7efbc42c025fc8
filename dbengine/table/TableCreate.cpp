// Checking a table definition and laying out its records before files are made of it.

#include "dbengine/table/TableCreate.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/DataFile.h"
#include "dbengine/index/IndexKeys.h"
#include "platform/text/LocaleText.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace vorn {

namespace {

// Checks a table definition and completes it in place, so that files can be made of it.
// ValidateTableParameters runs the table-level limits first, then the fields, then the indexes,
// because key sizes are computed from field sizes that the field check has already cleaned. A
// failed check leaves through Fail, which raises an error carrying the database and table names;
// changes made before that point stay in the caller's descriptors. CompareFieldDescs and
// IndexNeedsRebuild then compare completed definitions to decide whether an index still fits after
// a structure change.
std::string TrimBlanks(std::string_view text) {
    size_t b = 0, e = text.size();
    // The cast matters where char is signed: a UTF-8 byte of 128 or more would be negative there
    // and be cut as a blank. Control characters count as blanks too.
    while (b < e && static_cast<uint8_t>(text[b]) <= ' ')
        ++b;
    // Stopping at b keeps an all-blank text from running past its start; it yields an empty
    // string, which the name and password checks refuse.
    while (e > b && static_cast<uint8_t>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

// Both sides are upper-cased as UTF-8, so "Name" and "NAME" are equal. CompareFieldDescs uses it
// for value texts as well.
bool SameName(std::string_view a, std::string_view b) {
    return Utf8UpperCase(a) == Utf8UpperCase(b);
}

bool IsKnownFieldType(uint8_t type) {
    return (type >= ftString && type <= 15) || type == ftLargeInt;
}

// Being noreturn, it lets callers use a value straight after its check, as CheckIndexFields does
// with the found field.
[[noreturn]] void Fail(uint16_t code, const TTableErrorNames& names, std::string_view field = {},
                       std::string_view index = {}) {
    RaiseTableError(code, names.Database, names.Table, field, index);
}

} // namespace

// Callers pass the first byte of a name. Later bytes are not judged by kind; they count only
// towards length and duplicates. A digit or byte 255 is refused here.
bool IsFieldNameStart(uint8_t ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || (ch >= 128 && ch <= 254);
}

// Works on each descriptor in turn and writes the trimmed name back before moving on, so the
// duplicate checks compare finished names. If a later field fails, the earlier ones stay
// completed.
uint32_t ValidateFieldDescs(std::vector<TFieldDescriptor>& fields, bool assignOffsets,
                            const TTableErrorNames& names) {
    if (fields.size() > static_cast<size_t>(MaxFieldCount)) Fail(CELLAR_FLDLIMIT, names);
    uint32_t offset = RecordHeaderSize;
    int blobCount = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptor& d = fields[i];
        // The length is checked before anything is cut: a name one byte too long is refused, not
        // silently shortened into a name that may then clash.
        std::string name = TrimBlanks(d.Name);
        if (name.empty() || name.size() > FieldNameCapacity ||
            !IsFieldNameStart(static_cast<uint8_t>(name[0])))
            Fail(CELLAR_INVALIDFIELDNAME, names, name);
        d.Name = name;
        for (size_t j = 0; j < i; ++j)
            if (SameName(fields[j].Name, name)) Fail(CELLAR_INVALIDFIELDNAME, names, name);
        for (size_t j = 0; j < i; ++j)
            if (fields[j].FieldNumber == d.FieldNumber) Fail(CELLAR_INVALIDFLDTYPE, names, name);
        if (!IsKnownFieldType(d.FieldType)) Fail(CELLAR_INVALIDFLDTYPE, names, name);
        if (IsSizedFieldType(d.FieldType)) {
            if (d.Size < 1 || d.Size > MaxSizedFieldSize) Fail(CELLAR_INVALIDFLDTYPE, names, name);
        } else {
            // An unsized type may arrive with a leftover size; clearing it keeps it out of the
            // physical size and record offset computed below.
            d.Size = 0;
        }
        if (!IsValidValueText(d.DefaultValue, d.FieldType, true) ||
            !IsValidValueText(d.MinValue, d.FieldType, false) ||
            !IsValidValueText(d.MaxValue, d.FieldType, false))
            Fail(CELLAR_INVALIDVCHKSTRUCT, names, name);
        if (d.FieldType != ftBcd) d.Scale = 0;
        d.PhysicalSize = PhysicalSizeByte(d.FieldType, d.Size);
        d.PhysicalScale = d.Scale;
        // The counter moves only for BLOB fields, since the right side is not evaluated for the
        // others.
        if (d.IsBlob() && ++blobCount > MaxBlobFieldCount) Fail(CELLAR_FLDLIMIT, names, name);
        if (d.IsAutoInc()) {
            // An autoinc field sits at a fixed place inside the record header, before the running
            // offset begins, so it adds nothing to that offset.
            if (assignOffsets) d.Offset = AutoIncFieldOffset;
        } else {
            // The offset field has 16 bits. Clamping keeps a too long record from wrapping to a
            // small offset; the running total stays unclamped, so the size check after the loop
            // still refuses it.
            if (assignOffsets) d.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, 0xFFFF));
            // Each field takes one byte more than its data. With the running offset at 9, a field
            // of 4 physical bytes moves the next one to 14.
            offset += static_cast<uint32_t>(PhysicalFieldSize(d.FieldType, d.Size)) + 1;
        }
    }
    if (offset > MaxRecordSize) Fail(CELLAR_RECTOOBIG, names);
    return offset;
}

namespace {

const TFieldDescriptor* FindField(const std::vector<TFieldDescriptor>& fields, uint16_t number) {
    for (const auto& f : fields)
        if (f.FieldNumber == number) return &f;
    return nullptr;
}

// The buffer holds the ten digits of a 32-bit number with room to spare. to_chars writes no
// terminator, so the string ends at r.ptr.
std::string NumberText(unsigned value) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// Checks the field list of one index and returns its field count. Stops at the first 0; a 0
// followed by another number is a gap.
uint8_t CheckIndexFields(TIndexDescriptor& index, bool ends, const std::vector<TFieldDescriptor>& fields,
                         const TTableErrorNames& names, const std::string& indexName, bool textIndex) {
    uint8_t count = 0;
    for (int p = 0; p < MaxKeyFields; ++p) {
        uint16_t number = index.FieldNumbers[p];
        if (number == 0) {
            // The list 3, 1, 0 counts two fields, while 3, 0, 1 is refused: readers stop at the
            // first 0 and would silently lose field 1.
            for (int q = p + 1; q < MaxKeyFields; ++q)
                if (index.FieldNumbers[q] != 0) Fail(CELLAR_INVALIDIDXDESC, names, "0", indexName);
            break;
        }
        const TFieldDescriptor* f = FindField(fields, number);
        if (f == nullptr) {
            if (ends) {
                // An unknown number ends the list; what follows is dropped so that no later
                // reader takes it for a key field.
                for (int q = p; q < MaxKeyFields; ++q)
                    index.FieldNumbers[q] = 0;
                break;
            }
            Fail(CELLAR_INVALIDIDXDESC, names, NumberText(number), indexName);
        }
        if (textIndex) {
            if (!(f->FieldType == ftString || (f->FieldType == ftBlob && f->SubType == fstMemo)))
                Fail(CELLAR_SEARCHCOLREQD, names, f->Name, indexName);
        } else if (f->FieldType == ftBlob) {
            Fail(CELLAR_SEARCHCOLREQD, names, f->Name, indexName);
        }
        ++count;
    }
    return count;
}

// Fills in the computed parts of one index. The field check must come first: it leaves only
// numbers that have a descriptor, so the key size covers the whole list.
void CompleteIndex(TIndexDescriptor& index, bool primary, bool allowEmptyPrimary,
                   const std::vector<TFieldDescriptor>& fields, const TTableErrorNames& names) {
    const std::string indexName = primary ? std::string() : index.Name;
    index.FieldCount = CheckIndexFields(index, primary && allowEmptyPrimary, fields, names, indexName, false);
    int32_t keySize = IndexFieldsKeySize(index, fields);
    // The limit applies to the field part alone, before the record id suffix is added, so a
    // non-unique index may end up with a KeySize above it.
    if (keySize > static_cast<int32_t>(MaxKeyFieldsPart)) Fail(CELLAR_INVALIDKEY, names, {}, indexName);
    if (keySize == 0 && !(primary && allowEmptyPrimary)) Fail(CELLAR_INVALIDKEY, names, {}, indexName);
    // Key fields of 4 and 10 bytes give 5 + 11 = 16; a non-unique index adds the 4-byte suffix and
    // stores 20.
    if (!index.Unique) keySize += static_cast<int32_t>(RecordIdSuffixSize);
    index.KeySize = static_cast<int16_t>(keySize);
    index.RootPage = 0;
    index.FreeListHead = 0;
}

} // namespace

// Can be called on an unchecked list: it stops at the first 0 or unknown number and returns the
// size up to there. The bound is tested before the array is read, so a completely filled list is
// fine.
int32_t IndexFieldsKeySize(const TIndexDescriptor& index, const std::vector<TFieldDescriptor>& fields) {
    int32_t size = 0;
    for (int p = 0; p < MaxKeyFields && index.FieldNumbers[p] != 0; ++p) {
        const TFieldDescriptor* f = FindField(fields, index.FieldNumbers[p]);
        if (f == nullptr) break;
        size += static_cast<int32_t>(KeyLength(f->FieldType, f->Size)) + 1;
    }
    return size;
}

void ValidateIndexDescs(bool allowEmptyPrimary, std::optional<TIndexDescriptor>& primary,
                        std::vector<TIndexDescriptor>& secondary, std::optional<TIndexDescriptor>& textIndex,
                        const std::vector<TFieldDescriptor>& fields, const TTableErrorNames& names) {
    if (secondary.size() > static_cast<size_t>(MaxSecondaryIndexes)) Fail(CELLAR_INDEXLIMIT, names);
    if (!primary) primary = TIndexDescriptor{};
    primary->Name.clear();
    // Set before CompleteIndex, which would otherwise add the record id suffix to the primary key.
    primary->Unique = 1;
    CompleteIndex(*primary, true, allowEmptyPrimary, fields, names);

    for (size_t i = 0; i < secondary.size(); ++i) {
        TIndexDescriptor& index = secondary[i];
        std::string name = TrimBlanks(index.Name);
        std::string upper = Utf8UpperCase(name);
        // The length is that of the name as stored, not of its upper-case copy, whose byte length
        // can differ in UTF-8.
        if (upper.empty() || name.size() > MaxIndexNameLength ||
            !IsFieldNameStart(static_cast<uint8_t>(upper[0])))
            Fail(CELLAR_INVALIDINDEXNAME, names, {}, name);
        index.Name = name;
        for (size_t j = 0; j < i; ++j)
            if (SameName(secondary[j].Name, name)) Fail(CELLAR_INDEXEXISTS, names, {}, name);
        CompleteIndex(index, false, false, fields, names);
    }

    if (textIndex) {
        TIndexDescriptor given = *textIndex;
        TIndexDescriptor text = MakeSysTextDescriptor();
        // Only the field numbers are taken from the caller; everything else comes from the system
        // descriptor. The key size is fixed, so CompleteIndex is not used here.
        text.FieldNumbers = given.FieldNumbers;
        text.FieldCount = CheckIndexFields(text, false, fields, names, SysTextName, true);
        text.KeySize = SysTextKeyLength;
        *textIndex = text;
    }
}

void ValidateTableParameters(TTableCreateParams& params, bool allowEmptyPrimary,
                             const TTableErrorNames& names) {
    if (params.Encrypted) {
        // The password is looked at only for an encrypted table; otherwise it stays as given.
        std::string password = TrimBlanks(params.Password);
        if (password.empty() || password.size() > PasswordCapacity) Fail(CELLAR_INVALIDPASSWORD, names);
        params.Password = password;
    }
    if (params.LanguageId != 0 && !IsLocaleInstalled(MakeLocaleId(params.LanguageId, params.SortId)))
        Fail(CELLAR_CANNOTLOADLDDRV, names);
    // Both limits are tested again in the functions below, which can be called on their own.
    // Testing them here reports too many indexes ahead of any field error.
    if (params.Fields.size() > static_cast<size_t>(MaxFieldCount)) Fail(CELLAR_FLDLIMIT, names);
    if (params.SecondaryIndexes.size() > static_cast<size_t>(MaxSecondaryIndexes))
        Fail(CELLAR_INDEXLIMIT, names);
    if (params.BlobBlockSize != 0 && params.BlobBlockSize < 64) Fail(CELLAR_BLOBLIMIT, names);
    ValidateFieldDescs(params.Fields, true, names);
    ValidateIndexDescs(allowEmptyPrimary, params.PrimaryIndex, params.SecondaryIndexes, params.TextIndex,
                       params.Fields, names);
}

// True means different. The name and record offset are left out, so renaming or moving a field
// does not count. Physical sizes must be filled in on both sides.
bool CompareFieldDescs(const TFieldDescriptor& a, const TFieldDescriptor& b) {
    return a.FieldNumber != b.FieldNumber || a.FieldType != b.FieldType || a.SubType != b.SubType ||
           a.PhysicalSize != b.PhysicalSize || a.PhysicalScale != b.PhysicalScale ||
           a.Required != b.Required || a.CharCase != b.CharCase ||
           !SameName(a.DefaultValue, b.DefaultValue) || !SameName(a.MinValue, b.MinValue) ||
           !SameName(a.MaxValue, b.MaxValue);
}

bool IndexNeedsRebuild(const TIndexDescriptor& oldIndex, const TIndexDescriptor& newIndex,
                       const std::vector<TFieldDescriptor>& oldFields,
                       const std::vector<TFieldDescriptor>& newFields, const TTableErrorNames& names) {
    // The new index must already be completed, since its key size and field count are compared.
    // The index name is not, so a rename alone causes no rebuild.
    if (oldIndex.KeySize != newIndex.KeySize || oldIndex.FieldCount != newIndex.FieldCount ||
        oldIndex.Descending != newIndex.Descending || oldIndex.CaseInsensitive != newIndex.CaseInsensitive ||
        oldIndex.Unique != newIndex.Unique || oldIndex.Compression != newIndex.Compression)
        return true;
    for (int p = 0; p < MaxKeyFields && newIndex.FieldNumbers[p] != 0; ++p) {
        const TFieldDescriptor* now = FindField(newFields, newIndex.FieldNumbers[p]);
        if (now == nullptr) Fail(CELLAR_OUTOFRANGE, names, NumberText(newIndex.FieldNumbers[p]));
        // Catches a changed order that leaves the sizes equal: fields 1, 2 becoming 2, 1 differ at
        // the first position.
        if (oldIndex.FieldNumbers[p] != newIndex.FieldNumbers[p]) return true;
        const TFieldDescriptor* before = FindField(oldFields, oldIndex.FieldNumbers[p]);
        if (before == nullptr || CompareFieldDescs(*before, *now)) return true;
    }
    return false;
}

} // namespace vorn
