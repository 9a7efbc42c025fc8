// The file layer: sharing of file objects between handlers, positions, in-memory files, byte-range
// locks, copies, temporary files and the codes of misuse.
#include "dbengine/files/FileLayer.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/os/OsError.h"
#include "platform/os/SharedFileView.h"

#include "tests/dbengine/EngineTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vorn {
namespace {

using test::CodeOf;
using test::ReadFileBytes;
using test::TScratchFolder;

class FileLayerTest : public ::testing::Test {
protected:
    // Each test starts on an engine of its own, as it leaves one: the in-memory tables an earlier
    // test of the program left are not in the file list these tests count.
    void SetUp() override {
        EngineStartup();
        ShutdownEngine();
        InitializeEngine();
    }
    void TearDown() override { EngineShutdown(); }

    static std::unique_ptr<TFileHandler> Handler(const std::string& name, bool inMemory = false,
                                                 bool exclusive = false) {
        auto h = std::make_unique<TFileHandler>();
        h->FileName = name;
        h->InMemory = inMemory;
        h->Exclusive = exclusive;
        return h;
    }

    static std::string Bytes(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        return s;
    }

    TScratchFolder dir;
};

TEST_F(FileLayerTest, HandlersOfOneNameShareOneObjectAndTheSharingRules) {
    dir.Write("t.dat", "table");
    auto a = Handler(dir.File("t.dat"));
    auto b = Handler(" " + dir.File("T.DAT"));
    a->OpenFile();
    b->OpenFile();
    EXPECT_EQ(a->File(), b->File());
    EXPECT_NE(a->HandleId(), b->HandleId());
    EXPECT_EQ(GetFileList().Count(), 1u);

    auto exclusive = Handler(dir.File("t.dat"), false, true);
    EXPECT_EQ(CodeOf([&] { exclusive->OpenFile(); }), CELLAR_OSEACCES);
    a->CloseFile();
    b->CloseFile();
    EXPECT_EQ(GetFileList().Count(), 0u); // the last close frees a physical object
    exclusive->OpenFile();
    EXPECT_EQ(CodeOf([&] { a->OpenFile(); }), CELLAR_OSEACCES);
    try {
        a->OpenFile();
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ContextTable, dir.File("t.dat"));
    }
}

TEST_F(FileLayerTest, OpenNamesOfAFileInUseAreNotDeletedRenamedOrRecreated) {
    dir.Write("t.dat", "table");
    auto a = Handler(dir.File("t.dat"));
    a->OpenFile();
    auto other = Handler(dir.File("T.dat"));
    EXPECT_EQ(CodeOf([&] { other->DeleteFile(); }), CELLAR_OSEACCES);
    EXPECT_EQ(CodeOf([&] { other->RenameFile(dir.File("u.dat")); }), CELLAR_OSEACCES);
    EXPECT_EQ(CodeOf([&] { other->CreateFile(); }), CELLAR_OSEACCES);
    EXPECT_EQ(ReadFileBytes(dir.File("t.dat")), "table");
    a->CloseFile();
    other->RenameFile(dir.File("u.dat"));
    EXPECT_EQ(other->FileName, dir.File("u.dat"));
    other->DeleteFile();
    EXPECT_FALSE(other->FileExists());
    EXPECT_EQ(CodeOf([&] { other->OpenFile(); }), CELLAR_OSENOENT);
}

TEST_F(FileLayerTest, ATableFileIsFoundUnderAnyCaseAndNeverCreatedTwice) {
    auto created = Handler(dir.File("Account.DAT"));
    created->CreateFile();
    created->WriteBuffer("rows", 4);
    created->CloseFile();
    auto found = Handler(dir.File("account.dat"));
    EXPECT_TRUE(found->FileExists());
    found->OpenFile();
    char buffer[4];
    EXPECT_EQ(found->ReadBuffer(buffer, 4, false), 4);
    EXPECT_EQ(std::string(buffer, 4), "rows");
    found->CloseFile();
    auto again = Handler(dir.File("ACCOUNT.dat"));
    again->CreateFile();
    again->CloseFile();
    std::vector<std::string> names;
    DIR* d = opendir(dir.Path().c_str());
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"Account.DAT"});
}

