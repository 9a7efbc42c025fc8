// Field classes: conversions between the fields' value buffers and the framework's types.

#include "platform/db/Fields.h"

#include "platform/db/DataSet.h"
#include "platform/db/DbErrors.h"
#include "platform/db/Stream.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Utf8.h"
#include "platform/values/NumberText.h"

#include <cstring>

namespace vorn {

namespace {

// Converts between the raw value buffers of a dataset's record and C++ types. Typed reads fetch
// bytes through GetData and decode them; typed writes encode a complete buffer and pass it to
// SetData, and both forward to the bound dataset, so a field holds no copy of its value. The base
// class either raises an access error or routes one conversion through another, which lets a
// subclass override just the forms it supports. BLOB fields bypass the value buffer and use the
// dataset's BLOB calls. The factory at the end picks the class for a column type, and the list
// binds and owns the results.
template <class T> T Load(const uint8_t* p) {
    T v;
    // Copying the bytes avoids reading a wider type through a byte pointer that may not be aligned
    // for it. The caller's buffer must hold at least sizeof(T) bytes.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Empty text counts as blank, and so do control characters, since every code up to the space is
// skipped. The unsigned cast matters where char is signed: UTF-8 bytes from 0x80 up would
// otherwise be negative and pass as blank.
bool IsBlank(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

} // namespace

TField::TField(TFieldType type, int size) : m_dataType(type), m_size(size) {}

TField::~TField() = default;

// While a validation is running, the bytes come from the pending value instead of the dataset. A
// null buffer asks only whether a value exists, which is how IsNull uses it. A non-null buffer
// must have room for DataSize() bytes.
bool TField::GetData(void* buffer) const {
    if (m_validating) {
        if (buffer) std::memcpy(buffer, m_validating, static_cast<size_t>(DataSize()));
        return true;
    }
    if (!m_dataSet) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    return m_dataSet->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
    if (!m_dataSet) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    m_dataSet->SetFieldData(*this, buffer);
}

bool TField::IsNull() const {
    // The pending pointer is set only for a non-null new value, so the answer is known without
    // asking the dataset.
    if (m_validating) return false;
    return !GetData(nullptr);
}

bool TField::CanModify() const {
    return !m_readOnly && m_dataSet && m_dataSet->CanModify();
}

// For the length of the handler call, a non-null buffer becomes the source of GetData, so the
// typed getters decode the new value before it is stored. The buffer must stay alive until the
// handler returns and be in the field's own DataSize() layout.
void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    if (!buffer) {
        OnValidate(*this);
        return;
    }
    m_validating = buffer;
    // Resets the redirection even when the handler throws to reject the value; otherwise later
    // reads would go on using a pointer to a buffer that may be gone.
    const TScopeExit restore([this] { m_validating = nullptr; });
    OnValidate(*this);
}

void TField::Change() {
    if (OnChange) OnChange(*this);
}

void TField::AccessError(const char* typeName) const {
    DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName});
}

// AccessError does not return, so this default and the similar ones below need no return
// statement.
std::string TField::AsString() const {
    AccessError("String");
}
void TField::SetAsString(std::string_view) {
    AccessError("String");
}
int32_t TField::AsInteger() const {
    AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
    AccessError("Integer");
}
// Widens whatever the subclass returns from AsInteger, so a class without an integer form still
// ends in the access error for Integer.
int64_t TField::AsLargeInt() const {
    return AsInteger();
}
void TField::SetAsLargeInt(int64_t value) {
    SetAsInteger(Variant(value).AsInteger());
}
double TField::AsFloat() const {
    AccessError("Float");
}
void TField::SetAsFloat(double) {
    AccessError("Float");
}
vorn::Currency TField::AsCurrency() const {
    return DoubleToCurr(AsFloat());
}
void TField::SetAsCurrency(vorn::Currency value) {
    SetAsFloat(CurrToDouble(value));
}
bool TField::AsBoolean() const {
    AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
    AccessError("Boolean");
}
TDateTime TField::AsDateTime() const {
    AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
    AccessError("DateTime");
}
// Goes through double, so a class that needs exact decimals has to override this pair, as
// TBCDField does.
TBcd TField::AsBCD() const {
    return Variant(AsFloat()).AsBcd();
}
void TField::SetAsBCD(const TBcd& value) {
    SetAsFloat(Variant(value).AsDouble());
}
std::vector<uint8_t> TField::AsBytes() const {
    AccessError("Bytes");
}
void TField::SetAsBytes(const std::vector<uint8_t>&) {
    AccessError("Bytes");
}
Variant TField::GetValueOf() const {
    AccessError("Variant");
}
void TField::SetValueOf(const Variant&) {
    AccessError("Variant");
}

