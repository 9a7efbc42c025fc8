#pragma once
// Entry ids of the address book and the set of items that live in sub-folders, which the whole
// book's view leaves out.

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn {

// An entry id: the bytes that name one object of the address book.
using TEntryId = std::string;

class TWabItem {
public:
    explicit TWabItem(TEntryId entryId) : Bytes(std::move(entryId)) {}
    size_t Size() const { return Bytes.size(); }
    bool SameEntryId(const TEntryId& entryId) const { return Bytes == entryId; }

    TEntryId Bytes;
};

class TFolderedItems {
public:
    void Clear() {
        Items.clear();
        FIndex.clear();
    }
    void Add(const TEntryId& entryId) {
        Items.push_back(std::make_unique<TWabItem>(entryId));
        FIndex.insert(entryId);
    }
    // First equal item, -1 when none.
    int IndexOf(const TEntryId& entryId) const {
        for (size_t i = 0; i < Items.size(); ++i)
            if (Items[i]->SameEntryId(entryId)) return static_cast<int>(i);
        return -1;
    }
    bool Contains(const TEntryId& entryId) const { return FIndex.count(entryId) != 0; }

    std::vector<std::unique_ptr<TWabItem>> Items;

private:
    std::unordered_set<TEntryId> FIndex; // the same ids, for Contains on large books
};

} // namespace vorn
