// Index B+tree: inserting 1,000,000 keys in random order and then finding each of them, in an
// index file on disk, beside SQLite doing the same with the same keys in a WITHOUT ROWID table
// (inserts in one transaction, finds in one read transaction). Both get about 2 MB of page cache.
// Prints the times and our time / peer time.
// Usage: index_bench [key count]

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexPages.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// Builds one array of fixed-length keys and one shuffled lookup order, then runs both through our
// index file and through SQLite, so that the two sides get the same bytes in the same sequence.
// TBenchTable answers what the index file asks of its table, which lets the tree run without a
// real one. Key i is stored with record number i + 1 on both sides, and each lookup is checked
// against that number. The engine is started before the index file is made and shut down only
// after it has gone out of scope.
constexpr int KeySize = 16;

class TBenchTable : public TTableHooks, public TIndexTableHooks {
public:
    std::string TableNameForErrors() const override { return "bench"; }
    std::string DatabaseNameForErrors() const override { return "bench"; }
    TFileSessionSettings SessionSettings() const override {
        TFileSessionSettings s;
        s.StrictChangeDetection = true;
        return s;
    }
    std::vector<std::string> SessionPasswords() const override { return {}; }
    bool TransactionLocked() const override { return false; }
    void SetChangedInTransaction() override {}
    bool AlwaysAppends() const override { return false; }
    // Matches the cache_size of -2048 on the SQLite side, which SQLite reads as 2,048 KiB; change
    // one and the other must follow, or the comparison is no longer even.
    int32_t IndexBufferBytes() const override { return 2 * 1024 * 1024; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The record number under the key, or 0.
int32_t Find(TIndexFile& f, int index, const uint8_t* key) {
    // Walks down from the root, holding one page at a time. In an inner page the value at pos is
    // the number of the child to go to, so equal counts only in a leaf, where the value is the
    // record number. A root number of 0 skips the loop and gives 0.
    int32_t number = f.GetRootPage(index);
    while (number != 0) {
        TPage* page = nullptr;
        f.GetPage(nullptr, index, number, page);
        int pos = 0;
        const bool equal = page->FindForRead(key, KeySize, pos);
        if (IsLeafType(page->PageType)) {
            const int32_t result = equal ? page->GetValue(pos) : 0;
            f.ReleasePage(page);
            return result;
        }
        number = page->GetValue(pos);
        f.ReleasePage(page);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // Keys: flag 1, then a 15-byte text of a shuffled number (shared prefixes, varied tails).
    std::vector<std::array<uint8_t, KeySize>> keys(static_cast<size_t>(count));
    // The text is K and nine digits, 10 bytes, so the last 5 bytes of the key stay zero. 1000003
    // is prime, so the numbers differ for every i below it: i = 1 gives K000007919, and i = 127
    // gives 1005713 % 1000003 = 5710, hence K000005710. From i = 1000003 on they repeat, so the
    // key count must not go above that.
    for (int i = 0; i < count; ++i) {
        keys[i].fill(0);
        keys[i][0] = 1;
        char text[32];
        std::snprintf(text, sizeof text, "K%09lld", static_cast<long long>(i) * 7919 % 1000003);
        std::memcpy(keys[i].data() + 1, text, std::min<size_t>(std::strlen(text), KeySize - 1));
    }
    // The fixed seed repeats the same orders on each run with the same standard library, which
    // keeps runs comparable.
    std::mt19937 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<size_t> lookups(keys.size());
    for (size_t i = 0; i < lookups.size(); ++i)
        lookups[i] = i;
    // Shuffled apart from the keys, so the finds do not follow the insert order.
    std::shuffle(lookups.begin(), lookups.end(), rng);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vorn-index-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // Ours.
    EngineStartup();
    InitializeEngine();
    double oursInsert = 0;
    double oursFind = 0;
    int64_t found = 0;
    {
        // Declared before the index file, which is given its address, so that it is destroyed
        // after it.
        TBenchTable table;
        TIndexFile f(nullptr, &table, &table);
        f.FileName = (dir / "bench.IDX").string();
        f.CreateFile();
        TIndexDescriptor d;
        d.Name = "ndxKey";
        d.KeySize = KeySize;
        d.Unique = 1;
        d.FieldCount = 1;
        d.FieldNumbers[0] = 1;
        const int index = f.AddSecondaryIndex(d, {});
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            TIndexPath path;
            // Record numbers start at 1, which leaves 0 free to mean "not found" in Find.
            AddIndexKey(f, nullptr, index, path, keys[i].data(), i + 1);
        }
        // Flushed before the clock is read, so this writing counts as part of the insert time.
        f.FlushPages(false);
        f.WriteHeader(false);
        oursInsert = Seconds(start);
        start = std::chrono::steady_clock::now();
        for (size_t i : lookups)
            found += Find(f, index, keys[i].data()) == static_cast<int32_t>(i + 1);
        oursFind = Seconds(start);
        f.CloseFile();
    }
    EngineShutdown();

    // SQLite.
    double peerInsert = 0;
    double peerFind = 0;
    int64_t peerFound = 0;
    {
        sqlite3* db = nullptr;
        sqlite3_open((dir / "bench.sqlite").string().c_str(), &db);
        // Without a rollback journal and without syncs the peer pays only for its tree and its
        // page writes. WITHOUT ROWID keeps v in the primary key's own tree, so each insert goes
        // into one tree, as on our side.
        sqlite3_exec(db, "PRAGMA cache_size=-2048; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "CREATE TABLE t(k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID", nullptr, nullptr,
                     nullptr);
        auto start = std::chrono::steady_clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < count; ++i) {
            // SQLITE_STATIC makes SQLite use the key bytes in place, so keys must stay unchanged
            // until the statement is done with them.
            sqlite3_bind_blob(insert, 1, keys[i].data(), KeySize, SQLITE_STATIC);
            sqlite3_bind_int(insert, 2, i + 1);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        peerInsert = Seconds(start);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &select, nullptr);
        // One read transaction for all finds, as ours run under one table lock.
        start = std::chrono::steady_clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t i : lookups) {
            sqlite3_bind_blob(select, 1, keys[i].data(), KeySize, SQLITE_STATIC);
            if (sqlite3_step(select) == SQLITE_ROW)
                peerFound += sqlite3_column_int(select, 0) == static_cast<int>(i + 1);
            sqlite3_reset(select);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        peerFind = Seconds(start);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    std::filesystem::remove_all(dir);

    std::printf("keys: %d (ours found %lld, SQLite found %lld)\n", count, static_cast<long long>(found),
                static_cast<long long>(peerFound));
    std::printf("insert: ours %.3f s, SQLite %.3f s, ratio %.2f\n", oursInsert, peerInsert,
                oursInsert / peerInsert);
    std::printf("find:   ours %.3f s, SQLite %.3f s, ratio %.2f\n", oursFind, peerFind, oursFind / peerFind);
    // A wrong or missing record number on either side makes the run fail, so times from a broken
    // tree do not pass as a result.
    return found == count && peerFound == count ? 0 : 1;
}
