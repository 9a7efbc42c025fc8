// Restructure definition lists and the translation of field and index definitions into the
// engine's descriptors for table creation and alteration.
#include "dbengine/components/CellarTableDefs.h"

#include "dbengine/base/FieldTypes.h"
#include "dbengine/files/DataFileFormat.h"
#include "platform/db/DbErrors.h"
#include "platform/text/Utf8.h"

namespace vorn {

namespace {

// The limit counts bytes, not characters, and the cut falls on a character boundary, so a text
// with multi-byte characters can come out shorter than `bytes`.
std::string CutText(const std::string& text, size_t bytes) {
    return std::string(Utf8Cut(text, bytes));
}

} // namespace

// Sorts the types into three groups: those whose size is a length and must be given, BCD, whose
// size is a scale and may be 0, and the rest, which must leave it at 0. A size given for an
// integer is therefore refused, not ignored.
void CheckFieldSize(TFieldType type, uint16_t size) {
    using enum TFieldType;
    bool ok;
    switch (type) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
        // The upper bound also keeps the later narrowing to uint8_t in FieldDefToFieldDesc
        // lossless: a size of 300 would arrive there as 44.
        ok = size >= 1 && size <= MaxSizedFieldSize;
        break;
    case ftBCD:
        ok = size <= 32;
        break;
    default:
        ok = size == 0;
    }
    if (!ok) DatabaseError("Invalid field size");
}

TRestructureFieldDef& TRestructureFieldDefs::Add(int32_t fieldNo, const std::string& name, TFieldType type,
                                                 uint16_t size, bool required,
                                                 const std::string& defaultValue, const std::string& minValue,
                                                 const std::string& maxValue, const std::string& description,
                                                 uint8_t charCase) {
    // The three checks run before anything is allocated, so a refused field leaves the list as it
    // was.
    if (name.empty()) DatabaseError("Field name missing");
    if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
    CheckFieldSize(type, size);
    // Each definition has its own heap allocation, so the reference returned here stays valid when
    // later additions make the vector grow. It ends with Clear or with the list.
    auto def = std::make_unique<TRestructureFieldDef>();
    def->FieldNo = fieldNo;
    def->Name = name;
    def->DataType = type;
    def->Size = size;
    def->Required = required;
    def->DefaultValue = defaultValue;
    def->MinValue = minValue;
    def->MaxValue = maxValue;
    def->Description = description;
    def->CharCase = charCase;
    m_items.push_back(std::move(def));
    return *m_items.back();
}

// Linear search that returns the first match, or -1 when there is none. Names are compared through
// SameName, and Add uses the same test to refuse duplicates.
int TRestructureFieldDefs::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (SameName(m_items[i]->Name, name)) return static_cast<int>(i);
    return -1;
}

TRestructureFieldDef& TRestructureFieldDefs::Find(const std::string& name) const {
    const int i = IndexOf(name);
    // The error has to leave the function here, because an index of -1 cast to size_t would
    // address far outside the vector.
    if (i < 0) DatabaseErrorFmt(SFieldNotFound, {name});
    return *m_items[static_cast<size_t>(i)];
}

// The primary index has an empty name and goes through the same duplicate check as the named ones.
// The returned reference survives later additions, since the vector holds pointers.
TRestructureIndexDef& TRestructureIndexDefs::Add(const std::string& name, const std::string& fields,
                                                 TIndexOptions options, uint8_t compression) {
    if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name});
    m_items.push_back(
        std::make_unique<TRestructureIndexDef>(TRestructureIndexDef{name, fields, options, compression}));
    return *m_items.back();
}

// Rebuilds the definitions through Add instead of sharing them, so each list owns its own and a
// later change to one does not show in the other.
void TRestructureIndexDefs::Assign(const TRestructureIndexDefs& source) {
    Clear();
    for (const auto& d : source.m_items)
        Add(d->Name, d->Fields, d->Options, d->Compression);
}

int TRestructureIndexDefs::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (SameName(m_items[i]->Name, name)) return static_cast<int>(i);
    return -1;
}

void TRestructureIndexDefs::MoveToFront(int from) {
    // Ownership is taken out first, so the erase removes just an empty pointer and the definition
    // itself stays at its address. The others keep their order: moving from 2 in A, B, C gives C,
    // A, B. `from` must be a valid position, as it is not checked.
    auto item = std::move(m_items[static_cast<size_t>(from)]);
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin(), std::move(item));
}

