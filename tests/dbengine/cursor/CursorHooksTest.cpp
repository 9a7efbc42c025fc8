// The cursor's callback slots and its table-information helpers: the header of a closed table
// (other versions, encrypted tables and the password callback), BLOB block counts and the repair
// search.

#include "dbengine/cursor/CursorHooks.h"

#include "dbengine/files/FileLayer.h"
#include "tests/dbengine/TableTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorn {
namespace {

using test::CodeOf;

// Exercises the callback slots of a cursor while empty, set, copied to a clone and cleared on
// close, then two small helpers, and finally reading the header of a table that is not open. The
// helpers are checked against tables of inputs and results at their boundaries. The header tests
// use a fixture with a session and a directory on a temporary folder; they create a table, let go
// of it and read its header back from the file, with a password callback where the table is
// encrypted.
TEST(CursorHooksTest, EmptySlotsAreNeverCalledAndCloseKeepsBufferSlots) {
    TCursorCallbacks callbacks;
    EXPECT_FALSE(callbacks.AskPassword(nullptr));
    bool go = true;
    bool stop = false;
    // The two flags are passed by reference, and an empty slot must leave them as the caller set
    // them.
    callbacks.ReportDataLost(nullptr, dlKeyViolation, "x", go, stop);
    callbacks.ReportLogLine(nullptr, "line");
    callbacks.ReportServerInt(7, 1); // no such slot: nothing
    EXPECT_TRUE(go);
    EXPECT_FALSE(stop);

    int owner = 0;
    std::vector<std::string> lines;
    int buffers = 0;
    // Answers true only if the owner pointer reaches the callback, so the check below also proves
    // that it is passed on.
    callbacks.SetPasswordCallback(&owner, [](void* o, TDataCursor*) { return o != nullptr; });
    callbacks.SetLogCallback(&owner,
                             [&](void*, TDataCursor*, const std::string& line) { lines.push_back(line); });
    callbacks.SetDataLostCallback(
        &owner, [](void*, TDataCursor*, TDataLossCause cause, const std::string&, bool& c, bool& s) {
            c = cause != dlFieldDeletion;
            s = true;
        });
    callbacks.ServerBuffer.Set(&owner, [&](void*, const std::vector<uint8_t>&) { ++buffers; });
    EXPECT_TRUE(callbacks.AskPassword(nullptr));
    callbacks.ReportLogLine(nullptr, "checked");
    EXPECT_EQ(lines, std::vector<std::string>{"checked"});
    // This cause makes the callback set the first flag to false and the second to true, so both
    // change from their starting values.
    callbacks.ReportDataLost(nullptr, dlFieldDeletion, "Name", go, stop);
    EXPECT_FALSE(go);
    EXPECT_TRUE(stop);

    TCursorCallbacks clone;
    clone.CopyForClone(callbacks);
    EXPECT_TRUE(clone.AskPassword(nullptr));
    EXPECT_FALSE(clone.ServerBuffer);

    // Closing empties the password slot but keeps the server buffer slot, so the report below
    // still reaches its callback and raises buffers to 1.
    callbacks.ClearOnClose();
    EXPECT_FALSE(callbacks.AskPassword(nullptr));
    callbacks.ReportServerBuffer({1});
    EXPECT_EQ(buffers, 1);
}

TEST(CursorHooksTest, BlobBlocksAndRepairSearch) {
    // The pairs at the edges show 18 bytes of each block not available for data: 512 leaves 494,
    // so 494 bytes need one block, 495 need two, 988 still two and 989 three. With blocks of 64,
    // 46 bytes just fit. An empty BLOB takes no block.
    const std::tuple<int64_t, uint32_t, int32_t> blocks[] = {
        {0, 512, 0}, {1, 512, 1}, {494, 512, 1}, {495, 512, 2}, {988, 512, 2}, {989, 512, 3}, {46, 64, 1}};
    for (auto [size, blockSize, count] : blocks)
        EXPECT_EQ(BlobBlocksFor(size, blockSize), count) << size << " in " << blockSize;

    const std::vector<int32_t> sorted = {2, 5, 9};
    // The position is the index of a found value, or else the place where it would keep the list
    // sorted: 6 belongs at 2, before the 9, and 10 at 3, the end.
    const std::tuple<int32_t, bool, size_t> search[] = {{1, false, 0}, {2, true, 0}, {5, true, 1},
                                                        {6, false, 2}, {9, true, 2}, {10, false, 3}};
    for (auto [value, found, where] : search) {
        // Starts at a value that no search here gives, so a position left unset would show. The
        // empty list below is checked the same way and must write 0.
        size_t position = 99;
        EXPECT_EQ(FindRepairRecord(sorted, value, position), found) << value;
        EXPECT_EQ(position, where) << value;
    }
    size_t position = 99;
    EXPECT_FALSE(FindRepairRecord({}, 4, position));
    EXPECT_EQ(position, 0u);
}

class ClosedHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file list is shared by the whole process. The fixture creates it only if there is
        // none and remembers that, so TearDown frees just what this fixture made.
        if (!FileListExists()) {
            CreateFileList();
            m_ownList = true;
        }
        char pattern[] = "/tmp/vorn-header-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = std::string(pattern) + "/";
        m_session = std::make_unique<TDataSession>();
        m_directory = m_session->OpenDirectory("db", m_dir);
    }
    void TearDown() override {
        // The session goes before the file list, which its open files may still need.
        m_session.reset();
        if (m_ownList) FreeFileList();
        // With an error code the removal reports a failure instead of throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string m_dir;
    std::unique_ptr<TDataSession> m_session;
    TDataDirectory* m_directory = nullptr;
    bool m_ownList = false;
};

