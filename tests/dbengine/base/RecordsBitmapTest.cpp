// Record bitmaps against a set model, and their pool.

#include "dbengine/base/RecordsBitmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <random>
#include <set>
#include <thread>

namespace vorn {
namespace {

// Checks the record bitmap, first with small fixed sets and then with random operations compared
// against std::set models, and last the pool that lends bitmaps out. Records are numbered from 1,
// and a bitmap's memory can reach beyond its size. Bits out there are hidden from counting and
// stepping but survive a shrink, so the models follow the allocated memory as well as the size.
// The pool passes ownership through unique_ptr: a bitmap is popped, resized, used and pushed back.
TEST(RecordsBitmap, CountsAndStepsOverASmallSet) {
    TRecordsBitmap b;
    b.Resize(40);
    // With 32 bits to a word, record 32 ends the first word and 33 opens the second, so these
    // records cover both sides of a word boundary and the last valid record.
    for (uint32_t r : {1u, 33u, 40u})
        b.IncludeRecord(r);
    EXPECT_EQ(b.CountSet(), 3u);
    // The record itself is not counted, and a limit beyond the size simply counts everything.
    EXPECT_EQ(b.CountSetBefore(33), 1u);
    EXPECT_EQ(b.CountSetBefore(1), 0u);
    EXPECT_EQ(b.CountSetBefore(41), 3u);
    EXPECT_EQ(b.CountSetBefore(1000), 3u);

    // 0 stands before the first record. Stepping looks strictly after rec, so two steps pass 1 and
    // land on 33, and pos grows by the 2 records passed.
    uint32_t rec = 0;
    int64_t pos = 10;
    EXPECT_TRUE(b.StepForward(rec, 2, pos));
    EXPECT_EQ(rec, 33u);
    EXPECT_EQ(pos, 12);
    // Only record 40 is left of the five asked for. The call reports failure, yet rec stops on the
    // last record found and pos counts the one step made.
    EXPECT_FALSE(b.StepForward(rec, 5, pos));
    EXPECT_EQ(rec, 40u);
    EXPECT_EQ(pos, 13);

    rec = 40;
    EXPECT_TRUE(b.StepBackward(rec, 1, pos));
    EXPECT_EQ(rec, 33u);
    // Nothing precedes record 1, so both rec and pos keep their values.
    rec = 1;
    pos = 5;
    EXPECT_FALSE(b.StepBackward(rec, 1, pos));
    EXPECT_EQ(rec, 1u);
    EXPECT_EQ(pos, 5);
}

TEST(RecordsBitmap, SizeLimitsCountingAndShrinkingKeepsBits) {
    TRecordsBitmap b;
    b.Resize(40);
    b.SetAll();
    EXPECT_EQ(b.CountSet(), 40u); // bits beyond 40 are set in memory but not counted
    // Records 36 to 40 are the five that remain; the step must not run on into the bits set beyond
    // 40.
    uint32_t rec = 35;
    int64_t pos = 0;
    EXPECT_FALSE(b.StepForward(rec, 10, pos));
    EXPECT_EQ(rec, 40u);
    EXPECT_EQ(pos, 5);

    TRecordsBitmap c;
    c.Resize(100);
    c.IncludeRecord(90);
    // Shrinking only hides record 90; growing back to 100 shows it again without a new
    // IncludeRecord.
    c.Resize(50);
    EXPECT_EQ(c.CountSet(), 0u);
    EXPECT_FALSE(c.IsRecordSet(90));
    c.Resize(100);
    EXPECT_TRUE(c.IsRecordSet(90));
    EXPECT_EQ(c.AllocatedBytes(), 256u);
    c.Resize(5000);
    EXPECT_EQ(c.AllocatedBytes(), 768u); // 157 words, in whole blocks of 256 bytes
    EXPECT_TRUE(c.IsRecordSet(90));
    c.Resize(10);
    EXPECT_EQ(c.AllocatedBytes(), 768u); // memory is never given back

    // Changing a record outside 1 to the size throws, while asking about one just answers false.
    EXPECT_THROW(c.IncludeRecord(0), std::out_of_range);
    EXPECT_THROW(c.IncludeRecord(11), std::out_of_range);
    EXPECT_THROW(c.ExcludeRecord(11), std::out_of_range);
    EXPECT_FALSE(c.IsRecordSet(0));
}

TEST(RecordsBitmap, CombiningIgnoresBitsBeyondTheOthersSize) {
    TRecordsBitmap a, small;
    a.Resize(100);
    a.SetAll();
    small.Resize(40);
    small.SetAll(); // memory beyond record 40 holds ones
    small.ExcludeRecord(3);
    TRecordsBitmap both;
    both.Assign(a);
    both.IntersectWith(small);
    // Of small's 40 records, 3 was excluded, which leaves 39. Records 41 to 100 count as unset in
    // small whatever its memory holds, so the intersection clears them.
    EXPECT_EQ(both.CountSet(), 39u);
    EXPECT_FALSE(both.IsRecordSet(3));
    EXPECT_FALSE(both.IsRecordSet(41));

    TRecordsBitmap either;
    either.Resize(100);
    either.IncludeRecord(99);
    either.UnionWith(small);
    // 39 records come from small, plus 99 that was already there.
    EXPECT_EQ(either.CountSet(), 40u);
    EXPECT_FALSE(either.IsRecordSet(50));
}

// A model of the bitmap: the set of bits over all allocated memory (bits beyond the size stay in
// memory and come back when it grows), and the size.
struct TModel {
    // Record numbers from 1, which may lie above size as long as they are within allocatedBits.
    std::set<uint32_t> bits;
    uint32_t size = 0;
    // Read back from the real bitmap after each Resize, so the model needs no copy of the rule by
    // which memory grows.
    uint32_t allocatedBits = 0;

