/*
 * Puts a real index file on fake hooks and verifies its pages against the rules of the tree. The
 * fixture starts the engine and lends its table to the files NewFile and Reopen return, so those
 * files must go before the fixture does. TTreeChecker walks such a file depth first, left to
 * right, remembering the last page seen on each level; chain links, leaf depth and key order are
 * checked against what the walk met before. The free list is followed last, because it is compared
 * with the pages the walk collected.
 */
#pragma once
// Shared by the index tests (Hex and CodeOf come from EngineTestSupport.h): fake table and cursor
// hooks, an index file in a scratch folder, and a checker that walks a whole tree and its free
// list and compares them with the expected entries.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexPages.h"

#include "tests/dbengine/EngineTestSupport.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::test {

// Both hook interfaces sit in one object, which is why the fixture passes &table twice. Several
// answers come from the public fields, so a test steers the file by setting them.
class TFakeIndexTable : public TTableHooks, public TIndexTableHooks {
public:
    std::string TableNameForErrors() const override { return "members"; }
    std::string DatabaseNameForErrors() const override { return "/db"; }
    TFileSessionSettings SessionSettings() const override { return Settings; }
    std::vector<std::string> SessionPasswords() const override { return {}; }
    bool TransactionLocked() const override { return InTransaction; }
    void SetChangedInTransaction() override { Changed = true; }
    bool AlwaysAppends() const override { return false; }
    int32_t IndexBufferBytes() const override { return BufferBytes; }
    bool ChangedInTransaction() const override { return Changed; }
    std::string PrivateDirectory() const override { return Private; }

    TFileSessionSettings Settings;
    bool InTransaction = false;
    bool Changed = false;
    int32_t BufferBytes = 16384;
    std::string Private;
};

class TFakeIndexCursor : public TCursorHooks {
public:
    bool RefreshOnCacheMiss() override {
        ++Misses;
        return Refresh;
    }
    // Reports at most one record ahead, and none when max is 0 or less.
    int32_t RecordsAhead(int32_t, bool, int32_t max) override { return max > 0 ? 1 : 0; }
    void ReportLogLine(const std::string& line) override { Lines.push_back(line); }
    bool Refresh = false;
    int Misses = 0;
    std::vector<std::string> Lines;
};

// Starts the engine for one test and removes everything afterwards.
class IndexTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        table.Private = dir.Path();
    }
    // gtest calls this before it destroys the fixture's members, so the folder and the table are
    // still there during the shutdown.
    void TearDown() override { EngineShutdown(); }

    std::unique_ptr<TIndexFile> NewFile(const std::string& name = "t.IDX") {
        auto f = std::make_unique<TIndexFile>(nullptr, &table, &table);
        f->FileName = dir.File(name);
        f->CreateFile();
        return f;
    }
    // Opens what is already at the path, so a NewFile of the same name has to come first.
    std::unique_ptr<TIndexFile> Reopen(const std::string& name = "t.IDX") {
        auto f = std::make_unique<TIndexFile>(nullptr, &table, &table);
        f->FileName = dir.File(name);
        f->OpenFile();
        return f;
    }
    // A secondary index with the given key size and coding, numbered 1.
    static int AddIndex(TIndexFile& f, int16_t keySize, bool unique, uint8_t compression,
                        bool noCounts = false) {
        TIndexDescriptor d;
        d.Name = "ndxTest";
        d.KeySize = keySize;
        d.Unique = unique ? 1 : 0;
        d.Compression = compression;
        d.FieldCount = 1;
        d.FieldNumbers[0] = 1;
        d.NoCounts = noCounts ? 1 : 0;
        return f.AddSecondaryIndex(d, {});
    }

    TScratchFolder dir;
    TFakeIndexTable table;
};

// Walks index n from its root. Every failure is reported through gtest; returns the entries in
// leaf order as (key bytes, record number).
class TTreeChecker {
public:
    TTreeChecker(TIndexFile& file, int index) : m_file(file), m_index(index) {}

