// The cursor's record lock between processes: a record locked for an edit keeps no read slot, so
// it holds off no other process's writes.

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

TEST(CursorLocksTest, ALockedRecordHoldsOffNoOtherProcessesWrite) {
    const bool ownList = !FileListExists();
    if (ownList) CreateFileList();
    {
        test::TScratchFolder scratch;
        const std::string folder = scratch.Path() + "/";
        auto session = std::make_unique<TDataSession>();
        session->SetPrivateDir(folder);
        TDataDirectory* directory = session->OpenDirectory("db", folder);
        test::CreateCounterTable(*directory, "e", 3, true);
        TDataCursor cursor(directory);
        cursor.SetTableName("e");
        cursor.OpenCursor();
        test::TTableHelperProcess helper;
        ASSERT_TRUE(helper.Running());
        ASSERT_EQ(helper.Send("open 0 " + folder + " e"), "ok");
        ASSERT_EQ(helper.Send("settings 0 0 1 2"), "ok"); // the writer makes two attempts, 3 ms apart
        // Once with a change of the helper's to refresh from, once without.
        for (bool changedBefore : {true, false}) {
            SCOPED_TRACE(changedBefore ? "after a change" : "nothing changed");
            if (changedBefore) ASSERT_EQ(helper.Send("write 0 e 2 1"), "ok");
            cursor.LockRecord(1);
            EXPECT_EQ(helper.Send("write 0 e 3 " + std::string(changedBefore ? "5" : "6")), "ok");
            cursor.UnlockRecord(1);
        }
        cursor.CloseCursor(false);
    }
    if (ownList) FreeFileList();
}

// A write that finds another process's change rebuilds the cursor's record sets under the table's
// write lock. When that rebuild fails (here a filter callback raising), the write lock must go
// with the failed write, or every other process is held off until the cursor closes.
TEST(CursorLocksTest, AFailedRebuildAtAWriteLetsGoOfTheWriteLock) {
    const bool ownList = !FileListExists();
    if (ownList) CreateFileList();
    {
        test::TScratchFolder scratch;
        const std::string folder = scratch.Path() + "/";
        auto session = std::make_unique<TDataSession>();
        session->SetPrivateDir(folder);
        TDataDirectory* directory = session->OpenDirectory("db", folder);
        test::CreateCounterTable(*directory, "e", 0);
        TDataCursor cursor(directory);
        cursor.SetTableName("e");
        cursor.OpenCursor();
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t> rec = cursor.NewRecordBuffer();
            cursor.InitRecordBuffer(rec.data());
            cursor.AppendRecord(rec.data(), false);
        }
        bool armed = false;
        cursor.ActivateFilter(cursor.AddFilter(nullptr, nullptr, nullptr,
                                               [&armed](void*, TFilterCursor*, const uint8_t*, int32_t) {
                                                   if (armed) throw std::runtime_error("filter failed");
                                                   return true;
                                               }));
        test::TTableHelperProcess helper;
        ASSERT_TRUE(helper.Running());
        ASSERT_EQ(helper.Send("open 0 " + folder + " e"), "ok");
        ASSERT_EQ(helper.Send("settings 0 0 1 2"), "ok"); // the writer makes two attempts, 3 ms apart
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
            ASSERT_EQ(helper.Send("write 0 e 4 " + std::to_string(++value)), "ok");
            armed = true;
            EXPECT_THROW(write.Write(cursor, rec.data()), std::runtime_error);
            armed = false;
            EXPECT_EQ(helper.Send("write 0 e 3 " + std::to_string(++value)), "ok")
                << "the failed write kept the table's write lock";
            // The cursor itself still writes.
            cursor.SetToBegin();
            ASSERT_EQ(cursor.GetNextRecord(rec.data()), 0);
            EXPECT_NO_THROW(write.Write(cursor, rec.data()));
        }
        cursor.CloseCursor(false);
    }
    if (ownList) FreeFileList();
}

} // namespace
} // namespace vorn
