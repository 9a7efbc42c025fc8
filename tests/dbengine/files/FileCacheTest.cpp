// The cache's list of modified items, which a flush walks instead of the whole cache: every
// modified cached item is on it, through inserts, removals, a cache emptied and
// caches swapped; nothing else is.

#include "dbengine/files/FileCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vorn {
namespace {

struct TItem : TCachedItem {
    explicit TItem(int32_t number) { Number = number; }
};

// The listed items' numbers, checked against a walk of the whole cache.
std::vector<int32_t> ModifiedOf(const TItemCache<TItem>& cache) {
    std::vector<int32_t> listed, walked;
    cache.ForEachModified([&](TItem* item) { listed.push_back(item->Number); });
    cache.ForEach([&](const TItem* item) {
        if (item->Modified()) walked.push_back(item->Number);
    });
    std::sort(listed.begin(), listed.end());
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(listed, walked);
    return listed;
}

TEST(FileCacheTest, AFlushFindsEveryModifiedItemAndNoOther) {
    TItemCache<TItem> cache;
    std::vector<TItem*> items;
    for (int32_t n : {7, 3, 9, 1, 5})
        items.push_back(cache.Insert(std::make_unique<TItem>(n)));
    EXPECT_TRUE(ModifiedOf(cache).empty());

    items[0]->SetModified(true); // 7
    items[1]->SetModified(true); // 3
    items[2]->SetModified(true); // 9
    items[2]->SetModified(true); // twice: listed once
    EXPECT_EQ(ModifiedOf(cache), (std::vector<int32_t>{3, 7, 9}));
    items[0]->SetModified(false); // written
    EXPECT_EQ(ModifiedOf(cache), (std::vector<int32_t>{3, 9}));

    // Modified outside the cache: listed once it is put in, and no longer once it is taken out.
    auto outside = std::make_unique<TItem>(4);
    outside->SetModified(true);
    TItem* four = cache.Insert(std::move(outside));
    EXPECT_EQ(ModifiedOf(cache), (std::vector<int32_t>{3, 4, 9}));
    std::unique_ptr<TItem> removed = cache.Remove(four);
    EXPECT_EQ(ModifiedOf(cache), (std::vector<int32_t>{3, 9}));
    removed->SetModified(false);
    removed->SetModified(true);
    EXPECT_EQ(ModifiedOf(cache), (std::vector<int32_t>{3, 9}));

    // Swapped with another cache (an index's caches move when an index is removed): each keeps
    // its own items' changes.
    TItemCache<TItem> other;
    TItem* twenty = other.Insert(std::make_unique<TItem>(20));
    std::swap(cache, other);
    twenty->SetModified(true);
    items[3]->SetModified(true); // 1
    EXPECT_EQ(ModifiedOf(cache), (std::vector<int32_t>{20}));
    EXPECT_EQ(ModifiedOf(other), (std::vector<int32_t>{1, 3, 9}));

    // Emptied: the taken items are listed nowhere, modified or not.
    std::vector<std::unique_ptr<TItem>> all = other.TakeAll();
    EXPECT_TRUE(ModifiedOf(other).empty());
    for (auto& item : all)
        item->SetModified(!item->Modified());
    EXPECT_TRUE(ModifiedOf(other).empty());
    EXPECT_EQ(ModifiedOf(cache), (std::vector<int32_t>{20}));

    // A cache moved from still lists what is put in it.
    TItemCache<TItem> moved = std::move(cache);
    cache.Insert(std::make_unique<TItem>(30))->SetModified(true);
    EXPECT_EQ(ModifiedOf(cache), (std::vector<int32_t>{30}));
    EXPECT_EQ(ModifiedOf(moved), (std::vector<int32_t>{20}));
}

} // namespace
} // namespace vorn
