// The editor's small containers: integer stack, sorted lists and pair list.

#include "htmledit/base/psCommonData.h"

#include <algorithm>

namespace vorn {

// Implements the non-template containers on plain vectors. The stack keeps its live values in slot
// 0 and copies whole slots to save and restore. The sorted lists find the place for a value on
// insertion, so their order holds without a separate sort. The two integer lists share a direction
// flag and a unique flag, while the pair list is ordered by ascending key and accepts repeated
// keys.
std::out_of_range ListIndexError(int index) {
    return std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

namespace {
// Capacity grows by the step when the vector is full (the step is at least 1).
template <class T> void GrowBy(std::vector<T>& items, int step) {
    // Reserving ahead replaces the vector's own growth: a full list of 10 with step 4 asks for
    // room for 14. It can move the items, so callers take iterators afterwards.
    if (items.size() == items.capacity())
        items.reserve(items.size() + static_cast<size_t>(std::max(step, 1)));
}
} // namespace

// At least one state is made, because every operation relies on slot 0. A stateCount of 3 gives
// saves 1 and 2.
TpsIntStack::TpsIntStack(int initialRoom, int growthStep, int stateCount)
    : States(static_cast<size_t>(std::max(stateCount, 1))), GrowthStep(std::max(growthStep, 1)) {
    States[0].reserve(static_cast<size_t>(std::max(initialRoom, 0)));
}

void TpsIntStack::Push(int value) {
    GrowBy(States[0], GrowthStep);
    States[0].push_back(value);
}

bool TpsIntStack::Pop(int& value) {
    if (States[0].empty()) {
        value = 0;
        return false;
    }
    value = States[0].back();
    States[0].pop_back();
    return true;
}

// Overwrites an earlier save of the same number and leaves the live stack as it is. Slot 0 is
// refused because it is the live stack.
void TpsIntStack::SaveState(int n) {
    PsAssert(n >= 1 && n < static_cast<int>(States.size()), "TpsIntStack.SaveState: state out of range");
    States[static_cast<size_t>(n)] = States[0];
}

// Copies rather than moves, so one save can be restored repeatedly. A state that was never saved
// restores an empty stack.
void TpsIntStack::RestoreState(int n) {
    PsAssert(n >= 1 && n < static_cast<int>(States.size()), "TpsIntStack.RestoreState: state out of range");
    States[0] = States[static_cast<size_t>(n)];
}

TpsSortedIntList::TpsSortedIntList(bool ascending, bool unique, int capacity, int growthStep)
    : GrowthStep(std::max(growthStep, 1)), Ascending(ascending), Unique(unique) {
    Items.reserve(static_cast<size_t>(std::max(capacity, 0)));
}

void TpsSortedIntList::Add(int value) {
    if (Unique && Contains(value)) return;
    GrowBy(Items, GrowthStep);
    // After every item that does not sort after it: equal values go next to their equals.
    auto at =
        std::upper_bound(Items.begin(), Items.end(), value, [this](int a, int b) { return Before(a, b); });
    Items.insert(at, value);
}

// The search uses the same order as Add; another order would break it. In the descending list 9,
// 5, 2, looking for 4 stops at 2, which is not equal, so the result is -1. Among equals it returns
// the first.
int TpsSortedIntList::IndexOf(int value) const {
    auto at =
        std::lower_bound(Items.begin(), Items.end(), value, [this](int a, int b) { return Before(a, b); });
    if (at == Items.end() || *at != value) return -1;
    return static_cast<int>(at - Items.begin());
}

void TpsSortedIntList::Remove(int value) {
    // Searches again after each erase, since the following items have moved down.
    for (int i = IndexOf(value); i >= 0; i = IndexOf(value))
        Items.erase(Items.begin() + i);
}

void TpsSortedIntList::Delete(int index) {
    if (index < 0 || index >= Count()) throw ListIndexError(index);
    Items.erase(Items.begin() + index);
}

TpsSortedLongWordList::TpsSortedLongWordList(bool ascending, int growthStep, int initialCapacity, bool unique)
    : GrowthStep(std::max(growthStep, 1)), InitialCapacity(std::max(initialCapacity, 0)),
      Ascending(ascending), Unique(unique) {
    Items.reserve(static_cast<size_t>(InitialCapacity));
}

void TpsSortedLongWordList::Add(uint32_t value) {
    if (Unique && Contains(value)) return;
    GrowBy(Items, GrowthStep);
    size_t at = 0;
    // Passes equal values, so a repeated value lands after its equals. In the ascending list 3, 7,
    // adding 5 stops at 7 and inserts at index 1.
    while (at < Items.size() && !(Ascending ? Items[at] > value : Items[at] < value))
        ++at;
    Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(at), value);
}

uint32_t TpsSortedLongWordList::Get(int index) const {
    if (index < 0 || index >= Count()) throw ListIndexError(index);
    return Items[static_cast<size_t>(index)];
}

void TpsSortedLongWordList::Delete(int index) {
    if (index < 0 || index >= Count()) throw ListIndexError(index);
    Items.erase(Items.begin() + index);
}

void TpsSortedLongWordList::RemoveValue(uint32_t value) {
    std::erase(Items, value);
}

bool TpsSortedLongWordList::Contains(uint32_t value) const {
    return std::find(Items.begin(), Items.end(), value) != Items.end();
}

void TpsSortedLongWordList::Clear(bool shrink) {
    Items.clear();
    // Without shrink the list keeps its room for refilling; with it, the room is given up and the
    // initial capacity reserved again.
    if (shrink) {
        Items.shrink_to_fit();
        Items.reserve(static_cast<size_t>(InitialCapacity));
    }
}

TpsSortedIntPairList::TpsSortedIntPairList(int capacity, int /*growthStep*/) {
    Items.reserve(static_cast<size_t>(std::max(capacity, 0)));
}

// A repeated key goes in front of its equals, so FindValue returns the newest: after adding (4, 1)
// and (4, 2), key 4 gives 2.
void TpsSortedIntPairList::Add(int key, int value) {
    auto at = std::lower_bound(Items.begin(), Items.end(), key,
                               [](const std::pair<int, int>& p, int k) { return p.first < k; });
    Items.insert(at, {key, value});
}

// A stored value may itself be -1, so the returned bool tells whether the key was found.
bool TpsSortedIntPairList::FindValue(int key, int& value) const {
    auto at = std::lower_bound(Items.begin(), Items.end(), key,
                               [](const std::pair<int, int>& p, int k) { return p.first < k; });
    if (at == Items.end() || at->first != key) {
        value = -1;
        return false;
    }
    value = at->second;
    return true;
}

} // namespace vorn