// Both outputs are set on each path. The engine constants need the vorn:: prefix because the using
// enum brings in framework names spelled the same, such as ftString, which hide the namespace's
// own inside this function.
void FieldTypeToEngine(TFieldType type, uint8_t& engineType, uint8_t& subType) {
    using enum TFieldType;
    subType = 0;
    switch (type) {
    case ftString:
    case ftGuid:
        engineType = vorn::ftString;
        break;
    case ftFixedChar:
        engineType = vorn::ftString;
        // Fixed and wide strings share the engine type of a plain string, so the subtype is all
        // that tells them apart in the descriptor.
        subType = 31;
        break;
    case ftWideString:
        engineType = vorn::ftString;
        subType = 32;
        break;
    case ftSmallint:
        engineType = vorn::ftSmallInt;
        break;
    case ftInteger:
        engineType = vorn::ftInteger;
        break;
    case ftAutoInc:
        engineType = vorn::ftInteger;
        subType = fstAutoInc;
        break;
    case ftWord:
        engineType = vorn::ftWord;
        break;
    case ftBoolean:
        engineType = vorn::ftBoolean;
        break;
    case ftFloat:
        engineType = vorn::ftFloat;
        break;
    case ftCurrency:
        engineType = vorn::ftFloat;
        subType = fstMoney;
        break;
    case ftBCD:
        engineType = vorn::ftBcd;
        break;
    case ftDate:
        engineType = vorn::ftDate;
        break;
    case ftTime:
        engineType = vorn::ftTime;
        break;
    case ftDateTime:
        engineType = vorn::ftTimeStamp;
        break;
    case ftBytes:
        engineType = vorn::ftBytes;
        break;
    case ftVarBytes:
        engineType = vorn::ftVarBytes;
        break;
    case ftLargeint:
        engineType = vorn::ftLargeInt;
        break;
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob:
        // These five kinds keep subtype 0, so once translated they can no longer be told from one
        // another.
        engineType = vorn::ftBlob;
        break;
    case ftMemo:
        engineType = vorn::ftBlob;
        subType = fstMemo;
        break;
    case ftGraphic:
        engineType = vorn::ftBlob;
        subType = fstGraphic;
        break;
    case ftFmtMemo:
        engineType = vorn::ftBlob;
        subType = fstFormattedMemo;
        break;
    case ftTypedBinary:
        engineType = vorn::ftBlob;
        subType = fstTypedBinary;
        break;
    case ftCursor:
        // This number and 20 to 23 below are written as literals, and EngineStoresFieldType tests
        // for the same values. Change them together, or a refused type could pass as storable.
        engineType = 17;
        break;
    case ftADT:
        engineType = 20;
        break;
    case ftArray:
        engineType = 21;
        break;
    case ftReference:
        engineType = 22;
        break;
    case ftDataSet:
        engineType = 23;
        break;
    default:
        // Type 0 marks a framework type with no engine counterpart, which EngineStoresFieldType
        // then refuses.
        engineType = 0;
    }
}

bool EngineStoresFieldType(TFieldType type) {
    // A GUID or wide string would reach the engine as a string without a size.
    if (type == TFieldType::ftGuid || type == TFieldType::ftWideString) return false;
    uint8_t engineType = 0, subType = 0;
    FieldTypeToEngine(type, engineType, subType);
    // Drops the results that stand for no storable field: 0 from the default case, 17 from
    // ftCursor and 20 or more from the structured types. ftArray, for example, maps to 21 and is
    // refused.
    return engineType != 0 && engineType != 17 && engineType < 20;
}

TFieldDescriptor FieldDefToFieldDesc(const std::string& name, TFieldType type, int size) {
    TFieldDescriptor d;
    d.Name = CutText(name, 30);
    FieldTypeToEngine(type, d.FieldType, d.SubType);
    using enum TFieldType;
    // The framework's one size value goes to different places: a string of size 20 gets Size 20,
    // while a BCD of size 4 gets Scale 4 and its Size is left alone. For other types `size` is
    // ignored.
    if (type == ftString || type == ftBytes || type == ftVarBytes || type == ftFixedChar)
        d.Size = static_cast<uint8_t>(size);
    else if (type == ftBCD)
        d.Scale = static_cast<uint8_t>(size);
    return d;
}

// Builds on the plain field translation, then adds what only a restructure knows. FieldNumber
// carries the number of the existing field whose data is to be kept, so it must not be replaced by
// the position in the new list.
TFieldDescriptor RestructureFieldToFieldDesc(const TRestructureFieldDef& def) {
    TFieldDescriptor d = FieldDefToFieldDesc(def.Name, def.DataType, def.Size);
    d.FieldNumber = static_cast<uint16_t>(def.FieldNo);
    d.Required = def.Required ? 1 : 0;
    d.CharCase = def.CharCase;
    d.MinValue = CutText(def.MinValue, 50);
    d.MaxValue = CutText(def.MaxValue, 50);
    d.DefaultValue = CutText(def.DefaultValue, 50);
    d.Description = CutText(def.Description, 50);
    return d;
}

TIndexDescriptor IndexToIndexDesc(const std::string& name, const std::string& fields, TIndexOptions options,
                                  uint8_t compression,
                                  const std::function<int(const std::string&)>& fieldNumber) {
    TIndexDescriptor d;
    d.Name = CutText(name, 30);
    d.Descending = (options & ixDescending) ? 1 : 0;
    // The options hold one direction for the whole index, so it is copied to each field slot.
    // Mixed directions cannot be expressed through this function.
    d.FieldDescending.fill(d.Descending);
    d.CaseInsensitive = (options & ixCaseInsensitive) ? 1 : 0;
    d.Unique = (options & ixUnique) ? 1 : 0;
    d.Compression = compression;
    for (const std::string& f : SplitFieldNames(fields)) {
        // Tested before the write, so a surplus name cannot run past the end of FieldNumbers. Two
        // names fill slots 0 and 1 and leave FieldCount at 2; their order is the key order.
        if (d.FieldCount >= MaxKeyFields) break;
        d.FieldNumbers[d.FieldCount++] = static_cast<uint16_t>(fieldNumber(f));
    }
    return d;
}

// FieldCount is left as a new descriptor has it, giving an index without key fields.
// TCursorFilterSource::FilterIndexes skips indexes with a field count of 0.
TIndexDescriptor SysTextIndexDesc() {
    TIndexDescriptor d;
    d.Name = "Sys Text";
    d.Compression = kcFull;
    return d;
}

} // namespace vorn