Variant TField::Value() const {
    if (IsNull()) return Variant::Null();
    return GetValueOf();
}

// A clear variant stores null without reaching SetValueOf, so the overrides of SetValueOf convert
// only real values. Value() mirrors this by testing IsNull before GetValueOf.
void TField::SetValue(const Variant& value) {
    if (value.IsClear())
        Clear();
    else
        SetValueOf(value);
}

Variant TField::OldValue() const {
    if (!m_dataSet) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    // The dataset call takes a non-const field, hence the cast in this const getter.
    return m_dataSet->GetStateFieldValue(dsOldValue, const_cast<TField&>(*this));
}

Variant TField::NewValue() const {
    if (!m_dataSet) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    return m_dataSet->GetStateFieldValue(dsNewValue, const_cast<TField&>(*this));
}

void TField::SetNewValue(const Variant& value) {
    if (!m_dataSet) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    m_dataSet->SetStateFieldValue(dsNewValue, *this, value);
}

// ---- Strings ----

std::string TStringField::AsString() const {
    // One byte more than the value buffer, all zeros, so the text is terminated even if the stored
    // bytes fill DataSize() completely. The result ends at the first zero byte, which drops the
    // padding.
    std::vector<char> buffer(static_cast<size_t>(DataSize()) + 1, 0);
    if (!GetData(buffer.data())) return {};
    return std::string(buffer.data());
}

void TStringField::SetAsString(std::string_view value) {
    // Text after an embedded zero byte is dropped first, because reading would stop there anyway.
    // The rest is cut at a character boundary: with Size 3, "naïve" becomes "na", since the third
    // byte would be half of the two-byte ï.
    std::string cut = Utf8Cut(value.substr(0, value.find('\0')), static_cast<size_t>(Size()));
    // DataSize() is Size + 1, so padding to it adds at least one terminating zero and gives
    // SetData a full buffer to read. In the example above the four bytes are n, a, 0, 0.
    cut.resize(static_cast<size_t>(DataSize()), '\0');
    SetData(cut.data());
}

// Blank text reads as 0 here, and likewise in the other numeric, boolean and date getters of this
// class; other text must convert or the conversion raises its error.
int32_t TStringField::AsInteger() const {
    const std::string s = AsString();
    return IsBlank(s) ? 0 : StrToInt(s);
}

int64_t TStringField::AsLargeInt() const {
    const std::string s = AsString();
    return IsBlank(s) ? 0 : StrToInt64(s);
}

double TStringField::AsFloat() const {
    const std::string s = AsString();
    return IsBlank(s) ? 0.0 : StrToFloat(s);
}

void TStringField::SetAsFloat(double value) {
    SetAsString(FloatToStr(value));
}

bool TStringField::AsBoolean() const {
    const std::string s = AsString();
    return !IsBlank(s) && Variant(s).AsBoolean();
}

TDateTime TStringField::AsDateTime() const {
    const std::string s = AsString();
    return IsBlank(s) ? 0.0 : Variant(s).AsDateTime();
}

void TStringField::SetAsDateTime(TDateTime value) {
    SetAsString(DateTimeText(value));
}

// ---- Integers ----

int64_t TIntegerField::Read() const {
    uint8_t b[8] = {};
    if (!GetData(b)) return 0;
    // A minimum of 0 marks the unsigned type, as both two-byte types share one width. The bytes FF
    // FF read as 65535 in a word field and as -1 in a smallint field.
    if (m_bytes == 2) return m_min == 0 ? static_cast<int64_t>(Load<uint16_t>(b)) : Load<int16_t>(b);
    return Load<int32_t>(b);
}

