#pragma once
// Field and index definitions of a dataset: what a table holds (filled by the dataset from its
// source, or written in code before a table is created), searched by name without regard to case.

#include "platform/db/DbTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TField;
class TFieldDefs;

class TFieldDef {
public:
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
    int FieldNo = 0;
    bool InternalCalcField = false;

    // A new field of the class for DataType with this definition's name, size and required flag.
    std::unique_ptr<TField> CreateField() const;
};

class TFieldDefs {
public:
    // Asked by Update when the definitions are not up to date (the dataset fills them).
    std::function<void()> OnUpdate;

    // Appends a definition; the field number is its position from 1 unless given.
    // EDatabaseError "Duplicate field name '%s'" for a name already present.
    TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false,
                   int fieldNo = 0);
    void Clear();
    int Count() const { return static_cast<int>(m_items.size()); }
    TFieldDef& operator[](int i) const { return *m_items.at(static_cast<size_t>(i)); }
    // -1 when none.
    int IndexOf(std::string_view name) const;
    TFieldDef* FindDef(std::string_view name) const;
    // EDatabaseError "Field '%s' not found".
    TFieldDef& Find(std::string_view name) const;

    bool Updated() const { return m_updated; }
    void SetUpdated(bool value) { m_updated = value; }
    // Runs OnUpdate when not up to date.
    void Update();
    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate() { --m_updateCount; }
    bool Updating() const { return m_updateCount > 0; }

private:
    std::vector<std::unique_ptr<TFieldDef>> m_items;
    bool m_updated = false;
    int m_updateCount = 0;
};

class TIndexDef {
public:
    std::string Name;
    std::string Fields; // ";"-separated field names
    TIndexOptions Options = 0;
    std::string Expression;
};

class TIndexDefs {
public:
    std::function<void()> OnUpdate;

    // EDatabaseError "Duplicate index name '%s'".
    TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
    void Clear();
    void Delete(int i);
    int Count() const { return static_cast<int>(m_items.size()); }
    TIndexDef& operator[](int i) const { return *m_items.at(static_cast<size_t>(i)); }
    int IndexOf(std::string_view name) const;
    // EDatabaseError "Index '%s' not found".
    TIndexDef& Find(std::string_view name) const;
    // The first index, expression indexes left out, whose fields are the given fields or begin
    // with them followed by ";" (names compared without regard to case), with the given case
    // flag (ixCaseInsensitive); exact matches win over prefixes. Null when none.
    TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
    // As GetIndexForFields, any case flag; EDatabaseError "No index for fields '%s'" when none.
    TIndexDef& FindIndexForFields(std::string_view fields) const;
    // Moves the definition at from to position to.
    void Move(int from, int to);

    bool Updated() const { return m_updated; }
    void SetUpdated(bool value) { m_updated = value; }
    void Update();

private:
    std::vector<std::unique_ptr<TIndexDef>> m_items;
    bool m_updated = false;
};

// The field names of a ";"-separated list, trimmed, empty names left out.
std::vector<std::string> SplitFieldNames(std::string_view names);
// Case-insensitive (ASCII letters) equality of names.
bool SameName(std::string_view a, std::string_view b);

} // namespace vorn
