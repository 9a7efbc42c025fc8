#pragma once
// The editor's small containers: an integer stack with saved states, sorted integer lists, a
// sorted pair list, a word-record list and a reference-counted graphic list.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "htmledit/base/psGlobals.h"

namespace vorn {

// Raised for an index outside 0..count-1 where the lists check it: "List index out of bounds (%d)".
std::out_of_range ListIndexError(int index);

// A stack of integers with numbered saved copies: state 0 is the live stack, 1..states-1 are saves.
class TpsIntStack {
public:
    TpsIntStack(int initialRoom, int growthStep, int stateCount);
    void Push(int value);
    // False and 0 when empty.
    bool Pop(int& value);
    void Clear() { States[0].clear(); }
    int Count() const { return static_cast<int>(States[0].size()); }
    // Copies the other stack's live values.
    void Assign(const TpsIntStack& other) { States[0] = other.States[0]; }
    // 1 <= n < state count (EpsAssertionFailure otherwise).
    void SaveState(int n);
    void RestoreState(int n);
    const std::vector<int>& Values() const { return States[0]; }

private:
    std::vector<std::vector<int>> States;
    int GrowthStep;
};

class TpsSortedIntList {
public:
    TpsSortedIntList(bool ascending, bool unique, int capacity, int growthStep);
    void Add(int value);
    // Binary search; -1 when absent.
    int IndexOf(int value) const;
    bool Contains(int value) const { return IndexOf(value) >= 0; }
    // Every occurrence (the one of a unique list).
    void Remove(int value);
    // Raises std::out_of_range outside 0..count-1.
    void Delete(int index);
    int Get(int index) const { return Items[static_cast<size_t>(index)]; }
    int Count() const { return static_cast<int>(Items.size()); }

private:
    bool Before(int a, int b) const { return Ascending ? a < b : a > b; }
    std::vector<int> Items;
    int GrowthStep;
    bool Ascending;
    bool Unique;
};

class TpsSortedLongWordList {
public:
    TpsSortedLongWordList(bool ascending, int growthStep, int initialCapacity, bool unique);
    // Inserted before the first item that sorts after it; a unique list skips a value it holds.
    void Add(uint32_t value);
    // Both raise std::out_of_range outside 0..count-1.
    uint32_t Get(int index) const;
    void Delete(int index);
    void RemoveValue(uint32_t value);
    bool Contains(uint32_t value) const;
    void Clear(bool shrink);
    int Count() const { return static_cast<int>(Items.size()); }

private:
    std::vector<uint32_t> Items;
    int GrowthStep;
    int InitialCapacity;
    bool Ascending;
    bool Unique;
};

class TpsSortedIntPairList {
public:
    TpsSortedIntPairList(int capacity, int growthStep);
    // Inserted before the first pair whose key is not smaller.
    void Add(int key, int value);
    // Binary search; false and -1 when absent.
    bool FindValue(int key, int& value) const;
    int Count() const { return static_cast<int>(Items.size()); }

private:
    std::vector<std::pair<int, int>> Items;
};

struct TpsWordRecord {
    int A, B, C;
};

class TpsWordList {
public:
    void Add(int a, int b, int c) { Items.push_back({a, b, c}); }
    int Count() const { return static_cast<int>(Items.size()); }
    const TpsWordRecord& Get(int index) const { return Items.at(static_cast<size_t>(index)); }
    void Clear() { Items.clear(); }

private:
    std::vector<TpsWordRecord> Items;
};

// A graphic with two keys and a reference count; the item owns the graphic.
template <class TGraphic> class TpsGraphicListItem {
public:
    TpsGraphicListItem(std::unique_ptr<TGraphic> graphic, int key1, int key2, int refCount)
        : Graphic(std::move(graphic)), Key1(key1), Key2(key2), RefCount(refCount) {}
    void AddRef() { ++RefCount; }
    void Release() {
        PsAssert(RefCount > 0, "TpsGraphicListItem.Release: reference count is 0");
        --RefCount;
    }
    std::unique_ptr<TGraphic> Graphic;
    int Key1, Key2, RefCount;
};

template <class TGraphic> class TpsGraphicList {
public:
    using TItem = TpsGraphicListItem<TGraphic>;
    TItem& Add(std::unique_ptr<TGraphic> graphic, int key1, bool addReference, int key2) {
        Items.push_back(std::make_unique<TItem>(std::move(graphic), key1, key2, addReference ? 1 : 0));
        return *Items.back();
    }
    // First item with both keys, nullptr when none.
    TItem* Find(int key1, int key2) const {
        for (const auto& item : Items)
            if (item->Key1 == key1 && item->Key2 == key2) return item.get();
        return nullptr;
    }
    // Frees the first item whose count is 0; false when every item is in use.
    bool RemoveFirstUnused() {
        for (size_t i = 0; i < Items.size(); ++i)
            if (Items[i]->RefCount == 0) {
                Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        return false;
    }
    void Delete(int index) {
        PsAssert(index >= 0 && index < Count(), "TpsGraphicList.Delete: index out of range");
        Items.erase(Items.begin() + index);
    }
    int Count() const { return static_cast<int>(Items.size()); }
    TItem& Get(int index) const { return *Items.at(static_cast<size_t>(index)); }

private:
    std::vector<std::unique_ptr<TItem>> Items;
};

} // namespace vorn
