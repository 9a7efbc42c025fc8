// The cursor's field view: its own copies of the field descriptors, an installed field list,
// computed fields and the values of record buffers. Nothing here reads or writes the files.
#include "dbengine/cursor/DataCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/cursor/CursorGuards.h"
#include "dbengine/cursor/DataCursorShared.h"
#include "dbengine/expr/ExprBinding.h"
#include "dbengine/expr/ExprEval.h"
#include "dbengine/expr/ExprParser.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/files/TableLocks.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexIterator.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/table/EngineSession.h"
#include "dbengine/table/TableCreate.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>

namespace vorn {

// The cursor works on copies, so that SetFieldDescs can change value rules for this cursor without
// altering the table's own descriptors.
void TDataCursor::CopyFieldDescs() {
    const std::vector<TFieldDescriptor>& stored = m_table->DataFile().FieldDescs();
    m_fields = stored;
    QualifyFieldDescs();
    // QualifyFieldDescs has just named this table as the origin of each field, which is right for
    // an ordinary cursor; a result cursor gets the stored origin back below.
    if (!m_sqlFlags.ResultCursor) return;
    // A result table's fields keep the origin its statement stored with them; one that is no
    // query source only names each field as its own source.
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i].QualifiedName = stored[i].QualifiedName;
        m_fields[i].SourceDatabase = stored[i].SourceDatabase;
        if (m_sqlFlags.QuerySource) m_fields[i].SourceFieldNumber = stored[i].SourceFieldNumber;
    }
}

// Also recomputes the three summary flags over all fields. They have to follow m_fields, since
// InitRecordBuffer relies on m_hasDefaults to skip the work for defaults.
void TDataCursor::QualifyFieldDescs() {
    m_hasAutoInc = m_hasValidity = m_hasDefaults = false;
    const std::string database = Utf8Cut(m_directory->DatabaseNameForErrors(), QualifiedNameCapacity);
    for (TFieldDescriptor& d : m_fields) {
        m_hasAutoInc = m_hasAutoInc || d.IsAutoInc();
        m_hasValidity = m_hasValidity || d.Required || !d.MinValue.empty() || !d.MaxValue.empty();
        m_hasDefaults = m_hasDefaults || !d.DefaultValue.empty();
        d.QualifiedName = Utf8Cut(m_tableName + "." + d.Name, QualifiedNameCapacity);
        d.SourceFieldNumber = static_cast<int16_t>(d.FieldNumber);
        d.SourceDatabase = database;
    }
}

