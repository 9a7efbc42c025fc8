// Index pages and B+tree operations: the page codec, the searches, and adding and deleting keys
// against a model, with the whole tree checked along the way and after reopening the file.
#include "tests/dbengine/IndexTestSupport.h"

#include "dbengine/base/RecordsBitmap.h"
#include "dbengine/index/IndexKeys.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace vorn {
namespace {

using namespace std::string_literals;

using test::CodeOf;
using test::Hex;
using test::TTreeChecker;

// Fixture for tests that drive AddIndexKey and DeleteIndexKey on a real index file. Keys are built
// by MakeKey and passed as raw bytes through B. Add and Delete run one complete operation each
// with a fresh path, Page looks at a single page, and Flatten puts a model into the form that
// TTreeChecker::Check returns, so the two can be compared directly.
class IndexTreeTest : public test::IndexTestBase {
protected:
    // Key of `size` bytes: flag 1, the text, zero padding; for a non-unique index the last 4
    // bytes are the record id suffix.
    static std::string MakeKey(int size, bool unique, const std::string& text, int32_t id) {
        // The string starts at full size and the replacement below swaps equal lengths, so the key
        // keeps exactly `size` bytes and longer text is cut. A non-unique key of 44 bytes has 44 -
        // 1 - 4 = 39 bytes for text. The size must exceed the flag and suffix, or `room` would
        // wrap around as an unsigned value.
        std::string key(static_cast<size_t>(size), '\0');
        key[0] = 1;
        const size_t room = static_cast<size_t>(size) - 1 - (unique ? 0 : 4);
        key.replace(1, std::min(room, text.size()), text.substr(0, room));
        if (!unique) EncodeInt32Key(id, reinterpret_cast<uint8_t*>(key.data()) + size - 4);
        return key;
    }
    // The pointer goes into the string's own storage. A temporary key may be passed straight into
    // a call, since it lives until the end of that full expression, but the pointer must not be
    // kept longer.
    static const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

