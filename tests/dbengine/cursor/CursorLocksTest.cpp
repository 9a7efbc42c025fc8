// The cursor's record lock between processes: a record locked for an edit keeps no read slot, so
// it holds off no other process's writes.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/filter/DataFilter.h"

#include "tests/dbengine/TableTestSupport.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn {
namespace {

// A cursor of this process on the counter table "e" in a scratch folder, and a second process
// whose writes to the table make two lock attempts, 3 ms apart.
class CursorLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ownList = !FileListExists();
        if (m_ownList) CreateFileList();
        m_session = std::make_unique<TDataSession>();
        m_session->SetPrivateDir(Folder());
        m_directory = m_session->OpenDirectory("db", Folder());
    }
    void TearDown() override {
        m_cursor.reset();
        m_session.reset();
        if (m_ownList) FreeFileList();
    }

    std::string Folder() const { return m_scratch.Path() + "/"; }
    TDataCursor& OpenCursor(int records, bool withBlob) {
        test::CreateCounterTable(*m_directory, "e", records, withBlob);
        m_cursor = std::make_unique<TDataCursor>(m_directory);
        m_cursor->SetTableName("e");
        m_cursor->OpenCursor();
        return *m_cursor;
    }
    // Four records under a filter whose callback raises while `armed` is set.
    TDataCursor& OpenFilteredCursor(bool& armed) {
        TDataCursor& cursor = OpenCursor(0, false);
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t> rec = cursor.NewRecordBuffer();
            cursor.InitRecordBuffer(rec.data());
            cursor.AppendRecord(rec.data(), false);
        }
        cursor.ActivateFilter(cursor.AddFilter(nullptr, nullptr, nullptr,
                                               [&armed](void*, TFilterCursor*, const uint8_t*, int32_t) {
                                                   if (armed) throw std::runtime_error("filter failed");
                                                   return true;
                                               }));
        return cursor;
    }
    void StartHelper() {
        ASSERT_TRUE(m_helper.Running());
        ASSERT_EQ(m_helper.Send("open 0 " + Folder() + " e"), "ok");
        ASSERT_EQ(m_helper.Send("settings 0 0 1 2"), "ok");
    }

    test::TScratchFolder m_scratch;
    bool m_ownList = false;
    std::unique_ptr<TDataSession> m_session;
    TDataDirectory* m_directory = nullptr;
    std::unique_ptr<TDataCursor> m_cursor;
    test::TTableHelperProcess m_helper;
};

TEST_F(CursorLocksTest, ALockedRecordHoldsOffNoOtherProcessesWrite) {
    TDataCursor& cursor = OpenCursor(3, true);
    ASSERT_NO_FATAL_FAILURE(StartHelper());
    // Once with a change of the helper's to refresh from, once without.
    for (bool changedBefore : {true, false}) {
        SCOPED_TRACE(changedBefore ? "after a change" : "nothing changed");
        if (changedBefore) ASSERT_EQ(m_helper.Send("write 0 e 2 1"), "ok");
        cursor.LockRecord(1);
        EXPECT_EQ(m_helper.Send("write 0 e 3 " + std::string(changedBefore ? "5" : "6")), "ok");
        cursor.UnlockRecord(1);
    }
    cursor.CloseCursor(false);
}

// Another process's table lock holds off every write of this one, an append to a new slot at the
// end of the file too: the holder reads without the read lock, trusting that nobody writes.
TEST_F(CursorLocksTest, AnotherProcesssTableLockHoldsOffAnAppend) {
    TDataCursor& cursor = OpenCursor(3, true);
    ASSERT_NO_FATAL_FAILURE(StartHelper());
    m_session->SetLockRetryCount(0);
    std::vector<uint8_t> rec = cursor.NewRecordBuffer();
    cursor.InitRecordBuffer(rec.data());
    ASSERT_EQ(m_helper.Send("hold 0 e table 0"), "ok");
    try {
        cursor.AppendRecord(rec.data(), false);
        ADD_FAILURE() << "appended under another process's table lock";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_RECLOCKFAILED) << e.what();
    }
    EXPECT_EQ(cursor.GetPhysicalRecordCount(), 3);
    ASSERT_EQ(m_helper.Send("release 0 e table 0"), "ok");
    EXPECT_NO_THROW(cursor.AppendRecord(rec.data(), false));
    EXPECT_EQ(cursor.GetPhysicalRecordCount(), 4);
    cursor.CloseCursor(false);
}