// The two lists run in parallel: a tree at calculated[i] makes fields[i] a computed field, an
// empty entry makes it a plain one that maps to a table field. The cursor takes over both lists.
// Computed fields added earlier are dropped.
void TDataCursor::SetFieldDescs(std::vector<TFieldDescriptor> fields, std::vector<TOwnedExpTree> calculated) {
    RequireOpen();
    // A shorter list is filled up with empty entries, so fields without a tree count as plain and
    // the index i is valid in both lists.
    calculated.resize(fields.size());
    ValidateFieldDescs(fields, false, {DatabaseNameForErrors(), m_tableName});
    // Plain fields read and write the table's bytes: each takes its source field's layout, so a
    // descriptor can never point at the wrong bytes.
    const std::vector<TFieldDescriptor>& table = m_table->DataFile().FieldDescs();
    // This pass only checks and completes the passed descriptors. A field rejected here raises
    // while the cursor's own fields and view are still as they were.
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptor& d = fields[i];
        if (calculated[i]) {
            if (d.IsBlob() || d.IsAutoInc()) Raise(CELLAR_INVALIDFLDTYPE, d.Name);
            continue;
        }
        // Without a source number the field's own number is used. FieldNumber 2 with source 5 maps
        // to table field 5, and with source 0 to table field 2.
        const uint16_t source =
            d.SourceFieldNumber > 0 ? static_cast<uint16_t>(d.SourceFieldNumber) : d.FieldNumber;
        const auto found = std::find_if(table.begin(), table.end(),
                                        [&](const TFieldDescriptor& t) { return t.FieldNumber == source; });
        // Name and number may differ from the table's, but type, offset and physical size must
        // agree, or the view would read other bytes than it describes.
        if (found == table.end() || found->FieldType != d.FieldType || found->Offset != d.Offset ||
            found->PhysicalSize != d.PhysicalSize)
            Raise(CELLAR_INVALIDFLDTYPE, d.Name);
        d.SubType = found->SubType;
        d.Size = found->Size;
        d.Scale = found->Scale;
        d.PhysicalSize = found->PhysicalSize;
        d.PhysicalScale = found->PhysicalScale;
        d.Offset = found->Offset;
        d.Appended = found->Appended;
        // Filled in because the next loop finds the table field by SourceFieldNumber.
        if (d.SourceFieldNumber <= 0) d.SourceFieldNumber = static_cast<int16_t>(source);
    }
    // The value rules (required, minimum, maximum, default, case) of a plain field become its
    // table field's for this cursor's writes.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (calculated[i]) continue;
        const TFieldDescriptor& d = fields[i];
        for (TFieldDescriptor& own : m_fields) {
            // When two plain fields share one source, the rules of the later one stay in force.
            if (own.FieldNumber != static_cast<uint16_t>(d.SourceFieldNumber)) continue;
            own.Required = d.Required;
            own.MinValue = d.MinValue;
            own.MaxValue = d.MaxValue;
            own.DefaultValue = d.DefaultValue;
            own.CharCase = d.CharCase;
        }
    }
    // The rules in m_fields may just have changed, so flags taken from the earlier ones would skip
    // checks or defaults that now apply.
    m_hasAutoInc = m_hasValidity = m_hasDefaults = false;
    for (const TFieldDescriptor& d : m_fields) {
        m_hasAutoInc = m_hasAutoInc || d.IsAutoInc();
        m_hasValidity = m_hasValidity || d.Required || !d.MinValue.empty() || !d.MaxValue.empty();
        m_hasDefaults = m_hasDefaults || !d.DefaultValue.empty();
    }
    ClearComputedFields();
    // Back to the bare table record; the loop below appends the new computed fields behind it.
    m_recordSize = m_table->PhysicalRecordSize();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!calculated[i]) continue;
        TFieldDescriptor& d = fields[i];
        // Each computed field takes its physical size plus one flag byte. Behind a table record of
        // 100 bytes a field of physical size 4 gets offset 100, and the next one starts at 105.
        if (m_recordSize + d.PhysicalSize + 1u > MaxRecordSize) Raise(CELLAR_RECTOOBIG, d.Name);
        // d refers into fields, so the offset set here reaches the installed view as well as the
        // copy in m_computed.
        d.Offset = static_cast<uint16_t>(m_recordSize);
        d.Appended = 1;
        // Zero says that no table field stands behind this one.
        d.SourceFieldNumber = 0;
        m_recordSize += d.PhysicalSize + 1u;
        TComputedField field;
        field.Desc = d;
        // Ownership passes to m_computed as a plain pointer, which ClearComputedFields frees.
        field.Expression = calculated[i].release();
        m_computed.push_back(std::move(field));
    }
    m_view = std::move(fields);
    m_viewActive = true;
    // The current record buffer grows or shrinks with the layout. Buffers held by callers have to
    // follow m_recordSize too, as computed values are written past the table's bytes.
    m_record.resize(m_recordSize, 0);
    if (GetCurrentRecordNo() != 0) EvaluateComputedFields(m_record.data());
}

// Compares the offset as well as the number. Offsets of computed fields lie behind the table's
// bytes, so a plain field of a view that bears the same number is not taken for a computed one.
bool TDataCursor::IsComputedDesc(const TFieldDescriptor& d) const {
    for (const TComputedField& c : m_computed)
        if (c.Desc.FieldNumber == d.FieldNumber && c.Desc.Offset == d.Offset) return true;
    return false;
}