    // A null cursor means that no change check can ask for a restart, so true is the expected
    // result. ASSERT_TRUE leaves only this helper, not the calling test, which goes on unless it
    // looks at HasFailure.
    void Add(TIndexFile& f, int index, const std::string& key, int32_t record) {
        TIndexPath path;
        ASSERT_TRUE(AddIndexKey(f, nullptr, index, path, B(key), record));
    }
    void Delete(TIndexFile& f, int index, const std::string& key) {
        TIndexPath path;
        ASSERT_TRUE(DeleteIndexKey(f, nullptr, index, path, B(key)));
    }
    // A multimap iterates in key order, which is the order expected from a walk of the leaves. The
    // copy also drops the const from the key type so that the vectors compare.
    static std::vector<std::pair<std::string, int32_t>>
    Flatten(const std::multimap<std::string, int32_t>& m) {
        return {m.begin(), m.end()};
    }
    // The page is released before it is returned, so the caller has nothing to give back and also
    // holds nothing. Use the pointer only for a look right after the call, not across later adds
    // or deletes.
    TPage* Page(TIndexFile& f, int index, int32_t n) {
        TPage* p = nullptr;
        f.GetPage(nullptr, index, n, p);
        f.ReleasePage(p);
        return p;
    }
};

struct TModelCase {
    uint8_t Compression;
    bool Unique;
    // Includes the flag byte and, for a non-unique index, the 4-byte record id suffix.
    int16_t KeySize;
    // Watched as by a write unit: pages keep their file bytes and flushes write only what changed.
    bool Watched;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// of a failing case. Compression is cast to int because a uint8_t would be streamed as a
// character.
void PrintTo(const TModelCase& c, std::ostream* os) {
    *os << "compression " << int(c.Compression) << (c.Unique ? " unique" : " non-unique") << " K "
        << c.KeySize << (c.Watched ? " watched" : "");
}

class IndexModelTest : public IndexTreeTest, public ::testing::WithParamInterface<TModelCase> {};

// 12,500 random operations per case, 100,000 over the eight cases: first mostly adds, then mostly
// deletes down to a few keys, so that pages split, merge, share out and the root grows and
// collapses. The tree is checked every 1,000 operations, at the end, and after reopening.
TEST_P(IndexModelTest, RandomAddsAndDeletesMatchAMultimap) {
    const TModelCase c = GetParam();
    std::multimap<std::string, int32_t> model;
    // The fixed seed makes a failing case repeat exactly. Raw generator output with a modulo is
    // used throughout, which gives the same sequence on different standard libraries, unlike the
    // standard distributions.
    std::mt19937 rng(1234 + c.Compression * 7 + (c.Unique ? 1 : 0));
    auto f = NewFile();
    test::TCheckingWriteObserver observer;
    if (c.Watched) f->SetWriteObserver(&observer);
    const int index = AddIndex(*f, c.KeySize, c.Unique, c.Compression);
    // Few distinct texts for a non-unique index (long shared prefixes, the suffix tells them
    // apart); short texts leave long zero trails.
    auto randomText = [&] {
        std::string s;
        // A non-unique text has 1 to 6 letters out of two, so only 2 + 4 + ... + 64 = 126 texts
        // exist and many keys differ in their suffix alone. Unique texts run to 14 letters out of
        // five.
        const int len = 1 + static_cast<int>(rng() % (c.Unique ? 14 : 6));
        for (int i = 0; i < len; ++i)
            s += static_cast<char>('A' + rng() % (c.Unique ? 5 : 2));
        return s;
    };
    int32_t nextId = 1;
    const int ops = 12500;
    TTreeChecker checker(*f, index);
    for (int op = 0; op < ops; ++op) {
        const bool growing = op < ops * 6 / 10;
        // The first 7,500 operations add with 65% probability, a net gain of about 0.3 keys each,
        // or at most some 2,250 keys on average. The last 5,000 add with 30%, a net loss of about
        // 0.4 each, taking away roughly 2,000. An empty model forces an add, since there is
        // nothing to delete.
        const bool add = model.empty() || (rng() % 100) < (growing ? 65u : 30u);
        if (add) {
            const int32_t id = nextId++;
            const std::string key = MakeKey(c.KeySize, c.Unique, randomText(), id);
            // Short unique texts can repeat, and such an operation is skipped before it reaches
            // the tree. The id is used up all the same, so record numbers may have gaps but do not
            // repeat.
            if (model.count(key)) continue;
            Add(*f, index, key, id);
            model.emplace(key, id);
        } else {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            // The tree goes first because the key is read through the iterator, which the erase
            // invalidates.
            Delete(*f, index, it->first);
            model.erase(it);
        }
        if (op % 500 == 499) {
            // Some pages reach the file and come back from it.
            f->FlushPages(false);
            f->TrimCaches();
        }
        // Each of these operations also met the flush and trim condition above, so the check walks
        // the tree just after pages may have left the cache.
        if (op % 1000 == 999) {
            ASSERT_EQ(checker.Check(), Flatten(model)) << "after operation " << op;
            // Stops on failures that did not end the test by themselves, such as an ASSERT inside
            // Add or Delete, which returns only from the helper.
            if (HasFailure()) return;
        }
    }
    ASSERT_EQ(checker.Check(), Flatten(model));
    // No page is lost: every page is in the tree or on the free list.
    EXPECT_EQ(checker.TreePages().size() + checker.FreePages().size(),
              static_cast<size_t>(f->GetNextPage() - 1));

    // Pages and header are both written before the close, because the check after reopening uses a
    // new file object that knows only what reached the file.
    f->FlushPages(false);
    f->WriteHeader(false);
    // Guards against an empty pass: a watched case must have had at least some old bytes compared
    // by the observer.
    if (c.Watched) EXPECT_GT(observer.OldBytesChecked, 0) << "no write took its old bytes from a page";
    // The observer is declared after the file and so is destroyed before it. Detaching it keeps
    // the file from holding a pointer to a dead object.
    f->SetWriteObserver(nullptr);
    f->CloseFile();
    auto g = Reopen();
    TTreeChecker again(*g, index);
    EXPECT_EQ(again.Check(), Flatten(model));
}

// The compression value indexes the table directly, so its order must follow the kc constants.
// Names must be unique within the suite and free of spaces: full compression, unique and watched
// gives FullUniqueWatched.
std::string ModelCaseName(const ::testing::TestParamInfo<TModelCase>& info) {
    static const char* const names[] = {"None", "DupByte", "TrailByte", "Full"};
    return std::string(names[info.param.Compression]) + (info.param.Unique ? "Unique" : "NonUnique") +
           (info.param.Watched ? "Watched" : "");
}

// Each coding runs once unique and once non-unique, and exactly one of the two is watched,
// alternating between codings.
INSTANTIATE_TEST_SUITE_P(
    AllCodings, IndexModelTest,
    ::testing::Values(TModelCase{kcNone, true, 120, false}, TModelCase{kcNone, false, 44, true},
                      TModelCase{kcDupByte, true, 120, true}, TModelCase{kcDupByte, false, 44, false},
                      TModelCase{kcTrailByte, true, 120, false}, TModelCase{kcTrailByte, false, 44, true},
                      TModelCase{kcFull, true, 120, true}, TModelCase{kcFull, false, 44, false}),
    ModelCaseName);

// A compressed leaf keeps the prefixes and trails it computed until its entries change: whatever
// changed them, the page saved afterwards reads back with the entries it holds.
TEST(IndexPageCodec, ACompressedLeafSavedAfterAnyChangeReadsBackAsItStands) {
    TPageIndexInfo info;
    info.IndexNumber = 1;
    info.KeySize = 16;
    info.Compression = kcFull;
    // These keys carry no flag byte: the text starts at offset 0 and zeros fill the rest. Text
    // must fit in 16 bytes, or the string would grow past the key size.
    auto key = [](const std::string& text) {
        std::string k(16, '\0');
        k.replace(0, text.size(), text);
        return k;
    };
    auto b = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
    // Each change invalidates something different. Removing the first entry leaves its successor
    // with no key before it to share a prefix with. Replacing "abcdef" by "abq" cuts the prefix
    // shared with "abcde" from 5 bytes to 2.
    const std::vector<std::pair<const char*, std::function<void(TPage&)>>> changes = {
        {"insert between",
         [&](TPage& p) {
             int pos = 1;
             p.InsertKeyAt(b(key("abcdeX")), pos);
         }},
        {"remove the first",
         [&](TPage& p) {
             int pos = 1;
             p.RemoveKeyAt(pos);
         }},
        {"replace a key", [&](TPage& p) { p.SetKey(2, b(key("abq"))); }},
        {"drop the last", [&](TPage& p) { p.SetEntryCount(2); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TPage page;
        page.SetupForIndex(info);
        page.PageType = ptRootLeaf;
        int pos = 0;
        for (const char* text : {"abcde", "abcdef", "abcdz"}) {
            // InsertKeyAt inserts after entry `pos` and moves `pos` to the new entry, so starting
            // from 0 the loop appends entries 1, 2 and 3 and gives each its own number as value.
            page.InsertKeyAt(b(key(text)), pos);
            page.SetValue(pos, pos);
        }
        // Computing before the change is the point of the test: it gives the page results that the
        // change then makes out of date.
        page.ComputeCompression();
        change(page);
        std::vector<uint8_t> block(IndexBlockSize);
        ASSERT_TRUE(page.SaveToBuffer(block.data()));
        TPage back;
        back.SetupForIndex(info);
        ASSERT_TRUE(back.LoadFromBuffer(block.data(), false));
        ASSERT_EQ(back.EntryCount(), page.EntryCount());
        for (int i = 1; i <= page.EntryCount(); ++i) {
            // All 16 bytes are compared, so the zero trail must come back along with the text.
            EXPECT_EQ(std::memcmp(back.GetKey(i), page.GetKey(i), 16), 0) << "entry " << i;
            EXPECT_EQ(back.GetValue(i), page.GetValue(i)) << "entry " << i;
        }
    }
}

TEST_F(IndexTreeTest, AscendingKeysSplitTheRootLeafIntoTwoLeavesUnderARootBranch) {
    auto f = NewFile();
    const int index = AddIndex(*f, 100, true, kcNone);
    const int capacity = static_cast<int>(LeafCapacity(100)); // 39
    // The numbers all have four digits, so byte order equals numeric order and each key goes in at
    // the end.
    for (int i = 0; i < capacity; ++i)
        Add(*f, index, MakeKey(100, true, "K" + std::to_string(1000 + i), 0), i + 1);
    const int32_t first = f->GetRootPage(index);
    EXPECT_EQ(Page(*f, index, first)->PageType, ptRootLeaf);
    // The 40th key exceeds the 39 a leaf holds. The split leaves 20 and 20, which the counts in
    // the new root must show.
    Add(*f, index, MakeKey(100, true, "K" + std::to_string(1000 + capacity), 0), capacity + 1);
    TPage* root = Page(*f, index, f->GetRootPage(index));
    ASSERT_EQ(root->PageType, ptRootBranch);
    ASSERT_EQ(root->EntryCount(), 2);
    EXPECT_EQ(root->GetValue(1), first); // the old page stays first
    EXPECT_EQ(root->GetKeyCount(1), 20);
    EXPECT_EQ(root->GetKeyCount(2), 20);
    EXPECT_EQ(Page(*f, index, root->GetValue(1))->PageType, ptLeaf);
    EXPECT_EQ(Page(*f, index, root->GetValue(2))->PageType, ptLeaf);
    TTreeChecker(*f, index).Check();
}

TEST_F(IndexTreeTest, ABranchWithCountsSplitsOnItsThirtyEighthEntryIntoNineteenAndNineteen) {
    auto f = NewFile();
    const int index = AddIndex(*f, 100, true, kcNone);
    ASSERT_EQ(BranchCapacity(100, false), 37u);
    TPage* page = f->AllocPage(nullptr, index);
    page->PageType = ptBranch;
    // The page is filled directly, one entry past its capacity of 37, because an insert may
    // overfill a page for a while until the tree code splits it.
    for (int i = 1; i <= 38; ++i) {
        int pos = i - 1;
        page->InsertKeyAt(B(MakeKey(100, true, std::to_string(100 + i), 0)), pos);
    }
    EXPECT_TRUE(page->IsOverfull());
    page->SetEntryCount(37);
    EXPECT_FALSE(page->IsOverfull());
    f->ReleasePage(page);
    // Through the tree: enough ascending keys to fill a branch of leaves.
    auto g = NewFile("u.IDX");
    const int gi = AddIndex(*g, 100, true, kcNone);
    int n = 0;
    // Two levels hold at most 37 leaves of 39 keys, or 1,443 keys, so the root branch has to split
    // long before the 5,000 limit, which only stops a loop that never gets there.
    while (true) {
        Add(*g, gi, MakeKey(100, true, "K" + std::to_string(100000 + n), 0), n + 1);
        ++n;
        TPage* root = Page(*g, gi, g->GetRootPage(gi));
        // The root type is tested first because in a root leaf the values are record numbers, not
        // page numbers to follow.
        if (root->PageType == ptRootBranch && IsBranchType(Page(*g, gi, root->GetValue(1))->PageType)) {
            ASSERT_EQ(root->EntryCount(), 2);
            EXPECT_EQ(Page(*g, gi, root->GetValue(1))->EntryCount(), 19);
            EXPECT_EQ(Page(*g, gi, root->GetValue(2))->EntryCount(), 19);
            break;
        }
        ASSERT_LT(n, 5000);
    }
    EXPECT_EQ(TTreeChecker(*g, gi).Check().size(), static_cast<size_t>(n));
}

TEST_F(IndexTreeTest, DeletingEveryKeyLeavesNoRootAndTheFreedPagesServeTheNextKeys) {
    auto f = NewFile();
    const int index = AddIndex(*f, 100, true, kcNone);
    for (int i = 0; i < 400; ++i)
        Add(*f, index, MakeKey(100, true, std::to_string(5000 + i), 0), i + 1);
    // Page numbers start at 1, so the next page number less one is the count of pages taken so
    // far.
    const int32_t pages = f->GetNextPage() - 1;
    // 7 and 400 have no common factor, so each key is deleted exactly once but in scattered order:
    // i = 58 gives 406 % 400 = 6, key "5006".
    for (int i = 0; i < 400; ++i)
        Delete(*f, index, MakeKey(100, true, std::to_string(5000 + (i * 7) % 400), 0));
    EXPECT_EQ(f->GetRootPage(index), 0);
    TTreeChecker checker(*f, index);
    EXPECT_TRUE(checker.Check().empty());
    EXPECT_EQ(checker.FreePages().size(), static_cast<size_t>(pages));
    for (int i = 0; i < 400; ++i)
        Add(*f, index, MakeKey(100, true, std::to_string(9000 + i), 0), i + 1);
    EXPECT_EQ(f->GetNextPage() - 1, pages) << "no new page while freed ones remain";
    EXPECT_EQ(checker.Check().size(), 400u);
}

TEST_F(IndexTreeTest, ARootBranchReducedToOneChildIsReplacedByThatChild) {
    auto f = NewFile();
    const int index = AddIndex(*f, 100, true, kcNone);
    for (int i = 0; i < 40; ++i)
        Add(*f, index, MakeKey(100, true, std::to_string(100 + i), 0), i + 1);
    ASSERT_EQ(Page(*f, index, f->GetRootPage(index))->PageType, ptRootBranch);
    // Deletes 21 of the 40 keys from the top down, leaving 19, which fit in one leaf.
    for (int i = 39; i >= 19; --i)
        Delete(*f, index, MakeKey(100, true, std::to_string(100 + i), 0));
    TPage* root = Page(*f, index, f->GetRootPage(index));
    EXPECT_EQ(root->PageType, ptRootLeaf);
    // The surviving leaf had a sibling, so its links must be cleared when it becomes the root.
    EXPECT_EQ(root->PriorPage, 0);
    EXPECT_EQ(root->NextPage, 0);
    EXPECT_EQ(TTreeChecker(*f, index).Check().size(), 19u);
}

TEST_F(IndexTreeTest, AnAddThatCannotSplitForLackOfRoomLeavesTheTreeAsItWas) {
    auto f = NewFile();
    const int index = AddIndex(*f, 100, true, kcNone);
    // Exactly fills the root leaf with even numbers from 100 to 176, so the next key must split
    // it. "1011" sorts between "100" and "102", inside the full page.
    for (int i = 0; i < 39; ++i)
        Add(*f, index, MakeKey(100, true, std::to_string(100 + i * 2), 0), i + 1);
    TTreeChecker checker(*f, index);
    const auto before = checker.Check();
    // The file is at its size limit: no new page may be taken.
    f->SetNextPage(976562);
    EXPECT_EQ(CodeOf([&] {
                  TIndexPath path;
                  AddIndexKey(*f, nullptr, index, path, B(MakeKey(100, true, "1011", 0)), 99);
              }),
              CELLAR_TABLEFULL);
    EXPECT_EQ(checker.Check(), before);
    // A freed page is still usable: deleting and re-adding works at the limit.
    Delete(*f, index, MakeKey(100, true, "100", 0));
    // Record 1 is the value this key had at first, which the comparison with `before` needs.
    Add(*f, index, MakeKey(100, true, "100", 0), 1);
    EXPECT_EQ(checker.Check(), before);
}

TEST_F(IndexTreeTest, DeletingAKeyThatIsNotThereRemovesNothing) {
    auto f = NewFile();
    const int index = AddIndex(*f, 20, true, kcFull);
    for (int i = 0; i < 50; ++i)
        Add(*f, index, MakeKey(20, true, std::to_string(100 + i), 0), i + 1);
    TTreeChecker checker(*f, index);
    const auto before = checker.Check();
    // "1000" sorts right after "100", so a delete search stops at an existing neighbour. The
    // delete must notice that the keys differ and raise the error instead of removing that entry.
    EXPECT_EQ(CodeOf([&] {
                  TIndexPath path;
                  DeleteIndexKey(*f, nullptr, index, path, B(MakeKey(20, true, "1000", 0)));
              }),
              CELLAR_INDEXCORRUPT);
    EXPECT_EQ(checker.Check(), before);
}

TEST_F(IndexTreeTest, ARestartAskedByTheChangeCheckChangesNothing) {
    auto f = NewFile();
    const int index = AddIndex(*f, 20, true, kcNone);
    for (int i = 0; i < 600; ++i)
        Add(*f, index, MakeKey(20, true, std::to_string(1000 + i), 0), i + 1);
    // The flush must come before the drop, since the pages are then discarded from memory and
    // later read back from the file.
    f->FlushPages(false);
    f->DropPages(false);
    TTreeChecker checker(*f, index);
    test::TFakeIndexCursor cursor;
    cursor.Refresh = true;
    // With the cache empty again, the add has to read a page, and that miss lets the cursor ask
    // for a restart. One miss and a false result show that the add ended there.
    f->DropPages(false);
    TIndexPath path;
    EXPECT_FALSE(AddIndexKey(*f, &cursor, index, path, B(MakeKey(20, true, "5", 0)), 1000));
    EXPECT_EQ(cursor.Misses, 1);
    EXPECT_EQ(checker.Check().size(), 600u);
}

TEST_F(IndexTreeTest, SearchesLeaveThePositionsOfTheirTable) {
    auto f = NewFile();
    const int index = AddIndex(*f, 4, true, kcNone);
    // The page is filled by hand and never made the root, so it can hold the key D twice in an
    // index declared unique.
    TPage* p = f->AllocPage(nullptr, index);
    p->PageType = ptRootLeaf;
    const std::vector<std::string> keys = {"\x01"
                                           "B\0\0"s,
                                           "\x01"
                                           "D\0\0"s,
                                           "\x01"
                                           "D\0\0"s,
                                           "\x01"
                                           "F\0\0"s};
    for (size_t i = 0; i < keys.size(); ++i) {
        int pos = static_cast<int>(i);
        p->InsertKeyAt(B(keys[i]), pos);
        p->SetValue(pos, static_cast<int32_t>(10 + i));
    }
    // Read and Delete give the last entry not above the key, but at least 1; Insert gives the same
    // with 0 when there is none; After gives the first entry above the key, or one past the end.
    // For E among B, D, D, F these are 3, 3, 3 and 4.
    struct Case {
        std::string Key;
        int Read;
        bool ReadEqual;
        int Insert;
        int Delete;
        int After;
    };
    const Case cases[] = {
        {"\x01"
         "A\0\0"s,
         1, false, 0, 1, 1},
        {"\x01"
         "B\0\0"s,
         1, true, 1, 1, 2},
        {"\x01"
         "C\0\0"s,
         1, false, 1, 1, 2},
        {"\x01"
         "E\0\0"s,
         3, false, 3, 3, 4},
        {"\x01"
         "G\0\0"s,
         4, false, 4, 4, 5},
    };
    for (const Case& c : cases) {
        int pos = 0;
        EXPECT_EQ(p->FindForRead(B(c.Key), 4, pos), c.ReadEqual) << c.Key[1];
        EXPECT_EQ(pos, c.Read) << c.Key[1];
        EXPECT_EQ(p->FindForInsert(B(c.Key), 4), c.Insert) << c.Key[1];
        EXPECT_EQ(p->FindForDelete(B(c.Key), 4), c.Delete) << c.Key[1];
        // Starting from 100 shows that the search adds to the count and does not reset it: E
        // passes three entries and gives 103.
        int64_t count = 100;
        p->FindCountedAfter(B(c.Key), 4, pos, count);
        EXPECT_EQ(pos, c.After) << c.Key[1];
        EXPECT_EQ(count, 100 + c.After - 1);
    }
    // A partial key (flag and first letter) passes every equal entry when counting after.
    int pos = 0;
    int64_t count = 0;
    // Only two bytes are compared, so B and both D entries are passed and the position stops at F.
    p->FindCountedAfter(B("\x01"
                          "D"s),
                        2, pos, count);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(p->FindNearest(B("\x01"
                                 "D"s),
                               2, false, pos, count));
    // Consecutive record numbers 10, 11, 12, 13.
    EXPECT_EQ(p->CountConsecutiveRecords(1, true, 10), 3);
    // Backwards from record 13 the run would be 12, 11, 10, but the limit of 2 ends it. The
    // forward call above has room for all three.
    EXPECT_EQ(p->CountConsecutiveRecords(4, false, 2), 2);
    // Marking records up to a key, and summing the entries below one.
    TRecordsBitmap bitmap;
    bitmap.Resize(20);
    // Starts at entry 2, so record 10 stays unmarked. Both D entries are marked, and the result is
    // the first entry beyond the key, 4.
    EXPECT_EQ(p->MarkRecordsUpTo(bitmap, 2,
                                 B("\x01"
                                   "D\0\0"s),
                                 4),
              4);
    EXPECT_EQ(bitmap.CountSet(), 2u);
    EXPECT_TRUE(bitmap.IsRecordSet(11) && bitmap.IsRecordSet(12));
    EXPECT_EQ(p->SumCountsBelow(B("\x01"
                                  "E\0\0"s),
                                4, pos),
              3);
    EXPECT_EQ(pos, 4);
    f->ReleasePage(p);
}

} // namespace
} // namespace vorn
