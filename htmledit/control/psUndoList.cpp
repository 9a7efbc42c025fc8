// Whole-document snapshots for undo and redo.

#include "htmledit/control/psUndoList.h"

#include "htmledit/base/psGlobals.h"

namespace vorn {

// Keeps document snapshots in a list with a position, Current, that adding and stepping move. Add
// cuts off the steps after Current before it appends, so a new edit ends the redo path. Both step
// methods hand out copies, so the stored pieces, which later snapshots may share, stay unchanged.
void TpsUndoList::Add(std::unique_ptr<TpsDataChunk> chain) {
    auto snapshot = std::make_shared<TpsChainPiece>();
    snapshot->Elements = std::move(chain);
    Add(std::shared_ptr<const TpsChainPiece>(std::move(snapshot)));
}

void TpsUndoList::Add(std::shared_ptr<const TpsChainPiece> snapshot) {
    DeleteFrom(Current + 1);
    if (Count() >= Capacity && Count() > 0) Delete(0);
    Snapshots.push_back(std::move(snapshot));
    Current = Count() - 1;
}

std::unique_ptr<TpsDataChunk> TpsUndoList::CopyOf(int index) const {
    auto chain = std::make_unique<TpsDataChunk>();
    Snapshots[static_cast<size_t>(index)]->CopyTo(*chain);
    return chain;
}

std::unique_ptr<TpsDataChunk> TpsUndoList::StepBack() {
    if (Snapshots.empty() || Current < 0) return nullptr;
    auto copy = CopyOf(Current);
    --Current;
    return copy;
}

std::unique_ptr<TpsDataChunk> TpsUndoList::StepForward() {
    if (!CanStepForward()) return nullptr;
    ++Current;
    // With three snapshots and Current at -1 the document shows snapshot 0; the step sets Current
    // to 0 and returns snapshot 1.
    return CopyOf(Current + 1);
}

void TpsUndoList::Delete(int index) {
    PsAssert(index >= 0 && index < Count(), "TpsUndoList.Delete: index out of range");
    Snapshots.erase(Snapshots.begin() + index);
    if (Current >= Count()) Current = Count() - 1;
}

void TpsUndoList::DeleteFrom(int index) {
    if (index < 0) index = 0;
    while (Count() > index)
        Snapshots.pop_back();
}

void TpsUndoList::Clear() {
    Snapshots.clear();
    Current = -1;
}

} // namespace vorn