    // The records up to size in ascending order, which the binary searches below rely on. With
    // size 40 and bits 35, 40 and 41 it gives 35 and 40; with size 0 it is empty.
    std::vector<uint32_t> Visible() const {
        return std::vector<uint32_t>(bits.begin(), bits.lower_bound(size + 1));
    }
};

TEST(RecordsBitmap, BehavesLikeASetUnderRandomOperations) {
    // The fixed seed makes each run repeat the same operations, so the round and op in a failure
    // message lead back to the same state.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 30; ++round) {
        TRecordsBitmap b;
        TModel m;
        // Resizes both sides together. The model's bits stay untouched: a shrink hides them and
        // newly allocated memory is zero.
        auto resize = [&](uint32_t n) {
            b.Resize(n);
            m.size = n;
            m.allocatedBits = uint32_t(b.AllocatedBytes() * 8);
        };
        resize(rng() % 3000);
        for (int op = 0; op < 400; ++op) {
            // 0 means that the bitmap is empty and no valid record exists; the cases that change
            // records skip it, since IncludeRecord would throw.
            uint32_t r = m.size ? 1 + rng() % m.size : 0;
            // Values 9 to 11 fall to the default and change nothing, so the queries also run twice
            // or more on the same state.
            switch (rng() % 12) {
            case 0:
            case 1:
            case 2:
                if (r) {
                    b.IncludeRecord(r);
                    m.bits.insert(r);
                }
                break;
            case 3:
                if (r) {
                    b.ExcludeRecord(r);
                    m.bits.erase(r);
                }
                break;
            case 4: { // a run of records, so that whole words of ones occur
                uint32_t len = rng() % 200;
                // The run is cut off at the size, because including a record beyond it throws.
                for (uint32_t i = r; r && i < r + len && i <= m.size; ++i) {
                    b.IncludeRecord(i);
                    m.bits.insert(i);
                }
                break;
            }
            case 5:
                resize(rng() % 4000);
                break;
            case 6: {
                // The inversion covers all allocated memory, not just the size, so the model's
                // complement runs to allocatedBits. Stopping at size would go wrong as soon as a
                // later resize uncovers the rest.
                b.InvertAll();
                std::set<uint32_t> inverted;
                for (uint32_t i = 1; i <= m.allocatedBits; ++i)
                    if (!m.bits.count(i)) inverted.insert(i);
                m.bits.swap(inverted);
                break;
            }
            case 7:
                // Clearing is made rarer, so that the bitmap has time to fill up between two
                // clears.
                if (rng() % 4 == 0) {
                    b.ClearAll();
                    m.bits.clear();
                }
                break;
            default:
                break;
            }
            // Queries after every operation.
            std::vector<uint32_t> visible = m.Visible();
            ASSERT_EQ(b.CountSet(), visible.size()) << "round " << round << " op " << op;
            // Reaches 0 and records past the size, and keeps the divisor above zero when the size
            // is 0.
            uint32_t probe = rng() % (m.size + 40);
            ASSERT_EQ(b.CountSetBefore(probe),
                      uint32_t(std::lower_bound(visible.begin(), visible.end(), std::max(probe, 1u)) -
                               visible.begin()))
                << "probe " << probe;
            ASSERT_EQ(b.IsRecordSet(probe), probe <= m.size && m.bits.count(probe) > 0);

            // StepForward: the count-th visible record after start.
            uint32_t start = rng() % (m.size + 2);
            uint32_t count = rng() % 3 == 0 ? 1 + rng() % 100 : 1 + rng() % 3;
            // upper_bound leaves out start itself, as StepForward does. With records 1, 33 and 40,
            // start 1 and count 2, first points at 33, two are available and the result is 40.
            auto first = std::upper_bound(visible.begin(), visible.end(), start);
            size_t available = size_t(visible.end() - first);
            uint32_t rec = start;
            int64_t pos = 1000;
            bool all = b.StepForward(rec, count, pos);
            ASSERT_EQ(all, available >= count) << "forward from " << start << " count " << count;
            size_t taken = std::min<size_t>(available, count);
            // pos moves by the records really passed, even when there are fewer than asked for.
            ASSERT_EQ(pos, 1000 + int64_t(taken));
            // Without this condition the iterator below could point past the end of visible.
            if (all) {
                ASSERT_EQ(rec, *(first + (count - 1)));
            }

            // StepBackward: the count-th visible record before start.
            auto last = std::lower_bound(visible.begin(), visible.end(), start);
            size_t before = start < 2 ? 0 : size_t(last - visible.begin());
            rec = start;
            pos = 1000;
            all = b.StepBackward(rec, count, pos);
            ASSERT_EQ(all, before >= count) << "backward from " << start << " count " << count;
            ASSERT_EQ(pos, 1000 - int64_t(std::min<size_t>(before, count)));
            if (all) {
                // last points at the first record not below start, so going back count places
                // gives the answer: from 40 in 1, 33, 40 one step back is 33.
                ASSERT_EQ(rec, *(last - count));
            }
        }

        // Combining with another bitmap of the same size.
        TRecordsBitmap other;
        other.Resize(m.size);
        std::set<uint32_t> otherBits;
        for (uint32_t i = 0; m.size && i < m.size / 3; ++i) {
            uint32_t r = 1 + rng() % m.size;
            // The same record may be drawn twice, which changes neither the bitmap nor the set.
            other.IncludeRecord(r);
            otherBits.insert(r);
        }
        std::vector<uint32_t> visible = m.Visible();
        TRecordsBitmap meet, join;
        meet.Assign(b);
        join.Assign(b);
        meet.IntersectWith(other);
        join.UnionWith(other);
        std::vector<uint32_t> expectMeet, expectJoin;
        std::set_intersection(visible.begin(), visible.end(), otherBits.begin(), otherBits.end(),
                              std::back_inserter(expectMeet));
        std::set_union(visible.begin(), visible.end(), otherBits.begin(), otherBits.end(),
                       std::back_inserter(expectJoin));
        // Equal counts together with the membership checks below prove that the contents are the
        // same, with no need to test the absent records.
        EXPECT_EQ(meet.CountSet(), expectMeet.size());
        EXPECT_EQ(join.CountSet(), expectJoin.size());
        for (uint32_t r : expectJoin)
            ASSERT_TRUE(join.IsRecordSet(r));
        for (uint32_t r : expectMeet)
            ASSERT_TRUE(meet.IsRecordSet(r));
    }
}

// Several bitmaps combined with one another in every state they reach (set all, a few words in
// use, inverted or dense after whole passes), against a model of all allocated bits: what each
// holds within its size, and the bits beyond it that come back when it grows.
TEST(RecordsBitmap, CombinedBitmapsInEveryStateMatchTheModel) {
    std::mt19937 rng(48);
    for (int round = 0; round < 40; ++round) {
        constexpr int N = 3;
        TRecordsBitmap b[N];
        TModel m[N];
        auto resize = [&](int i, uint32_t n) {
            const uint32_t oldBits = m[i].allocatedBits;
            b[i].Resize(n);
            m[i].size = n;
            m[i].allocatedBits = uint32_t(b[i].AllocatedBytes() * 8);
            (void)oldBits; // new memory is zero: the model has no bits there
        };
        // Number of 32-bit words needed for the size, rounded up: 40 records take 2 words, 0 take
        // none.
        auto words = [](const TModel& x) { return (x.size + 31) / 32; };
        // Whether a record is set as seen from outside; a bit hidden beyond the size counts as not
        // set.
        auto within = [](const TModel& x, uint32_t r) { return r <= x.size && x.bits.count(r) > 0; };
        // The bitmaps start at one common size and often return to it, so that combining equal
        // sizes is tested as well as unequal ones.
        const uint32_t base = 1 + rng() % 5000;
        for (int i = 0; i < N; ++i)
            resize(i, base);
        for (int op = 0; op < 300; ++op) {
            const int i = int(rng() % N), j = int(rng() % N);
            TRecordsBitmap& x = b[i];
            TModel& mx = m[i];
            // Has to be a copy: j may equal i, and the cases below change mx while they still read
            // my.
            const TModel my = m[j];
            const uint32_t r = mx.size ? 1 + rng() % mx.size : 0;
            switch (rng() % 14) {
            case 0:
            case 1:
                // The comma keeps both changes under the one condition; as separate statements
                // they would need braces.
                if (r) x.IncludeRecord(r), mx.bits.insert(r);
                break;
            case 2:
                if (r) x.ExcludeRecord(r), mx.bits.erase(r);
                break;
            case 3:
                x.SetAll();
                for (uint32_t k = 1; k <= mx.allocatedBits; ++k)
                    mx.bits.insert(k);
                break;
            case 4:
                if (rng() % 3 == 0) x.ClearAll(), mx.bits.clear();
                break;
            case 5: {
                x.InvertAll();
                std::set<uint32_t> inverted;
                for (uint32_t k = 1; k <= mx.allocatedBits; ++k)
                    if (!mx.bits.count(k)) inverted.insert(k);
                mx.bits.swap(inverted);
                break;
            }
            case 6:
                resize(i, rng() % 2 ? base : 1 + rng() % 9000);
                break;
            case 7:
            case 8: {
                x.Assign(b[j]);
                // The model also takes over the bits beyond the size, so Assign has to carry the
                // hidden ones along too.
                mx = my;
                break;
            }
            case 9:
            case 10: {
                x.IntersectWith(b[j]);
                // Intersection works on whole words, so it also reaches hidden bits in the last
                // word. With size 40 the limit is 64: a hidden record 50 is removed unless the
                // other bitmap shows it, while a hidden 70 is left alone.
                const uint32_t limit = words(mx) * 32;
                for (auto it = mx.bits.begin(); it != mx.bits.end();)
                    it = *it <= limit && !within(my, *it) ? mx.bits.erase(it) : std::next(it);
                break;
            }
            case 11:
            case 12: {
                x.UnionWith(b[j]);
                // Union stops at the last word that both sizes have. If x has size 40 and the
                // other 100, the limit is 64, so the other's records 41 to 64 enter x as hidden
                // bits and those from 65 on do not.
                const uint32_t limit = std::min(words(mx), words(my)) * 32;
                for (uint32_t k : my.bits)
                    if (k <= limit && within(my, k)) mx.bits.insert(k);
                break;
            }
            default: {
                // A run of records, so that whole words of ones occur.
                for (uint32_t k = r; r && k < r + 100 && k <= mx.size; ++k)
                    x.IncludeRecord(k), mx.bits.insert(k);
                break;
            }
            }
            const std::vector<uint32_t> visible = mx.Visible();
            ASSERT_EQ(x.CountSet(), visible.size()) << "round " << round << " op " << op;
            const uint32_t probe = rng() % (mx.size + 40);
            ASSERT_EQ(x.IsRecordSet(probe), within(mx, probe)) << "probe " << probe;
            ASSERT_EQ(x.CountSetBefore(probe),
                      uint32_t(std::lower_bound(visible.begin(), visible.end(), std::max(probe, 1u)) -
                               visible.begin()));
            const uint32_t count = 1 + rng() % 40;
            uint32_t start = rng() % (mx.size + 2), rec = start;
            // Starting from 0 makes pos the signed number of records passed, negative after
            // StepBackward.
            int64_t pos = 0;
            auto after = std::upper_bound(visible.begin(), visible.end(), start);
            const bool forward = x.StepForward(rec, count, pos);
            ASSERT_EQ(forward, size_t(visible.end() - after) >= count) << "round " << round << " op " << op;
            ASSERT_EQ(pos, int64_t(std::min<size_t>(size_t(visible.end() - after), count)));
            if (forward) ASSERT_EQ(rec, *(after + (count - 1)));
            rec = start;
            pos = 0;
            auto before = std::lower_bound(visible.begin(), visible.end(), start);
            const size_t below = start < 2 ? 0 : size_t(before - visible.begin());
            const bool backward = x.StepBackward(rec, count, pos);
            ASSERT_EQ(backward, below >= count) << "round " << round << " op " << op;
            ASSERT_EQ(pos, -int64_t(std::min<size_t>(below, count)));
            if (backward) ASSERT_EQ(rec, *(before - count));
        }
        // The bits beyond each size come back when it grows to its whole memory.
        for (int i = 0; i < N; ++i) {
            // Growing to the full allocation turns hidden bits into visible ones, so a stray or
            // lost bit that no query could see before shows up in the count.
            resize(i, m[i].allocatedBits);
            ASSERT_EQ(b[i].CountSet(), m[i].Visible().size()) << "round " << round << " bitmap " << i;
            for (uint32_t k : m[i].Visible())
                ASSERT_TRUE(b[i].IsRecordSet(k)) << "round " << round << " record " << k;
        }
    }
}

TEST(RecordsBitmapStack, KeepsSixtyFourSparesAndHandsThemOutCleared) {
    TRecordsBitmapStack stack;
    std::vector<std::unique_ptr<TRecordsBitmap>> taken;
    // One more than the 64 spares the stack keeps, so that the last push meets a full stack. The
    // stack starts empty, so these pops have to create their bitmaps.
    for (int i = 0; i < 65; ++i) {
        taken.push_back(stack.PopBitmap());
        taken.back()->Resize(70);
        taken.back()->IncludeRecord(70);
    }
    // While all 65 are held, equal addresses would mean that one bitmap was handed out twice.
    std::set<TRecordsBitmap*> distinct;
    for (auto& b : taken)
        distinct.insert(b.get());
    EXPECT_EQ(distinct.size(), 65u);

    for (auto& b : taken) {
        stack.PushBitmap(b);
        EXPECT_EQ(b, nullptr); // the caller's reference is gone, kept or destroyed
    }
    EXPECT_EQ(stack.Count(), TRecordsBitmapStack::MaxSpare); // the 65th was destroyed
    std::unique_ptr<TRecordsBitmap> none;
    // Pushing an empty pointer is ignored and does not take up a place among the spares.
    stack.PushBitmap(none);
    EXPECT_EQ(stack.Count(), 64u);

    auto again = stack.PopBitmap();
    EXPECT_EQ(stack.Count(), 63u);
    // The reused bitmap comes back without bits but still with size 70, so a caller must call
    // Resize before relying on its range.
    EXPECT_EQ(again->Size(), 70u); // size is left for the caller to set
    EXPECT_EQ(again->CountSet(), 0u);
    EXPECT_TRUE(distinct.count(again.get()));
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0u);
}

