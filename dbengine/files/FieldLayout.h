#pragma once
// The field layout of a data file checked against what the table's files still agree on: the
// header's record size, the file's length and record count, the BLOB file beside it, the fields
// the indexes key on and, when the caller knows them, the table's own field definitions. Every
// field's layout is held twice in the file (type and size, and the physical size and offset
// beside them), so one damaged byte shows as a disagreement that the other copies settle.
//
// A repair mends the header and descriptors from the verdict before it reads a record: records
// are only ever cut by a layout whose size is the record size. Where the evidence leaves more than
// one layout (or none), the verdict names what cannot be told and nothing is mended.

#include "dbengine/files/BlobFile.h"
#include "dbengine/files/DataFileFormat.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct TLayoutEvidence {
    uint64_t FileSize = 0; // of the data file
    bool BlobFileExists = false;
    // Of the BLOB file: its length and its header's next block number (-1, 0: not known).
    int64_t BlobFileSize = -1;
    int32_t BlobNextBlock = 0;
    // How many of the BLOB file's block headers lie where that block size puts them (null: not
    // asked).
    std::function<TBlockHeaderFit(uint32_t blockSize)> BlockSizeFits;
    // The fields each index keys on (field numbers, 0 ends); the text index apart.
    std::vector<std::vector<uint16_t>> IndexFields;
    std::vector<uint16_t> TextIndexFields;
    // The table's fields as the caller defines them, in order (empty: not known).
    std::vector<TFieldDescriptor> Known;
};

struct TLayoutVerdict {
    // What was found and mended, one log line each (without ", error fixed").
    std::vector<std::string> Findings;
    // Not empty: what the files cannot tell; nothing may be mended from this verdict.
    std::string Untold;
    TDataHeader Header;
    std::vector<TFieldDescriptor> Fields;
    bool Mended() const { return Untold.empty() && !Findings.empty(); }
};

// The descriptors as the file holds them when the header counts `count` fields; nullopt when the
// file cannot hold that many.
using TDescriptorReader = std::function<std::optional<std::vector<TFieldDescriptor>>(int count)>;

TLayoutVerdict CheckFieldLayout(const TDataHeader& header, const TDescriptorReader& read,
                                const TLayoutEvidence& evidence);

// True when the field's bytes (null flag and value) lie inside a record of that size.
inline bool FieldFitsRecord(const TFieldDescriptor& d, uint32_t recordSize) {
    if (d.IsAutoInc()) return recordSize >= RecordHeaderSize;
    return d.Offset >= RecordHeaderSize &&
           static_cast<uint32_t>(d.Offset) + 1u + d.PhysicalSize <= recordSize;
}

} // namespace vorn
