#pragma once
// Fields of a dataset: one object per column, reading and writing its value in the record buffer
// the dataset makes active, through the dataset's GetFieldData / SetFieldData. Each class holds
// its value in a value buffer of the engine's form: a string's bytes and a zero byte (cut to the
// size at a UTF-8 boundary), 16-bit, 32-bit and 64-bit integers, a 16-bit boolean 0 or 1, a
// 64-bit float (also currency), the 34-byte BCD, a date as a 32-bit day number (1 January of
// year 1 = 1), a time as 32-bit milliseconds since midnight, a date-time as 64-bit float
// milliseconds (day number x 86,400,000 + time), bytes as they are. BLOB fields have no value
// buffer: their values go through BLOB streams of the dataset.

#include "platform/db/DbTypes.h"
#include "platform/db/Variant.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TDataSet;
class TStream;

class TField {
public:
    TField(TFieldType type, int size);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::string& FieldName() const { return m_fieldName; }
    void SetFieldName(std::string name) { m_fieldName = std::move(name); }
    // The component name (used as the field context of engine errors).
    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    // The label when set, else the field name.
    const std::string& DisplayLabel() const { return m_displayLabel.empty() ? m_fieldName : m_displayLabel; }
    const std::string& DisplayName() const { return DisplayLabel(); }
    void SetDisplayLabel(std::string label) { m_displayLabel = std::move(label); }
    const std::string& Origin() const { return m_origin; }
    void SetOrigin(std::string origin) { m_origin = std::move(origin); }

    TFieldType DataType() const { return m_dataType; }
    int Size() const { return m_size; }
    void SetSize(int size) { m_size = size; }
    // Number of the column in the dataset's source (from 1); -1 for calculated and lookup fields,
    // 0 while unbound.
    int FieldNo() const { return m_fieldNo; }
    TFieldKind FieldKind() const { return m_kind; }
    void SetFieldKind(TFieldKind kind) { m_kind = kind; }
    bool Calculated() const { return m_kind == fkCalculated; }
    bool Lookup() const { return m_kind == fkLookup; }
    bool Required() const { return m_required; }
    void SetRequired(bool value) { m_required = value; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value) { m_readOnly = value; }
    // Offset of a calculated field in the calculated-field area (null-flag byte, then the value).
    int Offset() const { return m_offset; }
    // Bytes of the value buffer.
    virtual int DataSize() const = 0;
    virtual bool IsBlob() const { return false; }

    TDataSet* DataSet() const { return m_dataSet; }

    // The value through the dataset's active record buffer; false (buffer untouched) when null.
    bool GetData(void* buffer) const;
    // A null buffer stores null. Raises the dataset's state and read-only errors.
    void SetData(const void* buffer);
    bool IsNull() const;
    void Clear() { SetData(nullptr); }
    // Whether the field could be written now (not read-only, the dataset can modify).
    bool CanModify() const;

