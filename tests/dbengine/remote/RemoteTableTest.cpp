// A table of a remote database through the public TDataCursor operations, against the loopback
// test server: open, reads and read-ahead, positions, keys and ranges, filters, writes, BLOBs
// and close, with the request bytes the server received; a lost connection repeats a read but
// not a write; hostile replies give 15002. The server's table structure and records are those
// of a real table made here by the local engine (its file headers are what a server sends).

#include "dbengine/components/CellarDatabase.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/components/CellarTable.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/db/Fields.h"

#include "tests/dbengine/EngineTestSupport.h"
#include "tests/dbengine/remote/RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::test {
namespace {

// The components' way to a server: session "Far" logged in as alice, database "Sales" open.
struct TFarDatabase {
    // The session is configured in full before SetActive, because the login runs during activation
    // and needs the address, port and user by then. The database is made after that and finds its
    // session by the name "Far", so both names must stay equal.
    explicit TFarDatabase(int port) {
        session.SetSessionName("Far");
        session.SetSessionType(stRemote);
        session.SetRemoteAddress("127.0.0.1");
        session.SetRemotePort(port);
        session.SetRemoteUser("alice");
        // Answers the login question in code, so activation needs nobody at a keyboard. The pair
        // has to match the users entry that Script writes, alice with secret, or the test server
        // refuses the login.
        session.OnRemoteLogin = [](TCellarSession&, std::string& user, std::string& password,
                                   bool& continueWork) {
            user = "alice";
            password = "secret";
            continueWork = true;
        };
        session.SetActive(true);
        db = std::make_unique<TCellarDatabase>(&session);
        db->SetSessionName("Far");
        db->SetDatabaseName("Sales");
        db->SetRemoteDatabase("Sales");
        db->Open();
    }
    // Declared before db so that it is destroyed after it: the database was constructed with a
    // pointer to this session.
    TCellarSession session;
    std::unique_ptr<TCellarDatabase> db;
};

// Turns bytes into the text that the reply scripts carry in their "hex" items. It writes two
// lowercase digits a byte, high half first, so 0xfe gives "fe" and an empty vector gives an empty
// string.
std::string HexOf(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// The bytes of a 32-bit request item, lowest first, so 9 becomes 09 00 00 00. Negative BLOB
// references go through a cast to uint32_t: -23 becomes e9 ff ff ff.
std::vector<uint8_t> LE32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class RemoteTableTest : public RemoteTest {
protected:
    // MakeLocalTable comes last because it needs the running engine. Its ASSERT macros only return
    // from that function, but gtest skips the test body after a fatal failure in SetUp, so no test
    // goes on with a half-made table.
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        MakeLocalTable();
    }
    // The cursor goes first, while the link is still attached, since destroying an open remote
    // cursor sends requests to the server. The directory is only forgotten here because the
    // session handed it out. The engine is shut down last, when nothing uses it any more.
    void TearDown() override {
        cursor.reset();
        directory = nullptr;
        session.AttachRemoteLink(nullptr);
        DefaultSession().SetActive(false);
        EngineShutdown();
    }

    // "members": ID (integer, the primary key), Name (string 20, index ByName), Memo (memo), Photo
    // (binary BLOB), and three records; their images and primary keys are what the server sends.
    void MakeLocalTable() {
        // Builds the table in a session of its own, apart from the fixture's remote one, so the
        // local directory "Local" never mixes with the server database. What the tests need later
        // is copied into the fixture before this session ends.
        TDataSession local;
        TDataDirectory* dir = local.OpenDirectory("Local", folder.Path());
        TTableCreateParams p;
        TFieldDescriptor id, name, memo, picture;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger;
        name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 20;
        memo.FieldNumber = 3, memo.Name = "Memo", memo.FieldType = ftBlob, memo.SubType = fstMemo;
        picture.FieldNumber = 4, picture.Name = "Photo", picture.FieldType = ftBlob,
        picture.SubType = fstBinary;
        p.Fields = {id, name, memo, picture};
        TIndexDescriptor primary;
        // Index descriptors name their fields by field number, which starts at 1, and not by
        // position in p.Fields. This is ID; the 2 given to byName below is Name.
        primary.FieldNumbers[0] = 1;
        p.PrimaryIndex = primary;
        TIndexDescriptor byName;
        byName.Name = "ByName";
        byName.FieldNumbers[0] = 2;
        p.SecondaryIndexes = {byName};
        TDataCursor creator(dir);
        creator.SetTableName("members");
        creator.SetExclusive(true);
        creator.CreateTable(p, false, {}, false);
        TDataCursor c(dir);
        c.SetTableName("members");
        c.OpenCursor();
        // One buffer serves all three appends and the reading back. Its length is the table's
        // physical record size and is kept below as recordSize.
        std::vector<uint8_t> buffer = c.NewRecordBuffer();
        const char* names[] = {"Ann", "Bob", "Cy"};
        for (int i = 0; i < 3; ++i) {
            // Each record starts from a fresh image. The buffer still holds the previous record,
            // and without this step Bob's record would begin with Ann's memo field in it.
            c.InitRecordBuffer(buffer.data());
            int32_t value = i + 1;
            c.SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&value));
            c.SetFieldValue(2, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(names[i]));
            if (i == 0) { // Ann has a memo: her record names a BLOB the server keeps
                uint32_t size = 0;
                // The value is opened in mode 2, the mode these tests use for changing a value,
                // and as a new one, because the record does not have a memo yet. The BLOB calls
                // come before AppendRecord so that the record is stored with its reference.
                ASSERT_EQ(c.OpenBlob(3, buffer.data(), 2, false, true, size), 0);
                ASSERT_EQ(c.PutBlob(3, buffer.data(), 0, "hello", 5, false), 0);
            }
            if (i == 1) { // Bob has a photo
                uint32_t size = 0;
                ASSERT_EQ(c.OpenBlob(4, buffer.data(), 2, false, true, size), 0);
                ASSERT_EQ(c.PutBlob(4, buffer.data(), 0, photo, sizeof photo, false), 0);
            }
            c.AppendRecord(buffer.data(), false);
        }
        // The records are read back instead of being kept as they were filled in, so the images
        // are those of stored records. At this point the cursor is in primary key order, which
        // makes keys[i] the position key of records[i], with Ann at 0 and Cy at 2.
        c.SetToBegin();
        while (c.GetNextRecord(buffer.data()) == 0) {
            records.push_back(buffer);
            keys.push_back(c.GetBookmark());
        }
        for (const TFieldDescriptor& d : c.FieldDescs())
            offsets.push_back(d.Offset);
        // Switching the index changes the width of a bookmark, so this happens only after the
        // primary keys have been collected. Just the width is kept: it is what a reply to an index
        // change must use for its position key.
        c.SetIndexName("ByName");
        nameKeySize = c.GetBookmarkSize();
        c.CloseCursor(false);
        recordSize = buffer.size();
        dat = folder.File("members.DAT");
        idx = folder.File("members.IDX");
    }

    std::string Zeros(size_t n) const { return HexOf(std::vector<uint8_t>(n, 0)); }
    // A record image whose BLOB field (by position) names reference instead of its chain.
    std::vector<uint8_t> WithReference(std::vector<uint8_t> record, int field, int32_t reference) const {
        // A BLOB field begins with one byte that tells whether it has a value, and the four-byte
        // reference follows, hence the + 1. Field numbers start at 1, so field 3 is found at
        // offsets[2]. The record came in by value, so the fixture's own image stays as it was.
        std::memcpy(record.data() + offsets[size_t(field - 1)] + 1, &reference, 4);
        return record;
    }
    // The reply to an open (62) of a server from 31100: the record naming the server's reference,
    // then the value.
    std::string OpenedValue(const std::vector<uint8_t>& record, int field, int32_t reference,
                            const std::string& valueHex) const {
        // Builds one whole entry of the "62" list, with result code 0, the record and the value.
        // Several of these joined by commas answer successive opens in the order they are listed.
        return R"([{"reply": 0, "items": [["u16", 0], ["hex", ")" +
               HexOf(WithReference(record, field, reference)) + R"("], ["blob", ")" + valueHex + R"("]]}])";
    }
    // A state has two record numbers, the record count, the position key, and the flags for before
    // the first and after the last record. Here the numbers are 0, the key is all zeros and the
    // first flag is set. Tests pass another count to show that the client takes it from the reply,
    // for example 1 after a filter.
    std::string BeforeFirst(int count = 3) const {
        return R"(["state", 0, 0, )" + std::to_string(count) + R"(, ")" + Zeros(keys[0].size()) +
               R"(", 1, 0])";
    }
    // The state of a cursor standing on record n, from 1 to 3, with that record's own key and
    // neither end flag set. The count is fixed at 3, so a test that expects another count has to
    // use BeforeFirst.
    std::string On(int n) const {
        return R"(["state", )" + std::to_string(n) + ", " + std::to_string(n) + R"(, 3, ")" +
               HexOf(keys[size_t(n - 1)]) + R"(", 0, 0])";
    }
    std::string Rec(int n) const { return R"(["hex", ")" + HexOf(records[size_t(n - 1)]) + R"("])"; }
    // The table state of an open reply from a server of version 30800 or later.
    std::string TableState(const std::string& dataHeader = {}) const {
        // The order of these parts is the order in which the client reads them. "file" items are
        // cut from the real table: the first 127 bytes of the data file, then four field
        // descriptors of 768 bytes at 127, 895, 1663 and 2431, then the first 4096 bytes of the
        // index file. A dataHeader given by the caller takes the place of the 127 bytes only.
        std::string s = R"(["u8", 0], ["u8", 0], )";
        s += dataHeader.empty() ? R"(["file", ")" + dat + R"(", 0, 127])"
                                : R"(["hex", ")" + dataHeader + R"("])";
        for (int i = 0; i < 4; ++i)
            s += R"(, ["file", ")" + dat + R"(", )" + std::to_string(127 + 768 * i) + ", 768]";
        s += R"(, ["file", ")" + idx + R"(", 0, 4096], ["hex", ""])";
        return s;
    }
    std::string OpenSteps(const std::string& dataHeader = {}) const {
        // Answers the two requests that opening a table takes. 14 gives the server cursor, 9,
        // which the tests then look for as the first item of later requests. 15 gives the table
        // state, the position and the number of the current index. The text has no outer braces,
        // so tests append further codes after a comma.
        return R"("14": [[{"reply": 0, "items": [["u32", 9]]}]],
                  "15": [[{"reply": 0, "items": [)" +
               TableState(dataHeader) + ", " + BeforeFirst() + R"(, ["u8", 0]]}]])";
    }
    std::string Script(const std::string& responses, int version = 31000) const {
        // Each code maps to a list with one entry per request, and an entry is the list of frames
        // sent for that request. When the entries run out, the last one goes on answering, which
        // is why one entry can serve several calls. The default version, 31000, lies below 31100,
        // so the server keeps the BLOB buffers unless a test asks for a later one.
        return R"({"users": {"alice": "secret"}, "version": )" + std::to_string(version) +
               R"(, "responses": {"5": [[{"reply": 0, "items": [["u32", 12]]}]], )" + responses + "}}";
    }
    // Connects, logs in, opens the server database and a cursor on "members".
    void Open(const std::string& responses, int version = 31000) {
        // The server has to run before the session can connect, and the directory comes from the
        // logged-in session. A test that calls this again must reset the cursor first, so that the
        // old cursor says goodbye to the old server.
        Start(Script(responses, version));
        ConnectAndLogin();
        directory = session.OpenDirectory("Sales", "");
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("members");
        cursor->OpenCursor();
    }

    // Holds the files of "members". The scripts refer to them by path, so the folder must last as
    // long as a server may still send them.
    TScratchFolder folder;
    std::string dat, idx;
    std::vector<std::vector<uint8_t>> records;
    std::vector<std::vector<uint8_t>> keys;
    // Taken from the descriptors the engine filled in when the table was made, so the tests do not
    // rely on a layout worked out by hand. The index is the field number minus 1.
    std::vector<uint16_t> offsets; // of the fields in a record
    // Contains a zero byte and bytes above 0x7f, so a value that was handled as text on its way
    // would come back shortened or changed.
    static constexpr uint8_t photo[4] = {0x00, 0x01, 0xfe, 0xff};
    size_t recordSize = 0;
    size_t nameKeySize = 0;
    // Borrowed from the session, never deleted here. It must not be used once the session has
    // dropped its directories.
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
};

TEST_F(RemoteTableTest, OpensReadsPositionsAndClosesThroughTheCursor) {
    // The state after the last record: the count stays 3, the key is all zeros and the second flag
    // is set. It is used below with result code 8706, which the cursor returns as CELLAR_EOF. In a
    // "26" reply a record image follows even that result, so every result has the same layout.
    const std::string endState = R"(["state", 3, 0, 3, ")" + Zeros(keys[0].size()) + R"(", 0, 1])";
    Open(OpenSteps() + R"(,
        "26": [[{"reply": 0, "items": [["u16", 0], )" +
         On(1) + ", " + Rec(1) + R"(, ["u16", 0], )" + On(2) + ", " + Rec(2) + R"(]}],
               [{"reply": 0, "items": [["u16", 0], )" +
         On(3) + ", " + Rec(3) + R"(, ["u16", 8706], )" + endState + R"(, ["zeros", )" +
         std::to_string(recordSize) + R"(]]}]],
        "27": [[{"reply": 0, "items": [["u16", 0], )" +
         On(3) + ", " + Rec(3) + R"(]}]],
        "20": [[{"reply": 0, "items": [)" +
         BeforeFirst() + R"(]}]],
        "21": [[{"reply": 0, "items": [)" +
         endState + R"(]}]],
        "22": [[{"reply": 0, "items": [)" +
         On(2) + R"(]}]],
        "24": [[{"reply": 0, "items": [["u16", 0], )" +
         On(2) + ", " + Rec(2) + R"(]}]],
        "34": [[{"reply": 0, "items": [["u8", 1], )" +
         On(3) + R"(]}]],
        "35": [[{"reply": 0, "items": [["u8", 1], )" +
         On(2) + ", " + Rec(2) + R"(]}]],
        "36": [[{"reply": 0, "items": [)" +
         BeforeFirst(1) + R"(]}]],
        "37": [[{"reply": 0, "items": [)" +
         BeforeFirst() + R"(]}]],
        "19": [[{"reply": 0, "items": [["u8", 1], ["state", 0, 0, 3, ")" +
         Zeros(nameKeySize) + R"(", 1, 0]]}]],
        "123": [[{"reply": 0, "items": [["u16", 8706], )" +
         endState + R"(, ["i32", 2], )" + Rec(1) + ", " + Rec(2) + R"(]}]])");
    ASSERT_TRUE(cursor->Opened());
    EXPECT_EQ(cursor->GetFieldCount(), 4);
    EXPECT_EQ(cursor->GetPhysicalRecordSize(), recordSize);
    // The primary index is not counted: the one index here is ByName. These first checks need no
    // request beyond the open, as the answers come from the table state and the position in its
    // reply.
    EXPECT_EQ(cursor->GetIndexCount(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    EXPECT_TRUE(cursor->AtBOF());

    // Four reads, two requests: the second result of each reply answers the next read.
    std::vector<uint8_t> buffer = cursor->NewRecordBuffer();
    // The first reply brings records 1 and 2 together, yet after the first read the cursor has to
    // report record 1. The number and the bookmark must follow the result that was handed out and
    // not the furthest one received.
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(buffer, records[size_t(n - 1)]);
        EXPECT_EQ(cursor->GetRecNo(), n);
        EXPECT_EQ(cursor->GetCurrentRecordNo(), n);
        EXPECT_EQ(cursor->GetBookmark(), keys[size_t(n - 1)]);
    }
    bool blank = true;
    char name[32] = {};
    cursor->GetFieldValue(2, buffer.data(), blank, reinterpret_cast<uint8_t*>(name));
    EXPECT_FALSE(blank);
    EXPECT_STREQ(name, "Cy");
    // This result arrived in the second reply along with record 3, so no third request is sent, as
    // the count of two below shows.
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), CELLAR_EOF);
    EXPECT_TRUE(cursor->AtEOF());
    const auto reads = server->RequestsOf(26);
    ASSERT_EQ(reads.size(), 2u);
    auto items = Items(reads[0]);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], LE32(9));                              // the server cursor
    EXPECT_EQ(items[1], std::vector<uint8_t>(keys[0].size())); // position key before the first
    EXPECT_EQ(items[2], Hex("01"));                            // AtBOF
    EXPECT_EQ(items[3], Hex("00"));
    EXPECT_EQ(items[4], LE32(16));          // read-ahead count
    EXPECT_EQ(Items(reads[1])[1], keys[1]); // the second request starts from the second record

    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(buffer, records[2]);
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->AtBOF());
    cursor->SetToEnd();
    EXPECT_TRUE(cursor->AtEOF());
    // Positioning by number sends the number as the item after the cursor handle. The reply's
    // state sets the position, and GetCurrentRecord then fetches the record with a request of its
    // own.
    EXPECT_EQ(cursor->SetToRecNo(2), 0);
    EXPECT_EQ(Items(server->RequestsOf(22).back())[1], LE32(2));
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(buffer, records[1]);
    // A bookmark is the position key itself, so the bytes collected from the local table can be
    // sent as they are. The leading 1 in the scripted reply is the answer "found" that the call
    // returns.
    EXPECT_TRUE(cursor->SetToBookmark(keys[2]));
    EXPECT_EQ(Items(server->RequestsOf(34).back())[1], keys[2]);
    EXPECT_EQ(cursor->GetCurrentRecordNo(), 3);

    // Keys are built on the client from a search record; the server finds.
    std::vector<uint8_t> search = cursor->NewRecordBuffer();
    cursor->InitRecordBuffer(search.data());
    int32_t two = 2;
    cursor->SetFieldValue(1, search.data(), false, false, reinterpret_cast<const uint8_t*>(&two));
    std::vector<uint8_t> found(recordSize);
    // Searches on one field of the current index. The request has the key in item 4, the number of
    // key fields in item 5, and in the last item whether the record is to come back, which is set
    // because a buffer was passed.
    EXPECT_TRUE(cursor->FindKey(false, search.data(), 1, false, 0, found.data()));
    EXPECT_EQ(found, records[1]);
    items = Items(server->RequestsOf(35).back());
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[4], keys[1]); // the key of ID 2 as the local engine builds it
    EXPECT_EQ(items[5], LE32(1));
    EXPECT_EQ(items[8], Hex("01"));                                      // record wanted
    EXPECT_FALSE(cursor->FindKey(false, nullptr, 1, false, 0, nullptr)); // no key: no request
    EXPECT_EQ(server->RequestsOf(35).size(), 1u);

    // The same search record serves as both ends, so the range holds ID 2 alone and items 4 and 6
    // carry the same key. The count of 1 comes from the state in the reply; the client does not
    // count.
    cursor->SetRange(false, search.data(), 1, search.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    items = Items(server->RequestsOf(36).back());
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[4], keys[1]);
    EXPECT_EQ(items[6], keys[1]);
    cursor->ResetRange();
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    EXPECT_EQ(server->RequestsOf(37).size(), 1u);

    // The count goes in as the room in the block and comes out as the number of records delivered.
    // Asked for five, the server sends two with the end-of-table code, so the caller must look at
    // the count even when the result is not 0. The second record starts recordSize bytes into the
    // block.
    int32_t count = 5;
    std::vector<uint8_t> block(recordSize * 5);
    EXPECT_EQ(cursor->ReadRecordBlock(count, block.data()), CELLAR_EOF);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(std::equal(records[1].begin(), records[1].end(), block.begin() + long(recordSize)));

    // A new index: the position keys of the replies take its key size.
    cursor->SetIndexName("byname");
    EXPECT_EQ(cursor->CurrentIndex(), 1);
    EXPECT_EQ(cursor->GetBookmarkSize(), nameKeySize);
    EXPECT_EQ(Text(Items(server->RequestsOf(19).back()).back()), "byname");

    cursor->CloseCursor(false);
    EXPECT_FALSE(cursor->Opened());
    cursor.reset();
    // The last two requests show the order of the goodbye: 16 closes the table and 18 then frees
    // the server cursor. The size check comes first because end() - 2 would otherwise point before
    // the start.
    std::vector<int> tail;
    for (auto& r : server->Requests())
        tail.push_back(r.Code);
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(std::vector<int>(tail.end() - 2, tail.end()), (std::vector<int>{16, 18}));
}

TEST_F(RemoteTableTest, WritesFiltersLocksAndBlobsGoToTheServer) {
    // The BLOB replies of an older server hand back the record as well as the value, so most of
    // the scripted answers below include Ann's record.
    const std::string recordBack = R"(["hex", ")" + HexOf(records[0]) + R"("])";
    Open(OpenSteps() + R"(,
        "24": [[{"reply": 0, "items": [["u16", 0], )" +
         On(1) + ", " + Rec(1) + R"(]}]],
        "28": [[{"reply": 0, "items": [)" +
         On(3) + R"(]}]],
        "29": [[{"reply": 0, "items": [)" +
         On(1) + R"(]}]],
        "30": [[{"reply": 0, "items": [)" +
         BeforeFirst(2) + R"(]}]],
        "40": [[{"reply": 0, "items": [)" +
         On(1) + R"(]}]],
        "62": [[{"reply": 0, "items": [["u16", 0], )" +
         recordBack + R"(, ["hex", "05000000"]]}]],
        "65": [[{"reply": 0, "items": [["u16", 0], )" +
         recordBack + R"(, ["text", "hello"]]}]],
        "66": [[{"reply": 0, "items": [["u16", 0], )" +
         recordBack + R"(]}]],
        "68": [[{"reply": 0, "items": [["u16", 0], )" +
         recordBack + R"(, ["hex", "0b000000"]]}]],
        "63": [[{"reply": 0, "items": [["u16", 0], )" +
         recordBack + R"(]}]],
        "69": [[{"reply": 0, "items": [["u32", 5], ["u8", 2]]}]],
        "72": [[{"reply": 0, "items": [)" +
         BeforeFirst(1) + R"(]}]],
        "73": [[{"reply": 0, "items": [)" +
         BeforeFirst() + R"(]}]],
        "71": [[{"reply": 0, "items": [)" +
         BeforeFirst() + R"(]}]])");
    std::vector<uint8_t> buffer = cursor->NewRecordBuffer();

    // An expression filter travels as its serialised tree; its handle comes back.
    const std::string text = "Name = 'Bob'";
    // With a text and no function this becomes an expression filter. The reply to 69 has two
    // parts: the handle 5, which later requests use to name the filter, and an optimisation level.
    TFilter* filter = cursor->AddFilter(nullptr, &text, nullptr, {});
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->RemoteHandle, 5u);
    cursor->ActivateFilter(filter);
    EXPECT_TRUE(cursor->AnyFilterActive());
    // Activation returns a new position with a new count, since the set of visible records has
    // changed. The 1 is the count in the reply to 72.
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    EXPECT_EQ(Items(server->RequestsOf(72).back()).back(), LE32(5));
    cursor->DeactivateFilter(filter);
    cursor->DropFilter(filter);
    EXPECT_EQ(Items(server->RequestsOf(71).back()).back(), LE32(5));
    EXPECT_FALSE(cursor->AnyFilterActive());
    // After the drop the pointer is no longer among the cursor's filters, so it is refused with an
    // error instead of being sent to the server.
    EXPECT_EQ(CodeOf([&] { cursor->ActivateFilter(filter); }), CELLAR_NOSUCHFILTER);

    // An append sends the caller's record as it is.
    cursor->InitRecordBuffer(buffer.data());
    int32_t four = 4;
    cursor->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&four));
    // The reply puts the cursor on record 3 although the appended ID is 4. The check further down
    // shows that the client takes its position from the server's state and does not work it out
    // from the record.
    cursor->AppendRecord(buffer.data(), true);
    auto items = Items(server->RequestsOf(28).back());
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[4], buffer);
    EXPECT_EQ(items[5], Hex("01"));
    EXPECT_EQ(cursor->GetCurrentRecordNo(), 3);

    // An edit: the locked read, the modify with unlock after; the client's lock bookkeeping
    // follows.
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_EQ(Items(server->RequestsOf(24).back()).back(), Hex("01"));
    EXPECT_EQ(cursor->LockedRecordNo(), 1);
    // The buffer was not changed after the read, so the record sent equals records[0]. The first
    // flag asks to update the position and the second to unlock. On success the client clears its
    // own note of the lock.
    cursor->ModifyRecord(buffer.data(), true, true);
    EXPECT_EQ(cursor->LockedRecordNo(), 0);
    items = Items(server->RequestsOf(29).back());
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[4], records[0]);
    EXPECT_EQ(items[6], Hex("01")); // unlock after

    // A memo through the server's BLOB buffers (servers before 31100).
    uint32_t size = 0;
    // The size comes from the reply's four bytes, 05 00 00 00. The request has the cursor, the
    // field number as two bytes, the record, the mode and whether the value is new.
    ASSERT_EQ(cursor->OpenBlob(3, buffer.data(), 2, false, false, size), 0);
    EXPECT_EQ(size, 5u);
    items = Items(server->RequestsOf(62).back());
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[1], Hex("0300")); // the field number
    EXPECT_EQ(items[3], Hex("02"));   // mode
    // Filled with zeros and larger than the five bytes read, so the text is terminated for
    // EXPECT_STREQ; GetBlob delivers bare bytes.
    char text5[8] = {};
    uint32_t read = 0;
    EXPECT_EQ(cursor->GetBlob(3, buffer.data(), 0, text5, 5, read, false), 0);
    EXPECT_EQ(read, 5u);
    EXPECT_STREQ(text5, "hello");
    items = Items(server->RequestsOf(65).back());
    EXPECT_EQ(items[3], LE32(0));
    EXPECT_EQ(items[4], LE32(5));
    // Writes at offset 5, directly behind "hello". The request has the offset in item 3 and the
    // bytes in item 4, without a terminator.
    EXPECT_EQ(cursor->PutBlob(3, buffer.data(), 5, " world", 6, false), 0);
    items = Items(server->RequestsOf(66).back());
    EXPECT_EQ(items[3], LE32(5));
    EXPECT_EQ(Text(items[4]), " world");
    // The size is asked of the server, since it keeps the buffer: the scripted 0b 00 00 00 is 11,
    // the five bytes of "hello" and the six of " world".
    EXPECT_EQ(cursor->GetBlobSize(3, buffer.data(), size, false), 0);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(cursor->FreeBlob(3, buffer.data(), false), 0);
    // Field 2 is the string Name. The client knows that from the field descriptors and refuses
    // before anything is sent, so the number of opens stays at the one made for the memo.
    EXPECT_EQ(cursor->OpenBlob(2, buffer.data(), 1, false, false, size), CELLAR_NOTABLOB); // no request
    EXPECT_EQ(server->RequestsOf(62).size(), 1u);

    EXPECT_FALSE(cursor->LockTable());
    cursor->UnlockTable();
    EXPECT_EQ(server->RequestsOf(41).size(), 1u);
    // The request has the cursor handle and five flags. The three options set here arrive as 01
    // and the other two as 00, so the list also fixes the order of the flags.
    cursor->FlushBuffers({.EvenExclusive = true, .Data = true, .Index = true});
    EXPECT_EQ(
        Items(server->RequestsOf(31).back()),
        (std::vector<std::vector<uint8_t>>{LE32(9), Hex("01"), Hex("00"), Hex("01"), Hex("01"), Hex("00")}));

    // The last argument is the final item of the request. The count of 2 is again the one in the
    // reply's state.
    cursor->DeleteRecord(buffer.data(), false);
    items = Items(server->RequestsOf(30).back());
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[5], Hex("00"));
    EXPECT_EQ(cursor->GetRecordCount(), 2);
}

// A server from 31100 only opens and frees values: they are read and changed in the client's
// buffers and travel with the append or modify of their record (from 32700 with their
// free-with-the-record flag). A server before 31100 keeps the buffers itself (the test above).
TEST_F(RemoteTableTest, NewServersLeaveBlobValuesToTheClient) {
    const std::string hello = "68656c6c6f";
    // An error reply: the code is not 0 and the items are texts that tell where it happened. 9729
    // reaches the caller as CELLAR_KEYVIOL.
    const std::string keyViolation = R"({"reply": 9729, "items": [["text", "alice"], ["text", "Sales"],
        ["text", "members"], ["text", ""], ["text", "Primary"], ["text", ""]]})";
    // The two versions lie on either side of 32700, where the free-with-the-record flag joins the
    // items of a value. Both are at or above 31100, so the client holds the values in both rounds.
    for (const int version : {31100, 33000}) {
        SCOPED_TRACE(version);
        const bool flagged = version >= 32700;
        // The previous round's cursor must go before Open starts another server, so that it is
        // freed through the connection it was opened on.
        cursor.reset();
        // The answers to 62 are used up in the order of the opens below: -21 for the memo read,
        // -22 for the photo, -25 for the emptied memo, -23 and -24 for the append, -26 for the
        // copy. An extra or missing open would shift the references and fail the checks after it.
        Open(OpenSteps() + R"(,
            "62": [)" +
                 OpenedValue(records[0], 3, -21, hello) + ", " + OpenedValue(records[1], 4, -22, "0001feff") +
                 ", " + OpenedValue(records[0], 3, -25, hello) + ", " + OpenedValue(records[2], 3, -23, "") +
                 ", " + OpenedValue(records[2], 4, -24, "") + ", " + OpenedValue(records[0], 3, -26, hello) +
                 R"(],
            "63": [[{"reply": 0, "items": [["u16", 0], )" +
                 Rec(1) + R"(]}]],
            "29": [[{"reply": 0, "items": [)" +
                 On(2) + R"(]}]],
            "28": [[)" +
                 keyViolation + R"(], [{"reply": 0, "items": [)" + On(3) + R"(]}]],
            "25": [[{"reply": 0, "items": [["u16", 0], )" +
                 On(1) + ", " + Rec(1) + R"(]}]])",
             version);
        const std::vector<uint8_t> tail = flagged ? std::vector<uint8_t>{0} : std::vector<uint8_t>{};
        // The items of one value as a post carries them: the reference, the flag if the version
        // has it, the length, and the bytes unless there are none. For -23 with "new memo" and the
        // flag this gives e9ffffff, 01, 08000000 and the eight bytes.
        auto blobItems = [&](int32_t reference, bool freeWithRecord, const std::vector<uint8_t>& value) {
            std::vector<std::vector<uint8_t>> out{LE32(uint32_t(reference))};
            if (flagged) out.push_back({uint8_t(freeWithRecord ? 1 : 0)});
            out.push_back(LE32(uint32_t(value.size())));
            if (!value.empty()) out.push_back(value);
            return out;
        };
        // Drops the fixed items in front and leaves the number of values and the values
        // themselves. A modify has seven fixed items and an append six, because only the modify
        // has an unlock flag.
        auto itemsAfter = [&](const TLoggedRequest& r, size_t skip) {
            auto items = Items(r);
            return std::vector<std::vector<uint8_t>>(items.begin() + std::ptrdiff_t(skip), items.end());
        };

        // Reading a memo: one open, the value read in the client, one free naming the server's value.
        std::vector<uint8_t> buffer = records[0];
        uint32_t size = 0;
        // The reply already brings all of the value, so the reads that follow are answered from
        // the client's copy. The record in the request still names the chain; the server's
        // reference is put into the caller's buffer afterwards.
        ASSERT_EQ(cursor->OpenBlob(3, buffer.data(), 1, false, false, size), 0);
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(Items(server->RequestsOf(62).at(0)),
                  (std::vector<std::vector<uint8_t>>{LE32(9), Hex("0300"), records[0], {1}, {0}}));
        char text[8] = {};
        uint32_t read = 0;
        EXPECT_EQ(cursor->GetBlob(3, buffer.data(), 0, text, 5, read, false), 0);
        EXPECT_EQ(std::string(text, read), "hello");
        // Five bytes are asked for at offset 3 of a five-byte value. Two are left, "lo": they are
        // delivered, read says 2, and the result tells that the end was reached.
        EXPECT_EQ(cursor->GetBlob(3, buffer.data(), 3, text, 5, read, false), CELLAR_ENDOFBLOB);
        EXPECT_EQ(read, 2u);
        EXPECT_EQ(cursor->GetBlobSize(3, buffer.data(), size, false), 0);
        EXPECT_EQ(size, 5u);
        // The value is open already, so this only counts. The first FreeBlob takes the count back
        // without a request, and the second, the last, sends 63.
        ASSERT_EQ(cursor->OpenBlob(3, buffer.data(), 1, false, false, size), 0); // a second open
        EXPECT_EQ(cursor->FreeBlob(3, buffer.data(), false), 0);
        EXPECT_TRUE(server->RequestsOf(63).empty());
        EXPECT_EQ(cursor->FreeBlob(3, buffer.data(), false), 0);
        EXPECT_EQ(buffer, records[0]); // the chain is named again
        // The free request must contain the server's reference, -21, since that is how the server
        // knows the value. The caller's buffer has its chain back by then, so the two records
        // differ.
        EXPECT_EQ(
            Items(server->RequestsOf(63).at(0)),
            (std::vector<std::vector<uint8_t>>{LE32(9), Hex("0300"), WithReference(records[0], 3, -21)}));
        EXPECT_EQ(cursor->OpenBlobCount(), 0u);
        for (int code : {65, 66, 67, 68})
            EXPECT_TRUE(server->RequestsOf(code).empty()) << code;

        // A binary value changed and sent with the modify of its record.
        buffer = records[1];
        // The value starts as 00 01 fe ff. Two bytes written at offset 4 make it six long, and
        // cutting it at 5 leaves 00 01 fe ff 10, the bytes expected in the modify.
        ASSERT_EQ(cursor->OpenBlob(4, buffer.data(), 2, false, false, size), 0);
        ASSERT_EQ(size, 4u);
        uint8_t bytes[8] = {};
        EXPECT_EQ(cursor->GetBlob(4, buffer.data(), 0, bytes, 4, read, false), 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(photo, photo + 4));
        EXPECT_EQ(cursor->PutBlob(4, buffer.data(), 4, "\x10\x20", 2, false), 0);
        EXPECT_EQ(cursor->TruncateBlob(4, buffer.data(), 5, false), 0);
        cursor->ModifyRecord(buffer.data(), false, true);
        auto modify = Items(server->RequestsOf(29).at(0));
        ASSERT_GE(modify.size(), 8u);
        EXPECT_EQ(modify[4], WithReference(records[1], 4, -22)); // the server's value in the record
        // One value is posted. Its free-with-the-record flag is false because it was opened from a
        // stored record; the values opened as new further down have it set.
        auto expected = std::vector<std::vector<uint8_t>>{LE32(1)};
        for (auto& item : blobItems(-22, false, Hex("0001feff10")))
            expected.push_back(item);
        EXPECT_EQ(itemsAfter(server->RequestsOf(29).at(0), 7), expected);
        EXPECT_EQ(cursor->OpenBlobCount(), 0u);

        // An emptied memo goes without bytes.
        buffer = records[0];
        ASSERT_EQ(cursor->OpenBlob(3, buffer.data(), 2, false, false, size), 0);
        EXPECT_EQ(cursor->TruncateBlob(3, buffer.data(), 0, false), 0);
        cursor->ModifyRecord(buffer.data(), false, true);
        // Cutting the value to nothing marks the field as blank: its first byte is 0, while the
        // reference after it stays so that the server can tell which value is meant. The post then
        // gives a length of 0 and leaves out the item with the bytes.
        std::vector<uint8_t> emptied = WithReference(records[0], 3, -25);
        emptied[offsets[2]] = 0;
        EXPECT_EQ(Items(server->RequestsOf(29).at(1))[4], emptied);
        expected = {LE32(1)};
        for (auto& item : blobItems(-25, false, {}))
            expected.push_back(item);
        EXPECT_EQ(itemsAfter(server->RequestsOf(29).at(1), 7), expected);

        // An append with a memo and a photo; the server refuses the first one, and the values
        // stay for the second.
        cursor->InitRecordBuffer(buffer.data());
        int32_t four = 4;
        cursor->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&four));
        // Opened as new, the value has size 0 although the scripted reply names a reference of its
        // own. Both values belong to a record that the server does not have yet and live only in
        // the client until the append.
        ASSERT_EQ(cursor->OpenBlob(3, buffer.data(), 2, false, true, size), 0);
        EXPECT_EQ(size, 0u);
        ASSERT_EQ(cursor->PutBlob(3, buffer.data(), 0, "new memo", 8, false), 0);
        ASSERT_EQ(cursor->OpenBlob(4, buffer.data(), 2, false, true, size), 0);
        ASSERT_EQ(cursor->PutBlob(4, buffer.data(), 0, photo, sizeof photo, false), 0);
        // The client may let go of the values only after the server has accepted the record. Two
        // are still open after the refusal, and the retry sends exactly the same payload without
        // opening or writing anything again.
        EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(buffer.data(), true); }), CELLAR_KEYVIOL);
        EXPECT_EQ(cursor->OpenBlobCount(), 2u);
        cursor->AppendRecord(buffer.data(), true);
        EXPECT_EQ(cursor->OpenBlobCount(), 0u);
        const auto appends = server->RequestsOf(28);
        ASSERT_EQ(appends.size(), 2u);
        EXPECT_EQ(appends[0].PayloadHex, appends[1].PayloadHex);
        expected = {LE32(2)};
        for (auto& item : blobItems(-23, true, Hex("6e6577206d656d6f")))
            expected.push_back(item);
        for (auto& item : blobItems(-24, true, std::vector<uint8_t>(photo, photo + 4)))
            expected.push_back(item);
        EXPECT_EQ(itemsAfter(appends[1], 6), expected);
        // The record itself must name the same references as the value items behind it, -23 for
        // the memo and -24 for the photo, or the server could not match them.
        auto appended = Items(appends[1])[4];
        EXPECT_EQ(std::memcmp(appended.data() + offsets[2] + 1, LE32(uint32_t(-23)).data(), 4), 0);
        EXPECT_EQ(std::memcmp(appended.data() + offsets[3] + 1, LE32(uint32_t(-24)).data(), 4), 0);

        // A copy of Ann's record opens her memo as a value of its own, posted whole.
        ASSERT_EQ(cursor->CopyCurrentRecord(buffer.data()), 0);
        EXPECT_EQ(Items(server->RequestsOf(62).back()),
                  (std::vector<std::vector<uint8_t>>{LE32(9), Hex("0300"), records[0], {2}, {1}}));
        EXPECT_EQ(cursor->OpenBlobCount(), 1u);
        cursor->AppendRecord(buffer.data(), false);
        expected = {LE32(1)};
        for (auto& item : blobItems(-26, true, Hex(hello)))
            expected.push_back(item);
        EXPECT_EQ(itemsAfter(server->RequestsOf(28).back(), 6), expected);

        // Freeing every value asks the server too.
        buffer = records[0];
        // One request, 64, releases all open values at once. The count of 63 is still the one from
        // the reading part above, so neither the posts nor this call freed a value singly.
        ASSERT_EQ(cursor->OpenBlob(3, buffer.data(), 1, false, false, size), 0);
        cursor->FreeAllBlobs(true);
        EXPECT_EQ(cursor->OpenBlobCount(), 0u);
        EXPECT_EQ(Items(server->RequestsOf(64).at(0)), (std::vector<std::vector<uint8_t>>{LE32(9), {1}}));
        EXPECT_EQ(server->RequestsOf(63).size(), 1u);
        cursor->CloseCursor(false);
    }
}

TEST_F(RemoteTableTest, ALostConnectionRepeatsAReadButNotAWrite) {
    Open(OpenSteps() + R"(,
        "26": [[{"drop": true}], [{"reply": 0, "items": [["u16", 0], )" +
         On(1) + ", " + Rec(1) + R"(]}]],
        "28": [[{"drop": true}]])");
    // A read request carries its own starting point, the position key and the two end flags, so
    // sending it twice gives the same result. That is what allows the client to reconnect and
    // repeat it without telling the caller.
    std::vector<uint8_t> buffer = cursor->NewRecordBuffer();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(buffer, records[0]);
    const auto reads = server->RequestsOf(26);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].FrameHex, reads[1].FrameHex); // the same request again
    // The same bytes on another connection: the request was repeated after a new login and did not
    // merely arrive twice.
    EXPECT_NE(reads[0].Connection, reads[1].Connection);
    EXPECT_EQ(server->RequestsOf(0).size(), 1u); // after a reconnect

    // The server may have appended before the connection went: no second append.
    EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(buffer.data(), false); }), CELLAR_REMOTECOMMLOST);
    EXPECT_EQ(server->RequestsOf(28).size(), 1u);
}

TEST_F(RemoteTableTest, CreatingATableSendsItsDefinition) {
    // Only 14 is scripted besides the login and the database. Creating a table needs a server
    // cursor, here 3, but does not open the table, so there is no answer to 15.
    Start(Script(R"("14": [[{"reply": 0, "items": [["u32", 3]]}]])"));
    ConnectAndLogin();
    directory = session.OpenDirectory("Sales", "");
    TDataCursor creator(directory);
    creator.SetTableName("fresh");
    creator.SetExclusive(true);
    TTableCreateParams p;
    TFieldDescriptor id;
    id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger;
    p.Fields = {id};
    p.Encrypted = true;
    p.Password = "tablepw";
    // The definition goes out in one request, 48: cursor and name first, then among others the
    // encryption flag, the password, the number of fields as two bytes and a descriptor of 768
    // bytes per field.
    creator.CreateTable(p, true, {}, false);
    const auto created = server->RequestsOf(48);
    ASSERT_EQ(created.size(), 1u);
    const auto items = Items(created[0]);
    EXPECT_EQ(items[0], LE32(3));
    EXPECT_EQ(Text(items[1]), "fresh");
    ASSERT_GE(items.size(), 14u);
    EXPECT_EQ(items[8], Hex("01"));
    EXPECT_EQ(Text(items[9]), "tablepw"); // the protocol carries table passwords as they are
    EXPECT_EQ(items[12], Hex("0100"));    // one field
    EXPECT_EQ(items[13].size(), 768u);
    EXPECT_FALSE(creator.Opened());
}

// The components on a remote table: a session of the remote kind, a database of the server and a
// table that opens, browses, edits, appends, deletes and reads a memo.
TEST_F(RemoteTableTest, TheComponentsWorkOnARemoteTable) {
    // One read-ahead reply with four results, the three records and the end of the table, so that
    // browsing needs no further answers. The end result too is followed by an image, here of
    // zeros.
    const std::string all = R"(["u16", 0], )" + On(1) + ", " + Rec(1) + R"(, ["u16", 0], )" + On(2) + ", " +
                            Rec(2) + R"(, ["u16", 0], )" + On(3) + ", " + Rec(3) +
                            R"(, ["u16", 8706], ["state", 3, 0, 3, ")" + Zeros(keys[0].size()) +
                            R"(", 0, 1], ["zeros", )" + std::to_string(recordSize) + "]";
    const std::string recordBack = R"(["hex", ")" + HexOf(records[0]) + R"("])";
    // A server of the test's own and not the fixture's, because the components bring their own
    // session. It is declared before far and therefore outlives it, so the closing requests still
    // find a server.
    TRemoteTestServer srv(Script(OpenSteps() + R"(,
        "20": [[{"reply": 0, "items": [)" +
                                 BeforeFirst() + R"(]}]],
        "21": [[{"reply": 0, "items": [["state", 3, 0, 3, ")" +
                                 Zeros(keys[0].size()) + R"(", 0, 1]]}]],
        "26": [[{"reply": 0, "items": [)" +
                                 all + R"(]}]],
        "27": [[{"reply": 0, "items": [["u16", 0], )" +
                                 On(3) + ", " + Rec(3) + R"(, ["u16", 0], )" + On(2) + ", " + Rec(2) +
                                 R"(, ["u16", 0], )" + On(1) + ", " + Rec(1) + R"(]}]],
        "24": [[{"reply": 0, "items": [["u16", 0], )" +
                                 On(1) + ", " + Rec(1) + R"(]}]],
        "22": [[{"reply": 0, "items": [)" +
                                 On(1) + R"(]}]],
        "34": [[{"reply": 0, "items": [["u8", 1], )" +
                                 On(1) + R"(]}]],
        "28": [[{"reply": 0, "items": [)" +
                                 On(3) + R"(]}]],
        "29": [[{"reply": 0, "items": [)" +
                                 On(1) + R"(]}]],
        "30": [[{"reply": 0, "items": [)" +
                                 On(1) + R"(]}]],
        "62": [[{"reply": 0, "items": [["u16", 0], )" +
                                 recordBack + R"(, ["hex", "05000000"]]}]],
        "68": [[{"reply": 0, "items": [["u16", 0], )" +
                                 recordBack + R"(, ["hex", "05000000"]]}]],
        "65": [[{"reply": 0, "items": [["u16", 0], )" +
                                 recordBack + R"(, ["text", "hello"]]}]],
        "63": [[{"reply": 0, "items": [["u16", 0], )" +
                                 recordBack + R"(]}]])"));
    TFarDatabase far(srv.Port());
    {
        // The table lives in an inner block so that it is closed and destroyed before the database
        // and the session it works through.
        TCellarTable table;
        table.SetSessionName("Far");
        table.SetDatabaseName("Sales");
        table.SetTableName("members");
        table.Open();
        EXPECT_EQ(table.FieldByName("Name").AsString(), "Ann");
        // This server is older than 31100, so reading the memo takes an open, 62, and then a read
        // of the bytes, 65.
        EXPECT_EQ(table.FieldByName("Memo").AsString(), "hello");
        table.Next();
        EXPECT_EQ(table.FieldByName("Name").AsString(), "Bob");
        table.First();
        EXPECT_EQ(table.FieldByName("ID").AsInteger(), 1);

        // Edit, change and Post end in one modify request. The script answers later reads with the
        // old record, so the change is looked for in the request and not in the table.
        table.Edit();
        table.FieldByName("Name").SetAsString("Anna");
        table.Post();
        auto edit = Items(srv.RequestsOf(29).at(0));
        ASSERT_EQ(edit.size(), 7u);
        // A string field lies in the record as plain characters, so a search through the raw bytes
        // is enough and no offset is needed.
        EXPECT_NE(std::string(edit[4].begin(), edit[4].end()).find("Anna"), std::string::npos);

        table.Append();
        table.FieldByName("ID").SetAsInteger(4);
        table.FieldByName("Name").SetAsString("Dee");
        table.Post();
        auto added = Items(srv.RequestsOf(28).at(0));
        // An append to this older server has six items and no more: BLOB values are not attached,
        // as they would be from 31100.
        ASSERT_EQ(added.size(), 6u);
        EXPECT_NE(std::string(added[4].begin(), added[4].end()).find("Dee"), std::string::npos);

        table.Delete();
        EXPECT_EQ(srv.RequestsOf(30).size(), 1u);
        table.Close();
    }
    EXPECT_EQ(srv.RequestsOf(16).size(), 1u); // closed on the server
    std::vector<int> codes;
    for (auto& r : srv.Requests())
        codes.push_back(r.Code);
    // Looks only for the presence of each code. How often and in what order the table component
    // reads is left open, so a change to its buffering does not break the test.
    for (int code : {14, 15, 26, 62, 65, 29, 28, 30, 16})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    far.db->Close();
    far.session.SetActive(false);
}

// The components on a table of a server from 31100: a memo is read, edited and posted with its
// record, and an edit cancelled frees the value on the server.
TEST_F(RemoteTableTest, TheComponentsKeepMemoValuesOfNewServers) {
    TRemoteTestServer srv(Script(OpenSteps() + R"(,
        "20": [[{"reply": 0, "items": [)" +
                                     BeforeFirst() + R"(]}]],
        "26": [[{"reply": 0, "items": [["u16", 0], )" +
                                     On(1) + ", " + Rec(1) + R"(]}]],
        "24": [[{"reply": 0, "items": [["u16", 0], )" +
                                     On(1) + ", " + Rec(1) + R"(]}]],
        "34": [[{"reply": 0, "items": [["u8", 1], )" +
                                     On(1) + R"(]}]],
        "29": [[{"reply": 0, "items": [)" +
                                     On(1) + R"(]}]],
        "124": [[{"reply": 0, "items": [)" +
                                     On(1) + R"(]}]],
        "62": [)" + OpenedValue(records[0], 3, -40, "68656c6c6f") +
                                     R"(],
        "63": [[{"reply": 0, "items": [["u16", 0], )" +
                                     Rec(1) + R"(]}]])",
                                 33000));
    TFarDatabase far(srv.Port());
    {
        TCellarTable table;
        table.SetSessionName("Far");
        table.SetDatabaseName("Sales");
        table.SetTableName("members");
        table.Open();
        // Reading the field as a string opens the value, takes the bytes from the reply and frees
        // it, all within this one call. The request for reading bytes, 65, is not needed.
        EXPECT_EQ(table.FieldByName("Memo").AsString(), "hello");
        EXPECT_EQ(srv.RequestsOf(63).size(), 1u); // the read value is freed on the server
        EXPECT_TRUE(srv.RequestsOf(65).empty());

        table.Edit();
        table.FieldByName("Memo").SetAsString("changed memo");
        table.Post();
        const auto posted = RemoteTest::Items(srv.RequestsOf(29).at(0));
        ASSERT_GE(posted.size(), 10u);
        // The end of the modify holds one value: the reference -40, the flag 0 because the value
        // comes from a stored record, the length 12 and the twelve characters of "changed memo".
        EXPECT_EQ(std::vector<std::vector<uint8_t>>(posted.end() - 5, posted.end()),
                  (std::vector<std::vector<uint8_t>>{
                      LE32(1),
                      LE32(uint32_t(-40)),
                      {0},
                      LE32(12),
                      std::vector<uint8_t>{'c', 'h', 'a', 'n', 'g', 'e', 'd', ' ', 'm', 'e', 'm', 'o'}}));

        // The number of frees so far is noted rather than assumed, since the edit and post above
        // may have added some. Only the difference made by the cancelled edit is checked.
        const size_t freed = srv.RequestsOf(63).size();
        table.Edit();
        table.FieldByName("Memo").SetAsString("dropped");
        // Cancel must send no modify, but the server still holds the value that the edit opened.
        // So exactly one free follows, and its record names the reference -40.
        table.Cancel();
        EXPECT_EQ(srv.RequestsOf(29).size(), 1u);
        ASSERT_EQ(srv.RequestsOf(63).size(), freed + 1);
        const auto free = RemoteTest::Items(srv.RequestsOf(63).back());
        ASSERT_EQ(free.size(), 3u);
        EXPECT_EQ(std::memcmp(free[2].data() + offsets[2] + 1, LE32(uint32_t(-40)).data(), 4), 0);
        table.Close();
    }
    far.db->Close();
    far.session.SetActive(false);
}

// Replies that would make the cursor read or write outside its buffers: 15002, the cursor
// closed or unchanged, never a crash.
TEST_F(RemoteTableTest, HostileRepliesGive15002) {
    std::vector<uint8_t> shortRecords = ReadFileData(dat);
    // Keeps just the part of the data file that TableState sends as the header, so that the
    // altered copy can stand in for it.
    shortRecords.resize(127);
    shortRecords[21] = 6; // a record size the fields do not fit in
    shortRecords[22] = 0;
    // One bad reply and the call that meets it. Where Then is null the open itself has to fail;
    // otherwise the open succeeds and Then runs on the open cursor.
    struct TCase {
        const char* What;
        // A part of the exception's context detail. It tells the cases apart, because all of them
        // give the same error code.
        const char* Detail; // what the client says it found
        std::string Responses;
        std::function<void(TDataCursor&)> Then;
        // Raised to 33000 only for the case in which the open reply carries the value; servers
        // before 31100 send a size there instead.
        int Version = 31000;
    };
    // A position key of two bytes, where the primary index of this table has keys of
    // keys[0].size() bytes.
    const std::string badKey = R"(["state", 0, 0, 3, "0000", 1, 0])";
    std::vector<TCase> cases = {
        {"fields outside the record", "outside the record", OpenSteps(HexOf(shortRecords)), nullptr},
        {"a position key of the wrong width", "item",
         R"("14": [[{"reply": 0, "items": [["u32", 9]]}]], "15": [[{"reply": 0, "items": [)" + TableState() +
             ", " + badKey + R"(, ["u8", 0]]}]])",
         nullptr},
        {"an index the key does not fit", "does not fit",
         R"("14": [[{"reply": 0, "items": [["u32", 9]]}]], "15": [[{"reply": 0, "items": [)" + TableState() +
             ", " + BeforeFirst() + R"(, ["u8", 255]]}]])",
         nullptr},
        {"an index the table does not have", "index out of bounds",
         OpenSteps() + R"(, "19": [[{"reply": 0, "items": [["u8", 7], )" + BeforeFirst() + R"(]}]])",
         [](TDataCursor& c) { c.SetIndexName("ByName"); }},
        {"a short record", "item",
         OpenSteps() + R"(, "26": [[{"reply": 0, "items": [["u16", 0], )" + On(1) + R"(, ["zeros", 3]]}]])",
         [](TDataCursor& c) {
             // The reply's record has three bytes. Copying a full record from it would read past
             // the end of the item.
             std::vector<uint8_t> b = c.NewRecordBuffer();
             c.GetNextRecord(b.data());
         }},
        {"more BLOB bytes than asked for", "more BLOB bytes",
         OpenSteps() + R"(, "65": [[{"reply": 0, "items": [["u16", 0], )" + Rec(1) + R"(, ["zeros", 64]]}]])",
         [](TDataCursor& c) {
             // Four bytes are asked for and the reply brings 64. The destination is on the stack
             // and has room for four, so the length must be checked before the copy.
             std::vector<uint8_t> b = c.NewRecordBuffer();
             char out[4];
             uint32_t read = 0;
             c.GetBlob(3, b.data(), 0, out, sizeof out, read, false);
         }},
        {"a BLOB size of the wrong width", "wrong width",
         OpenSteps() + R"(, "68": [[{"reply": 0, "items": [["u16", 0], )" + Rec(1) + R"(, ["hex", "01"]]}]])",
         [](TDataCursor& c) {
             // The size arrives as one byte where four are expected.
             std::vector<uint8_t> b = c.NewRecordBuffer();
             uint32_t size = 0;
             c.GetBlobSize(3, b.data(), size, false);
         }},
        {"a BLOB value shorter than announced", "another length",
         OpenSteps() + R"(, "62": [[{"reply": 0, "items": [["u16", 0], )" + Rec(1) +
             R"(, ["i32", 9], ["hex", "aabb"]]}]])",
         [](TDataCursor& c) {
             // The reply announces nine bytes and brings two. Believing the announced length would
             // let later reads run past the value.
             std::vector<uint8_t> b = c.NewRecordBuffer();
             uint32_t size = 0;
             c.OpenBlob(3, b.data(), 1, false, false, size);
         },
         33000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        cursor.reset();
        Start(Script(c.Responses, c.Version));
        ConnectAndLogin();
        directory = session.OpenDirectory("Sales", "");
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("members");
        // Passes only if the action throws the engine's error with the right code and detail. An
        // action that returns normally is reported by ADD_FAILURE, and an exception of another
        // type leaves the lambda and fails the test.
        auto expectFault = [&](const std::function<void()>& action) {
            try {
                action();
                ADD_FAILURE() << "no error";
            } catch (const ECellarEngineError& e) {
                EXPECT_EQ(e.ErrorCode, CELLAR_UNCOMPRESS);
                EXPECT_NE(e.ContextDetail.find(c.Detail), std::string::npos) << e.ContextDetail;
            }
        };
        if (!c.Then) {
            // A cursor that met bad data while opening must end up closed, so that no later call
            // works with a half-read table state.
            expectFault([&] { cursor->OpenCursor(); });
            EXPECT_FALSE(cursor->Opened());
            continue;
        }
        cursor->OpenCursor();
        expectFault([&] { c.Then(*cursor); });
    }
}

TEST_F(RemoteTableTest, ACloneTakesTheServerCursorOfTheCloneRequest) {
    Open(OpenSteps() + R"(,
        "22": [[{"reply": 0, "items": [)" +
         On(2) + R"(]}]],
        "17": [[{"reply": 0, "items": [["u32", 10], )" +
         On(2) + R"(, ["u8", 0]]}],
               [{"reply": 0, "items": [["u32", 11], )" +
         On(2) + R"(, ["u8", 1]]}]],
        "26": [[{"reply": 0, "items": [["u16", 0], )" +
         On(3) + ", " + Rec(3) + R"(]}]])");
    // Moves the source off the start, so that its position in the clone request can be told from
    // the default one.
    cursor->SetToRecNo(2);
    std::unique_ptr<TDataCursor> clone = cursor->CloneCursor();
    ASSERT_TRUE(clone->Opened());
    // No cursor of its own is created: the clone request makes it, from the source's position.
    EXPECT_EQ(server->RequestsOf(14).size(), 1u);
    // The request has the source's handle, the key of record 2, and both end flags at 0. The reply
    // gives the clone a handle of its own, 10, which its reads and its closing then use.
    EXPECT_EQ(Items(server->RequestsOf(17).back()),
              (std::vector<std::vector<uint8_t>>{LE32(9), keys[1], {0}, {0}}));
    EXPECT_EQ(clone->GetCurrentRecordNo(), 2);
    EXPECT_EQ(clone->GetFieldCount(), 4);
    std::vector<uint8_t> buffer = clone->NewRecordBuffer();
    ASSERT_EQ(clone->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(buffer, records[2]);
    EXPECT_EQ(Items(server->RequestsOf(26).back())[0], LE32(10));
    clone.reset();
    EXPECT_EQ(Items(server->RequestsOf(16).back())[0], LE32(10));
    EXPECT_EQ(Items(server->RequestsOf(18).back())[0], LE32(10));
    // The clone has moved to record 3 and is gone by now. The source still stands on record 2, so
    // the two share no position.
    EXPECT_EQ(cursor->GetCurrentRecordNo(), 2);

    // A reply whose index does not fit the position key it carries is refused, and the half-made
    // clone is closed and freed on the server.
    EXPECT_EQ(CodeOf([&] { clone = cursor->CloneCursor(); }), CELLAR_UNCOMPRESS);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(Items(server->RequestsOf(18).back())[0], LE32(11));
    // The failed attempt must not harm the source: it still reads, and with its own handle 9.
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Items(server->RequestsOf(26).back())[0], LE32(9));
}

TEST_F(RemoteTableTest, ReplacingAFilterSwapsItsServerFilter) {
    Open(OpenSteps() + R"(,
        "69": [[{"reply": 0, "items": [["u32", 5], ["u8", 2]]}],
               [{"reply": 0, "items": [["u32", 6], ["u8", 0]]}]],
        "72": [[{"reply": 0, "items": [)" +
         BeforeFirst(1) + R"(]}]],
        "71": [[{"reply": 0, "items": [)" +
         BeforeFirst(2) + R"(]}]])");
    const std::string text = "Name = 'Bob'";
    // Late is set so that the comparison of the requests' last items below covers an option that
    // differs from the default.
    TFilter* filter = cursor->AddFilter(nullptr, &text, nullptr, {}, {.Late = true});
    ASSERT_NE(filter, nullptr);
    TExpToken* tree = cursor->Filters().PrepareFilterText("Name <> 'Bob'", false, false);
    ASSERT_NE(tree, nullptr);
    // Only an active filter of this cursor is replaced.
    EXPECT_EQ(CodeOf([&] { cursor->ReplaceFilterExpression(tree, filter); }), CELLAR_NOSUCHFILTER);
    EXPECT_EQ(server->RequestsOf(69).size(), 1u);
    cursor->ActivateFilter(filter);

    // The TFilter object stays and the caller's pointer remains valid. It takes over the tree
    // itself, the handle 6 and the optimisation level 0 of the second reply.
    cursor->ReplaceFilterExpression(tree, filter);
    EXPECT_EQ(filter->Expression(), tree);
    EXPECT_EQ(filter->RemoteHandle, 6u);
    EXPECT_EQ(filter->OptLevel(), 0);
    const auto adds = server->RequestsOf(69);
    ASSERT_EQ(adds.size(), 2u);
    const auto first = Items(adds[0]), second = Items(adds[1]);
    EXPECT_NE(first[2], second[2]); // the new tree
    // The last three items are the filter's options. They are equal in both requests, so the
    // replacement keeps the options chosen when the filter was added.
    EXPECT_EQ(std::vector(first.end() - 3, first.end()), std::vector(second.end() - 3, second.end()));
    // The new filter is on before the old one goes.
    const auto all = server->Requests();
    std::vector<int> order;
    for (const auto& r : all)
        if (r.Code == 71 || r.Code == 72) order.push_back(r.Code);
    EXPECT_EQ(order, (std::vector<int>{72, 72, 71}));
    EXPECT_EQ(Items(server->RequestsOf(72).back()).back(), LE32(6));
    EXPECT_EQ(Items(server->RequestsOf(71).back()).back(), LE32(5));
    // The 2 is from the reply to 71, the last of the three requests; the replies to 72 said 1. The
    // newest state counts.
    EXPECT_EQ(cursor->GetRecordCount(), 2);
}

TEST_F(RemoteTableTest, ARecordCallbackFilterAnswersTheServersQuestions) {
    // The answer to 72 consists of three frames: two questions, each with a record and its number,
    // and the final reply. The client has to answer each question before the server sends the next
    // frame.
    Open(OpenSteps() + R"(,
        "70": [[{"reply": 0, "items": [["u32", 7]]}]],
        "72": [[{"callback": 1, "items": [)" +
         Rec(1) + R"(, ["u32", 1]], "answer": true},
                {"callback": 1, "items": [)" +
         Rec(2) + R"(, ["u32", 2]], "answer": true},
                {"reply": 0, "items": [)" +
         BeforeFirst(1) + R"(]}]])");
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> asked;
    int owner = 0;
    void* seenOwner = nullptr;
    // A local copy for the callback, which gets a pointer without a length. The bytes are copied
    // into asked, so the checks after the call do not depend on the client's receive buffer.
    const size_t size = recordSize;
    TFilterCallback onlySecond = [&](void* o, TFilterCursor*, const uint8_t* record, int32_t n) {
        seenOwner = o;
        asked.emplace_back(std::vector<uint8_t>(record, record + size), n);
        return n == 2;
    };
    // A function makes a callback filter even with an expression beside it.
    const std::string text = "Name = 'Bob'";
    TFilter* filter = cursor->AddFilter(&owner, &text, nullptr, onlySecond, {.Estimate = false});
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->IsCallback());
    EXPECT_EQ(filter->RemoteHandle, 7u);
    EXPECT_EQ(server->RequestsOf(69).size(), 0u);
    EXPECT_EQ(
        Items(server->RequestsOf(70).back()),
        (std::vector<std::vector<uint8_t>>{LE32(9), {0}, {1}})); // late, count; no estimate before 31100

    // Both questions are asked and answered inside this call; it returns when the final reply has
    // been read. The owner given to AddFilter comes back as the first argument of each call.
    cursor->ActivateFilter(filter);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(seenOwner, &owner);
    EXPECT_EQ(asked[0], std::make_pair(records[0], 1));
    EXPECT_EQ(asked[1], std::make_pair(records[1], 2));
    const auto answers = server->RequestsOf(75);
    ASSERT_EQ(answers.size(), 2u);
    // The callback accepts only number 2, so the answers are 0 and then 1, one byte each.
    EXPECT_EQ(Items(answers[0]), (std::vector<std::vector<uint8_t>>{{0}}));
    EXPECT_EQ(Items(answers[1]), (std::vector<std::vector<uint8_t>>{{1}}));
    EXPECT_EQ(cursor->GetRecordCount(), 1);
}

// A client callback that throws does not leave the server waiting: it gets the refusal, the
// reply is read, and the caller gets the callback's error; the connection stays in step.
TEST_F(RemoteTableTest, AFailingCallbackStillAnswersTheServer) {
    Open(OpenSteps() + R"(,
        "70": [[{"reply": 0, "items": [["u32", 7]]}]],
        "72": [[{"callback": 1, "items": [)" +
         Rec(1) + R"(, ["u32", 1]], "answer": true},
                {"callback": 1, "items": [)" +
         Rec(2) + R"(, ["u32", 2]], "answer": true},
                {"reply": 0, "items": [)" +
         BeforeFirst(1) + R"(]}]],
        "20": [[{"reply": 0, "items": [)" +
         BeforeFirst(3) + R"(]}]])");
    int calls = 0;
    TFilterCallback failing = [&](void*, TFilterCursor*, const uint8_t*, int32_t) -> bool {
        ++calls;
        throw std::runtime_error("filter failed");
    };
    TFilter* filter = cursor->AddFilter(nullptr, nullptr, nullptr, failing, {.Estimate = false});
    ASSERT_NE(filter, nullptr);
    // The exception is held back until the final reply has been read, and only then thrown to the
    // caller. Thrown at once, it would leave the second question and the reply unread on the
    // connection.
    EXPECT_THROW(cursor->ActivateFilter(filter), std::runtime_error);
    EXPECT_EQ(calls, 1); // not asked again during that request
    const auto answers = server->RequestsOf(75);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(Items(answers[0]), (std::vector<std::vector<uint8_t>>{{0}}));
    EXPECT_EQ(Items(answers[1]), (std::vector<std::vector<uint8_t>>{{0}}));
    cursor->SetToBegin(); // reads its own reply, not the activation's
    EXPECT_EQ(cursor->GetRecordCount(), 3);

    // The password callback likewise: the open fails with its error, and a second open (the
    // callback now answering) goes through on the same connection.
    cursor.reset();
    // The answer to 15 begins with a question of kind 0, for the password, and the open reply
    // follows. The same entry serves both attempts to open.
    Start(Script(R"("14": [[{"reply": 0, "items": [["u32", 9]]}]],
                   "15": [[{"callback": 0, "answer": true}, {"reply": 0, "items": [)" +
                 TableState() + ", " + BeforeFirst() + R"(, ["u8", 0]]}]])"));
    ConnectAndLogin();
    directory = session.OpenDirectory("Sales", "");
    cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName("members");
    cursor->SetPasswordCallback(
        nullptr, [](void*, TDataCursor*) -> bool { throw std::runtime_error("no password today"); });
    // The exception crosses the open unchanged. The server got the answer 0 and its reply was
    // still read, so the cursor is closed but the connection can be used.
    EXPECT_THROW(cursor->OpenCursor(), std::runtime_error);
    EXPECT_FALSE(cursor->Opened());
    cursor->SetPasswordCallback(nullptr, [](void*, TDataCursor*) { return true; });
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->Opened());
    const auto passwords = server->RequestsOf(75);
    ASSERT_EQ(passwords.size(), 2u);
    EXPECT_EQ(Items(passwords[0]), (std::vector<std::vector<uint8_t>>{{0}}));
    EXPECT_EQ(Items(passwords[1]), (std::vector<std::vector<uint8_t>>{{1}}));
    // The first and the last request came over the same connection, so the failed open was not got
    // over by a hidden reconnect.
    EXPECT_EQ(server->Requests().front().Connection, server->Requests().back().Connection);
}

TEST_F(RemoteTableTest, RestructureAndRepairRunOnTheServerWithTheCursorsReports) {
    // The answer to 49 mixes frames of two kinds: progress, 7, which expects nothing back, and
    // data loss, 8, which waits for an answer. The log line, 3, in the answer to 50 expects none
    // either.
    Start(Script(R"("14": [[{"reply": 0, "items": [["u32", 9]]}]],
        "49": [[{"callback": 7, "items": [["u16", 30]]},
                {"callback": 8, "items": [["u8", 3], ["text", "Memo"], ["u8", 1], ["u8", 0]], "answer": true},
                {"reply": 0, "items": []}]],
        "50": [[{"callback": 3, "items": [["text", "index checked"]]},
                {"reply": 0, "items": [["u8", 0]]}]])"));
    ConnectAndLogin();
    directory = session.OpenDirectory("Sales", "");
    cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName("members");
    std::vector<std::string> seen;
    cursor->Callbacks().SetProgressCallback(nullptr, [&](void*, TDataCursor*, int percent) {
        seen.push_back("progress " + std::to_string(percent));
    });
    // The last two arguments are references. They arrive with the server's proposals, 1 and 0, and
    // whatever the callback leaves in them is sent back; reversing both shows in the answer as 0
    // and 1.
    cursor->Callbacks().SetDataLostCallback(nullptr, [&](void*, TDataCursor*, TDataLossCause cause,
                                                         const std::string& context, bool& go, bool& stop) {
        seen.push_back("lost " + std::to_string(int(cause)) + " " + context);
        go = false;
        stop = true;
    });
    cursor->Callbacks().SetLogCallback(
        nullptr, [&](void*, TDataCursor*, const std::string& line) { seen.push_back(line); });

    TRestructureParams p;
    TFieldDescriptor id, name;
    id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger;
    name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 30;
    p.Fields = {id, name};
    TIndexDescriptor primary;
    primary.FieldNumbers[0] = 1;
    p.PrimaryIndex = primary;
    p.StopWords = std::vector<std::string>{"the"};
    p.NoBackup = true;
    p.Encrypted = true;
    p.Password = "key";
    // Only an exclusive cursor restructures; nothing is sent before.
    EXPECT_EQ(CodeOf([&] { cursor->RestructureTable(p); }), CELLAR_NEEDEXCLACCESS);
    EXPECT_TRUE(server->RequestsOf(49).empty());
    cursor->SetExclusive(true);
    EXPECT_EQ(cursor->RestructureTable(p), TRestructurePath::Copy);
    const auto items = Items(server->RequestsOf(49).at(0));
    // Checking the width of each of the 26 items fixes the layout without spelling out the long
    // ones. Texts go without a terminator: "members" is 7 wide, the password "key" is 3 and an
    // empty text is 0. Each of the two fields has a descriptor of 768 bytes.
    std::vector<size_t> widths;
    for (auto& item : items)
        widths.push_back(item.size());
    EXPECT_EQ(widths, (std::vector<size_t>{4,   7, 1,   2,   2, 2, 2, 1, 3, 0, 2, 2, 768,
                                           768, 1, 120, 120, 4, 3, 0, 0, 1, 4, 1, 1, 1}));
    EXPECT_EQ(Text(items[1]), "members");
    EXPECT_EQ(items[17], LE32(1)); // one stop word
    EXPECT_EQ(Text(items[18]), "the");
    EXPECT_EQ(items[22], LE32(0xffffffff)); // the table keeps its auto-increment value
    // The last two flags are set because callbacks for progress and data loss were registered,
    // which tells the server to send those frames.
    EXPECT_EQ(std::vector(items.end() - 3, items.end()),
              (std::vector<std::vector<uint8_t>>{{1}, {1}, {1}})); // no backup, progress, data lost
    const auto answers = server->RequestsOf(75);
    // Only the data loss question is answered. A reply to the progress frame would be taken for
    // the answer to something else.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Items(answers[0]), (std::vector<std::vector<uint8_t>>{{0}, {1}}));

    // The result is the one byte of the final reply, 0 here. The log line before it goes to the
    // same callback that was set for the cursor.
    EXPECT_FALSE(
        cursor->RepairTable({.VerifyOnly = true, .ProgressWanted = true, .ForceIndexRebuild = true}));
    EXPECT_EQ(Items(server->RequestsOf(50).at(0)),
              (std::vector<std::vector<uint8_t>>{
                  LE32(9), {'m', 'e', 'm', 'b', 'e', 'r', 's'}, {0}, {1}, {0}, {1}, {0}, {1}}));
    // One list for all three callbacks, so it also shows that the reports arrive in the order the
    // server sent them, across both calls.
    EXPECT_EQ(seen, (std::vector<std::string>{"progress 30", "lost 3 Memo", "index checked"}));
}

TEST_F(RemoteTableTest, ComputedFieldsAreTheClientsOwn) {
    Open(OpenSteps() + R"(,
        "26": [[{"reply": 0, "items": [["u16", 0], )" +
         On(2) + ", " + Rec(2) + R"(]}]],
        "123": [[{"reply": 0, "items": [["u16", 8706], ["state", 3, 0, 3, ")" +
         Zeros(keys[0].size()) + R"(", 0, 1], ["i32", 2], )" + Rec(1) + ", " + Rec(3) + R"(]}]],
        "28": [[{"reply": 0, "items": [)" +
         On(3) + R"(]}]])");
    // Called on an open cursor. The new field gets the number after the four of the table, 5, and
    // its value is kept behind them, which makes the client's record longer than the server's.
    const int twice = cursor->AddComputedField("Twice", ftInteger, 0, "ID * 2 + 1");
    EXPECT_EQ(twice, 5);
    EXPECT_GT(cursor->GetPhysicalRecordSize(), recordSize);
    // Gives -1 for a blank, which the expression cannot give for the IDs 1 to 3 used here, so a
    // value that was never computed is noticed.
    auto valueOf = [&](const uint8_t* record) {
        bool blank = true;
        int32_t value = 0;
        cursor->GetFieldValue(twice, record, blank, reinterpret_cast<uint8_t*>(&value));
        return blank ? -1 : value;
    };
    std::vector<uint8_t> buffer = cursor->NewRecordBuffer();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + long(recordSize)), records[1]);
    // Record 2 gives 2 * 2 + 1 = 5, worked out by the client, since the reply holds only the
    // table's bytes.
    EXPECT_EQ(valueOf(buffer.data()), 5);

    // A block of records: each gets its computed values behind the table's bytes.
    const size_t size = cursor->GetPhysicalRecordSize();
    // Filled with 0xee so that bytes the client fails to write do not pass for zeros or blanks.
    // The records lie size bytes apart, not recordSize as in the reply, so the client has to
    // spread them out: IDs 1 and 3 give 3 and 7.
    std::vector<uint8_t> block(size * 3, 0xee);
    int32_t count = 3;
    EXPECT_EQ(cursor->ReadRecordBlock(count, block.data()), CELLAR_EOF);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(valueOf(block.data()), 3);
    EXPECT_EQ(valueOf(block.data() + size), 7);

    // The server gets records of the table's size only.
    cursor->AppendRecord(buffer.data(), false);
    const auto items = Items(server->RequestsOf(28).back());
    ASSERT_EQ(items.size(), 6u); // handle, position key, BOF, EOF, record, update position
    EXPECT_EQ(items[4].size(), recordSize);
}

} // namespace
} // namespace vorn::test
