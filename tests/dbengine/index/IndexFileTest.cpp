// The index file's page cache, page allocation, size limits, batched writes, short reads,
// encrypted pages and the temporary index file.
#include "tests/dbengine/IndexTestSupport.h"

#include "dbengine/files/TableCipher.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace vorn {
namespace {

using test::CodeOf;

// Counts the writes that reach the file layer.
class TCountingIndexFile : public TIndexFile {
public:
    using TIndexFile::TIndexFile;
    void WriteBuffer(const void* buffer, int64_t count) override {
        WriteSizes.push_back(count);
        TIndexFile::WriteBuffer(buffer, count);
    }
    int64_t ReadBuffer(void* buffer, int64_t count, bool allowPartial) override {
        ++Reads;
        return TIndexFile::ReadBuffer(buffer, count, allowPartial);
    }
    std::vector<int64_t> WriteSizes;
    int Reads = 0;
};

class IndexFileTest : public test::IndexTestBase {
protected:
    std::unique_ptr<TCountingIndexFile> NewCounting() {
        auto f = std::make_unique<TCountingIndexFile>(nullptr, &table, &table);
        f->FileName = dir.File("c.IDX");
        f->CreateFile();
        return f;
    }
    // n new pages of the index, written and dropped from the cache.
    static void MakePages(TIndexFile& f, int index, int n) {
        for (int i = 0; i < n; ++i) {
            TPage* p = f.AllocPage(nullptr, index);
            p->PageType = ptData;
            f.ReleasePage(p);
        }
        f.FlushPages(false);
        f.DropPages(false);
    }
    // An index of n data pages on the file, watched by `observer` as by a write unit (the pages
    // keep their file bytes), all kept cached from now on.
    int WatchedDataPages(TIndexFile& f, int n) {
        f.SetWriteObserver(&observer);
        const int index = AddIndex(f, 8, true, kcNone);
        MakePages(f, index, n);
        table.InTransaction = true;
        return index;
    }
    // Rewrites the entry area of data page n as `edit` changes it (the page is modified).
    static void EditData(TIndexFile& f, int index, int32_t n,
                         const std::function<void(std::vector<uint8_t>&)>& edit) {
        TPage* p = nullptr;
        ASSERT_TRUE(f.GetPage(nullptr, index, n, p));
        std::vector<uint8_t> data(p->Data(), p->Data() + IndexEntryAreaSize);
        edit(data);
        p->WriteData(data.data(), data.size());
        f.ReleasePage(p);
    }
    static TPage* Touch(TIndexFile& f, int index, int32_t n, bool modify = false) {
        TPage* p = nullptr;
        EXPECT_TRUE(f.GetPage(nullptr, index, n, p));
        if (modify) p->SetModified(true);
        f.ReleasePage(p);
        return p;
    }
    test::TCheckingWriteObserver observer;
};

TEST_F(IndexFileTest, TheThirdPageOfAnIndexEvictsTheLeastRecentlyUsedCleanPage) {
    auto f = NewFile();
    const int index = AddIndex(*f, 8, true, kcNone);
    MakePages(*f, index, 3);
    EXPECT_EQ(f->CacheCapacity(index), 2u); // 16384 / 8192
    Touch(*f, index, 1);
    Touch(*f, index, 2);
    Touch(*f, index, 1);
    Touch(*f, index, 3);
    EXPECT_EQ(f->CachedPageNumbers(index), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(f->CacheCapacity(index), 2u);
    // Other indexes keep caches of their own.
    EXPECT_EQ(f->CachedPageCount(0), 0u);
}

// Branch pages stay cached past the capacity, up to an allowance, while leaves come and go: a
// search does not read its path again on every call, even through a branch level many times
// wider than the capacity, and many branches do not grow the cache without bound.
TEST_F(IndexFileTest, BranchPagesOutliveLeavesInTheCache) {
    auto f = NewCounting();
    const int index = AddIndex(*f, 8, true, kcNone);
    // The branch level of an index of about a million short keys.
    constexpr int Level = 40;
    static_assert(Level <= TIndexFile::KeptBranchPages);
    constexpr int Branches = static_cast<int>(TIndexFile::KeptBranchPages) + 4, Leaves = 6;
    for (int i = 1; i <= Branches + Leaves; ++i) {
        TPage* p = f->AllocPage(nullptr, index);
        p->PageType = i == 1 ? ptRootBranch : i <= Branches ? ptBranch : ptLeaf;
        f->ReleasePage(p);
    }
    f->FlushPages(false);
    f->DropPages(false);
    f->Reads = 0;
    for (int leaf = Branches + 1; leaf <= Branches + Leaves; ++leaf) {
        Touch(*f, index, 1);
        Touch(*f, index, 2);
        Touch(*f, index, leaf);
    }
    EXPECT_EQ(f->Reads, 2 + Leaves) << "the root and the branch are read once";
    // Searches through every branch of the level, each to a leaf the small cache cannot keep.
    for (int branch = 1; branch <= Level; ++branch)
        Touch(*f, index, branch);
    f->Reads = 0;
    for (int round = 0; round < 2; ++round)
        for (int branch = 1; branch <= Level; ++branch) {
            Touch(*f, index, branch);
            Touch(*f, index, Branches + 1 + branch % Leaves);
        }
    EXPECT_EQ(f->Reads, 2 * Level) << "only the leaves are read again";
    for (int branch = 1; branch <= Branches; ++branch)
        Touch(*f, index, branch);
    EXPECT_LE(f->CachedPageCount(index), f->CacheCapacity(index) + TIndexFile::KeptBranchPages);
}

TEST_F(IndexFileTest, ModifiedPagesAreWrittenBeforeReuseUnlessTheTableIsTransactionLocked) {
    auto f = NewCounting();
    const int index = AddIndex(*f, 8, true, kcNone);
    MakePages(*f, index, 4);
    f->WriteSizes.clear();
    Touch(*f, index, 1, true);
    Touch(*f, index, 2, true);
    Touch(*f, index, 3);
    EXPECT_EQ(f->WriteSizes, (std::vector<int64_t>{2 * 4096})) << "pages 1 and 2 in one write";
    EXPECT_EQ(f->CachedPageCount(index), 2u);

    table.InTransaction = true;
    f->DropPages(false);
    Touch(*f, index, 1, true);
    Touch(*f, index, 2, true);
    f->WriteSizes.clear();
    Touch(*f, index, 3);
    EXPECT_TRUE(f->WriteSizes.empty());
    EXPECT_EQ(f->CacheCapacity(index), 6u);
    EXPECT_EQ(f->CachedPageCount(index), 3u);
    // Trimming writes nothing while locked: only the clean page goes.
    f->WriteSizes.clear();
    f->TrimCaches();
    EXPECT_EQ(f->CachedPageNumbers(index), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(f->CacheCapacity(index), 2u);
    EXPECT_TRUE(f->WriteSizes.empty());
}

TEST_F(IndexFileTest, FlushingWritesEachRunOfConsecutivePagesOnce) {
    auto f = NewCounting();
    const int index = AddIndex(*f, 8, true, kcNone);
    MakePages(*f, index, 6);
    table.InTransaction = true; // keep every page cached
    for (int32_t n : {5, 1, 2, 3})
        Touch(*f, index, n, true);
    TPage* pinned = nullptr;
    f->GetPage(nullptr, index, 6, pinned);
    pinned->SetModified(true);
    f->WriteSizes.clear();
    table.Changed = false;
    EXPECT_TRUE(f->FlushPages(false));
    EXPECT_EQ(f->WriteSizes, (std::vector<int64_t>{3 * 4096, 4096})) << "1-3, then 5; 6 is pinned";
    EXPECT_TRUE(table.Changed);
    EXPECT_TRUE(pinned->Modified());
    f->ReleasePage(pinned);
    EXPECT_FALSE(f->FlushPages(true));
}

// Watched by a write unit, pages keep the bytes the file holds: a flush writes only the bytes of
// a page that changed (neighbouring pages' changes close together in one write) and leaves out a
// page marked modified that changed nothing; the file then reads back as the pages stood.
TEST_F(IndexFileTest, AWatchedFlushWritesOnlyTheBytesThatChanged) {
    auto f = NewCounting();
    const int index = WatchedDataPages(*f, 5);
    auto change = [&](int32_t n, std::vector<std::pair<size_t, uint8_t>> bytes) {
        EditData(*f, index, n, [&](std::vector<uint8_t>& data) {
            for (auto [at, value] : bytes)
                data[at] = value;
        });
    };
    change(1, {{100, 7}, {103, 8}});
    change(2, {{4000, 9}}); // the end of page 2 ...
    change(3, {{5, 10}});   // ... and the start of page 3 go in one write
    change(4, {});          // modified, but the same bytes
    change(5, {{0, 11}, {4082, 12}});
    f->WriteSizes.clear();
    EXPECT_TRUE(f->FlushPages(false));
    // Entry-area bytes lie after the page header.
    const int64_t h = IndexPageHeaderSize;
    EXPECT_EQ(f->WriteSizes, (std::vector<int64_t>{4, (IndexBlockSize - (h + 4000)) + (h + 5 + 1), 4083}));
    EXPECT_EQ(observer.OldBytesChecked, 3);
    f->WriteHeader(true);
    f->SetWriteObserver(nullptr);
    f->CloseFile();
    auto g = Reopen("c.IDX");
    const std::map<std::pair<int32_t, size_t>, uint8_t> expected{
        {{1, 100}, 7}, {{1, 103}, 8},   {{2, 4000}, 9}, {{3, 5}, 10},
        {{5, 0}, 11},  {{5, 4082}, 12}, {{4, 0}, 0}};
    for (const auto& [where, value] : expected) {
        TPage* p = nullptr;
        ASSERT_TRUE(g->GetPage(nullptr, index, where.first, p));
        EXPECT_EQ(p->Data()[where.second], value) << "page " << where.first << " byte " << where.second;
        g->ReleasePage(p);
    }
}

// A write that fails part way leaves the file's bytes of its pages unknown: their next write is
// whole, so that a byte changed back to what the page held before still reaches the file.
TEST_F(IndexFileTest, AfterAFailedWriteThePagesAreWrittenWhole) {
    auto f = NewCounting();
    const int index = WatchedDataPages(*f, 1);
    EditData(*f, index, 1, [](std::vector<uint8_t>& data) {
        data[100] = 7;
        data[200] = 8;
    });
    int faults = 0;
    SetWriteFaultHookForTesting([&](const std::string&, int64_t, int64_t) -> std::optional<TWriteFault> {
        if (faults++ > 0) return std::nullopt;
        return TWriteFault{ENOSPC, 1}; // the first byte (data[100]) reaches the file, then the disk is full
    });
    EXPECT_THROW(f->FlushPages(false), ECellarEngineError);
    SetWriteFaultHookForTesting({});
    EditData(*f, index, 1, [](std::vector<uint8_t>& data) { data[100] = 0; });
    f->WriteSizes.clear();
    EXPECT_TRUE(f->FlushPages(false));
    EXPECT_EQ(f->WriteSizes, (std::vector<int64_t>{IndexBlockSize}));
    f->WriteHeader(true);
    f->SetWriteObserver(nullptr);
    f->CloseFile();
    auto g = Reopen("c.IDX");
    TPinnedPage page(*g);
    ASSERT_TRUE(g->GetPage(nullptr, index, 1, page.Slot()));
    EXPECT_EQ(page->Data()[100], 0);
    EXPECT_EQ(page->Data()[200], 8);
}

// Writes announced ahead of a flush are written as the pages stand at the flush: a page changed
// or first modified after the announcement reaches the file with its last bytes.
TEST_F(IndexFileTest, PagesChangedAfterTheAnnouncementAreFlushedAsTheyStand) {
    auto f = NewFile();
    const int index = WatchedDataPages(*f, 3);
    auto put = [&](int32_t n, uint8_t value) {
        EditData(*f, index, n,
                 [&](std::vector<uint8_t>& data) { std::fill(data.begin(), data.end(), value); });
    };
    put(1, 1);
    f->ExpectWrites(false);
    put(1, 2);
    put(3, 3);
    EXPECT_TRUE(f->FlushPages(false));
    EXPECT_FALSE(f->FlushPages(false));
    f->WriteHeader(true);
    f->SetWriteObserver(nullptr);
    f->CloseFile();
    auto g = Reopen();
    for (auto [n, value] : {std::pair<int32_t, uint8_t>{1, 2}, {2, 0}, {3, 3}}) {
        TPage* p = nullptr;
        ASSERT_TRUE(g->GetPage(nullptr, index, n, p));
        EXPECT_EQ(p->Data()[0], value) << "page " << n;
        EXPECT_EQ(p->Data()[IndexEntryAreaSize - 1], value) << "page " << n;
        g->ReleasePage(p);
    }
}

TEST_F(IndexFileTest, FreedPagesAreHandedOutAgainByTheSameIndexMostRecentlyFreedFirst) {
    auto f = NewFile();
    const int a = AddIndex(*f, 8, true, kcNone);
    TIndexDescriptor d = f->GetIndexDescriptor(a);
    d.Name = "ndxOther";
    const int b = f->AddSecondaryIndex(d, {});
    std::vector<TPage*> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(f->AllocPage(nullptr, a));
    for (TPage* p : pages) {
        f->FreePage(nullptr, a, p);
        f->ReleasePage(p);
    }
    f->FlushPages(false);
    f->DropPages(false);
    EXPECT_EQ(f->GetFreeListHead(a), 3);
    TPage* other = f->AllocPage(nullptr, b);
    EXPECT_EQ(other->PageNumber(), 4) << "another index takes a new page";
    f->ReleasePage(other);
    for (int32_t expected : {3, 2, 1, 5}) {
        TPage* p = f->AllocPage(nullptr, a);
        EXPECT_EQ(p->PageNumber(), expected);
        EXPECT_EQ(p->EntryCount(), 0);
        f->ReleasePage(p);
    }
    EXPECT_EQ(f->GetFreeListHead(a), 0);
}

TEST_F(IndexFileTest, PagesEndAtTheSizeLimitAndBadNumbersAreACorruptIndex) {
    auto f = NewFile();
    const int index = AddIndex(*f, 8, true, kcNone);
    f->SetNextPage(976561);
    TPage* last = f->AllocPage(nullptr, index);
    EXPECT_EQ(last->PageNumber(), 976561); // ends at 3,999,997,952
    f->ReleasePage(last);
    EXPECT_EQ(CodeOf([&] { f->AllocPage(nullptr, index); }), CELLAR_TABLEFULL);
    EXPECT_EQ(f->GetNextPage(), 976562);
    f->DropPages(false);
    TPage* p = nullptr;
    EXPECT_EQ(CodeOf([&] { f->GetPage(nullptr, index, 0, p); }), CELLAR_INDEXCORRUPT);
    EXPECT_EQ(CodeOf([&] { f->GetPage(nullptr, index, 976563, p); }), CELLAR_INDEXCORRUPT);
    EXPECT_EQ(CodeOf([&] { f->GetPage(nullptr, index, -2, p); }), CELLAR_INDEXCORRUPT);
}

TEST_F(IndexFileTest, ADamagedFreePageLinkIsRefusedBeforeAPageTakesItsNumber) {
    // Taken, the number would have the page written far beyond the file.
    auto g = NewFile();
    const int other = AddIndex(*g, 8, true, kcNone);
    TPage* freed = g->AllocPage(nullptr, other);
    g->FreePage(nullptr, other, freed);
    freed->NextPage = 500000;
    g->ReleasePage(freed);
    EXPECT_EQ(CodeOf([&] { g->AllocPage(nullptr, other); }), CELLAR_INDEXCORRUPT);
    EXPECT_EQ(g->GetNextPage(), 2);
    EXPECT_EQ(g->GetFreeListHead(other), 1);
}

TEST_F(IndexFileTest, AShortReadFailsUnlessThePageWasAllocatedInTheRunningTransaction) {
    auto f = NewFile();
    f->Exclusive = true;
    const int index = AddIndex(*f, 8, true, kcNone);
    MakePages(*f, index, 1);
    TPage* p = f->AllocPage(nullptr, index); // page 2, never written
    f->ReleasePage(p);
    f->DropPages(false);
    table.Changed = false;
    EXPECT_EQ(CodeOf([&] { Touch(*f, index, 2); }), CELLAR_READERR);
    table.Changed = true;
    EXPECT_EQ(Touch(*f, index, 2)->EntryCount(), 0);
}

TEST_F(IndexFileTest, TheChangeCheckRunsOnlyOnACacheMissAndCanAskForARestart) {
    auto f = NewFile();
    const int index = AddIndex(*f, 8, true, kcNone);
    MakePages(*f, index, 2);
    test::TFakeIndexCursor cursor;
    TPage* p = nullptr;
    ASSERT_TRUE(f->GetPage(&cursor, index, 1, p));
    f->ReleasePage(p);
    ASSERT_TRUE(f->GetPage(&cursor, index, 1, p));
    f->ReleasePage(p);
    EXPECT_EQ(cursor.Misses, 1);
    cursor.Refresh = true;
    EXPECT_FALSE(f->GetPage(&cursor, index, 2, p));
    EXPECT_EQ(p, nullptr);
    table.Settings.StrictChangeDetection = true;
    EXPECT_TRUE(f->GetPage(&cursor, index, 2, p));
    f->ReleasePage(p);
    EXPECT_EQ(cursor.Misses, 2);
}

TEST_F(IndexFileTest, AnotherUsersHeaderWriteIsSeenByItsChangeCounter) {
    NewFile()->WriteHeader(true);
    auto f = Reopen();
    auto g = Reopen();
    EXPECT_FALSE(g->RefreshHeader());
    f->SetRecordCount(42);
    EXPECT_TRUE(f->WriteHeader(false));
    EXPECT_FALSE(f->WriteHeader(false)) << "nothing changed since";
    EXPECT_TRUE(g->RefreshHeader());
    EXPECT_EQ(g->GetRecordCount(), 42);
    f->TouchHeader();
    EXPECT_TRUE(f->HeaderChanged());
}

TEST_F(IndexFileTest, TheHeaderRecordsTheCollationVersionItsKeysWereOrderedUnder) {
    constexpr uint16_t German = 0x0407; // sort 1: phone book
    const TCollationVersion german = GetCollationVersion(German, 1);
    ASSERT_NE(german, TCollationVersion{});
    auto stored = [&](const std::string& name) {
        TCollationVersion v{};
        std::ifstream in(dir.File(name), std::ios::binary);
        in.seekg(IndexHeaderOffset::CollationVersion);
        in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size()));
        return v;
    };
    auto open = [&](const std::string& name, uint16_t language, uint16_t sort) {
        auto f = std::make_unique<TIndexFile>(nullptr, &table, &table);
        f->FileName = dir.File(name);
        f->SetCollation(language, sort);
        f->OpenFile();
        return f;
    };

    NewFile("plain.IDX")->WriteHeader(true);
    EXPECT_EQ(stored("plain.IDX"), TCollationVersion{}) << "byte order has no version";
    EXPECT_FALSE(open("plain.IDX", 0, 0)->CollationChanged());
    EXPECT_TRUE(open("plain.IDX", German, 1)->CollationChanged()) << "written before versions were kept";

    {
        TIndexFile f(nullptr, &table, &table);
        f.FileName = dir.File("german.IDX");
        f.SetCollation(German, 1);
        f.CreateFile();
        EXPECT_FALSE(f.CollationChanged());
        f.WriteHeader(true);
    }
    EXPECT_EQ(stored("german.IDX"), german);
    EXPECT_FALSE(open("german.IDX", German, 1)->CollationChanged());
    EXPECT_TRUE(open("german.IDX", 0, 0)->CollationChanged());

    // Another ICU's rules: detected, and a header write does not hide it; emptying the indexes
    // for their rebuild records the current version again.
    TCollationVersion faked = german;
    faked[1] ^= 0x5A;
    {
        std::fstream io(dir.File("german.IDX"), std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(IndexHeaderOffset::CollationVersion);
        io.write(reinterpret_cast<const char*>(faked.data()), static_cast<std::streamsize>(faked.size()));
    }
    {
        auto f = open("german.IDX", German, 1);
        EXPECT_TRUE(f->CollationChanged());
        f->SetRecordCount(7);
        EXPECT_TRUE(f->WriteHeader(false));
    }
    EXPECT_EQ(stored("german.IDX"), faked);
    {
        auto f = open("german.IDX", German, 1);
        ASSERT_TRUE(f->CollationChanged());
        f->ClearIndexes();
        EXPECT_FALSE(f->CollationChanged());
        f->WriteHeader(false);
    }
    EXPECT_EQ(stored("german.IDX"), german);
    EXPECT_FALSE(open("german.IDX", German, 1)->CollationChanged());
}

TEST_F(IndexFileTest, EncryptedPagesAndHeaderAreScrambledOnDisk) {
    TTableCipher::TPasswordArea area{};
    auto cipher = TTableCipher::CreateForPassword("secret", area);
    auto f = NewFile();
    f->SetCipher(cipher);
    const int index = AddIndex(*f, 8, true, kcFull);
    for (int i = 0; i < 600; ++i) {
        uint8_t key[8] = {1, static_cast<uint8_t>('A' + i % 26), static_cast<uint8_t>(i / 26), 0, 0, 0, 0, 0};
        TIndexPath path;
        AddIndexKey(*f, nullptr, index, path, key, i + 1);
    }
    f->FlushPages(false);
    f->WriteHeader(false);
    f->CloseFile();
    std::ifstream in(dir.File("t.IDX"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("ndxTest"), std::string::npos);
    EXPECT_EQ(bytes.find("Sys Deleted"), std::string::npos);

    auto g = std::make_unique<TIndexFile>(nullptr, &table, &table);
    g->FileName = dir.File("t.IDX");
    g->SetCipher(cipher);
    g->OpenFile();
    EXPECT_EQ(g->GetIndexDescriptor(index).Name, "ndxTest");
    EXPECT_EQ(test::TTreeChecker(*g, index).Check().size(), 600u);
}

TEST_F(IndexFileTest, TemporaryIndexesKeepTheirPagesInAFileThatGoesWithTheIndexFile) {
    auto f = NewFile();
    AddIndex(*f, 8, true, kcNone);
    TIndexDescriptor temp = f->GetIndexDescriptor(1);
    temp.Name = "ndxTemp";
    temp.Temporary = 1;
    const int t = f->AddSecondaryIndex(temp, {});
    for (int i = 0; i < 200; ++i) {
        uint8_t key[8] = {1, static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0};
        TIndexPath path;
        AddIndexKey(*f, nullptr, t, path, key, i + 1);
    }
    EXPECT_EQ(f->GetNextPage(), 1) << "no page of the main file";
    EXPECT_TRUE(f->FlushPages(true));
    EXPECT_FALSE(f->FlushPages(false));
    f->DropPages(true);
    EXPECT_EQ(test::TTreeChecker(*f, t).Check().size(), 200u);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path()))
        files += e.path().filename() != "t.IDX";
    EXPECT_EQ(files, 1u);
    f->CloseFile();
    files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path()))
        files += e.path().filename() != "t.IDX";
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(f->GetSecondaryCount(), 1);
}

} // namespace
} // namespace vorn