TEST_F(FileLayerTest, EachHandleReadsAndWritesAtItsOwnPosition) {
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory" : "disk");
        auto a = Handler(dir.File("p.dat"), inMemory);
        a->CreateFile();
        a->WriteBuffer("0123456789", 10);
        a->CloseFile();
        a->OpenFile();
        auto b = Handler(dir.File("p.dat"), inMemory);
        b->OpenFile();
        EXPECT_EQ(a->Seek(soFromBeginning, 6), 6);
        char x[2];
        char y[2];
        EXPECT_EQ(b->ReadBuffer(y, 2, false), 2);
        EXPECT_EQ(a->ReadBuffer(x, 2, false), 2);
        EXPECT_EQ(std::string(x, 2), "67");
        EXPECT_EQ(std::string(y, 2), "01");
        EXPECT_EQ(b->GetFileSize(), 10);
        EXPECT_EQ(b->Seek(soFromCurrent, 0), 2); // GetFileSize kept the position
        // Truncation: seek from the end, then a zero-length write.
        EXPECT_EQ(b->Seek(soFromEnd, -4), 6);
        b->WriteBuffer(nullptr, 0);
        EXPECT_EQ(a->GetFileSize(), 6);
        char tail[8];
        EXPECT_EQ(a->ReadBufferAt(4, tail, 8, true), 2);
        EXPECT_EQ(CodeOf([&] { a->ReadBufferAt(4, tail, 8, false); }), CELLAR_READERR);
        b->CloseFile();
        a->CloseFile();
        a->DeleteFile();
    }
}

// A header read sees a write made through another descriptor (as another process's) at once,
// keeps the handle's position, and reports a file shorter than the header as short.
TEST_F(FileLayerTest, HeaderReadsSeeOtherWritersAtOnce) {
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory" : "disk");
        auto a = Handler(dir.File("h.dat"), inMemory);
        a->CreateFile();
        a->WriteBuffer("0123456789", 10);
        char head[16] = {};
        EXPECT_EQ(a->ReadHeadAt(0, head, 16, true), 10);
        EXPECT_EQ(CodeOf([&] { a->ReadHeadAt(0, head, 16, false); }), CELLAR_READERR);
        const std::string body = Bytes(300);
        a->WriteBufferAt(0, body.data(), static_cast<int64_t>(body.size()));
        a->Seek(soFromBeginning, 5);
        EXPECT_EQ(a->ReadHeadAt(2, head, 16, false), 16);
        EXPECT_EQ(std::string(head, 16), body.substr(2, 16));
        EXPECT_EQ(a->Seek(soFromCurrent, 0), 5);
        if (!inMemory) {
            // Often enough that the later rounds read through the shared view.
            const int other = ::open(dir.File("h.dat").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(other, 0);
            for (char round = 'A'; round < 'A' + 20; ++round) {
                const std::string mark(4, round);
                ASSERT_EQ(::pwrite(other, mark.data(), 4, 4), 4);
                EXPECT_EQ(a->ReadHeadAt(0, head, 10, false), 10);
                EXPECT_EQ(std::string(head, 10), body.substr(0, 4) + mark + body.substr(8, 2));
            }
            ::close(other);
        }
        a->CloseFile();
        a->DeleteFile();
    }
}

