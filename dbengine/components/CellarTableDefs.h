#pragma once
// The definitions a table is created or altered from: the restructure field and index
// definition lists, and their translation (and that of the framework's field and index
// definitions) into the engine's field and index descriptors.

#include "dbengine/table/DataTable.h"
#include "platform/db/FieldDefs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// One field of a table's new structure. FieldNo names the existing field it comes from (a number
// no field has makes a new field).
struct TRestructureFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    bool Required = false;
    uint16_t Size = 0;
    int32_t FieldNo = 0;
    std::string DefaultValue, MinValue, MaxValue, Description;
    uint8_t CharCase = 0; // 0 unchanged, 1 lower, 2 upper
};

// "Invalid field size": strings, bytes and fixed chars take 1 to 254, BCD 0 to 32, others 0.
void CheckFieldSize(TFieldType type, uint16_t size);

class TRestructureFieldDefs {
public:
    // "Field name missing", "Duplicate field name '%s'", "Invalid field size".
    TRestructureFieldDef& Add(int32_t fieldNo, const std::string& name, TFieldType type, uint16_t size,
                              bool required, const std::string& defaultValue = {},
                              const std::string& minValue = {}, const std::string& maxValue = {},
                              const std::string& description = {}, uint8_t charCase = 0);
    void Clear() { m_items.clear(); }
    // "Field '%s' not found".
    TRestructureFieldDef& Find(const std::string& name) const;
    int IndexOf(const std::string& name) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    TRestructureFieldDef& operator[](int i) const { return *m_items.at(static_cast<size_t>(i)); }

private:
    std::vector<std::unique_ptr<TRestructureFieldDef>> m_items;
};

struct TRestructureIndexDef {
    std::string Name; // empty for the primary index
    std::string Fields;
    TIndexOptions Options = 0;
    uint8_t Compression = 0;
};

class TRestructureIndexDefs {
public:
    // "Duplicate index name '%s'".
    TRestructureIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options,
                              uint8_t compression = 0);
    void Assign(const TRestructureIndexDefs& source);
    void Clear() { m_items.clear(); }
    void Delete(int i) { m_items.erase(m_items.begin() + i); }
    int IndexOf(const std::string& name) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    TRestructureIndexDef& operator[](int i) const { return *m_items.at(static_cast<size_t>(i)); }
    // Moves the definition at `from` to the front.
    void MoveToFront(int from);

private:
    std::vector<std::unique_ptr<TRestructureIndexDef>> m_items;
};

// Engine type and subtype of a framework field type.
void FieldTypeToEngine(TFieldType type, uint8_t& engineType, uint8_t& subType);
// Whether the engine stores fields of the type (ADT, arrays, references, nested datasets,
// variants, interfaces and the types that carry no size the engine needs are refused).
bool EngineStoresFieldType(TFieldType type);

// A descriptor from a framework definition (name cut to 30 bytes, size for the sized types,
// the size as scale for BCD) and from a restructure definition (adds number, required, case,
// value texts and description, each text cut to 50 bytes).
TFieldDescriptor FieldDefToFieldDesc(const std::string& name, TFieldType type, int size);
TFieldDescriptor RestructureFieldToFieldDesc(const TRestructureFieldDef& def);

// An index descriptor: name, flags, compression and up to 16 fields (further names ignored), the
// field numbers given by `fieldNumber` for each name.
TIndexDescriptor IndexToIndexDesc(const std::string& name, const std::string& fields, TIndexOptions options,
                                  uint8_t compression,
                                  const std::function<int(const std::string&)>& fieldNumber);
// The text index every created or altered table carries: "Sys Text", no fields, full compression.
TIndexDescriptor SysTextIndexDesc();

} // namespace vorn
