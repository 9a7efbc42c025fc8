// The data file's field layout checked against the copies of it the table's files hold, and
// mended from them where they leave one answer.
#include "dbengine/files/FieldLayout.h"

#include "dbengine/files/BlobFile.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <array>

namespace vorn {

namespace {

constexpr std::array<uint8_t, 14> CandidateTypes = {ftString,    ftDate,  ftBlob,     ftBoolean, ftSmallInt,
                                                    ftInteger,   ftFloat, ftBcd,      ftBytes,   ftTime,
                                                    ftTimeStamp, ftWord,  ftVarBytes, ftLargeInt};

bool SubTypeFits(uint8_t type, uint8_t subType) {
    switch (type) {
    case ftString:
        return subType == fstNone || subType == 31 || subType == 32;
    case ftBlob:
        return subType == fstNone || subType == fstMemo || subType == fstBinary ||
               subType == fstFormattedMemo || subType == fstGraphic || subType == fstTypedBinary;
    case ftInteger:
        return subType == fstNone || subType == fstAutoInc;
    case ftFloat:
        return subType == fstNone || subType == fstMoney;
    default:
        return subType == fstNone;
    }
}

bool SizeFits(uint8_t type, uint8_t size) {
    return IsSizedFieldType(type) ? size >= 1 && size <= MaxSizedFieldSize : size == 0;
}

bool Valid(const TFieldDescriptor& d) {
    return std::find(CandidateTypes.begin(), CandidateTypes.end(), d.FieldType) != CandidateTypes.end() &&
           SubTypeFits(d.FieldType, d.SubType) && SizeFits(d.FieldType, d.Size);
}

// Bytes of the record the field takes as its type and size say (0: none of its own).
uint32_t DerivedSpan(const TFieldDescriptor& d) {
    return d.IsAutoInc() ? 0 : PhysicalSizeByte(d.FieldType, d.Size) + 1u;
}

// The same from the copies beside them: an autoinc field sits at offset 5, every other field at
// the running offset with its physical size.
uint32_t StoredSpan(const TFieldDescriptor& d) {
    return d.Offset == AutoIncFieldOffset ? 0 : d.PhysicalSize + 1u;
}

struct TChains {
    uint32_t Derived = RecordHeaderSize; // the record size the types and sizes give
    uint32_t Stored = RecordHeaderSize;  // the one the physical sizes give
    bool StoredFollows = true;           // every offset where the physical sizes put it
    bool Same = true;                    // every physical size and offset as the types give them
};

TChains Chains(const std::vector<TFieldDescriptor>& fields) {
    TChains c;
    std::vector<TFieldDescriptor> derived = fields;
    c.Derived = AssignFieldLayout(derived);
    for (size_t i = 0; i < fields.size(); ++i) {
        const TFieldDescriptor& d = fields[i];
        if (d.Offset != AutoIncFieldOffset) {
            c.StoredFollows = c.StoredFollows && d.Offset == c.Stored;
            c.Stored += d.PhysicalSize + 1u;
        }
        c.Same = c.Same && d.Offset == derived[i].Offset && d.PhysicalSize == derived[i].PhysicalSize;
    }
    return c;
}

bool FitsRecordSize(const std::vector<TFieldDescriptor>& fields, uint32_t recordSize) {
    const TChains c = Chains(fields);
    return c.Derived == recordSize || (c.StoredFollows && c.Stored == recordSize);
}

bool InList(const std::vector<uint16_t>& list, uint16_t number) {
    return std::find(list.begin(), list.end(), number) != list.end();
}

// What the indexes say of field n (by position): no ordinary index keys on a BLOB, the text
// index only on strings and memos.
bool IndexesAllow(const TLayoutEvidence& e, int position, const TFieldDescriptor& d) {
    const uint16_t n = static_cast<uint16_t>(position);
    if (d.IsBlob())
        for (const auto& fields : e.IndexFields)
            if (InList(fields, n)) return false;
    if (InList(e.TextIndexFields, n) && !(d.FieldType == ftString || (d.IsBlob() && d.SubType == fstMemo)))
        return false;
    return true;
}

std::string TypeName(uint8_t type) {
    switch (type) {
    case ftString:
        return "string";
    case ftDate:
        return "date";
    case ftBlob:
        return "BLOB";
    case ftBoolean:
        return "boolean";
    case ftSmallInt:
        return "smallint";
    case ftInteger:
        return "integer";
    case ftFloat:
        return "float";
    case ftBcd:
        return "BCD";
    case ftBytes:
        return "bytes";
    case ftTime:
        return "time";
    case ftTimeStamp:
        return "timestamp";
    case ftWord:
        return "word";
    case ftVarBytes:
        return "variable bytes";
    case ftLargeInt:
        return "large integer";
    default:
        return "type " + std::to_string(type);
    }
}

std::string FieldLabel(const TFieldDescriptor& d, int position) {
    const std::string name = Utf8Cut(d.Name, FieldNameCapacity);
    return name.empty() ? "# " + std::to_string(position) : name;
}

class TLayoutCheck {
public:
    TLayoutCheck(const TDataHeader& header, const TDescriptorReader& read, const TLayoutEvidence& evidence)
        : m_read(read), m_e(evidence) {
        m_v.Header = header;
    }