// Writes within bytes the file is known to hold go through a shared view of it: another
// descriptor reads them at once, an injected fault still fails them part way, and a write past
// those bytes (here past the file's end, in the same page) still goes to the file and grows it.
TEST_F(FileLayerTest, HeldWritesReachTheFileAndEveryReader) {
    auto a = Handler(dir.File("w.dat"));
    a->CreateFile();
    const std::string body = Bytes(300);
    a->WriteBufferAt(0, body.data(), static_cast<int64_t>(body.size()));
    a->SetFixedHead(100);
    const int other = ::open(dir.File("w.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const auto onFile = [&] {
        std::string bytes(400, '\0');
        const ssize_t n = ::pread(other, bytes.data(), bytes.size(), 0);
        bytes.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
        return bytes;
    };
    std::string expected = body;
    // The page is written with calls a few times before the view takes it (the bytes are the
    // same either way; SharedFileViewTest shows which way they went).
    for (int i = 0; i <= TSharedFileView::WritesBeforeMapping; ++i)
        a->WriteBufferAt(10, "HEADER", 6);
    expected.replace(10, 6, "HEADER");
    EXPECT_EQ(onFile(), expected);

    a->WriteBufferAt(290, "TAIL-OF-FILE", 12);
    expected.replace(290, 10, "TAIL-OF-FILE");
    EXPECT_EQ(a->GetFileSize(), 302);
    EXPECT_EQ(onFile(), expected);

    SetWriteFaultHookForTesting([](const std::string& name, int64_t, int64_t) -> std::optional<TWriteFault> {
        if (name.find("w.dat") == std::string::npos) return std::nullopt;
        return TWriteFault{EIO, 2};
    });
    EXPECT_EQ(CodeOf([&] { a->WriteBufferAt(20, "abcd", 4); }), CELLAR_WRITEERR);
    SetWriteFaultHookForTesting({});
    expected.replace(20, 2, "ab");
    EXPECT_EQ(onFile(), expected);

    // Held for a unit, then cut within it: the bytes past the cut are the file's no more, and a
    // write there grows the file again instead of failing.
    a->SetUnitHeld(302);
    a->WriteBufferAt(200, "unit", 4);
    expected.replace(200, 4, "unit");
    EXPECT_EQ(onFile(), expected);
    a->WriteBufferAt(150, nullptr, 0);
    a->WriteBufferAt(250, "after the cut", 13);
    EXPECT_EQ(a->GetFileSize(), 263);
    EXPECT_EQ(onFile(), expected.substr(0, 150) + std::string(100, '\0') + "after the cut");
    a->SetUnitHeld(0);
    ::close(other);
    a->CloseFile();
    a->DeleteFile();
}

TEST_F(FileLayerTest, InMemoryFilesAreSparseAndOutliveTheirHandles) {
    auto m = Handler("Orders.DAT", true);
    m->CreateFile();
    EXPECT_EQ(m->Seek(soFromBeginning, 5000), 5000);
    m->WriteBuffer("0123456789", 10);
    EXPECT_EQ(m->GetFileSize(), 5010);
    auto* memory = dynamic_cast<TMemoryFile*>(m->File());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->Capacity(), 8192);
    std::string zeros(5000, 'x');
    EXPECT_EQ(m->ReadBufferAt(0, zeros.data(), 5000, false), 5000);
    EXPECT_EQ(zeros, std::string(5000, '\0'));
    char buffer[100];
    EXPECT_EQ(m->ReadBufferAt(5010, buffer, 100, true), 0);
    EXPECT_EQ(m->ReadBufferAt(5000, buffer, 100, true), 10);
    // Cut and extend: the cut bytes come back as zeros.
    m->Seek(soFromBeginning, 5005);
    m->WriteBuffer(nullptr, 0);
    m->Seek(soFromBeginning, 5010);
    m->WriteBuffer(nullptr, 0);
    EXPECT_EQ(m->ReadBufferAt(5000, buffer, 10, false), 10);
    EXPECT_EQ(std::string(buffer, 10), std::string("01234") + std::string(5, '\0'));
    m->CloseFile();

    auto again = Handler(" orders.dat ", true);
    EXPECT_TRUE(again->FileExists());
    EXPECT_FALSE(Handler("orders.dat")->FileExists()); // not a disk file
    again->OpenFile();
    EXPECT_EQ(again->GetFileSize(), 5010);
    EXPECT_EQ(CodeOf([&] { again->DeleteFile(); }), CELLAR_OSEACCES);
    again->CloseFile();
    again->DeleteFile();
    EXPECT_FALSE(again->FileExists());
    EXPECT_EQ(CodeOf([&] { again->OpenFile(); }), CELLAR_OSENOENT);
    EXPECT_EQ(CodeOf([&] { again->DeleteFile(); }), CELLAR_OSENOENT);
}

TEST_F(FileLayerTest, LocksRefuseOverlapsBetweenAndWithinHandles) {
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory" : "disk");
        auto a = Handler(dir.File("l.dat"), inMemory);
        a->CreateFile();
        a->CloseFile();
        a->OpenFile();
        auto b = Handler(dir.File("l.dat"), inMemory);
        b->OpenFile();
        EXPECT_TRUE(a->LockRegion(true, 10, 10));
        EXPECT_FALSE(a->LockRegion(true, 15, 10)); // the same handle
        EXPECT_FALSE(b->LockRegion(true, 15, 10)); // another user of the process
        EXPECT_TRUE(b->LockRegion(true, 20, 10));
        EXPECT_FALSE(a->LockRegion(false, 10, 5)); // not the range that was locked
        EXPECT_FALSE(a->LockRegion(false, 40, 1)); // never locked
        EXPECT_TRUE(b->LockRegion(false, 10, 10)); // any handle of the process may release it
        EXPECT_TRUE(a->LockRegion(true, 15, 5));
        EXPECT_TRUE(a->LockRegion(true, 0xFFFFFFFFull, 1)); // beyond the end of the file
        b->CloseFile();
        a->CloseFile();
        a->DeleteFile();
    }
}

