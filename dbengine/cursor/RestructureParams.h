#pragma once
// What a restructure of a table is asked to make of it and the way it took, and what a
// verification or repair is asked to do. The cursor names these in its requests; the restructure itself is
// the repair floor's work (dbengine/repair/TableRestructure.h).

#include "dbengine/base/Languages.h"
#include "dbengine/files/DataFileFormat.h"
#include "dbengine/index/IndexFileFormat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct TRestructureParams {
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;    // at most 15 bytes are stored
    std::string Description; // at most 50 bytes are stored
    uint16_t BlobBlockSize = 0;
    // Each carries as its field number the number of the field it comes from; a number no old
    // field has makes a new field. Index field numbers refer to these numbers.
    std::vector<TFieldDescriptor> Fields;
    std::optional<TIndexDescriptor> PrimaryIndex;
    std::vector<TIndexDescriptor> SecondaryIndexes;
    std::optional<TIndexDescriptor> TextIndex;
    bool AllowEmptyPrimary = false;
    int32_t LastAutoInc = -1; // -1 keeps the table's value
    // Not given (or an empty set): the table's current text-index parameters.
    std::optional<std::vector<std::string>> StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    bool NoBackup = false;
};

// What a verification or repair of a table does.
struct TRepairOptions {
    bool VerifyOnly = false;           // reports what it finds, changes nothing
    bool CorrectBlobRevisions = false; // the BLOB chain check corrects revisions that differ
    bool ProgressWanted = false;       // a server sends its progress (locally the callbacks decide)
    bool LogWanted = false;            // a server sends its log lines
    bool ForceIndexRebuild = false;    // the indexes are rebuilt even when they are sound
    // The table's fields as the caller defines them, in order (a program's catalogue), owned by
    // the caller: they settle a damaged descriptor that the files alone leave open. Null: not
    // known. Not sent to a server.
    const std::vector<TFieldDescriptor>* KnownFields = nullptr;
};

// The way a restructure takes.
enum class TRestructurePath { HeaderOnly, IndexRebuild, Copy };

} // namespace vorn