// Gives one entry for each field of the installed view, empty for plain ones, which is the pairing
// SetFieldDescs expects beside a copy of that view. The trees are copies owned by the caller.
// Without an installed view the list is empty.
std::vector<TOwnedExpTree> TDataCursor::CopyComputedTrees() const {
    std::vector<TOwnedExpTree> trees;
    for (const TFieldDescriptor& d : m_view) {
        TExpToken* tree = nullptr;
        for (const TComputedField& c : m_computed)
            if (d.Appended && c.Desc.FieldNumber == d.FieldNumber) tree = CopyExpressionTree(c.Expression);
        trees.emplace_back(tree);
    }
    return trees;
}

// ---- Field descriptors and buffers ---------------------------------------------------------

int TDataCursor::GetFieldCount() const {
    // Computed fields count here only as part of an installed view. With 5 table fields and 2
    // computed ones but no view the result is 5, while GetFieldDesc also accepts positions 6 and
    // 7.
    return static_cast<int>(m_viewActive ? m_view.size() : m_fields.size());
}

const TFieldDescriptor& TDataCursor::GetFieldDesc(int position) const {
    if (m_viewActive) {
        if (position < 1 || position > static_cast<int>(m_view.size()))
            Raise(CELLAR_OUTOFRANGE, std::to_string(position));
        return m_view[static_cast<size_t>(position - 1)];
    }
    const int stored = static_cast<int>(m_fields.size());
    if (position < 1 || position > stored + static_cast<int>(m_computed.size()))
        Raise(CELLAR_OUTOFRANGE, std::to_string(position));
    // Computed fields follow the table's: with 5 table fields, position 6 is m_computed[0].
    if (position > stored) return m_computed[static_cast<size_t>(position - stored - 1)].Desc;
    return m_fields[static_cast<size_t>(position - 1)];
}

const TFieldDescriptor& TDataCursor::GetFieldDescByNumber(int number) const {
    if (m_viewActive) {
        for (const TFieldDescriptor& d : m_view)
            if (d.FieldNumber == number) return d;
        // An installed view hides the rest: a table field that was left out of it raises here
        // although the table has it.
        Raise(CELLAR_OUTOFRANGE, std::to_string(number));
    }
    for (const TFieldDescriptor& d : m_fields)
        if (d.FieldNumber == number) return d;
    for (const TComputedField& c : m_computed)
        if (c.Desc.FieldNumber == number) return c.Desc;
    Raise(CELLAR_OUTOFRANGE, std::to_string(number));
}

// Returns the position GetFieldDesc takes under the same view, or 0 for an unknown name, which is
// no valid position.
int TDataCursor::GetFieldPosition(const std::string& name) const {
    const std::string wanted = TrimmedName(name);
    if (m_viewActive) {
        for (size_t i = 0; i < m_view.size(); ++i)
            if (SameText(m_view[i].Name, wanted)) return static_cast<int>(i + 1);
        return 0;
    }
    // Table fields are searched first, so their names win over those of computed fields.
    if (const int position = GetTableFieldNumber(name)) return position;
    for (size_t i = 0; i < m_computed.size(); ++i)
        if (SameText(m_computed[i].Desc.Name, wanted)) return static_cast<int>(m_fields.size() + i + 1);
    return 0;
}

// The result is a position in m_fields counted from 1, not a FieldNumber, and 0 when the name is
// unknown. An installed view and the computed fields play no part.
int TDataCursor::GetTableFieldNumber(const std::string& name) const {
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (SameText(m_fields[i].Name, TrimmedName(name))) return static_cast<int>(i + 1);
    return 0;
}

int TDataCursor::GetBlobFieldCount() const {
    return static_cast<int>(
        std::count_if(m_fields.begin(), m_fields.end(), [](auto& d) { return d.IsBlob(); }));
}

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
    vorn::ClearRecordBuffer(buffer, m_recordSize);
}

// Without defaults a cleared buffer is the whole result. Computed fields are not evaluated here;
// that happens with the first plain value set through SetFieldValue or SetFieldValueByNumber.
void TDataCursor::InitRecordBuffer(uint8_t* buffer) const {
    if (!m_hasDefaults) {
        vorn::ClearRecordBuffer(buffer, m_recordSize);
        return;
    }
    vorn::InitRecordBuffer(buffer, m_recordSize, m_fields, m_languageId, m_sortId, DatabaseNameForErrors(),
                           m_tableName);
}

