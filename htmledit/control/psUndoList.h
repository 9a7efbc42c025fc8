#pragma once
// TpsUndoList: whole-document snapshots for undo and redo. Current is the index of the step back
// (-1: none); after an undo or redo the document shown equals the snapshot at current + 1. A
// snapshot is kept as pieces that later snapshots share where the document did not change.

#include <memory>
#include <vector>

#include "htmledit/chain/psDataChunk.h"
#include "htmledit/nodes/psDocumentNode.h"

namespace vorn {

class TpsUndoList {
public:
    explicit TpsUndoList(int capacity) : Capacity(capacity) {}
    // Drops every snapshot after current, then the oldest when full; appends; current := it.
    void Add(std::unique_ptr<TpsDataChunk> chain);
    void Add(std::shared_ptr<const TpsChainPiece> snapshot);
    // A copy of the snapshot at current (current - 1 afterwards); nullptr when none.
    std::unique_ptr<TpsDataChunk> StepBack();
    // current + 1, and a copy of the snapshot after the new current; nullptr when none.
    std::unique_ptr<TpsDataChunk> StepForward();
    bool CanStepBack() const { return Current >= 0; }
    bool CanStepForward() const { return Current + 2 < Count(); }
    // The index must lie within the list (EpsAssertionFailure otherwise).
    void Delete(int index);
    void DeleteFrom(int index);
    void Clear();
    int Count() const { return static_cast<int>(Snapshots.size()); }
    int CurrentIndex() const { return Current; }

    // The steps as they stand, to put back when the edit that follows fails: the steps it added
    // would lead to a document that never was shown. Snapshots are shared, so this copies little.
    struct TState {
        std::vector<std::shared_ptr<const TpsChainPiece>> Snapshots;
        int Current = -1;
    };
    TState State() const { return {Snapshots, Current}; }
    void Restore(TState state) {
        Snapshots = std::move(state.Snapshots);
        Current = state.Current;
    }

private:
    int Capacity;
    int Current = -1;
    // A copy of the snapshot's chain.
    std::unique_ptr<TpsDataChunk> CopyOf(int index) const;

    std::vector<std::shared_ptr<const TpsChainPiece>> Snapshots;
};

} // namespace vorn