    TLayoutVerdict Run() {
        if (!SettleFieldCount()) return std::move(m_v);
        ClearAppendedFlags();
        if (!SettleFields()) return std::move(m_v);
        TakeKnownDefinitions();
        TakeTextIndexFields();
        if (!SettleBlobFieldCount()) return std::move(m_v);
        SettleBlobBlockSize();
        return std::move(m_v);
    }

private:
    std::vector<TFieldDescriptor>& F() { return m_v.Fields; }
    const std::vector<TFieldDescriptor>& F() const { return m_v.Fields; }
    uint32_t R() const { return m_v.Header.RecordSize; }
    void Find(const std::string& line) { m_v.Findings.push_back(line + " in table header"); }
    bool Untold(const std::string& what) {
        m_v.Untold = what;
        return false;
    }

    // The count the file's length gives with the header's record size and record count.
    std::optional<int> CountByLength() const {
        const int64_t records = static_cast<int64_t>(m_v.Header.NextRecordNumber) - 1;
        if (records < 0 || R() == 0) return std::nullopt;
        const int64_t rest = static_cast<int64_t>(m_e.FileSize) - DataHeaderSize - records * R();
        if (rest <= 0 || rest % FieldDescriptorSize != 0) return std::nullopt;
        const int64_t count = rest / FieldDescriptorSize;
        if (count > MaxFieldCount) return std::nullopt;
        return static_cast<int>(count);
    }

    bool SettleFieldCount() {
        const int stored = m_v.Header.FieldCount;
        std::optional<std::vector<TFieldDescriptor>> fields = m_read(stored);
        if (fields && FitsRecordSize(*fields, R())) {
            F() = std::move(*fields);
            return true;
        }
        // Another count whose descriptors fit the record size and the file's length.
        std::vector<int> counts;
        if (auto byLength = CountByLength()) counts.push_back(*byLength);
        if (!m_e.Known.empty()) counts.push_back(static_cast<int>(m_e.Known.size()));
        for (int count : counts) {
            if (count == stored || count == 0) continue;
            auto other = m_read(count);
            if (!other || !FitsRecordSize(*other, R()) || !std::all_of(other->begin(), other->end(), Valid))
                continue;
            if (auto byLength = CountByLength(); byLength && *byLength != count) continue;
            Find("Invalid field count");
            m_v.Header.FieldCount = static_cast<uint16_t>(count);
            F() = std::move(*other);
            return true;
        }
        if (!fields) return Untold("the field count");
        F() = std::move(*fields);
        return true;
    }

    void ClearAppendedFlags() {
        // Only a cursor's computed columns are appended; a table file has none.
        for (size_t i = 0; i < F().size(); ++i)
            if (F()[i].Appended != 0) {
                Find("Invalid appended flag for field " + FieldLabel(F()[i], static_cast<int>(i + 1)));
                F()[i].Appended = 0;
            }
    }