// Threads of one process, each with its own handler on the shared file: the header byte lock
// admits one at a time, and positioned writes of different threads never mix.
TEST_F(FileLayerTest, ThreadsShareOneFileObjectSafely) {
    auto creator = Handler(dir.File("shared.dat"));
    creator->CreateFile();
    creator->CloseFile();
    constexpr int Threads = 4;
    constexpr int Rounds = 200;
    int inside = 0;
    int maxInside = 0;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            auto h = Handler(dir.File("shared.dat"));
            h->OpenFile();
            for (int i = 0; i < Rounds; ++i) {
                while (!h->LockRegion(true, 0xFFFFFFFFull, 1))
                    std::this_thread::yield();
                ++inside;
                maxInside = std::max(maxInside, inside);
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                std::string record(16, ' ');
                record.replace(0, text.size(), text);
                h->WriteBufferAt((t * Rounds + i) * 16, record.data(), 16);
                --inside;
                if (!h->LockRegion(false, 0xFFFFFFFFull, 1)) ++failures;
            }
            h->CloseFile();
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(maxInside, 1);
    const std::string all = ReadFileBytes(dir.File("shared.dat"));
    ASSERT_EQ(all.size(), size_t(Threads * Rounds * 16));
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < Rounds; i += 37) {
            const std::string text = std::to_string(t) + ":" + std::to_string(i);
            EXPECT_EQ(all.substr((t * Rounds + i) * 16, text.size()), text);
        }
    }
}

TEST_F(FileLayerTest, CopyAndRestoreMoveEveryByteAndReportProgress) {
    const std::string content = Bytes(200000); // three full chunks and a part
    dir.Write("src.idx", content);
    auto src = Handler(dir.File("src.idx"));
    src->OpenFile();
    std::vector<uint16_t> reported;
    src->CopyToNewFile(
        dir.File("src.ibk"), false, [&](uint16_t p) { reported.push_back(p); }, 10);
    EXPECT_EQ(ReadFileBytes(dir.File("src.ibk")), content);
    EXPECT_EQ(reported, (std::vector<uint16_t>{32, 65, 98})); // each at least 10 above the last
    EXPECT_EQ(GetFileList().Count(), 1u);                     // the copy's handle is closed

    // Restore over a longer file: the result is exactly the copy.
    src->WriteBufferAt(200000, "tail that must go", 17);
    src->RestoreFromFile(dir.File("src.ibk"));
    src->CloseFile();
    EXPECT_EQ(ReadFileBytes(dir.File("src.idx")), content);

    // Compressed copies restore to the same bytes; in-memory files copy alike.
    auto mem = Handler("mem.idx", true);
    mem->CreateFile();
    mem->WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    mem->CopyToNewFile("mem.ibk", true);
    mem->WriteBufferAt(0, "xxxx", 4);
    mem->RestoreFromFile("mem.ibk", true);
    std::string back(content.size() + 10, '\0');
    EXPECT_EQ(mem->ReadBufferAt(0, back.data(), static_cast<int64_t>(back.size()), true),
              static_cast<int64_t>(content.size()));
    back.resize(content.size());
    EXPECT_EQ(back, content);

    // An empty file copies without a division by zero.
    dir.Write("empty.idx", "");
    auto empty = Handler(dir.File("empty.idx"));
    empty->OpenFile();
    empty->CopyToNewFile(
        dir.File("empty.ibk"), false, [&](uint16_t) {}, 1);
    EXPECT_TRUE(Handler(dir.File("empty.ibk"))->FileExists());
}

TEST_F(FileLayerTest, ACopyThatCannotBeWrittenFailsAndLeavesNoBackup) {
    const std::string content = Bytes(300000);
    dir.Write("big.idx", content);
    auto src = Handler(dir.File("big.idx"));
    src->OpenFile();
    // A file-size limit stands in for a full disk: the write stops short.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const uint16_t code = CodeOf([&] { src->CopyToNewFile(dir.File("big.ibk")); });
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(code, CELLAR_WRITEERR);
    EXPECT_NE(GetOSError(), 0);
    EXPECT_FALSE(Handler(dir.File("big.ibk"))->FileExists());
    EXPECT_EQ(ReadFileBytes(dir.File("big.idx")), content);
}

