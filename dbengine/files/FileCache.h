#pragma once
// The cache shared in shape by the data file (records), the BLOB file (blocks) and the index file
// (pages): items hashed by number (a lookup, an insert and a removal cost about the same however
// large the cache, so large buffers stay cheap), a recently-used list through the same items (most
// recent first), a list of the modified ones, and a pool of unused items for reuse. Items with a
// use count or unsaved changes are never evicted. Guarded by the owning table's serialisation; no
// lock of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vorn {

class TCachedItem;

// The modified items of one cache, in no order: a flush looks at these instead of every cached
// item, however large the cache. An item is listed exactly while it is modified and cached.
class TDirtyList {
public:
    const std::vector<TCachedItem*>& Items() const { return m_items; }

private:
    friend class TCachedItem;
    void Add(TCachedItem* item);
    void Drop(TCachedItem* item);
    std::vector<TCachedItem*> m_items;
};

// What every cached item carries.
class TCachedItem {
public:
    TCachedItem() = default;
    // An item belongs to one cache at a time: a copy is not listed anywhere.
    TCachedItem(const TCachedItem&) = delete;
    TCachedItem& operator=(const TCachedItem&) = delete;

    int32_t Number = 0;             // record or block number, from 1
    uint16_t UseCount = 0;          // callers holding the item
    TCachedItem* LruPrev = nullptr; // recently-used list
    TCachedItem* LruNext = nullptr;

    int32_t GetNumber() const { return Number; }
    // The buffer differs from the file.
    bool Modified() const { return m_modified; }
    // Listed first: an item the list could not take stays as it was.
    void SetModified(bool modified) {
        if (modified == m_modified) return;
        if (m_dirtyList) modified ? m_dirtyList->Add(this) : m_dirtyList->Drop(this);
        m_modified = modified;
    }
    bool Evictable() const { return !m_modified && UseCount == 0; }

    // The cache's list of modified items, while the item is cached (nullptr otherwise). A cache
    // owns its items, so an item joins one only after it left any other.
    void JoinDirtyList(TDirtyList* list) {
        if (m_dirtyList == list) return;
        if (m_modified) list ? list->Add(this) : m_dirtyList->Drop(this);
        m_dirtyList = list;
    }

private:
    friend class TDirtyList;
    bool m_modified = false;
    TDirtyList* m_dirtyList = nullptr;
    size_t m_dirtyAt = 0; // place in the list, while listed
};

inline void TDirtyList::Add(TCachedItem* item) {
    m_items.push_back(item);
    item->m_dirtyAt = m_items.size() - 1;
}

inline void TDirtyList::Drop(TCachedItem* item) {
    TCachedItem* last = m_items.back();
    m_items[item->m_dirtyAt] = last;
    last->m_dirtyAt = item->m_dirtyAt;
    m_items.pop_back();
}

// Unused items kept for reuse, at most `capacity`. TItem needs Clear(bool newId) or Clear().
template <class TItem> class TItemPool {
public:
    TItemPool(size_t capacity, std::function<std::unique_ptr<TItem>()> factory)
        : m_capacity(capacity), m_factory(std::move(factory)) {}

    // A pooled item, cleared and with no use count, or a new one.
    std::unique_ptr<TItem> Take() {
        if (m_items.empty()) return m_factory();
        std::unique_ptr<TItem> item = std::move(m_items.back());
        m_items.pop_back();
        item->ClearForReuse();
        item->UseCount = 0;
        return item;
    }

    // Keeps the item for reuse, or frees it when the pool is full.
    void Return(std::unique_ptr<TItem> item) {
        if (m_items.size() < m_capacity) {
            item->LruPrev = item->LruNext = nullptr;
            m_items.push_back(std::move(item));
        }
    }

    size_t Count() const { return m_items.size(); }
    void Clear() { m_items.clear(); }

private:
    size_t m_capacity;
    std::function<std::unique_ptr<TItem>()> m_factory;
    std::vector<std::unique_ptr<TItem>> m_items;
};