    // Conversions; a null value reads as "", 0, False, 0.0. An impossible conversion raises
    // EDatabaseError "Cannot access field '%s' as type %s"; a text that does not convert raises
    // EConvertError; a value outside an integer field's range raises EDatabaseError.
    virtual std::string AsString() const;
    virtual void SetAsString(std::string_view value);
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual int64_t AsLargeInt() const;
    virtual void SetAsLargeInt(int64_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual vorn::Currency AsCurrency() const;
    virtual void SetAsCurrency(vorn::Currency value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual TDateTime AsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    virtual TBcd AsBCD() const;
    virtual void SetAsBCD(const TBcd& value);
    virtual std::vector<uint8_t> AsBytes() const;
    virtual void SetAsBytes(const std::vector<uint8_t>& value);
    // Null for a null value; Null or empty clears the field.
    Variant Value() const;
    void SetValue(const Variant& value);
    // The value before the current edit, and the edited value (the dataset's state values).
    Variant OldValue() const;
    Variant NewValue() const;
    void SetNewValue(const Variant& value);

    std::function<void(TField&)> OnChange;
    // Runs before a value is stored; reading the field inside it gives the new value.
    std::function<void(TField&)> OnValidate;
    void Validate(const void* buffer);
    void Change();
    // End of a post or cancel: a BLOB field gives back what its streams kept open.
    virtual void FreeBuffers() {}

    // ---- Set by the dataset ----
    void Bind(TDataSet* dataSet) { m_dataSet = dataSet; }
    void SetFieldNo(int n) { m_fieldNo = n; }
    void SetOffset(int offset) { m_offset = offset; }
    bool IsDefault() const { return m_default; }
    void SetDefault(bool value) { m_default = value; }

protected:
    [[noreturn]] void AccessError(const char* typeName) const;
    virtual Variant GetValueOf() const;
    virtual void SetValueOf(const Variant& value);

private:
    TFieldType m_dataType;
    int m_size;
    std::string m_fieldName, m_name, m_displayLabel, m_origin;
    int m_fieldNo = 0;
    TFieldKind m_kind = fkData;
    bool m_required = false;
    bool m_readOnly = false;
    bool m_default = false;
    int m_offset = 0;
    TDataSet* m_dataSet = nullptr;
    const void* m_validating = nullptr;
};

class TStringField : public TField {
public:
    explicit TStringField(int size = 20, TFieldType type = TFieldType::ftString) : TField(type, size) {}
    int DataSize() const override { return Size() + 1; }
    bool FixedChar() const { return DataType() == TFieldType::ftFixedChar; }
    std::string AsString() const override;
    // Cut to Size bytes without splitting a UTF-8 character.
    void SetAsString(std::string_view value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override { SetAsString(value ? "True" : "False"); }
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;

protected:
    Variant GetValueOf() const override { return AsString(); }
    void SetValueOf(const Variant& value) override { SetAsString(value.AsString()); }
};

// Integers of 2 or 4 bytes, signed or not, with the range of their type.
class TIntegerField : public TField {
public:
    TIntegerField() : TIntegerField(TFieldType::ftInteger, 4, INT32_MIN, INT32_MAX) {}
    int DataSize() const override { return m_bytes; }
    std::string AsString() const override;
    void SetAsString(std::string_view value) override;
    int32_t AsInteger() const override { return static_cast<int32_t>(Read()); }
    void SetAsInteger(int32_t value) override { Store(value); }
    int64_t AsLargeInt() const override { return Read(); }
    void SetAsLargeInt(int64_t value) override { Store(value); }
    double AsFloat() const override { return static_cast<double>(Read()); }
    void SetAsFloat(double value) override;
    bool AsBoolean() const override { return Read() != 0; }
    void SetAsBoolean(bool value) override { Store(value ? 1 : 0); }

protected:
    TIntegerField(TFieldType type, int bytes, int64_t min, int64_t max)
        : TField(type, 0), m_bytes(bytes), m_min(min), m_max(max) {}
    int64_t Read() const;
    void Store(int64_t value);
    Variant GetValueOf() const override { return static_cast<int32_t>(Read()); }
    void SetValueOf(const Variant& value) override { Store(value.AsInt64()); }

private:
    int m_bytes;
    int64_t m_min, m_max;
};

class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(TFieldType::ftSmallint, 2, INT16_MIN, INT16_MAX) {}
};
class TWordField : public TIntegerField {
public:
    TWordField() : TIntegerField(TFieldType::ftWord, 2, 0, UINT16_MAX) {}
};
class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(TFieldType::ftAutoInc, 4, INT32_MIN, INT32_MAX) {}
};

class TLargeintField : public TField {
public:
    TLargeintField() : TField(TFieldType::ftLargeint, 0) {}
    int DataSize() const override { return 8; }
    std::string AsString() const override;
    void SetAsString(std::string_view value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
    void SetAsFloat(double value) override { SetValueOf(Variant(value)); }

protected:
    Variant GetValueOf() const override { return AsLargeInt(); }
    void SetValueOf(const Variant& value) override { SetAsLargeInt(value.AsInt64()); }
};

class TFloatField : public TField {
public:
    TFloatField() : TFloatField(TFieldType::ftFloat) {}
    int DataSize() const override { return 8; }
    bool IsCurrency() const { return DataType() == TFieldType::ftCurrency; }
    std::string AsString() const override;
    void SetAsString(std::string_view value) override;
    int32_t AsInteger() const override { return Variant(AsFloat()).AsInteger(); }
    void SetAsInteger(int32_t value) override { SetAsFloat(value); }
    int64_t AsLargeInt() const override { return Variant(AsFloat()).AsInt64(); }
    void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    vorn::Currency AsCurrency() const override;
    void SetAsCurrency(vorn::Currency value) override { SetAsFloat(CurrToDouble(value)); }

protected:
    explicit TFloatField(TFieldType type) : TField(type, 0) {}
    Variant GetValueOf() const override;
    void SetValueOf(const Variant& value) override { SetAsFloat(value.AsDouble()); }
};

// A float field shown as money; the engine stores it as a float.
class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(TFieldType::ftCurrency) {}
};

class TBooleanField : public TField {
public:
    TBooleanField() : TField(TFieldType::ftBoolean, 0) {}
    int DataSize() const override { return 2; }
    // "True" / "False" ("" when null); reading accepts them in any case.
    std::string AsString() const override;
    void SetAsString(std::string_view value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
    void SetAsInteger(int32_t value) override { SetAsBoolean(value != 0); }

protected:
    Variant GetValueOf() const override { return AsBoolean(); }
    void SetValueOf(const Variant& value) override { SetAsBoolean(value.AsBoolean()); }
};

// The 34-byte BCD; Size is the number of decimals, Precision the digits (32 when 0).
class TBCDField : public TField {
public:
    explicit TBCDField(int size = 4) : TField(TFieldType::ftBCD, size) {}
    int DataSize() const override { return 34; }
    int Precision() const { return m_precision > 0 ? m_precision : 32; }
    void SetPrecision(int value) { m_precision = value; }
    std::string AsString() const override;
    void SetAsString(std::string_view value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    vorn::Currency AsCurrency() const override;
    void SetAsCurrency(vorn::Currency value) override;
    int32_t AsInteger() const override { return Variant(AsBCD()).AsInteger(); }
    void SetAsInteger(int32_t value) override { SetAsBCD(Variant(value).AsBcd()); }
    TBcd AsBCD() const override;
    // Rounded to Size decimals; EConvertError "BCD overflow" when it does not fit.
    void SetAsBCD(const TBcd& value) override;

protected:
    Variant GetValueOf() const override { return AsCurrency(); }
    void SetValueOf(const Variant& value) override { SetAsBCD(value.AsBcd()); }

private:
    int m_precision = 0;
};

// A date and time as float milliseconds.
class TDateTimeField : public TField {
public:
    TDateTimeField() : TField(TFieldType::ftDateTime, 0) {}
    int DataSize() const override;
    std::string AsString() const override;
    void SetAsString(std::string_view value) override;
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }

protected:
    explicit TDateTimeField(TFieldType type) : TField(type, 0) {}
    Variant GetValueOf() const override { return Variant::FromDateTime(AsDateTime()); }
    void SetValueOf(const Variant& value) override { SetAsDateTime(value.AsDateTime()); }
};

class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(TFieldType::ftDate) {}
};

class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(TFieldType::ftTime) {}
};