void TIntegerField::Store(int64_t value) {
    // The check runs on the 64-bit value before narrowing, which would otherwise wrap silently.
    // 40000 fits a word field but raises in a smallint field, where its 16 bits would read back as
    // -25536.
    if (value < m_min || value > m_max)
        DatabaseErrorFmt(SFieldRangeError, {std::to_string(value), DisplayName(), std::to_string(m_min),
                                            std::to_string(m_max)});
    uint8_t b[8] = {};
    if (m_bytes == 2) {
        // The unsigned cast keeps the low 16 bits, so the same store serves both signs: -1 becomes
        // FFFF, which Read turns back into -1 for a signed field.
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(b, &v, 2);
    } else {
        const int32_t v = static_cast<int32_t>(value);
        std::memcpy(b, &v, 4);
    }
    SetData(b);
}

std::string TIntegerField::AsString() const {
    // Null is tested separately because Read returns 0 for it, and the text of null must be empty,
    // not "0". The other AsString conversions of numbers follow the same rule.
    return IsNull() ? std::string() : std::to_string(Read());
}

void TIntegerField::SetAsString(std::string_view value) {
    if (IsBlank(value))
        Clear();
    else
        Store(StrToInt64(value));
}

void TIntegerField::SetAsFloat(double value) {
    Store(Variant(value).AsInt64());
}

std::string TLargeintField::AsString() const {
    return IsNull() ? std::string() : std::to_string(AsLargeInt());
}

void TLargeintField::SetAsString(std::string_view value) {
    if (IsBlank(value))
        Clear();
    else
        SetAsLargeInt(StrToInt64(value));
}

int32_t TLargeintField::AsInteger() const {
    // Narrowing goes through Variant rather than a plain cast, so its conversion rules decide what
    // happens to values beyond 32 bits.
    return Variant(AsLargeInt()).AsInteger();
}

int64_t TLargeintField::AsLargeInt() const {
    uint8_t b[8] = {};
    return GetData(b) ? Load<int64_t>(b) : 0;
}

void TLargeintField::SetAsLargeInt(int64_t value) {
    SetData(&value);
}

// ---- Floats ----

double TFloatField::AsFloat() const {
    uint8_t b[8] = {};
    return GetData(b) ? Load<double>(b) : 0.0;
}

void TFloatField::SetAsFloat(double value) {
    SetData(&value);
}

std::string TFloatField::AsString() const {
    return IsNull() ? std::string() : FloatToStr(AsFloat());
}

void TFloatField::SetAsString(std::string_view value) {
    if (IsBlank(value))
        Clear();
    else
        SetAsFloat(StrToFloat(value));
}

vorn::Currency TFloatField::AsCurrency() const {
    return DoubleToCurr(AsFloat());
}

Variant TFloatField::GetValueOf() const {
    // A currency field yields a Currency variant although its stored form is the same 64-bit float
    // as in a plain float field.
    if (IsCurrency()) return AsCurrency();
    return AsFloat();
}

// ---- Booleans ----

bool TBooleanField::AsBoolean() const {
    uint8_t b[2] = {};
    // Null reads as false because the load is skipped, and any nonzero 16-bit value counts as
    // true, though SetAsBoolean writes only 0 or 1.
    return GetData(b) && Load<uint16_t>(b) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    const uint16_t v = value ? 1 : 0;
    SetData(&v);
}

std::string TBooleanField::AsString() const {
    if (IsNull()) return {};
    return AsBoolean() ? "True" : "False";
}

void TBooleanField::SetAsString(std::string_view value) {
    if (IsBlank(value)) {
        Clear();
        return;
    }
    std::string t;
    // Uppercases ASCII letters only, independent of the locale. "t" and "True" match, while "
    // true" raises, because surrounding spaces are not trimmed.
    for (char c : value)
        t += static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
    if (t == "TRUE" || t == "T")
        SetAsBoolean(true);
    else if (t == "FALSE" || t == "F")
        SetAsBoolean(false);
    else
        throw EConvertError("'" + std::string(value) + "' is not a valid boolean value");
}

// ---- BCD ----

TBcd TBCDField::AsBCD() const {
    TBcd v{};
    if (!GetData(&v)) return TBcd{};
    return v;
}

void TBCDField::SetAsBCD(const TBcd& value) {
    TBcd out{};
    // Decimals are capped at the precision, since a number cannot have more decimals than digits:
    // Size 4 with precision 3 asks for 3 decimals. The result goes to a separate value, so a
    // failed fit throws before anything is stored.
    if (!NormalizeBcd(value, out, Precision(), std::min(Size(), Precision())))
        throw EConvertError("BCD overflow");
    SetData(&out);
}

