// The B+tree iterator against a sorted model: seeks by key (whole and prefix), by sequence,
// counting descents, steps in both directions, and a place kept across changes of the tree.
#include "tests/dbengine/IndexTestSupport.h"

#include "dbengine/index/IndexIterator.h"
#include "dbengine/index/IndexKeys.h"

#include <algorithm>
#include <map>
#include <random>

namespace vorn {
namespace {

// One set of index options the suite runs under. The options go into the descriptor in AddIndex.
// NoCounts also switches off the Sequence() checks, and Descending also turns round the model's
// comparison in Cmp, so one test body serves each kind.
struct TIterCase {
    const char* Name;
    uint8_t Compression;
    bool NoCounts;
    bool Descending;
};

// Length of a whole key, for RandomKey as well as for every whole-key comparison: a leading byte
// of 1, one to eight letters, then zeros to the end.
constexpr int16_t KeySize = 24;
// Borrows the string's bytes as a key pointer without copying, so the string must outlive the use
// and stay unchanged meanwhile.
const uint8_t* B(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

class IndexIteratorTest : public test::IndexTestBase, public ::testing::WithParamInterface<TIterCase> {
protected:
    int AddIndex(TIndexFile& f) {
        TIndexDescriptor d;
        d.Name = "ndxIter";
        d.KeySize = KeySize;
        d.Unique = 1;
        d.Compression = GetParam().Compression;
        d.FieldCount = 1;
        d.FieldNumbers[0] = 1;
        d.NoCounts = GetParam().NoCounts ? 1 : 0;
        d.Descending = GetParam().Descending ? 1 : 0;
        return f.AddSecondaryIndex(d, {});
    }
    // The index's order over the first length bytes.
    int Cmp(const std::string& a, const std::string& b, size_t length) const {
        // memcmp promises only the sign of its result, so it is folded to -1, 0 or 1 before a
        // descending index negates it.
        const int c = std::memcmp(a.data(), b.data(), length);
        const int s = c < 0 ? -1 : c > 0 ? 1 : 0;
        return GetParam().Descending ? -s : s;
    }
    // The map iterates in ascending byte order, which is wrong for a descending index, hence the
    // second sort through Cmp. Element i of the result is the entry the iterator should report as
    // sequence i + 1.
    std::vector<std::pair<std::string, int32_t>> Sorted(const std::map<std::string, int32_t>& model) const {
        std::vector<std::pair<std::string, int32_t>> v(model.begin(), model.end());
        std::sort(v.begin(), v.end(),
                  [&](const auto& a, const auto& b) { return Cmp(a.first, b.first, KeySize) < 0; });
        return v;
    }
    // Only four letters and at most eight of them, so keys often share prefixes and sometimes
    // repeat. The repeats are why the main test has to look a key up in the model before adding
    // it.
    std::string RandomKey(std::mt19937& rng) const {
        std::string key(KeySize, '\0');
        key[0] = 1;
        const int len = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < len; ++i)
            key[static_cast<size_t>(1 + i)] = static_cast<char>('A' + rng() % 4);
        return key;
    }
    // Returns a copy, which still holds the old key after the iterator moves or the tree changes.
    static std::string KeyOf(const TIndexIterator& it) { return {it.Key().begin(), it.Key().end()}; }
};

// The iterator's answers for random probes against the model: Seek and SeekBefore (lower and
// upper, whole key and prefix), CountBefore, SeekSequence, and full walks both ways.
void CheckAgainstModel(TIndexFile& f, int index, const std::vector<std::pair<std::string, int32_t>>& sorted,
                       std::mt19937& rng, bool counts,
                       const std::function<std::string(std::mt19937&)>& randomKey,
                       const std::function<int(const std::string&, const std::string&, size_t)>& cmp) {
    // The calls on this iterator are expected to return true even when there is nothing to stand
    // on. Running off an end shows in Valid(), not in the return value.
    TIndexIterator it(f, nullptr, index);
    // Forward and backward walks.
    ASSERT_TRUE(it.First());
    for (size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_TRUE(it.Valid()) << i;
        ASSERT_EQ(std::string(it.Key().begin(), it.Key().end()), sorted[i].first) << i;
        ASSERT_EQ(it.RecordNo(), sorted[i].second);
        if (counts) {
            ASSERT_EQ(it.Sequence(), static_cast<int64_t>(i + 1));
        }
        ASSERT_TRUE(it.Next());
    }
    EXPECT_FALSE(it.Valid());
    ASSERT_TRUE(it.Last());
    // The index is tested before it is decremented, so the body sees size - 1 down to 0 and the
    // unsigned counter does not wrap inside it.
    for (size_t i = sorted.size(); i-- > 0;) {
        ASSERT_TRUE(it.Valid()) << i;
        ASSERT_EQ(it.RecordNo(), sorted[i].second) << i;
        if (counts) {
            ASSERT_EQ(it.Sequence(), static_cast<int64_t>(i + 1));
        }
        ASSERT_TRUE(it.Prior());
    }
    EXPECT_FALSE(it.Valid());
    // Starts at -1 so that an answer left unwritten cannot match. The total is checked for an
    // index without counts too, unlike Sequence().
    int64_t total = -1;
    ASSERT_TRUE(it.Total(total));
    EXPECT_EQ(total, static_cast<int64_t>(sorted.size()));

    for (int probe = 0; probe < 60; ++probe) {
        const std::string key = randomKey(rng);
        // Every third probe compares only 1 to 4 leading bytes. With length 1 just the constant
        // first byte counts, so all entries equal the probe: the lower place is the first entry
        // and the upper one lies past the last.
        const size_t length = probe % 3 == 0 ? 1 + rng() % 4 : KeySize;
        for (const bool upper : {false, true}) {
            // First place not below (upper: above) the key: the model's entries before it.
            size_t below = 0;
            // The entries that satisfy the condition form a leading run because the model is
            // sorted. For entries A, B, B, C and probe B, below is 1 for lower and 3 for upper.
            // Seek must then land on sorted[below], SeekBefore on sorted[below - 1], and
            // CountBefore must give below itself.
            while (below < sorted.size() && (upper ? cmp(sorted[below].first, key, length) <= 0
                                                   : cmp(sorted[below].first, key, length) < 0))
                ++below;
            ASSERT_TRUE(it.Seek(B(key), length, upper));
            ASSERT_EQ(it.Valid(), below < sorted.size()) << "probe " << probe;
            if (it.Valid()) {
                EXPECT_EQ(it.RecordNo(), sorted[below].second);
                if (counts) {
                    EXPECT_EQ(it.Sequence(), static_cast<int64_t>(below + 1));
                }
            }
            ASSERT_TRUE(it.SeekBefore(B(key), length, upper));
            ASSERT_EQ(it.Valid(), below > 0);
            if (it.Valid()) {
                EXPECT_EQ(it.RecordNo(), sorted[below - 1].second);
                if (counts) {
                    EXPECT_EQ(it.Sequence(), static_cast<int64_t>(below));
                }
            }
            int64_t count = -1;
            ASSERT_TRUE(it.CountBefore(B(key), length, upper, count));
            EXPECT_EQ(count, static_cast<int64_t>(below));
        }
        // Runs from 0 to size + 1, so both ends just outside the valid sequences 1 to size are
        // drawn as well. There SeekSequence must still return true but leave no valid place.
        const int64_t n = static_cast<int64_t>(rng() % (sorted.size() + 2));
        ASSERT_TRUE(it.SeekSequence(n));
        ASSERT_EQ(it.Valid(), n >= 1 && n <= static_cast<int64_t>(sorted.size())) << n;
        if (it.Valid()) {
            EXPECT_EQ(it.RecordNo(), sorted[static_cast<size_t>(n - 1)].second);
        }
    }

    // Lists of ranges from ascending cut keys (whole keys or prefixes, the outer ends sometimes
    // open): one pass gives each range's entries in turn, and the estimate is never below them.
    for (int probe = 0; probe < 40; ++probe) {
        // An even number of cuts, 2 to 12, taken in pairs as the start and end of 1 to 6 ranges.
        std::vector<std::string> cuts(2 * (1 + rng() % 6));
        for (std::string& c : cuts)
            c = randomKey(rng);
        std::sort(cuts.begin(), cuts.end(),
                  [&](const std::string& a, const std::string& b) { return cmp(a, b, KeySize) < 0; });
        std::vector<TIndexIterator::TBounds> ranges;
        std::vector<int32_t> expected;
        for (size_t r = 0; r < cuts.size(); r += 2) {
            const size_t length = rng() % 3 == 0 ? 1 + rng() % 4 : KeySize;
            // The bounds point into the strings of cuts, so cuts must not change until both
            // WalkRanges and EstimateRanges have run. Both ends are inclusive. With prefix lengths
            // two neighbouring ranges can share entries, and the expected list then holds those
            // records once for each range.
            TIndexIterator::TBounds b{B(cuts[r]), length, B(cuts[r + 1]), length};
            // Only the first range may lose its start and only the last its end; an open end in
            // the middle would run across the other ranges.
            if (r == 0 && rng() % 4 == 0) b.Start = nullptr;
            if (r + 2 == cuts.size() && rng() % 4 == 0) b.End = nullptr;
            ranges.push_back(b);
            for (const auto& [key, record] : sorted)
                if ((!b.Start || cmp(key, cuts[r], length) >= 0) &&
                    (!b.End || cmp(key, cuts[r + 1], length) <= 0))
                    expected.push_back(record);
        }
        std::vector<int32_t> walked;
        ASSERT_TRUE(it.WalkRanges(ranges.data(), ranges.size(), [&](int32_t n) { walked.push_back(n); }));
        ASSERT_EQ(walked, expected) << "probe " << probe;
        int64_t estimate = -1;
        ASSERT_TRUE(it.EstimateRanges(ranges.data(), ranges.size(), estimate));
        EXPECT_GE(estimate, static_cast<int64_t>(expected.size())) << "probe " << probe;
        // With counts the estimate may exceed the real number; without them it has to be exact.
        if (!counts) {
            EXPECT_EQ(estimate, static_cast<int64_t>(expected.size()));
        }
    }
}

// Random adds and deletes, mostly adds first, then mostly deletes; the iterator is checked
// against the model every 400 operations, and a place taken before each change steps on to the
// model's neighbour of its key after it.
TEST_P(IndexIteratorTest, SeeksStepsAndCountsMatchASortedModel) {
    const bool counts = !GetParam().NoCounts;
    auto f = NewFile();
    const int index = AddIndex(*f);
    std::map<std::string, int32_t> model;
    // A fixed seed makes a failure repeatable by its op number. It varies with the compression
    // only, so the two kcNone cases share one.
    std::mt19937 rng(77 + GetParam().Compression);
    // Lives through the whole loop and all changes to the tree, while CheckAgainstModel makes an
    // iterator of its own.
    TIndexIterator live(*f, nullptr, index);
    int32_t nextId = 1;
    const auto randomKey = [&](std::mt19937& r) { return RandomKey(r); };
    const auto cmp = [&](const std::string& a, const std::string& b, size_t l) { return Cmp(a, b, l); };
    for (int op = 0; op < 6000; ++op) {
        // About 70 percent adds up to op 3600 and 30 percent after it, so the tree grows and then
        // shrinks. An empty model forces an add, which keeps the choice of a victim below from
        // dividing by zero.
        const bool add = model.empty() || rng() % 100 < (op < 3600 ? 70u : 30u);
        // A place in the tree before the change.
        std::vector<std::pair<std::string, int32_t>> before = Sorted(model);
        // Stays empty when the model had no entry to stand on, and the step check below is then
        // skipped.
        std::string placeKey;
        if (!before.empty()) {
            const int64_t n = 1 + static_cast<int64_t>(rng() % before.size());
            ASSERT_TRUE(live.SeekSequence(n));
            ASSERT_TRUE(live.Valid());
            placeKey = KeyOf(live);
        }
        if (add) {
            const std::string key = RandomKey(rng);
            // The index is unique, so a repeated key is not added and this op ends here.
            if (model.count(key)) continue;
            TIndexPath path;
            ASSERT_TRUE(AddIndexKey(*f, nullptr, index, path, B(key), nextId));
            // The number advances only on a real add and is not reused after a delete, so a
            // matching RecordNo() identifies the entry.
            model.emplace(key, nextId++);
        } else {
            auto victim = model.begin();
            std::advance(victim, static_cast<long>(rng() % model.size()));
            TIndexPath path;
            ASSERT_TRUE(DeleteIndexKey(*f, nullptr, index, path, B(victim->first)));
            model.erase(victim);
        }
        if (!placeKey.empty()) {
            // The step goes to the entry after (or before) the old key, wherever the tree moved it.
            const auto after = Sorted(model);
            const bool forward = op % 2 == 0;
            if (forward)
                ASSERT_TRUE(live.Next());
            else
                ASSERT_TRUE(live.Prior());
            // Strict comparisons make the answer independent of whether the old key itself was
            // deleted. Backwards, base() of the reverse hit points one past the entry found, so
            // the entry is std::prev(expect), and begin() means none. With A, C, D and the place
            // at C, forward gives D; backward finds A, base() is C and prev gives A.
            const auto expect =
                forward ? std::find_if(after.begin(), after.end(),
                                       [&](const auto& e) { return Cmp(e.first, placeKey, KeySize) > 0; })
                        : std::find_if(after.rbegin(), after.rend(), [&](const auto& e) {
                              return Cmp(e.first, placeKey, KeySize) < 0;
                          }).base();
            if (forward) {
                ASSERT_EQ(live.Valid(), expect != after.end()) << "op " << op;
                if (live.Valid()) {
                    EXPECT_EQ(live.RecordNo(), expect->second) << "op " << op;
                }
            } else {
                ASSERT_EQ(live.Valid(), expect != after.begin()) << "op " << op;
                if (live.Valid()) {
                    EXPECT_EQ(live.RecordNo(), std::prev(expect)->second) << "op " << op;
                }
            }
        }
        // Comes after the step has been checked, on ops 249, 499 and so on. The next op seeks
        // afresh, so no kept place has to span it.
        if (op % 250 == 249) {
            f->FlushPages(false);
            f->TrimCaches();
        }
        if (op % 400 == 399) {
            CheckAgainstModel(*f, index, Sorted(model), rng, counts, randomKey, cmp);
            // A failed ASSERT inside the helper only leaves the helper, so the loop has to stop
            // itself.
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexIteratorTest,
                         ::testing::Values(TIterCase{"Plain", kcNone, false, false},
                                           TIterCase{"Compressed", kcFull, false, false},
                                           TIterCase{"NoCounts", kcNone, true, false},
                                           TIterCase{"Descending", kcTrailByte, false, true}),
                         [](const ::testing::TestParamInfo<TIterCase>& info) { return info.param.Name; });

class IndexIteratorRestartTest : public test::IndexTestBase {};

// A page that is not cached while the cursor's change check reports a change: every operation
// gives up (false) keeping the place it had; without the change the same call succeeds.
TEST_F(IndexIteratorRestartTest, AnUncachedPageWithAChangeAsksForARestart) {
    auto f = NewFile();
    const int index = AddIndex(*f, 24, true, kcNone);
    // The keys run from AA to PJ (399 is 15 * 26 + 9) in ascending order, so record number n is
    // also the entry with sequence n.
    for (int i = 0; i < 400; ++i) {
        std::string key(24, '\0');
        key[0] = 1;
        key[1] = static_cast<char>('A' + i / 26);
        key[2] = static_cast<char>('A' + i % 26);
        TIndexPath path;
        ASSERT_TRUE(
            AddIndexKey(*f, nullptr, index, path, reinterpret_cast<const uint8_t*>(key.data()), i + 1));
    }
    // The added pages are flushed first because they are dropped below and have to be read again
    // by the last Next().
    f->FlushPages(false);
    test::TFakeIndexCursor cursor;
    TIndexIterator it(*f, &cursor, index);
    ASSERT_TRUE(it.SeekSequence(200));
    ASSERT_EQ(it.RecordNo(), 200);
    // Dropped only after the place is taken, so the next move has to fetch a page while the cursor
    // reports a change.
    f->DropPages(false);
    cursor.Refresh = true;
    EXPECT_FALSE(it.Next());
    EXPECT_FALSE(it.First());
    // Neither failed call may have moved the iterator, and its place stays readable although the
    // pages are gone.
    EXPECT_TRUE(it.Valid());
    EXPECT_EQ(it.RecordNo(), 200);
    cursor.Refresh = false;
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.RecordNo(), 201);
    EXPECT_EQ(it.Sequence(), 201);
}

} // namespace
} // namespace vorn
