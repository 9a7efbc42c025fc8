// The editor's small containers: stack states, sorted lists, pair list, graphic list, flags and
// the notification list.

#include "htmledit/base/psCommonData.h"

#include <gtest/gtest.h>

#include "htmledit/base/psFlags.h"
#include "htmledit/base/psNotificationEventHandlerList.h"

namespace vorn {
namespace {

// Copies the list out through Count and Get, so a test compares the stored order itself and not
// just membership.
std::vector<int> Items(const TpsSortedIntList& list) {
    std::vector<int> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list.Get(i));
    return out;
}

// Pop reports an empty stack by returning false and setting the output to 0, so callers must test
// the result: a stored 0 would look the same.
TEST(psCommonDataTest, IntStackSavesAndRestoresStates) {
    TpsIntStack stack(1, 1, 3);
    stack.Push(3);
    stack.Push(7);
    stack.SaveState(1);
    int v;
    EXPECT_TRUE(stack.Pop(v));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(stack.Pop(v));
    EXPECT_FALSE(stack.Pop(v));
    EXPECT_EQ(v, 0);
    // The saved state is independent of the live stack: both values were popped after SaveState,
    // yet 3 and 7 come back in their old order.
    stack.RestoreState(1);
    EXPECT_EQ(stack.Values(), (std::vector<int>{3, 7}));
    // State numbers are checked. State 1 works above, while 0 and 3 raise an assertion failure.
    EXPECT_THROW(stack.SaveState(0), EpsAssertionFailure);
    EXPECT_THROW(stack.RestoreState(3), EpsAssertionFailure);
}

// The first constructor flag selects ascending order and the second drops duplicates, as the
// expected lists show.
TEST(psCommonDataTest, SortedIntListOrderAndUniqueness) {
    TpsSortedIntList unique(true, true, 0, 1), many(true, false, 0, 1);
    for (int v : {1, 5, 5, 3, -2, 5, 1}) {
        unique.Add(v);
        many.Add(v);
    }
    EXPECT_EQ(Items(unique), (std::vector<int>{-2, 1, 3, 5}));
    EXPECT_EQ(Items(many), (std::vector<int>{-2, 1, 1, 3, 5, 5, 5}));
    // Remove takes out every copy of the value: all three 5s go in one call.
    many.Remove(5);
    EXPECT_EQ(Items(many), (std::vector<int>{-2, 1, 1, 3}));
    EXPECT_EQ(unique.IndexOf(3), 2);
    EXPECT_EQ(unique.IndexOf(4), -1);
    TpsSortedIntList descending(false, false, 4, 2);
    for (int v : {2, 9, 4})
        descending.Add(v);
    EXPECT_EQ(Items(descending), (std::vector<int>{9, 4, 2}));
    EXPECT_TRUE(descending.Contains(4));
    // Three entries make 3 the first invalid index. The message text is compared exactly, with the
    // offending index in it.
    try {
        descending.Delete(3);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
}

// In this class the uniqueness flag comes last, not second as in TpsSortedIntList. Swapping the
// two habits would compile without complaint.
TEST(psCommonDataTest, SortedLongWordList) {
    TpsSortedLongWordList list(true, 1, 2, false);
    for (uint32_t v : {7u, 0xFFFFFFFFu, 7u, 1u})
        list.Add(v);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Get(0), 1u);
    // Values compare as unsigned: 0xFFFFFFFF sorts last, where a signed comparison would read it
    // as -1 and put it first.
    EXPECT_EQ(list.Get(3), 0xFFFFFFFFu);
    // Both 7s go, so the count falls from 4 to 2.
    list.RemoveValue(7);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(list.Get(2), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);
    TpsSortedLongWordList unique(false, 1, 0, true);
    unique.Add(3);
    unique.Add(3);
    unique.Add(9);
    EXPECT_EQ(unique.Count(), 2);
    EXPECT_EQ(unique.Get(0), 9u);
    unique.Clear(true);
    EXPECT_EQ(unique.Count(), 0);
}

TEST(psCommonDataTest, SortedIntPairList) {
    TpsSortedIntPairList pairs(0, 1);
    pairs.Add(5, 50);
    pairs.Add(1, 10);
    pairs.Add(3, 30);
    int v = 0;
    EXPECT_TRUE(pairs.FindValue(3, v));
    EXPECT_EQ(v, 30);
    // A failed lookup still writes the output: v held 30 and becomes -1, so a caller can't keep a
    // default in it.
    EXPECT_FALSE(pairs.FindValue(4, v));
    EXPECT_EQ(v, -1);
}

// An entry is found by the two numbers given on either side of the in-use flag, here 1 with 2 and
// 1 with 3.
TEST(psCommonDataTest, GraphicListCountsReferences) {
    TpsGraphicList<std::string> list;
    list.Add(std::make_unique<std::string>("in use"), 1, true, 2);
    list.Add(std::make_unique<std::string>("free"), 1, false, 3);
    ASSERT_NE(list.Find(1, 3), nullptr);
    EXPECT_EQ(*list.Find(1, 3)->Graphic, "free");
    EXPECT_EQ(list.Find(2, 1), nullptr);
    // Only the entry added as not in use may go. The second call finds just the used one and
    // returns false.
    EXPECT_TRUE(list.RemoveFirstUnused());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_FALSE(list.RemoveFirstUnused());
    auto& item = list.Get(0);
    // Being added as in use counts as one reference. This call gives it back, and a further
    // Release would take the count below zero, which is refused.
    item.Release();
    EXPECT_THROW(item.Release(), EpsAssertionFailure);
    EXPECT_THROW(list.Delete(1), EpsAssertionFailure);
}

TEST(psCommonDataTest, FlagsCloneKeepsValues) {
    TpsFlags flags(8);
    flags.SetFlag(3, true);
    auto copy = flags.Clone();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(copy->GetFlag(i), i == 3) << i;
    // Clearing the copy must leave the source alone, which shows that the two share no storage.
    copy->ClearAll();
    EXPECT_FALSE(copy->GetFlag(3));
    EXPECT_TRUE(flags.GetFlag(3));
    // Eight flags have the indexes 0 to 7, so 8 is the first one refused.
    EXPECT_THROW(flags.GetFlag(8), EpsAssertionFailure);
}

// Removal fills the gap with the last entry instead of shifting the rest: a, b, c becomes c, b.
// Notification order therefore changes after a removal, and callers can't rely on the order of
// registration.
TEST(psCommonDataTest, NotificationListRemoveMovesTheLastEntry) {
    TpsNotificationEventHandlerList list;
    std::string calls;
    int a = 0, b = 0, c = 0;
    list.Add(&a, [&](void*) { calls += "a"; });
    list.Add(&b, [&](void*) { calls += "b"; });
    list.Add(&c, [&](void*) { calls += "c"; });
    list.Remove(&a);
    EXPECT_EQ(list.OwnerAt(0), &c);
    EXPECT_EQ(list.OwnerAt(1), &b);
    list.Notify(nullptr);
    EXPECT_EQ(calls, "cb");
    EXPECT_EQ(list.IndexOf(&a), -1);
    list.Remove(&b); // the last entry
    EXPECT_EQ(list.Count(), 1);
}

// An owner listed twice is found at its first place, also after other entries moved.
TEST(psCommonDataTest, NotificationListFindsOwnersAfterMoves) {
    // Null handlers will do because this test never calls Notify. The order runs a b a c, then c b
    // a, then a b, then b, then empty; each Remove drops just the owner's first entry.
    TpsNotificationEventHandlerList list;
    int a = 0, b = 0, c = 0;
    list.Add(&a, nullptr);
    list.Add(&b, nullptr);
    list.Add(&a, nullptr);
    list.Add(&c, nullptr);
    list.Remove(&a); // c takes place 0
    EXPECT_EQ(list.IndexOf(&c), 0);
    EXPECT_EQ(list.IndexOf(&a), 2);
    list.Remove(&c); // a (the last) takes place 0
    EXPECT_EQ(list.IndexOf(&a), 0);
    EXPECT_EQ(list.IndexOf(&b), 1);
    list.Remove(&a);
    list.Remove(&b);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf(&a), -1);
}

TEST(psCommonDataTest, DragAlignmentsIndexAndAssertions) {
    using A = TpsAllowedDragAlignment;
    EXPECT_EQ(DragAlignmentsIndex({A::adaLeft}), 4);
    EXPECT_EQ(DragAlignmentsIndex({A::adaCenter, A::adaRight}), 3);
    EXPECT_EQ(DragAlignmentsIndex({}), 0);
    EXPECT_TRUE(IsWin98OrLater());
    try {
        PsAssert(false, "broken");
        FAIL();
    } catch (const EpsHtmlEditException& e) {
        EXPECT_NE(std::string(e.what()).find("broken"), std::string::npos);
        // The message names the source file of the failed assertion, so renaming this test file
        // means changing this text too.
        EXPECT_NE(std::string(e.what()).find("psCommonDataTest.cpp"), std::string::npos);
    }
}

} // namespace
} // namespace vorn