void TDataCursor::GetFieldValue(int position, const uint8_t* buffer, bool& blank, uint8_t* value) const {
    vorn::GetFieldValue(buffer, GetFieldDesc(position), blank, value);
}

void TDataCursor::SetFieldValue(int position, uint8_t* buffer, bool blobEmpty, bool force,
                                const uint8_t* value) const {
    const TFieldDescriptor& d = GetFieldDesc(position);
    const bool computed = IsComputedDesc(d);
    // A write to a computed field is ignored without an error unless the caller forces it.
    if (computed && !force) return;
    vorn::SetFieldValue(buffer, d, blobEmpty, value, m_languageId, m_sortId);
    // Any plain field may feed an expression, so all computed values are worked out again. After a
    // forced write this is left out, as it would overwrite the value just set.
    if (!computed) EvaluateComputedFields(buffer);
}

void TDataCursor::GetFieldValueByNumber(int number, const uint8_t* buffer, bool& blank,
                                        uint8_t* value) const {
    vorn::GetFieldValue(buffer, GetFieldDescByNumber(number), blank, value);
}

void TDataCursor::SetFieldValueByNumber(int number, uint8_t* buffer, bool blobEmpty,
                                        const uint8_t* value) const {
    const TFieldDescriptor& d = GetFieldDescByNumber(number);
    // There is no force here, so a computed field is left alone in every case.
    if (IsComputedDesc(d)) return;
    vorn::SetFieldValue(buffer, d, blobEmpty, value, m_languageId, m_sortId);
    EvaluateComputedFields(buffer);
}

// Appends a field whose value comes from an expression and returns its position for GetFieldDesc.
// The record grows, so buffers sized before the call are too short for it.
int TDataCursor::AddComputedField(const std::string& name, uint8_t fieldType, uint8_t size,
                                  const std::string& expression) {
    RequireOpen();
    TFieldDescriptor d;
    d.Name = name;
    d.FieldType = fieldType;
    d.Size = size;
    // The new number is one above the highest in use among table fields, computed fields and the
    // view, whose numbering may be its own. With 5, 7 and 3 as the highest of each, the field gets
    // 8.
    uint16_t number = 0;
    for (const TFieldDescriptor& f : m_fields)
        number = std::max(number, f.FieldNumber);
    for (const TComputedField& c : m_computed)
        number = std::max(number, c.Desc.FieldNumber);
    for (const TFieldDescriptor& v : m_view)
        number = std::max(number, v.FieldNumber);
    d.FieldNumber = static_cast<uint16_t>(number + 1);
    // The name, type and size checks of table fields, against the stored and computed fields.
    std::vector<TFieldDescriptor> all = m_fields;
    for (const TComputedField& c : m_computed)
        all.push_back(c.Desc);
    all.push_back(d);
    ValidateFieldDescs(all, false, {DatabaseNameForErrors(), m_tableName});
    // Takes back what the validation completed; PhysicalSize, needed just below, is not set
    // anywhere above.
    d = all.back();
    // BLOB values live in the table's BLOB file, which a value that is never stored has no place in.
    if (d.IsBlob() || d.IsAutoInc()) Raise(CELLAR_INVALIDFLDTYPE, d.Name);
    if (m_recordSize + d.PhysicalSize + 1u > MaxRecordSize) Raise(CELLAR_RECTOOBIG, d.Name);

    // Parse and bind errors name the field, as every other error of a field definition does.
    TExpTreeHolder tree;
    try {
        TExpressionParser parser;
        parser.DatabaseName = DatabaseNameForErrors();
        parser.TableName = m_tableName;
        parser.ErrorCode = CELLAR_INVALIDFLDTYPE;
        parser.ContextName = "computed field " + d.Name;
        // The tree stays in the holder until the field is accepted, so that a later error does not
        // leave it behind.
        tree.reset(parser.ParseText(expression, poAllowPredicates));
        if (!tree.get()) Raise(CELLAR_INVALIDFLDTYPE, d.Name);
        // Bound against the stored fields only, so that no computed field depends on another.
        TColumnLookup lookup = [this](TExprOwner*, TExpToken* node) { return FilterResolveColumn(node); };
        BindExpression(CELLAR_INVALIDFLDTYPE, DatabaseNameForErrors(), m_tableName, false, false, lookup,
                       nullptr, nullptr, tree.get(), "computed field " + d.Name);
        // A type that is still unknown after binding is let through. A known one must equal the
        // field's type or be castable to it, as each evaluation converts the result.
        if (tree.get()->DataType != ftUnknown && tree.get()->DataType != d.FieldType &&
            !CheckCastTypes(d.FieldType, tree.get()->DataType))
            Raise(CELLAR_INVALIDFLDTYPE, d.Name);
    } catch (const ECellarEngineError& e) {
        // Errors with another code, or ones that already name a field, pass unchanged. The rest
        // are raised anew with the field's name and the original detail.
        if (e.ErrorCode != CELLAR_INVALIDFLDTYPE || !e.ContextField.empty()) throw;
        RaiseTableError(CELLAR_INVALIDFLDTYPE, DatabaseNameForErrors(), m_tableName, d.Name, {},
                        e.ContextDetail);
    }

    // The record size and the field lists change only from here on, after the last check, so a
    // rejected definition leaves them as they were.
    d.Offset = static_cast<uint16_t>(m_recordSize);
    d.Appended = 1;
    m_recordSize += d.PhysicalSize + 1u;
    TComputedField field;
    field.Desc = d;
    field.Expression = tree.release();
    m_computed.push_back(std::move(field));
    m_record.resize(m_recordSize, 0);
    if (GetCurrentRecordNo() != 0) EvaluateComputedFields(m_record.data());
    if (m_viewActive) {
        // The view gets its own copy of the descriptor; the expression stays with m_computed
        // alone.
        m_view.push_back(d);
        return static_cast<int>(m_view.size());
    }
    return static_cast<int>(m_fields.size() + m_computed.size());
}

