// The cursor's record lock between processes: a record locked for an edit keeps no read slot, so
// it holds off no other process's writes.

#include "dbengine/cursor/DataCursor.h"

#include "tests/dbengine/TableTestSupport.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

} // namespace
} // namespace vorn