    std::vector<std::pair<std::string, int32_t>> Check() {
        // Check starts from nothing each time, so one checker can be run again after changes to
        // the file.
        m_entries.clear();
        m_treePages.clear();
        m_leafDepth = -1;
        m_lastLeaf = 0;
        m_levelLast.clear();
        // A root of 0 means an empty tree: no pages are walked, and only the free list is checked.
        const int32_t root = m_file.GetRootPage(m_index);
        if (root != 0) {
            std::string first;
            int64_t total = Walk(root, 1, 0, &first);
            (void)total;
            // Each level's chain ends at its last page.
            for (auto& [level, last] : m_levelLast) {
                TPage* p = Get(last);
                EXPECT_EQ(p->NextPage, 0) << "level " << level << " chain goes on after page " << last;
                m_file.ReleasePage(p);
            }
        }
        CheckFreeList();
        return m_entries;
    }

    std::set<int32_t> TreePages() const { return m_treePages; }

private:
    TPage* Get(int32_t n) {
        TPage* p = nullptr;
        m_file.GetPage(nullptr, m_index, n, p);
        return p;
    }

    // Returns the subtree's leaf entry count.
    int64_t Walk(int32_t number, int depth, int32_t expectedPrior, std::string* firstKey) {
        EXPECT_TRUE(m_treePages.insert(number).second) << "page " << number << " reached twice";
        TPage* p = Get(number);
        const int k = p->KeySize();
        const bool isRoot = depth == 1;
        EXPECT_FALSE(p->Freed) << "page " << number;
        EXPECT_GT(p->EntryCount(), 0) << "empty page " << number;
        if (isRoot) {
            EXPECT_TRUE(IsRootType(p->PageType)) << "root type " << int(p->PageType);
        } else {
            EXPECT_FALSE(IsRootType(p->PageType)) << "page " << number << " type " << int(p->PageType);
        }
        // Level chain.
        auto it = m_levelLast.find(depth);
        // Going left to right, the last page met at this depth must be the left neighbour. If the
        // root's children are pages 5 and 9, then at 9 the map holds 5 for depth 2, so 9 must
        // point back to 5 and 5 on to 9. The first page of a level must point back to 0.
        const int32_t prior = it == m_levelLast.end() ? 0 : it->second;
        EXPECT_EQ(p->PriorPage, prior) << "page " << number << " at level " << depth;
        if (prior != 0) {
            TPage* pp = Get(prior);
            EXPECT_EQ(pp->NextPage, number) << "page " << prior << " should lead to " << number;
            m_file.ReleasePage(pp);
        }
        m_levelLast[depth] = number;
        (void)expectedPrior;
        // Order within the page.
        for (int i = 2; i <= p->EntryCount(); ++i)
            EXPECT_LE(CompareIndexKeys(m_file.KeyLayout(m_index), p->GetKey(i - 1), p->GetKey(i), k), 0)
                << "page " << number << " entries " << i - 1 << " and " << i;
        // Fill.
        if (!isRoot) {
            // A compressed leaf only has an upper limit here, in bytes. Other pages must be at
            // least half full, rounded down, so a capacity of 9 asks for 4 entries. The root is
            // exempt, as a small tree may leave it nearly empty.
            if (p->IsCompressedLeaf()) {
                EXPECT_LE(p->UsedBytes(), static_cast<int32_t>(IndexEntryAreaSize));
            } else {
                EXPECT_GE(p->EntryCount(), p->PageCapacity() / 2) << "page " << number << " underfull";
            }
        }
        EXPECT_FALSE(p->IsOverfull()) << "page " << number;
        // Hands the page's first key up, so that the parent can compare it with the key of its
        // entry for this page.
        if (firstKey && p->EntryCount() > 0)
            firstKey->assign(reinterpret_cast<const char*>(p->GetKey(1)), static_cast<size_t>(k));
        int64_t total = 0;
        if (IsLeafType(p->PageType)) {
            if (m_leafDepth < 0) m_leafDepth = depth;
            EXPECT_EQ(depth, m_leafDepth) << "leaves at different depths";
            // The last entry collected so far belongs to the leaf on the left, so this compares
            // across the page border. Equal keys are allowed, as within a page.
            if (!m_entries.empty() && p->EntryCount() > 0) {
                const std::string& last = m_entries.back().first;
                EXPECT_LE(CompareIndexKeys(m_file.KeyLayout(m_index),
                                           reinterpret_cast<const uint8_t*>(last.data()), p->GetKey(1), k),
                          0)
                    << "leaf " << number << " out of order";
            }
            for (int i = 1; i <= p->EntryCount(); ++i)
                m_entries.emplace_back(
                    std::string(reinterpret_cast<const char*>(p->GetKey(i)), static_cast<size_t>(k)),
                    p->GetValue(i));
            total = p->EntryCount();
            m_file.ReleasePage(p);
            return total;
        }
        // Branch: copy what we need, then descend.
        std::vector<std::tuple<std::string, int32_t, int32_t>> children;
        // The page is released before the descent, so the walk does not hold a chain of branch
        // pages while it fetches the lower ones.
        for (int i = 1; i <= p->EntryCount(); ++i)
            children.emplace_back(
                std::string(reinterpret_cast<const char*>(p->GetKey(i)), static_cast<size_t>(k)),
                p->GetValue(i), p->GetKeyCount(i));
        const bool counts = p->KeepsCounts();
        m_file.ReleasePage(p);
        for (auto& [key, child, count] : children) {
            std::string childFirst;
            const int64_t sub = Walk(child, depth + 1, 0, &childFirst);
            // An entry's key must be exactly the child's first key, not just a bound for it: a
            // child that starts with key 20 needs a 20 in its parent, even if 15 would still
            // separate it from its left neighbour.
            EXPECT_EQ(key, childFirst) << "branch key of child " << child << " in page " << number;
            if (counts) {
                // The stored count covers the leaf entries of the whole subtree, not the child's
                // own entries: a child branch over leaves with 3 and 4 entries must be counted as
                // 7.
                EXPECT_EQ(count, sub) << "count of child " << child << " in page " << number;
            }
            total += sub;
        }
        return total;
    }