TEST_F(ClosedHeaderTest, HeaderOfAClosedTable) {
    test::CreateCounterTable(*m_directory, "plain", 4);
    auto header = ReadClosedDataHeader(*m_directory, "plain", false, {});
    ASSERT_EQ(header.size(), DataHeaderSize);
    TDataHeader decoded = DecodeDataHeader(header.data());
    EXPECT_EQ(decoded.Version, DataFileVersion);
    // Four records were created, so the next number is 5.
    EXPECT_EQ(decoded.NextRecordNumber, 5);
    EXPECT_EQ(decoded.FieldCount, 1);

    // Another version: zeros but the version byte.
    {
        // Opening for both reading and writing keeps the file's contents; writing alone would
        // empty it. The block closes the stream, so the changed byte is in the file before the
        // header is read again.
        std::fstream f(m_dir + "plain.DAT", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(DataHeaderOffset::Version);
        f.put(4);
    }
    header = ReadClosedDataHeader(*m_directory, "plain", false, {});
    std::vector<uint8_t> expected(DataHeaderSize, 0);
    expected[DataHeaderOffset::Version] = 4;
    EXPECT_EQ(header, expected);

    EXPECT_EQ(CodeOf([&] { ReadClosedDataHeader(*m_directory, "missing", false, {}); }), CELLAR_OSENOENT);
}

TEST_F(ClosedHeaderTest, EncryptedTableAsksForItsPassword) {
    TTableCreateParams params = test::CounterTableParams();
    params.Encrypted = true;
    params.Password = "Secret";
    TDataTable* table = nullptr;
    ASSERT_EQ(m_directory->CreateTableFiles("locked", params, false, false, table), 0);
    // Creating hands back a table in use, so it is released first; the calls below are about a
    // closed one.
    ASSERT_EQ(m_directory->ReleaseTable(table, false), 0);

    int asked = 0;
    EXPECT_EQ(CodeOf([&] {
                  ReadClosedDataHeader(*m_directory, "locked", false, [&] {
                      ++asked;
                      return false;
                  });
              }),
              CELLAR_NOTSUFFTABLERIGHTS);
    // A callback that returns false ends the attempt, so it is asked once and not again.
    EXPECT_EQ(asked, 1);
    // Without a password the table does not open either.
    EXPECT_EQ(CodeOf([&] { m_directory->OpenTable("locked", table, false, false, false, false); }),
              CELLAR_NOTSUFFTABLERIGHTS);
    // The refused open must not leave an entry for the table in the directory.
    EXPECT_TRUE(m_directory->Tables().empty());

    // A callback that first offers a wrong password, then the right one.
    asked = 0;
    auto header = ReadClosedDataHeader(*m_directory, "locked", false, [&] {
        // The two passwords differ only in the case of one letter, so being asked twice shows that
        // case matters. The accepted one stays with the session, which is why the table opens
        // below without a callback.
        m_session->AddPassword(++asked == 1 ? "secret" : "Secret");
        return true;
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(DecodeDataHeader(header.data()).Encrypted, 1);
    EXPECT_TRUE(SessionOpensHeader(*m_directory, header));
    ASSERT_EQ(m_directory->OpenTable("locked", table, false, false, false, false), 0);
    EXPECT_TRUE(table->Encrypted());
    EXPECT_EQ(table->PhysicalRecordCount(), 0);
}

} // namespace
} // namespace vorn