TEST(RecordsBitmapStack, ProcessPoolIsSafeAcrossThreads) {
    constexpr int Threads = 8;
    // Atomic because the threads add to it at the same time.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value since the loop goes on changing it. failures may be captured by
        // reference because the threads are joined before it goes out of scope.
        threads.emplace_back([t, &failures] {
            std::mt19937 rng{static_cast<unsigned>(t)};
            for (int i = 0; i < 2000; ++i) {
                // Hold a few at once, so that the pool empties and refills.
                std::vector<std::unique_ptr<TRecordsBitmap>> held;
                // Eight threads holding up to 12 each can have 96 bitmaps out at once, more than
                // the 64 spares the pool keeps.
                size_t n = 1 + rng() % 12;
                for (size_t k = 0; k < n; ++k) {
                    held.push_back(GetRecordsBitmap());
                    held.back()->Resize(64 + uint32_t(t));
                    if (held.back()->CountSet() != 0) ++failures;
                    // Each thread marks its own record, 1 to 8, which always lies within the size
                    // of at least 64. A bitmap shared by two threads would show a second record or
                    // the wrong one.
                    held.back()->IncludeRecord(uint32_t(t + 1));
                }
                for (auto& b : held)
                    if (b->CountSet() != 1 || !b->IsRecordSet(uint32_t(t + 1)))
                        ++failures; // someone else wrote into a bitmap we hold
                for (auto& b : held)
                    ReleaseRecordsBitmap(b);
            }
        });
    }
    // All threads have to finish before the failures and the pool's count are read, otherwise the
    // figures could still change.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(RecordsBitmapPool().Count(), TRecordsBitmapStack::MaxSpare);
    EXPECT_GT(RecordsBitmapPool().Count(), 0u);
}

} // namespace
} // namespace vorn
