#pragma once
// The table that writers killed mid-write work on, in scripts/stress-crash and in the cut-off
// sweep: ID (autoinc), Writer, Seq, Name, Ver and Notes (a memo), keyed by the id, the name, the
// version and (unique) writer and sequence; and the field and BLOB access both use. No test
// framework here: the stress tool is a plain program.

#include "dbengine/cursor/DataCursor.h"
#include "dbengine/files/RecordBuffer.h"
#include "tests/dbengine/TableDefSupport.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::test {

enum : uint16_t { fId = 1, fWriter, fSeq, fName, fVer, fNotes };

inline TTableCreateParams CrashTableParams(uint8_t nameBytes) {
    TTableCreateParams p;
    p.Fields = {RsField(fId, "ID", ftInteger, 0, fstAutoInc),
                RsField(fWriter, "Writer", ftInteger),
                RsField(fSeq, "Seq", ftInteger),
                RsField(fName, "Name", ftString, nameBytes),
                RsField(fVer, "Ver", ftInteger),
                RsField(fNotes, "Notes", ftBlob, 0, fstMemo)};
    p.PrimaryIndex = RsIndex("", {fId}, true);
    p.SecondaryIndexes = {RsIndex("ByName", {fName}, false), RsIndex("ByVer", {fVer}, false),
                          RsIndex("ByWriterSeq", {fWriter, fSeq}, true)};
    return p;
}

inline void SetInt(TDataCursor& c, std::vector<uint8_t>& rec, uint16_t field, int32_t value) {
    uint8_t v[ValueBufferSize] = {};
    WriteInt32LE(v, value);
    c.SetFieldValue(field, rec.data(), false, false, v);
}

// 0 when blank.
inline int32_t GetInt(TDataCursor& c, const std::vector<uint8_t>& rec, uint16_t field) {
    bool blank = false;
    uint8_t v[ValueBufferSize] = {};
    c.GetFieldValue(field, rec.data(), blank, v);
    return blank ? 0 : ReadInt32LE(v);
}

// Replaces the record's notes (empty: none).
inline void PutNotes(TDataCursor& c, std::vector<uint8_t>& rec, const std::string& notes) {
    uint32_t size = 0;
    if (c.OpenBlob(fNotes, rec.data(), 2, false, true, size) != 0 ||
        c.TruncateBlob(fNotes, rec.data(), 0, false) != 0 ||
        (!notes.empty() &&
         c.PutBlob(fNotes, rec.data(), 0, notes.data(), static_cast<uint32_t>(notes.size()), false) != 0))
        throw std::runtime_error("BLOB buffer refused");
}

// "?" when the BLOB cannot be opened.
inline std::string ReadNotes(TDataCursor& c, std::vector<uint8_t>& rec) {
    uint32_t size = 0;
    if (c.OpenBlob(fNotes, rec.data(), 1, false, false, size) != 0) return "?";
    std::string text(size, '\0');
    uint32_t got = 0;
    if (size) c.GetBlob(fNotes, rec.data(), 0, text.data(), size, got, false);
    c.FreeBlob(fNotes, rec.data(), false);
    return text;
}

} // namespace vorn::test