std::string TBCDField::AsString() const {
    return IsNull() ? std::string() : BcdToStr(AsBCD());
}

void TBCDField::SetAsString(std::string_view value) {
    if (IsBlank(value))
        Clear();
    else
        SetAsBCD(StrToBcd(value));
}

double TBCDField::AsFloat() const {
    if (IsNull()) return 0.0;
    return Variant(AsBCD()).AsDouble();
}

void TBCDField::SetAsFloat(double value) {
    TBcd v{};
    // This first step allows the full 32 digits and limits only the decimals; SetAsBCD then
    // applies the field's own precision, so a value can pass here and still overflow there.
    if (!DoubleToBcd(value, v, 32, std::min(Size(), 31))) throw EConvertError("BCD overflow");
    SetAsBCD(v);
}

vorn::Currency TBCDField::AsCurrency() const {
    if (IsNull()) return {};
    return Variant(AsBCD()).AsCurrency();
}

void TBCDField::SetAsCurrency(vorn::Currency value) {
    SetAsBCD(Variant(value).AsBcd());
}

// ---- Dates and times ----

int TDateTimeField::DataSize() const {
    // Must agree with the widths copied below: date and time fields hold a 32-bit integer, a
    // date-time field a 64-bit float.
    return DataType() == TFieldType::ftDateTime ? 8 : 4;
}

TDateTime TDateTimeField::AsDateTime() const {
    uint8_t b[8] = {};
    if (!GetData(b)) return 0.0;
    switch (DataType()) {
    case TFieldType::ftDate:
        return TimeStampToDateTime(TTimeStamp{0, Load<int32_t>(b)});
    case TFieldType::ftTime:
        // Milliseconds become a fraction of a day without a date part: 21,600,000 of the
        // 86,400,000 in a day gives 0.25, or 06:00.
        return static_cast<double>(Load<int32_t>(b)) / MSecsPerDay;
    default:
        return TimeStampToDateTime(MSecsToTimeStamp(Load<double>(b)));
    }
}

// The value is split into a day number and milliseconds since midnight, and the field type decides
// which part is kept: a date field drops the time, a time field drops the day. A date-time
// combines them, so noon on day 2 is stored as 2 x 86,400,000 + 43,200,000 = 216,000,000.
void TDateTimeField::SetAsDateTime(TDateTime value) {
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    uint8_t b[8] = {};
    switch (DataType()) {
    case TFieldType::ftDate:
        std::memcpy(b, &stamp.Date, 4);
        break;
    case TFieldType::ftTime:
        std::memcpy(b, &stamp.Time, 4);
        break;
    default: {
        const double ms = TimeStampToMSecs(stamp);
        std::memcpy(b, &ms, 8);
    }
    }
    SetData(b);
}

std::string TDateTimeField::AsString() const {
    if (IsNull()) return {};
    switch (DataType()) {
    case TFieldType::ftDate:
        return DateText(AsDateTime());
    case TFieldType::ftTime:
        return TimeText(AsDateTime());
    default:
        return DateTimeText(AsDateTime());
    }
}

void TDateTimeField::SetAsString(std::string_view value) {
    if (IsBlank(value)) {
        Clear();
        return;
    }
    TDateTime t = 0;
    if (!TryTextToDateTime(value, t))
        throw EConvertError("'" + std::string(value) + "' is not a valid date and time");
    SetAsDateTime(t);
}

// ---- Bytes ----

std::vector<uint8_t> TBytesField::AsBytes() const {
    std::vector<uint8_t> b(static_cast<size_t>(DataSize()), 0);
    if (!GetData(b.data())) return {};
    return b;
}

void TBytesField::SetAsBytes(const std::vector<uint8_t>& value) {
    // The min keeps the end iterator within the source when it is shorter than the field; the
    // resize below then fills the remainder with zeros. With Size 4, two bytes AB CD are stored as
    // AB CD 00 00, and the original length is not kept.
    std::vector<uint8_t> b(value.begin(), value.begin() + std::min<size_t>(value.size(), DataSize()));
    b.resize(static_cast<size_t>(DataSize()), 0);
    SetData(b.data());
}

std::string TBytesField::AsString() const {
    const std::vector<uint8_t> b = AsBytes();
    return std::string(b.begin(), b.end());
}

