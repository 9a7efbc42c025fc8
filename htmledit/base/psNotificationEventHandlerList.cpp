// Multicast notification list: handlers keyed by their owner.

#include "htmledit/base/psNotificationEventHandlerList.h"

namespace vorn {

int TpsNotificationEventHandlerList::Add(const void* owner, TpsNotifyEvent handler) {
    Entries.push_back({owner, std::move(handler)});
    return Count() - 1;
}

int TpsNotificationEventHandlerList::IndexOf(const void* owner) const {
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Owner == owner) return static_cast<int>(i);
    return -1;
}

void TpsNotificationEventHandlerList::Remove(const void* owner) {
    const int index = IndexOf(owner);
    if (index < 0) return;
    if (static_cast<size_t>(index) + 1 != Entries.size())
        Entries[static_cast<size_t>(index)] = std::move(Entries.back());
    Entries.pop_back();
}

void TpsNotificationEventHandlerList::Notify(void* sender) const {
    // A handler may not change the list while it is notified; a copy keeps the walk safe anyway.
    const std::vector<TEntry> entries = Entries;
    for (const TEntry& e : entries)
        if (e.Handler) e.Handler(sender);
}

} // namespace vorn
