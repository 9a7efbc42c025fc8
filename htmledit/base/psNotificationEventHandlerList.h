#pragma once
// A multicast list of notification handlers; each entry carries the key of its owner so that the
// owner can find and remove exactly its own entry.

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

namespace vorn {

using TpsNotifyEvent = std::function<void(void* sender)>;

class TpsNotificationEventHandlerList {
public:
    // Appends (no check for duplicates) and returns the index.
    int Add(const void* owner, TpsNotifyEvent handler);
    // Index of the first entry of that owner, -1 when none.
    int IndexOf(const void* owner) const;
    // The entry's place is taken by the last entry (the order of the others is not kept).
    void Remove(const void* owner);
    // Every handler in list order is called with the sender.
    void Notify(void* sender) const;
    int Count() const { return static_cast<int>(Entries.size()); }
    const void* OwnerAt(int index) const { return Entries.at(static_cast<size_t>(index)).Owner; }

private:
    struct TEntry {
        const void* Owner;
        TpsNotifyEvent Handler;
    };
    std::vector<TEntry> Entries;
    // Where each owner's entries stand: every node of a long document listens to its style tree,
    // and one leaving must not search them all.
    std::unordered_multimap<const void*, size_t> Places;
};

} // namespace vorn