void TBytesField::SetAsString(std::string_view value) {
    SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

// ---- BLOBs ----

int64_t TBlobField::BlobSize() const {
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
    return stream->Size();
}

std::vector<uint8_t> TBlobField::AsBytes() const {
    if (!DataSet()) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    std::vector<uint8_t> data;
    const int size = DataSet()->GetBlobFieldData(FieldNo(), data);
    // The returned count is the length of the value, so the vector is fitted to it whatever size
    // the call left it at.
    data.resize(static_cast<size_t>(size));
    return data;
}

void TBlobField::SetAsBytes(const std::vector<uint8_t>& value) {
    if (!DataSet()) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(*this, bmWrite);
    stream->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
}

std::string TBlobField::AsString() const {
    const std::vector<uint8_t> b = AsBytes();
    return std::string(b.begin(), b.end());
}

void TBlobField::SetAsString(std::string_view value) {
    SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

void TBlobField::LoadFromStream(TStream& stream) {
    std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(*this, bmWrite);
    blob->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) const {
    const std::vector<uint8_t> b = AsBytes();
    stream.WriteBuffer(b.data(), static_cast<int32_t>(b.size()));
}

void TBlobField::FreeBuffers() {
    // The dataset is told to close the value only if a stream marked it modified; clearing the
    // flag afterwards makes a repeated call do nothing.
    if (m_modified && DataSet()) DataSet()->CloseBlob(*this);
    m_modified = false;
}

// ---- Factory and list ----

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size) {
    using enum TFieldType;
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
        return std::make_unique<TStringField>(size, type);
    case ftSmallint:
        return std::make_unique<TSmallintField>();
    case ftInteger:
        return std::make_unique<TIntegerField>();
    case ftWord:
        return std::make_unique<TWordField>();
    case ftAutoInc:
        return std::make_unique<TAutoIncField>();
    case ftLargeint:
        return std::make_unique<TLargeintField>();
    case ftBoolean:
        return std::make_unique<TBooleanField>();
    case ftFloat:
        return std::make_unique<TFloatField>();
    case ftCurrency:
        return std::make_unique<TCurrencyField>();
    case ftBCD:
        return std::make_unique<TBCDField>(size);
    case ftDate:
        return std::make_unique<TDateField>();
    case ftTime:
        return std::make_unique<TTimeField>();
    case ftDateTime:
        return std::make_unique<TDateTimeField>();
    case ftBytes:
        return std::make_unique<TBytesField>(size);
    case ftVarBytes:
        return std::make_unique<TVarBytesField>(size);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
        return std::make_unique<TMemoField>(type);
    case ftGraphic:
        return std::make_unique<TGraphicField>();
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
        return std::make_unique<TBlobField>(type);
    default:
        DatabaseErrorFmt("Field type %s is not supported", {FieldTypeName(type)});
    }
}

// Binding comes before insertion, so a field in the list already knows its dataset. The returned
// reference stays valid as the vector grows, because the vector holds pointers to the fields, not
// the fields themselves.
TField& TFields::Add(std::unique_ptr<TField> field) {
    field->Bind(m_dataSet);
    m_items.push_back(std::move(field));
    return *m_items.back();
}

void TFields::Remove(TField& field) {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == &field) {
            // Erasing destroys the field, so the caller's reference dangles from here on and the
            // loop must stop. A field that is not in the list is left alone.
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void TFields::Clear() {
    m_items.clear();
}

TField& TFields::operator[](int i) const {
    if (i < 0 || i >= Count()) DatabaseError(SFieldIndexError, m_dataSet ? m_dataSet->Name() : "");
    return *m_items[static_cast<size_t>(i)];
}

int TFields::IndexOf(const TField& field) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == &field) return static_cast<int>(i);
    return -1;
}

// Returns the first match in list order, or null; FieldByName turns that null into an error.
TField* TFields::FindField(std::string_view name) const {
    for (const auto& f : m_items)
        if (SameName(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) DatabaseErrorFmt(SFieldNotFound, {std::string(name)}, m_dataSet ? m_dataSet->Name() : "");
    return *f;
}

// Calculated and lookup fields share the number -1, so searching for it gives just the first of
// them.
TField* TFields::FieldByNumber(int fieldNo) const {
    for (const auto& f : m_items)
        if (f->FieldNo() == fieldNo) return f.get();
    return nullptr;
}

} // namespace vorn