    // The one-byte changes of field i's type, subtype or size that make its layout the one its
    // physical size and offset hold, and that the indexes and the known definitions allow.
    std::vector<TFieldDescriptor> Alternatives(size_t i) const {
        const TFieldDescriptor& d = F()[i];
        const uint32_t span = StoredSpan(d);
        auto fits = [&](const TFieldDescriptor& c) {
            return Valid(c) && DerivedSpan(c) == span &&
                   (c.IsAutoInc() || PhysicalSizeByte(c.FieldType, c.Size) == d.PhysicalSize) &&
                   IndexesAllow(m_e, static_cast<int>(i + 1), c) && KnownAllows(i, c);
        };
        std::vector<TFieldDescriptor> found;
        for (uint8_t type : CandidateTypes) {
            TFieldDescriptor c = d;
            c.FieldType = type;
            if (type != d.FieldType && fits(c)) found.push_back(c);
        }
        for (int value = 0; value < 256; ++value) {
            TFieldDescriptor c = d;
            c.SubType = static_cast<uint8_t>(value);
            if (c.SubType != d.SubType && fits(c)) found.push_back(c);
            c = d;
            c.Size = static_cast<uint8_t>(value);
            if (c.Size != d.Size && fits(c)) found.push_back(c);
        }
        return found;
    }

    int BlobCountWith(size_t i, const TFieldDescriptor& c) const {
        int blobs = 0;
        for (size_t j = 0; j < F().size(); ++j)
            blobs += (j == i ? c : F()[j]).IsBlob() ? 1 : 0;
        return blobs;
    }

    // The caller's definition of field i, when it has one of that name.
    const TFieldDescriptor* KnownField(size_t i) const {
        if (m_e.Known.size() != F().size() || !SameTextUtf8(m_e.Known[i].Name, F()[i].Name)) return nullptr;
        return &m_e.Known[i];
    }
    bool KnownAllows(size_t i, const TFieldDescriptor& c) const {
        const TFieldDescriptor* k = KnownField(i);
        return !k || (k->FieldType == c.FieldType && k->Size == c.Size && k->IsAutoInc() == c.IsAutoInc());
    }

    bool SettleFields() {
        const TChains c = Chains(F());
        if (c.Same && c.Derived == R()) return true;
        if (c.Same) {
            // Every descriptor agrees with itself: the header's record size is the damaged word,
            // as the file's length confirms.
            const uint64_t start = DataHeaderSize + static_cast<uint64_t>(F().size()) * FieldDescriptorSize;
            const int64_t records = static_cast<int64_t>(m_v.Header.NextRecordNumber) - 1;
            if (c.Derived > MaxRecordSize || m_e.FileSize < start ||
                (m_e.FileSize - start) % c.Derived != 0 ||
                (records >= 0 && (m_e.FileSize - start) / c.Derived != static_cast<uint64_t>(records)))
                return Untold("the record size");
            Find("Invalid physical record length");
            m_v.Header.RecordSize = static_cast<uint16_t>(c.Derived);
            return true;
        }
        if (c.StoredFollows && c.Stored == R()) {
            // Physical sizes and offsets hold the layout: one field's type, subtype or size lost it.
            std::vector<size_t> off;
            std::vector<TFieldDescriptor> derived = F();
            AssignFieldLayout(derived);
            for (size_t i = 0; i < F().size(); ++i)
                if (DerivedSpan(F()[i]) != StoredSpan(F()[i]) ||
                    (!F()[i].IsAutoInc() && derived[i].PhysicalSize != F()[i].PhysicalSize))
                    off.push_back(i);
            if (off.size() == 1) {
                const size_t i = off[0];
                std::vector<TFieldDescriptor> alternatives = Alternatives(i);
                // The header's BLOB field count is not the damaged word then: it settles whether
                // the field is a BLOB.
                std::vector<TFieldDescriptor> counted;
                for (const TFieldDescriptor& a : alternatives)
                    if (BlobCountWith(i, a) == m_v.Header.BlobFieldCount) counted.push_back(a);
                if (!counted.empty()) alternatives = std::move(counted);
                const std::string label = FieldLabel(F()[i], static_cast<int>(i + 1));
                if (alternatives.size() != 1) {
                    std::string what = "the type and size of field " + label;
                    if (alternatives.size() > 1) {
                        what += " (";
                        for (size_t a = 0; a < alternatives.size(); ++a)
                            what += (a ? " or " : "") + TypeName(alternatives[a].FieldType) +
                                    (IsSizedFieldType(alternatives[a].FieldType)
                                         ? " of size " + std::to_string(alternatives[a].Size)
                                         : "");
                        what += ")";
                    }
                    return Untold(what);
                }
                const TFieldDescriptor& a = alternatives[0];
                if (a.FieldType != F()[i].FieldType) Find("Invalid field data type for field " + label);
                if (a.SubType != F()[i].SubType) Find("Invalid field subtype for field " + label);
                if (a.Size != F()[i].Size)
                    Find("Invalid field length for field " + label + " (" + std::to_string(F()[i].Size) +
                         ")");
                F()[i] = a;
                return true;
            }
        }
        if (c.Derived == R()) {
            // Types and sizes give the record size: the physical sizes or offsets are damaged.
            std::vector<TFieldDescriptor> derived = F();
            AssignFieldLayout(derived);
            for (size_t i = 0; i < F().size(); ++i) {
                const std::string label = FieldLabel(F()[i], static_cast<int>(i + 1));
                if (derived[i].PhysicalSize != F()[i].PhysicalSize)
                    Find("Invalid physical field size for field " + label);
                if (derived[i].Offset != F()[i].Offset) Find("Invalid field offset for field " + label);
                F()[i].PhysicalSize = derived[i].PhysicalSize;
                F()[i].Offset = derived[i].Offset;
            }
            return true;
        }
        for (size_t i = 0; i < F().size(); ++i)
            if (DerivedSpan(F()[i]) != StoredSpan(F()[i]))
                return Untold("the layout of field " + FieldLabel(F()[i], static_cast<int>(i + 1)));
        return Untold("the record layout");
    }

