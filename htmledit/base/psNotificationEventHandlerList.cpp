// Multicast notification list: handlers keyed by their owner.

#include "htmledit/base/psNotificationEventHandlerList.h"

namespace vorn {

// Keeps handlers in a vector for calling in order, and an index from owner to vector positions for
// quick removal. Each entry has exactly one node in Places holding its current position, so both
// must change together.
int TpsNotificationEventHandlerList::Add(const void* owner, TpsNotifyEvent handler) {
    Entries.push_back({owner, std::move(handler)});
    Places.emplace(owner, Entries.size() - 1);
    return Count() - 1;
}

int TpsNotificationEventHandlerList::IndexOf(const void* owner) const {
    const auto [from, to] = Places.equal_range(owner);
    int first = -1;
    // Equal keys come in no useful order, so the smallest position is searched for.
    for (auto it = from; it != to; ++it)
        if (first < 0 || static_cast<int>(it->second) < first) first = static_cast<int>(it->second);
    return first;
}

void TpsNotificationEventHandlerList::Remove(const void* owner) {
    const int index = IndexOf(owner);
    if (index < 0) return;
    const size_t at = static_cast<size_t>(index), last = Entries.size() - 1;
    auto placeOf = [&](const void* key, size_t place) {
        auto [from, to] = Places.equal_range(key);
        for (auto it = from; it != to; ++it)
            if (it->second == place) return it;
        return Places.end();
    };
    Places.erase(placeOf(owner, at));
    // The last entry moves into the gap and its node must follow. If the removed entry was itself
    // the last, its node is already erased and there is nothing to move.
    if (at != last) {
        placeOf(Entries[last].Owner, last)->second = at;
        Entries[at] = std::move(Entries.back());
    }
    Entries.pop_back();
}

void TpsNotificationEventHandlerList::Notify(void* sender) const {
    // A handler may not change the list while it is notified; a copy keeps the walk safe anyway.
    const std::vector<TEntry> entries = Entries;
    for (const TEntry& e : entries)
        if (e.Handler) e.Handler(sender);
}

} // namespace vorn