// A write that finds another process's change rebuilds the cursor's record sets under the table's
// write lock. When that rebuild fails (here a filter callback raising), the write lock must go
// with the failed write, or every other process is held off until the cursor closes.
TEST_F(CursorLocksTest, AFailedRebuildAtAWriteLetsGoOfTheWriteLock) {
    bool armed = false;
    TDataCursor& cursor = OpenFilteredCursor(armed);
    ASSERT_NO_FATAL_FAILURE(StartHelper());
    struct TCase {
        const char* Name;
        void (*Write)(TDataCursor&, uint8_t*);
    };
    const TCase cases[] = {
        {"modify", [](TDataCursor& c, uint8_t* rec) { c.ModifyRecord(rec, true, true); }},
        {"delete", [](TDataCursor& c, uint8_t* rec) { c.DeleteRecord(rec, true); }},
    };
    int value = 10;
    for (const TCase& write : cases) {
        SCOPED_TRACE(write.Name);
        std::vector<uint8_t> rec = cursor.NewRecordBuffer();
        cursor.SetToBegin();
        ASSERT_EQ(cursor.GetNextRecord(rec.data()), 0);
        // The other process's change leaves the cursor's view stale.
        ASSERT_EQ(m_helper.Send("write 0 e 4 " + std::to_string(++value)), "ok");
        armed = true;
        EXPECT_THROW(write.Write(cursor, rec.data()), std::runtime_error);
        armed = false;
        EXPECT_EQ(m_helper.Send("write 0 e 3 " + std::to_string(++value)), "ok")
            << "the failed write kept the table's write lock";
        // The cursor itself still writes.
        cursor.SetToBegin();
        ASSERT_EQ(cursor.GetNextRecord(rec.data()), 0);
        EXPECT_NO_THROW(write.Write(cursor, rec.data()));
    }
    cursor.CloseCursor(false);
}

// The same for the record and table locks a caller takes for an edit: a refresh that fails leaves
// no lock behind that the caller was told it did not get.
TEST_F(CursorLocksTest, AFailedRefreshAtALockLetsGoOfTheLock) {
    bool armed = false;
    TDataCursor& cursor = OpenFilteredCursor(armed);
    ASSERT_NO_FATAL_FAILURE(StartHelper());
    struct TCase {
        const char* Name;
        void (*Lock)(TDataCursor&);
        void (*Unlock)(TDataCursor&);
        const char* HelperLock; // the same lock, taken by the other process
    };
    const TCase cases[] = {
        {"record", [](TDataCursor& c) { c.LockRecord(3); }, [](TDataCursor& c) { c.UnlockRecord(3); },
         "rec 3"},
        {"table", [](TDataCursor& c) { c.LockTable(); }, [](TDataCursor& c) { c.UnlockTable(); }, "table 0"},
    };
    int value = 10;
    for (const TCase& lock : cases) {
        SCOPED_TRACE(lock.Name);
        ASSERT_EQ(m_helper.Send("write 0 e 4 " + std::to_string(++value)), "ok");
        armed = true;
        EXPECT_THROW(lock.Lock(cursor), std::runtime_error);
        armed = false;
        EXPECT_EQ(cursor.LockedRecordNo(), 0);
        EXPECT_EQ(m_helper.Send(std::string("hold 0 e ") + lock.HelperLock), "ok")
            << "the failed lock was kept";
        EXPECT_EQ(m_helper.Send(std::string("release 0 e ") + lock.HelperLock), "ok");
        EXPECT_EQ(m_helper.Send("write 0 e 3 " + std::to_string(++value)), "ok");
        // The cursor itself still locks.
        EXPECT_NO_THROW(lock.Lock(cursor));
        EXPECT_NO_THROW(lock.Unlock(cursor));
    }
    cursor.CloseCursor(false);
}

} // namespace
} // namespace vorn