    void CheckFreeList() {
        std::set<int32_t> seen;
        int32_t n = m_file.GetFreeListHead(m_index);
        while (n != 0) {
            EXPECT_TRUE(seen.insert(n).second) << "free list loops at " << n;
            EXPECT_EQ(m_treePages.count(n), 0u) << "page " << n << " both free and in the tree";
            if (seen.size() > static_cast<size_t>(m_file.GetNextPage())) break;
            TPage* p = nullptr;
            m_file.GetPage(nullptr, m_index, n, p, true);
            n = p->NextPage;
            m_file.ReleasePage(p);
        }
        m_freePages = seen;
    }

public:
    std::set<int32_t> FreePages() const { return m_freePages; }

private:
    TIndexFile& m_file;
    int m_index;
    std::vector<std::pair<std::string, int32_t>> m_entries;
    std::set<int32_t> m_treePages;
    std::set<int32_t> m_freePages;
    std::map<int, int32_t> m_levelLast;
    int m_leafDepth = -1;
    int32_t m_lastLeaf = 0;
};

// Watches an index file as a write unit would, and checks what a unit relies on: every page write
// was announced first, and the old bytes handed over with an announcement are the file's.
class TCheckingWriteObserver : public TFileWriteObserver {
public:
    void ExpectWrite(TFileHandler& file, int64_t offset, int64_t count, const uint8_t* oldBytes,
                     const uint8_t*) override {
        // Offset and length are stored together, so a write counts as announced only when both
        // match exactly. Announcements are not removed, so one covers later writes of the same
        // range.
        m_announced.insert({offset, count});
        if (!oldBytes) return;
        std::vector<uint8_t> now(static_cast<size_t>(count));
        // The comparison needs the file's content from before the write, so it has to happen here,
        // at the announcement.
        const int64_t got = file.ReadBufferAt(offset, now.data(), count, true);
        EXPECT_EQ(got, count) << "old bytes handed over for bytes the file does not hold, at " << offset;
        // A short or failed read compares only the bytes it got; max keeps a negative result from
        // giving a range that ends before it starts.
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + std::max<int64_t>(got, 0), oldBytes))
            << "old bytes at " << offset << " are not the file's";
        ++OldBytesChecked;
    }
    bool BeforeWrite(TFileHandler&, int64_t offset, int64_t count, const uint8_t*) override {
        // The header is announced by the table's flush, not by the page writes checked here.
        if (count > 0 && offset >= static_cast<int64_t>(IndexBlockSize))
            EXPECT_EQ(m_announced.count({offset, count}), 1u) << "write at " << offset << " not announced";
        // Header writes are counted too, although they are not checked for an announcement.
        ++Writes;
        return false;
    }
    int OldBytesChecked = 0;
    int Writes = 0;

private:
    std::set<std::pair<int64_t, int64_t>> m_announced;
};

} // namespace vorn::test