    // The caller's definitions settle what the layout cannot show: a type or subtype damaged into
    // another of the same size.
    void TakeKnownDefinitions() {
        for (size_t i = 0; i < F().size(); ++i) {
            const TFieldDescriptor* known = KnownField(i);
            if (!known) continue;
            TFieldDescriptor& d = F()[i];
            const TFieldDescriptor& k = *known;
            TFieldDescriptor c = d;
            c.FieldType = k.FieldType;
            c.SubType = k.SubType;
            c.Size = k.Size;
            // Only where the layout stays: a table made before a definition changed keeps its own.
            if (!Valid(c) || DerivedSpan(c) != DerivedSpan(d) ||
                PhysicalSizeByte(c.FieldType, c.Size) != PhysicalSizeByte(d.FieldType, d.Size))
                continue;
            const std::string label = FieldLabel(d, static_cast<int>(i + 1));
            if (c.FieldType != d.FieldType) Find("Invalid field data type for field " + label);
            if (c.SubType != d.SubType) Find("Invalid field subtype for field " + label);
            if (c.Size != d.Size)
                Find("Invalid field length for field " + label + " (" + std::to_string(d.Size) + ")");
            d = c;
        }
    }

    // The text index keys only on strings and memos: a BLOB field it keys on is a memo.
    void TakeTextIndexFields() {
        for (size_t i = 0; i < F().size(); ++i) {
            TFieldDescriptor& d = F()[i];
            if (!d.IsBlob() || d.SubType == fstMemo ||
                !InList(m_e.TextIndexFields, static_cast<uint16_t>(i + 1)))
                continue;
            if (const TFieldDescriptor* k = KnownField(i); k && k->SubType != fstMemo) continue;
            Find("Invalid field subtype for field " + FieldLabel(d, static_cast<int>(i + 1)));
            d.SubType = fstMemo;
        }
    }

    // A BLOB file beside the table means it has BLOB fields; none means it has none.
    bool BlobsPlausible(int count) const { return (count > 0) == m_e.BlobFileExists; }

