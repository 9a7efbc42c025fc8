// Field and index definition collections.

#include "platform/db/FieldDefs.h"

#include "platform/db/DbErrors.h"
#include "platform/db/Fields.h"

namespace vorn {

// Holds the field and index definitions as ordered lists and searches them by name from front to
// back. SameName decides every name match here, from the duplicate checks in Add to the index
// search by field list. Lookups come in two forms: one reports a miss with -1 or null, the other
// raises a database error. The lists own their definitions, so references handed out end with
// Clear or Delete.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Upper and lower case ASCII letters lie 32 apart ('a' 97, 'A' 65). Other bytes, accented
        // letters included, must match exactly.
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
    std::vector<std::string> out;
    size_t start = 0;
    // The "<=" allows a last pass with start at the end, whose empty part is dropped; start then
    // moves past the size and ends the loop. "A; ;B" gives "A" and "B".
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string_view::npos) end = names.size();
        std::string_view part = names.substr(start, end - start);
        while (!part.empty() && static_cast<unsigned char>(part.front()) <= ' ')
            part.remove_prefix(1);
        while (!part.empty() && static_cast<unsigned char>(part.back()) <= ' ')
            part.remove_suffix(1);
        if (!part.empty()) out.emplace_back(part);
        start = end + 1;
    }
    return out;
}

std::unique_ptr<TField> TFieldDef::CreateField() const {
    std::unique_ptr<TField> field = CreateFieldOfType(DataType, Size);
    field->SetFieldName(Name);
    field->SetRequired(Required);
    if (InternalCalcField) field->SetFieldKind(fkInternalCalc);
    // Precision belongs to the BCD class alone. The cast is unchecked and relies on
    // CreateFieldOfType making a TBCDField for ftBCD.
    if (DataType == TFieldType::ftBCD) static_cast<TBCDField&>(*field).SetPrecision(Precision);
    return field;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required, int fieldNo) {
    if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
    auto def = std::make_unique<TFieldDef>();
    def->Name = name;
    def->DataType = type;
    def->Size = size;
    def->Required = required;
    // Count() is read before the definition is appended, so the third one gets number 3. Zero or a
    // negative number also means "use the position".
    def->FieldNo = fieldNo > 0 ? fieldNo : Count() + 1;
    m_items.push_back(std::move(def));
    // Each definition is a separate heap object, so this reference stays valid when later
    // additions make the vector grow.
    return *m_items.back();
}

void TFieldDefs::Clear() {
    m_items.clear();
}

int TFieldDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (SameName(m_items[i]->Name, name)) return static_cast<int>(i);
    return -1;
}

TFieldDef* TFieldDefs::FindDef(std::string_view name) const {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : m_items[static_cast<size_t>(i)].get();
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
    TFieldDef* def = FindDef(name);
    if (!def) DatabaseErrorFmt(SFieldNotFound, {std::string(name)});
    return *def;
}

void TFieldDefs::Update() {
    // The flag is not set here: until SetUpdated(true) is called, each Update runs OnUpdate again.
    if (!m_updated && OnUpdate) OnUpdate();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
    if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name});
    auto def = std::make_unique<TIndexDef>();
    def->Name = name;
    def->Fields = fields;
    def->Options = options;
    m_items.push_back(std::move(def));
    return *m_items.back();
}

void TIndexDefs::Clear() {
    m_items.clear();
}

void TIndexDefs::Delete(int i) {
    // The index must lie between 0 and Count() - 1, as erase does no range check of its own.
    m_items.erase(m_items.begin() + i);
}

int TIndexDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (SameName(m_items[i]->Name, name)) return static_cast<int>(i);
    return -1;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
    const int i = IndexOf(name);
    if (i < 0) DatabaseErrorFmt(SIndexNotFound, {std::string(name)});
    return *m_items[static_cast<size_t>(i)];
}

namespace {

// A null caseInsensitive accepts indexes with either case flag; otherwise the flag must equal the
// value pointed to.
TIndexDef* SearchIndex(const std::vector<std::unique_ptr<TIndexDef>>& items, std::string_view fields,
                       const bool* caseInsensitive) {
    // Exact matches get a full pass before prefixes are tried: with "A;B" listed ahead of "A", a
    // search for "A" still finds the second.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& def : items) {
            if (def->Options & ixExpression) continue;
            if (caseInsensitive && ((def->Options & ixCaseInsensitive) != 0) != *caseInsensitive) continue;
            const std::string& f = def->Fields;
            if (pass == 0 && SameName(f, fields)) return def.get();
            // The ";" right after the prefix keeps the match on whole names: "CITY" finds
            // "CITY;NAME" but not "CITYCODE". The size test must come first, as it keeps the
            // character access in range.
            if (pass == 1 && f.size() > fields.size() && f[fields.size()] == ';' &&
                SameName(std::string_view(f).substr(0, fields.size()), fields))
                return def.get();
        }
    }
    return nullptr;
}

} // namespace

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
    return SearchIndex(m_items, fields, &caseInsensitive);
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
    TIndexDef* def = SearchIndex(m_items, fields, nullptr);
    if (!def) DatabaseErrorFmt(SNoIndexForFields, {std::string(fields)});
    return *def;
}

void TIndexDefs::Move(int from, int to) {
    auto def = std::move(m_items.at(static_cast<size_t>(from)));
    m_items.erase(m_items.begin() + from);
    // The target position counts in the list after the removal: moving 0 to 2 in A, B, C gives B,
    // C, A, so the highest valid target is Count() - 1.
    m_items.insert(m_items.begin() + to, std::move(def));
}

void TIndexDefs::Update() {
    if (!m_updated && OnUpdate) OnUpdate();
}

} // namespace vorn
