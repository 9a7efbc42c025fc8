#pragma once
// Where a cursor stands in its order, and what it has counted of its range. The cursor's
// position code (DataCursorPosition.cpp) moves it; the cursor's other rooms read it.

#include "dbengine/index/IndexIterator.h"

#include <cstdint>
#include <memory>

namespace vorn {

// The place of a cursor: in index order the iterator's place in the current index's B+tree
// (moving along the leaf chain), in record order a physical record. Nothing here grows with the
// table.
//
// Invariant: with neither AtBOF nor AtEOF set the cursor stands on a record, the entry Iter is
// on (index order) or record Physical (record order). With either set it stands on none (both:
// the order is empty or not yet entered), and Iter and Physical only tell where the next move
// starts. The counts are a cache that const readers fill, hence mutable: the range's sequence
// numbers hold only while BoundsPending is false (any change of the table, the index, the range or
// the filters sets it, and they are counted again when asked for); RecordSeq holds only while it
// is not 0 (each move keeps it in step or clears it).
class TCursorPosition {
public:
    std::unique_ptr<TIndexIterator> Iter;
    int32_t Physical = 0;
    bool AtBOF = true;
    bool AtEOF = true;
    // Record order: the place among the visible records, 0 when not known.
    mutable int64_t RecordSeq = 0;
    // Sequence numbers (from 1, in the whole index) of the range's first and last entries.
    mutable int64_t RangeStartSeq = 1, RangeEndSeq = 0;
    mutable bool BoundsPending = true;
};

} // namespace vorn