    bool SettleBlobFieldCount() {
        int blobs = 0;
        for (const TFieldDescriptor& d : F())
            blobs += d.IsBlob() ? 1 : 0;
        const int stored = m_v.Header.BlobFieldCount;
        if (blobs == stored) return true;
        // Either the header's count is damaged, or one field's type turned into or out of a BLOB
        // without changing its size: each way that agrees with the files is a candidate.
        int candidates = BlobsPlausible(blobs) ? 1 : 0;
        std::optional<size_t> intoBlob;
        std::vector<size_t> invalidInto; // candidates whose descriptor is itself not one of a table
        for (size_t i = 0; i < F().size(); ++i) {
            const TFieldDescriptor& d = F()[i];
            const int position = static_cast<int>(i + 1);
            if (!d.IsBlob()) {
                TFieldDescriptor c = d;
                c.FieldType = ftBlob;
                if (blobs + 1 == stored && BlobsPlausible(stored) && Valid(c) &&
                    DerivedSpan(c) == DerivedSpan(d) && IndexesAllow(m_e, position, c) && KnownAllows(i, c)) {
                    ++candidates;
                    intoBlob = i;
                    if (!Valid(d)) invalidInto.push_back(i);
                }
                continue;
            }
            if (blobs - 1 != stored || !BlobsPlausible(stored)) continue;
            for (uint8_t type : CandidateTypes) {
                TFieldDescriptor c = d;
                c.FieldType = type;
                if (type != ftBlob && Valid(c) && DerivedSpan(c) == DerivedSpan(d) && KnownAllows(i, c)) {
                    ++candidates; // never taken: which type it was is not told
                    break;
                }
            }
        }
        if (candidates == 1 && BlobsPlausible(blobs)) {
            Find("Invalid BLOB field count");
            m_v.Header.BlobFieldCount = static_cast<int16_t>(blobs);
            return true;
        }
        // One damaged byte made one descriptor invalid: of several fields that may have been the
        // BLOB, the one whose subtype no other type has.
        if (candidates > 1 && invalidInto.size() == 1) {
            intoBlob = invalidInto[0];
            candidates = 1;
        }
        if (candidates == 1 && intoBlob) {
            Find("Invalid field data type for field " +
                 FieldLabel(F()[*intoBlob], static_cast<int>(*intoBlob + 1)));
            F()[*intoBlob].FieldType = ftBlob;
            return true;
        }
        return Untold("which fields are BLOB fields (the header counts " + std::to_string(stored) +
                      ", the descriptors " + std::to_string(blobs) + ")");
    }

    void SettleBlobBlockSize() {
        if (m_v.Header.BlobFieldCount <= 0 || m_e.BlobFileSize < 0 || m_e.BlobNextBlock < 1) return;
        const int64_t area = m_e.BlobFileSize - static_cast<int64_t>(BlobHeaderSize);
        const int64_t blocks = m_e.BlobNextBlock - 1;
        // How many block headers lie where a size puts them.
        auto fit = [&](int64_t size) {
            if (!UsableBlobBlockSize(static_cast<uint32_t>(size))) return TBlockHeaderFit{1, 0};
            return m_e.BlockSizeFits ? m_e.BlockSizeFits(static_cast<uint32_t>(size)) : TBlockHeaderFit{};
        };
        const int64_t stored = m_v.Header.EffectiveBlobBlockSize();
        const int64_t whole = area > 0 ? area / std::max<int64_t>(stored, 1) : 0;
        // The BLOB header's block count agrees with the size.
        if (whole == blocks && fit(stored).All()) return;
        // Another size fills the file with the blocks the BLOB header counts, every header where
        // it puts them. One block fits any size: the data header's stands then.
        if (blocks > 1 && area > 0 && area % blocks == 0 && area / blocks != stored &&
            fit(area / blocks).All()) {
            Find("Invalid BLOB block size");
            m_v.Header.BlobBlockSize = static_cast<uint32_t>(area / blocks);
            return;
        }
        // No other size fits, and most headers lie where the data header's puts them: a header
        // that does not is a damaged block, which the check of its chain finds, and a length
        // that disagrees is a file cut short or grown, which the BLOB file's header check mends.
        if (fit(stored).Most()) return;
        Untold("the BLOB block size");
    }

    const TDescriptorReader& m_read;
    const TLayoutEvidence& m_e;
    TLayoutVerdict m_v;
};

} // namespace

TLayoutVerdict CheckFieldLayout(const TDataHeader& header, const TDescriptorReader& read,
                                const TLayoutEvidence& evidence) {
    return TLayoutCheck(header, read, evidence).Run();
}

} // namespace vorn