class TBytesField : public TField {
public:
    explicit TBytesField(int size = 16, TFieldType type = TFieldType::ftBytes) : TField(type, size) {}
    int DataSize() const override { return Size(); }
    std::string AsString() const override;
    void SetAsString(std::string_view value) override;
    std::vector<uint8_t> AsBytes() const override;
    // Cut or padded with zeros to Size bytes.
    void SetAsBytes(const std::vector<uint8_t>& value) override;

protected:
    Variant GetValueOf() const override { return AsBytes(); }
    void SetValueOf(const Variant& value) override { SetAsBytes(value.AsBytes()); }
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(int size = 16) : TBytesField(size, TFieldType::ftVarBytes) {}
};

// A BLOB field: values through the dataset's BLOB streams. Modified is set while a stream that
// wrote to it keeps the value open in the dataset until the post or cancel ends.
class TBlobField : public TField {
public:
    explicit TBlobField(TFieldType type = TFieldType::ftBlob) : TField(type, 0) {}
    int DataSize() const override { return 0; }
    bool IsBlob() const override { return true; }
    bool Modified() const { return m_modified; }
    void SetModified(bool value) { m_modified = value; }
    int64_t BlobSize() const;
    std::string AsString() const override;
    void SetAsString(std::string_view value) override;
    std::vector<uint8_t> AsBytes() const override;
    void SetAsBytes(const std::vector<uint8_t>& value) override;
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void FreeBuffers() override;

protected:
    Variant GetValueOf() const override { return AsString(); }
    void SetValueOf(const Variant& value) override { SetAsString(value.AsString()); }

private:
    bool m_modified = false;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TFieldType type = TFieldType::ftMemo) : TBlobField(type) {}
};

class TGraphicField : public TBlobField {
public:
    TGraphicField() : TBlobField(TFieldType::ftGraphic) {}
};

// A new field of the framework's class for the type (a string field for the types without a
// class of their own). Size is the definition's size.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size);

// The fields of a dataset in order; the list owns them.
class TFields {
public:
    explicit TFields(TDataSet* dataSet) : m_dataSet(dataSet) {}
    TField& Add(std::unique_ptr<TField> field);
    // Removes and frees the field.
    void Remove(TField& field);
    void Clear();
    int Count() const { return static_cast<int>(m_items.size()); }
    TField& operator[](int i) const;
    int IndexOf(const TField& field) const;
    TField* FindField(std::string_view name) const;
    // EDatabaseError "Field '%s' not found" (with the dataset's name in front).
    TField& FieldByName(std::string_view name) const;
    TField* FieldByNumber(int fieldNo) const;
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    TDataSet* m_dataSet;
    std::vector<std::unique_ptr<TField>> m_items;
};

} // namespace vorn