template <class TItem> class TItemCache {
public:
    TItemCache() = default;
    // Moved (an index's caches are swapped), the items keep their list, and the cache moved from
    // keeps one of its own (empty when it was moved into a new cache).
    TItemCache(TItemCache&& other) noexcept { *this = std::move(other); }
    TItemCache& operator=(TItemCache&& other) noexcept {
        std::swap(m_items, other.m_items);
        std::swap(m_dirty, other.m_dirty);
        std::swap(m_head, other.m_head);
        std::swap(m_tail, other.m_tail);
        std::swap(m_capacity, other.m_capacity);
        return *this;
    }
    size_t Count() const { return m_items.size(); }
    size_t Capacity() const { return m_capacity; }
    void SetCapacity(size_t capacity) { m_capacity = capacity; }
    // Every item, in no order.
    template <class F> void ForEach(F&& visit) const {
        for (const auto& [number, item] : m_items)
            visit(item.get());
    }
    // Every modified item, in no order.
    template <class F> void ForEachModified(F&& visit) const {
        for (TCachedItem* item : m_dirty->Items())
            visit(static_cast<TItem*>(item));
    }

    // The first four places of the recently-used list, then the hash; a hit moves to the front of
    // the recently-used list.
    TItem* Find(int32_t number) {
        TCachedItem* p = m_head;
        for (int i = 0; i < 4 && p; ++i, p = p->LruNext) {
            if (p->Number == number) {
                MoveToFront(p);
                return static_cast<TItem*>(p);
            }
        }
        const auto it = m_items.find(number);
        if (it == m_items.end()) return nullptr;
        MoveToFront(it->second.get());
        return it->second.get();
    }

    // Looks up without touching the recently-used order.
    TItem* Peek(int32_t number) const {
        const auto it = m_items.find(number);
        return it == m_items.end() ? nullptr : it->second.get();
    }

    // Puts an item (with its number set) at its place and at the front of the recently-used list.
    TItem* Insert(std::unique_ptr<TItem> item) {
        TItem* raw = item.get();
        const auto [it, inserted] = m_items.try_emplace(raw->Number);
        if (!inserted) {
            // Replaced: the old item goes from both lists with it.
            Unlink(it->second.get());
            it->second->JoinDirtyList(nullptr);
        }
        it->second = std::move(item);
        LinkFront(raw);
        raw->JoinDirtyList(m_dirty.get());
        return raw;
    }

    // Takes the item out of both lists; nullptr when it is not cached.
    std::unique_ptr<TItem> Remove(TItem* item) {
        const auto it = m_items.find(item->Number);
        if (it == m_items.end() || it->second.get() != item) return nullptr;
        std::unique_ptr<TItem> owned = std::move(it->second);
        m_items.erase(it);
        Unlink(item);
        owned->JoinDirtyList(nullptr);
        return owned;
    }

    // The least recently used item that is neither modified nor in use, or nullptr.
    TItem* FindEvictable() const {
        return FindEvictableWhere([](const TItem&) { return true; });
    }
    // The same among the items the predicate accepts.
    template <class F> TItem* FindEvictableWhere(F&& accept) const {
        for (TCachedItem* p = m_tail; p; p = p->LruPrev)
            if (p->Evictable() && accept(*static_cast<const TItem*>(p))) return static_cast<TItem*>(p);
        return nullptr;
    }

    void MoveToFront(TCachedItem* item) {
        if (m_head == item) return;
        Unlink(item);
        LinkFront(item);
    }

    // Every item, in no order, emptying the lists.
    std::vector<std::unique_ptr<TItem>> TakeAll() {
        std::vector<std::unique_ptr<TItem>> all;
        all.reserve(m_items.size());
        for (auto& [number, item] : m_items) {
            item->LruPrev = item->LruNext = nullptr;
            item->JoinDirtyList(nullptr);
            all.push_back(std::move(item));
        }
        m_items.clear();
        m_head = m_tail = nullptr;
        return all;
    }

    TItem* MostRecent() const { return static_cast<TItem*>(m_head); }

private:
    void LinkFront(TCachedItem* item) {
        item->LruPrev = nullptr;
        item->LruNext = m_head;
        if (m_head) m_head->LruPrev = item;
        m_head = item;
        if (!m_tail) m_tail = item;
    }
    void Unlink(TCachedItem* item) {
        if (item->LruPrev)
            item->LruPrev->LruNext = item->LruNext;
        else if (m_head == item)
            m_head = item->LruNext;
        if (item->LruNext)
            item->LruNext->LruPrev = item->LruPrev;
        else if (m_tail == item)
            m_tail = item->LruPrev;
        item->LruPrev = item->LruNext = nullptr;
    }

    std::unordered_map<int32_t, std::unique_ptr<TItem>> m_items;
    // Apart from the cache, so that its items' pointer to it stands when caches are swapped.
    std::unique_ptr<TDirtyList> m_dirty = std::make_unique<TDirtyList>();
    TCachedItem* m_head = nullptr;
    TCachedItem* m_tail = nullptr;
    size_t m_capacity = 0;
};

// The modified items a flush writes, collected once: a write unit is told of their writes first
// (announce) and the write that follows takes the same list, unless an item was handed out, given
// back or dropped in between (Changed).
template <class TItem> class TDirtyItems {
public:
    void Changed() { ++m_changes; }
    uint64_t Changes() const { return m_changes; }
    // The modified items that are not in use and lie outside [spanFirst, spanLast], by number.
    const std::vector<TItem*>& Collect(const TItemCache<TItem>& cache, int32_t spanFirst, int32_t spanLast,
                                       bool announce) {
        const bool announced = !announce && m_announced == m_changes;
        m_announced = announce ? m_changes : 0;
        if (announced) return m_items;
        m_items.clear();
        cache.ForEachModified([&](TItem* item) {
            if (item->UseCount == 0 && (item->Number < spanFirst || item->Number > spanLast))
                m_items.push_back(item);
        });
        std::sort(m_items.begin(), m_items.end(),
                  [](const TItem* a, const TItem* b) { return a->Number < b->Number; });
        return m_items;
    }

private:
    std::vector<TItem*> m_items;
    uint64_t m_changes = 1;
    uint64_t m_announced = 0; // m_changes when the list was announced; 0: it was not
};

} // namespace vorn