TEST_F(FileLayerTest, HandlerMisuseRaisesTheDocumentedCodes) {
    auto closed = Handler(dir.File("none.dat"));
    char buffer[4];
    EXPECT_EQ(CodeOf([&] { closed->ReadBuffer(buffer, 4, true); }), CELLAR_READERR);
    EXPECT_EQ(CodeOf([&] { closed->WriteBuffer(buffer, 4); }), CELLAR_WRITEERR);
    EXPECT_EQ(closed->Seek(soFromEnd, 0), 0);
    EXPECT_EQ(closed->GetFileSize(), 0);
    EXPECT_FALSE(closed->LockRegion(true, 1, 1));
    EXPECT_EQ(CodeOf([&] { closed->OpenFile(); }), CELLAR_OSENOENT);
    EXPECT_EQ(CodeOf([&] { closed->DeleteFile(); }), CELLAR_OSENOENT);
    auto nofolder = Handler(dir.File("no/such.dat"));
    EXPECT_EQ(CodeOf([&] { nofolder->CreateFile(); }), CELLAR_OSENOENT);

    // A file the user may only read opens read-only.
    const std::string ro = dir.Write("ro.dat", "abc");
    test::RunUnprivileged({dir.Path(), ro}, [&] {
        chmod(ro.c_str(), 0400);
        auto h = Handler(ro);
        h->OpenFile();
        EXPECT_TRUE(h->ReadOnly());
        EXPECT_TRUE(h->ReadOnlyAttribute());
        EXPECT_EQ(CodeOf([&] { h->WriteBuffer("x", 1); }), CELLAR_WRITEERR);
    });
}

TEST_F(FileLayerTest, AnOpenedTemporaryFileGoesWithItsLastHandle) {
    auto t = Handler(dir.File("sort.tmp"));
    t->Temporary = true;
    t->CreateFile(); // created temporary files are only marked so
    t->WriteBuffer("x", 1);
    t->CloseFile();
    EXPECT_TRUE(t->FileExists());
    t->OpenFile();
    auto second = Handler(dir.File("sort.tmp"));
    second->OpenFile();
    t->CloseFile();
    EXPECT_TRUE(second->FileExists()); // a handle is still open
    second->CloseFile();
    EXPECT_FALSE(t->FileExists());
}

TEST_F(FileLayerTest, ANameThatMustBeNewIsNeverTakenOver) {
    // What another user could have put at a foreseeable name: a file, or a link to one of ours.
    const std::string target = dir.Write("precious.dat", "keep me");
    dir.Write("planted.IDX", "planted");
    ASSERT_EQ(symlink(target.c_str(), dir.File("linked.IDX").c_str()), 0);
    for (const char* name : {"planted.IDX", "linked.IDX"}) {
        SCOPED_TRACE(name);
        auto h = Handler(dir.File(name));
        h->Temporary = true;
        h->MustBeNew = true;
        EXPECT_EQ(CodeOf([&] { h->CreateFile(); }), CELLAR_OSUNKNOWN);
        EXPECT_FALSE(h->IsOpen());
    }
    EXPECT_EQ(ReadFileBytes(dir.File("planted.IDX")), "planted");
    EXPECT_EQ(ReadFileBytes(target), "keep me");

    // A new name is created as usual, and in memory the flag changes nothing.
    auto fresh = Handler(dir.File("fresh.IDX"));
    fresh->MustBeNew = true;
    fresh->CreateFile();
    fresh->WriteBuffer("abc", 3);
    fresh->CloseFile();
    EXPECT_EQ(ReadFileBytes(dir.File("fresh.IDX")), "abc");
    auto memory = Handler("again.IDX", true);
    memory->CreateFile();
    memory->CloseFile();
    memory->MustBeNew = true;
    memory->CreateFile();
    EXPECT_TRUE(memory->IsOpen());
}

TEST_F(FileLayerTest, ShutdownDropsInMemoryFiles) {
    auto m = Handler("keep.dat", true);
    m->CreateFile();
    m->CloseFile();
    EXPECT_TRUE(m->FileExists());
    ShutdownEngine();
    EXPECT_EQ(CodeOf([&] { m->FileExists(); }), CELLAR_NOTINITIALIZED);
    InitializeEngine();
    EXPECT_FALSE(m->FileExists());
    EXPECT_EQ(GetFileList().Count(), 0u);
}

} // namespace
} // namespace vorn
