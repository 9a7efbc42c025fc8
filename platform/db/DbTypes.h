#pragma once
// The dataset framework's enumerations and small shared types: dataset states, get modes and
// results, resync options, data events, bookmark flags, field types and kinds, and the option
// sets of indexes, filters, locates and BLOB streams, each with the platform's values.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// In this order: field access tests ranges of it ("dsEdit to dsNewValue").
enum TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// Resync options, a set of bits.
enum TResyncOption : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;

enum TDataEvent : uint8_t {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
    deParentScroll,
    deConnectChange,
    deReconcileError,
    deDisabledStateChange
};

// Where a record buffer stands: on a record, before the first, after the last, or a new record.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// Scoped: the engine's own type codes (dbengine/base/FieldTypes.h) use some of the same names.
enum class TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd
};

// The type's name as written in code ("ftString"); "ftUnknown" for a value outside the list.
const char* FieldTypeName(TFieldType type);
// BLOB types: the value lives outside the record and is reached through a BLOB stream.
bool IsBlobFieldType(TFieldType type);

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// Option sets are bit sets with the platform's bit values (the index catalogue stores them).
enum TIndexOption : uint8_t {
    ixPrimary = 1,
    ixUnique = 2,
    ixDescending = 4,
    ixCaseInsensitive = 8,
    ixExpression = 16,
    ixNonMaintained = 32
};
using TIndexOptions = uint8_t;

enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

enum TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

// What an error event tells the dataset to do with a failed post, edit or delete.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

// A bookmark: the dataset's own bytes naming one record.
using TBookmark = std::vector<uint8_t>;
// One record buffer of a dataset, allocated and laid out by the dataset class.
using TRecordBuffer = uint8_t*;

} // namespace vorn
