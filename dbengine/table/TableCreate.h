#pragma once
// The checks every table definition passes before files are made of it (also used when a table
// is restructured), and the layout they give a record: field names, types, sizes and value
// texts; index names, fields and key sizes; the table-level limits.
//
// Each check raises ECellarEngineError with the database and table names given as context, and
// the field or index name where it concerns one. The checks complete the definitions they accept:
// trimmed names, sizes and scales the type does not use cleared, physical sizes, record offsets,
// key sizes and field counts of the indexes.

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/index/IndexFileFormat.h"
#include "dbengine/table/DataTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The names carried by every error of a check.
struct TTableErrorNames {
    std::string Database;
    std::string Table;
};

// True for a byte that may begin a field or index name: A-Z, a-z, "_" or 128 to 254 (the lead
// byte of a UTF-8 character).
bool IsFieldNameStart(uint8_t ch);

// Checks and completes the field descriptors in order; returns the record size.
//  10038 for an empty name, one longer than 30 bytes (checked before anything is cut), a name
//        not beginning with a letter, "_" or a byte 128-254, or a name given twice (any case);
//  10000 for a field number given twice, type 0 or an unknown type, a size outside 1..254 for
//        the sized types (string, bytes, var bytes);
//  10006 for a default, minimum or maximum text that is not a value of the type;
//  9492  for more than 1024 fields or more than 128 BLOB fields; 9477 for a record above 65,535.
// With assignOffsets the record offsets are set (an autoinc field gets 5, the others the running
// offset from 9); without, they are left as they are.
uint32_t ValidateFieldDescs(std::vector<TFieldDescriptor>& fields, bool assignOffsets,
                            const TTableErrorNames& names);

// Key bytes of an index over the fields (each field's key length + 1), before any record id
// suffix; 0 for no fields.
int32_t IndexFieldsKeySize(const TIndexDescriptor& index, const std::vector<TFieldDescriptor>& fields);

// Checks and completes the index descriptors against the (already checked) fields.
//  9487  for more than 30 secondary indexes;
//  10022 for a secondary index name that is empty, longer than 30 bytes or does not begin like a
//        field name; 10027 for a name given twice (any case);
//  10023 for a gap in the field list (field context "0") or an unknown field number (the number
//        as field context); for the primary index with empty primaries allowed an unknown number
//        ends the list instead;
//  12292 for a BLOB field in an ordinary index, and for a text-index field that is neither a
//        string nor a memo;
//  10026 for a key above 522 bytes, or an empty key (unless the primary may be empty).
// The primary index loses its name and becomes unique; a non-unique index gets 4 more key bytes;
// root page and page count (free-list head) are zeroed; the text index gets key size 68.
void ValidateIndexDescs(bool allowEmptyPrimary, std::optional<TIndexDescriptor>& primary,
                        std::vector<TIndexDescriptor>& secondary, std::optional<TIndexDescriptor>& textIndex,
                        const std::vector<TFieldDescriptor>& fields, const TTableErrorNames& names);

// The table-level checks, then the field checks (offsets assigned) and the index checks:
//  10015 for an encrypted table whose trimmed password is empty or longer than 15 bytes (the
//        trimmed password is stored back);
//  15878 for a language id other than 0 whose locale is not installed;
//  9492  for more than 1024 fields, 9487 for more than 30 secondary indexes, 9498 for a BLOB
//        block size below 64 (0 stands for 512).
void ValidateTableParameters(TTableCreateParams& params, bool allowEmptyPrimary,
                             const TTableErrorNames& names);

// True when two descriptors differ in anything a stored value depends on: number, type, subtype,
// physical size and scale, required, character case, or the value texts (compared without regard
// to case).
bool CompareFieldDescs(const TFieldDescriptor& a, const TFieldDescriptor& b);

// True when an index must be rebuilt after a structure change: a different key size, field
// count, order, case, uniqueness or compression, a different field at some position, or a field
// whose descriptor changed (CompareFieldDescs between its old and its new descriptor). A field
// number of the new index that no new descriptor has gives 9985 with the number as field.
bool IndexNeedsRebuild(const TIndexDescriptor& oldIndex, const TIndexDescriptor& newIndex,
                       const std::vector<TFieldDescriptor>& oldFields,
                       const std::vector<TFieldDescriptor>& newFields, const TTableErrorNames& names);

} // namespace vorn