// Works out each computed field from the buffer and stores it behind the table's bytes of that
// same buffer, which must therefore be m_recordSize bytes long.
void TDataCursor::EvaluateComputedFields(uint8_t* buffer) const {
    if (m_computed.empty()) return;
    // The column callback is a non-const method of the cursor, while the callers of this one are
    // const.
    auto* self = const_cast<TDataCursor*>(this);
    TColumnCallback column = [self](TExprSource*, const uint8_t* record, TExpToken* node) {
        self->FilterColumnValue(record, node);
    };
    for (const TComputedField& c : m_computed) {
        const TFieldDescriptor& d = c.Desc;
        TExpToken* result =
            EvaluateExpression(c.Expression, buffer, self->FilterSource(), m_sortId, m_languageId, column);
        // The result may have another type than the field, so a second token of the field's type
        // receives the converted value.
        TExpToken* value = NewExpToken();
        value->DataType = d.FieldType;
        value->SubType = d.SubType;
        value->Scale = d.Scale;
        value->SetCapacity(ConvertBufferSize + 8);
        value->DataSize = d.FieldType == ftString ? d.Size + 1 : static_cast<int32_t>(FieldValueSize(d));
        value->IsNull = false;
        // A null result is not converted; it is handed to SetFieldValue as a null pointer. Both
        // tokens are released on this path too.
        if (result->IsNull)
            value->IsNull = true;
        else
            ConvertResultValue(value, result);
        ReleaseExpToken(result);
        vorn::SetFieldValue(buffer, d, false, value->IsNull ? nullptr : value->Data, m_languageId, m_sortId);
        ReleaseExpToken(value);
    }
}

// The trees are plain pointers, so each is freed before the list is cleared. m_recordSize still
// includes the dropped fields afterwards, and the caller has to set it anew, as SetFieldDescs
// does.
void TDataCursor::ClearComputedFields() {
    for (TComputedField& c : m_computed)
        FreeExpressionTree(c.Expression);
    m_computed.clear();
}

} // namespace vorn
