// The requests of a remote cursor against the loopback test server: state blocks, read-ahead,
// callbacks, version gates, large frames and every request code of the cursor operations.

#include "dbengine/remote/RemoteCursor.h"
#include "dbengine/expr/ExprParser.h"
#include "dbengine/expr/ExprSerial.h"

#include "tests/dbengine/EngineTestSupport.h"
#include "tests/dbengine/remote/RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace vorn::test {
namespace {

// A cursor state block: sequence 3, record 7, count 10, counter 41 (+1 on the client), next id
// 11, stamp 700000.5, index count 10, position key 0a000000 (4 bytes), not at BOF or EOF.
std::string State(int sequence = 3) {
    // Returns the ten items without brackets around them, so that a script can put other items
    // before and after. Only the sequence varies, which lets a test tell which reply has reached
    // the cursor.
    return R"(["i32", )" + std::to_string(sequence) +
           R"(], ["i32", 7], ["i32", 10], ["i32", 41], ["i32", 11], ["f64", 700000.5], ["i32", 10],
              ["hex", "0a000000"], ["u8", 0], ["u8", 0])";
}

// A data header of two fields and a record size of 20.
std::string DataHeaderHex() {
    // The bytes not set here stay 0. Record size and field count are below 256, so one byte is
    // enough for each.
    std::vector<uint8_t> header(127, 0);
    header[8] = 5;
    header[21] = 20; // record size
    header[23] = 2;  // field count
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : header) {
        // The high half of the byte comes first: 20 becomes "14".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string Script(const std::string& responses, const std::string& version = "33000") {
    // The version goes into the JSON without quotes, so the text "null" gives a JSON null and not
    // a string.
    return R"({"users": {"alice": "secret"}, "version": )" + version + R"(, "responses": {)" + responses +
           "}}";
}

class RemoteCursorTest : public RemoteTest {
protected:
    // Starts the server with the script, logs in and returns a cursor that looks open: handle and
    // sizes are set by hand, and no create or open request is sent. Scripted records must
    // therefore have 6 bytes and position keys 4, as in State(). A test that needs other sizes
    // sets them itself.
    std::unique_ptr<TRemoteCursor> OpenCursor(const std::string& responses,
                                              const std::string& version = "33000") {
        Start(Script(responses, version));
        ConnectAndLogin();
        auto cursor = std::make_unique<TRemoteCursor>(*remote);
        cursor->Handle = 4;
        cursor->PositionKeySize = 4;
        cursor->RecordSize = 6;
        return cursor;
    }
};

TEST_F(RemoteCursorTest, OpenReadsTheTableAndCursorState) {
    auto cursor = OpenCursor(R"("14": [[{"reply": 0, "items": [["u32", 9]]}]],
        "15": [[{"reply": 0, "items": [["u8", 0], ["u8", 1], ["hex", ")" +
                             DataHeaderHex() +
                             R"("], ["zeros", 768], ["zeros", 768], ["zeros", 4096], ["zeros", 8], )" +
                             State() + R"(, ["u8", 1]]}]])");
    // Sends 12 as four bytes, 0c000000 below, and replaces the preset handle 4 with the 9 of the
    // reply.
    cursor->Create(12);
    EXPECT_EQ(cursor->Handle, 9u);
    // The scripted reply to the open carries the table state, so the cursor has to expect it here.
    EXPECT_TRUE(cursor->WantsTableState(1, 1));
    cursor->Open("members", false, true, false, true);
    EXPECT_TRUE(cursor->Table.FilesReadOnly);
    EXPECT_TRUE(cursor->Table.ReadOnly);
    // The field count in the data header says how many blocks of 768 bytes follow as field
    // descriptors.
    EXPECT_EQ(cursor->Table.FieldDescs.size(), 2u);
    EXPECT_EQ(cursor->Table.IndexHeader.size(), 4096u);
    // Taken from the data header; it replaces the 6 set by OpenCursor.
    EXPECT_EQ(cursor->RecordSize, 20u);
    EXPECT_EQ(cursor->State.SequenceNo, 3);
    EXPECT_EQ(cursor->State.CurrentRecordNo, 7);
    EXPECT_EQ(cursor->State.DataCounter, 42);
    // The stamp is shifted by a fixed number of days: 700000.5 becomes 6406.5.
    EXPECT_DOUBLE_EQ(cursor->State.LastUpdate, 700000.5 - 693594);
    EXPECT_EQ(cursor->State.PositionKey, Hex("0a000000"));
    EXPECT_FALSE(cursor->State.AtBOF);
    EXPECT_EQ(cursor->CurrentIndex, 1);
    EXPECT_EQ(Items(server->RequestsOf(14).at(0)).at(0), Hex("0c000000"));
    // The handle, the seven letters of "members" and three flags of one byte.
    EXPECT_EQ(Widths(server->RequestsOf(15).at(0)), (std::vector<size_t>{4, 7, 1, 1, 1}));
    EXPECT_EQ(cursor->LastRequestCode(), 15);
}

// Which replies carry the table state, per server version.
TEST_F(RemoteCursorTest, TableStateGateFollowsTheServerVersion) {
    // The first two rows show that a plain cursor on server 33000 goes by the users: one user
    // gives true even with five opens, two users give false even with one open. On 30500 the opens
    // decide: one open gives true even with two users, two opens give false even with one user. A
    // result cursor gets true with two users and two opens.
    struct TCase {
        const char* version;
        bool resultCursor, querySource;
        int32_t users, opens;
        bool expected;
    } cases[] = {
        {"33000", false, false, 1, 5, true}, {"33000", false, false, 2, 1, false},
        {"33000", true, false, 2, 2, true},  {"33000", true, true, 2, 2, true},
        {"30500", false, false, 2, 1, true}, {"30500", false, false, 1, 2, false},
        {"null", false, false, 9, 9, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.users) + " " + std::to_string(c.opens));
        TDataSession s;
        Start(Script("", c.version), false, &s);
        ConnectAndLogin();
        TRemoteCursor cursor(*remote);
        cursor.ResultCursor = c.resultCursor;
        cursor.QuerySource = c.querySource;
        EXPECT_EQ(cursor.WantsTableState(c.users, c.opens), c.expected);
        // The session is local to this pass while the link is used through the fixture, so they
        // are parted before the session is destroyed.
        s.AttachRemoteLink(nullptr);
    }
}

// A block of three records answers three reads with one request; a request that is not
// remembered (a flush) does not end the block, a read of the other direction does.
TEST_F(RemoteCursorTest, NextRecordsComeFromTheSavedBlock) {
    // One reply holds three groups of result, state and record, with the sequences 1, 2 and 3. The
    // third has the result 8705 but still carries a state and six bytes, which must be consumed
    // too.
    auto cursor = OpenCursor(R"("26": [[{"reply": 0, "items": [["u16", 0], )" + State(1) +
                             R"(, ["hex", "010101010101"], ["u16", 0], )" + State(2) +
                             R"(, ["hex", "020202020202"], ["u16", 8705], )" + State(3) +
                             R"(, ["zeros", 6]]}]],
        "27": [[{"reply": 0, "items": [["u16", 0], )" +
                             State(9) + R"(, ["hex", "090909090909"]]}]])");
    EXPECT_EQ(cursor->GetNextRecord(3).Record, Hex("010101010101"));
    cursor->FlushBuffers({.Data = true, .Index = true});
    // The flush went out as a request of its own, but 26 stays the remembered code, and that keeps
    // the rest of the block valid.
    EXPECT_EQ(cursor->LastRequestCode(), 26);
    const TRemoteRecordResult second = cursor->GetNextRecord(3);
    EXPECT_EQ(second.Record, Hex("020202020202"));
    // The state is taken from the block together with its record, not all at once when the reply
    // arrives.
    EXPECT_EQ(cursor->State.SequenceNo, 2);
    EXPECT_EQ(cursor->GetNextRecord(3).Result, 8705);
    EXPECT_EQ(server->RequestsOf(26).size(), 1u);
    // The group with the non-zero result was read to its end, so nothing is left over for a later
    // read.
    EXPECT_EQ(cursor->SavedBytesLeft(), 0u);
    EXPECT_EQ(cursor->GetNextRecord(3).Record, Hex("010101010101")); // block used up: asks again
    EXPECT_EQ(server->RequestsOf(26).size(), 2u);
    // After the handle come the position key, the two flags for BOF and EOF, and the number of
    // records wanted.
    EXPECT_EQ(Widths(server->RequestsOf(26).at(0)), (std::vector<size_t>{4, 4, 1, 1, 4}));
    // Two records of the second forward block are still unread; they must not be returned here, so
    // request 27 is sent.
    EXPECT_EQ(cursor->GetPriorRecord(3).Record, Hex("090909090909"));
    EXPECT_EQ(cursor->State.SequenceNo, 9);
}

TEST_F(RemoteCursorTest, EachCallbackKindGetsItsAnswer) {
    // Entries with "answer" make the server wait for a request 75 before it goes on. Kinds 4, 9,
    // 10 and 99 leave no line in the list below, and the exchange still has to get past them to
    // the final reply.
    auto cursor = OpenCursor(R"("50": [[
        {"callback": 2, "items": [["text", "Verifying"], ["u16", 40]]},
        {"callback": 3, "items": [["text", "log line"]]},
        {"callback": 7, "items": [["u16", 55]]},
        {"callback": 0, "answer": true},
        {"callback": 1, "items": [["hex", "aabbccddeeff"], ["u32", 9]], "answer": true},
        {"callback": 8, "items": [["u8", 2], ["text", "field x"], ["u8", 1], ["u8", 0]], "answer": true},
        {"callback": 4, "items": [["u16", 1]]},
        {"callback": 9, "items": [["text", "t"], ["u16", 2]]},
        {"callback": 10, "items": [["text", "t"]]},
        {"callback": 99},
        {"reply": 0, "items": [["u8", 1]]}]])");
    std::vector<std::string> seen;
    cursor->Callbacks.SteppedProgress = [&](const std::string& t, uint16_t p) {
        seen.push_back("step " + t + " " + std::to_string(p));
    };
    cursor->Callbacks.Log = [&](const std::string& t) { seen.push_back("log " + t); };
    cursor->Callbacks.Progress = [&](uint16_t p) { seen.push_back("progress " + std::to_string(p)); };
    cursor->Callbacks.Password = [&] {
        seen.push_back("password");
        return true;
    };
    cursor->Callbacks.Filter = [&](const std::vector<uint8_t>& record, uint32_t n) {
        seen.push_back("filter " + std::to_string(record.size()) + " " + std::to_string(n));
        // The record arrives with exactly the 6 bytes of RecordSize; the result becomes the answer
        // 01.
        return record == Hex("aabbccddeeff");
    };
    // The last two arguments are passed by reference: they come in as 1 and 0, logged as "10", and
    // what the callback leaves in them is the answer. Changing both shows that the new values are
    // sent, 00 and 01.
    cursor->Callbacks.DataLost = [&](uint8_t cause, const std::string& context, bool& cont, bool& stop) {
        seen.push_back("lost " + std::to_string(cause) + " " + context + " " + std::to_string(cont) +
                       std::to_string(stop));
        cont = false;
        stop = true;
    };
    EXPECT_TRUE(cursor->RepairTable("members", false,
                                    {.VerifyOnly = true, .ProgressWanted = true, .LogWanted = true}));
    EXPECT_EQ(seen, (std::vector<std::string>{"step Verifying 40", "log log line", "progress 55", "password",
                                              "filter 6 9", "lost 2 field x 10"}));
    const auto answers = server->RequestsOf(75);
    // The password, the filter and the data-lost question are answered, in that order; progress
    // and log lines are not.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(Items(answers[0]), (std::vector<std::vector<uint8_t>>{Hex("01")}));
    EXPECT_EQ(Items(answers[1]), (std::vector<std::vector<uint8_t>>{Hex("01")}));
    EXPECT_EQ(Items(answers[2]), (std::vector<std::vector<uint8_t>>{Hex("00"), Hex("01")}));
    // progress and log wanted, and from 30800 the index-rebuild flag
    EXPECT_EQ(Widths(server->RequestsOf(50).at(0)), (std::vector<size_t>{4, 7, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(cursor->LastRequestCode(), 50); // answers are not remembered
}

// Once a callback threw, the later ones of the same request are not called: a data-lost question
// is answered "stop, do not ask again", and the first failure comes once the reply is read.
TEST_F(RemoteCursorTest, AfterAFailedCallbackTheServerIsToldToStop) {
    auto cursor = OpenCursor(R"("50": [[
        {"callback": 7, "items": [["u16", 10]]},
        {"callback": 8, "items": [["u8", 2], ["text", "field x"], ["u8", 1], ["u8", 0]], "answer": true},
        {"reply": 0, "items": [["u8", 0]]}]],
        "33": [[{"reply": 0, "items": [)" +
                             State(4) + R"(]}]])");
    int lost = 0;
    cursor->Callbacks.Progress = [](uint16_t) { throw std::runtime_error("progress failed"); };
    cursor->Callbacks.DataLost = [&](uint8_t, const std::string&, bool&, bool&) { ++lost; };
    // The exception is held back until the final reply has been read. Thrown at once, it would
    // leave the data-lost question unanswered and the rest of the reply in the connection.
    EXPECT_THROW(cursor->RepairTable("members", false, {.ProgressWanted = true}), std::runtime_error);
    EXPECT_EQ(lost, 0);
    const auto answers = server->RequestsOf(75);
    ASSERT_EQ(answers.size(), 1u);
    // The same two items as in the test above, continue 0 and stop 1, this time sent without
    // asking the callback.
    EXPECT_EQ(Items(answers[0]), (std::vector<std::vector<uint8_t>>{Hex("00"), Hex("01")}));
    cursor->Refresh(); // the repair's reply was read: the next request gets its own
    EXPECT_EQ(cursor->State.SequenceNo, 4);
}

// A filter callback whose record is not the cursor's record size is a hostile reply.
TEST_F(RemoteCursorTest, AFilterCallbackWithAShortRecordGives15002) {
    // The record has 2 bytes where the cursor expects 6. No filter callback is set, so the error
    // does not depend on one being there.
    auto cursor =
        OpenCursor(R"("50": [[{"callback": 1, "items": [["hex", "aabb"], ["u32", 9]], "answer": true}]])");
    EXPECT_EQ(CodeOf([&] {
                  cursor->RepairTable("members", false,
                                      {.VerifyOnly = true, .ProgressWanted = true, .LogWanted = true});
              }),
              CELLAR_UNCOMPRESS);
}

// A request above 64 KB and a reply of 120 KB arrive whole, compressed or not.
TEST_F(RemoteCursorTest, LargeRequestsAndRepliesTravelInPieces) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        std::string records;
        // Each record is one hex digit repeated 4000 times, that is 2000 equal bytes; 60 of them
        // make 120000 bytes.
        for (int i = 0; i < 60; ++i)
            records += R"(, ["hex", ")" + std::string(4000, "0123456789abcdef"[i % 16]) + R"("])";
        TDataSession s;
        Start(Script(R"("123": [[{"reply": 0, "items": [["u16", 0], )" + State() + R"(, ["i32", 60])" +
                     records + "]}]]"),
              compressed, &s);
        ConnectAndLogin();
        TRemoteCursor cursor(*remote);
        cursor.Handle = 4;
        // Has to match the scripted records, as the reply is cut into records of this size.
        cursor.RecordSize = 2000;
        TRemoteTableDefinition d;
        d.TableName = "big";
        // 100 descriptors of 768 bytes are 76800 bytes, which alone takes the request past 64 KB.
        d.FieldDescs.assign(100, std::vector<uint8_t>(768, 0x5a));
        d.IndexDescs.assign(1, std::vector<uint8_t>(120, 1));
        cursor.CreateTable(d, true);
        const auto create = server->RequestsOf(48).at(0);
        const auto items = Items(create);
        // 121 items. The first 13 come before the field descriptors, so index 13 below is the
        // first field.
        ASSERT_EQ(items.size(), 13u + 100 + 1 + 1 + 1 + 3 + 2); // no stop-word list: count -1, two sets
        // The payload is kept as hex, two digits for a byte.
        EXPECT_GT(create.PayloadHex.size() / 2, 65537u);
        EXPECT_EQ(items[13], std::vector<uint8_t>(768, 0x5a));
        std::vector<std::vector<uint8_t>> got;
        EXPECT_EQ(cursor.ReadRecordBlock(100, got), 0);
        // 100 records were asked for, but the count in the reply says 60, and that decides.
        ASSERT_EQ(got.size(), 60u);
        // 59 % 16 is 11, the digit "b", so the last record consists of 0xbb. A lost or shifted
        // piece would show here.
        EXPECT_EQ(got[59], std::vector<uint8_t>(2000, 0xbb));
        s.AttachRemoteLink(nullptr);
    }
}

TEST_F(RemoteCursorTest, OlderServersGetOlderForms) {
    auto cursor = OpenCursor(R"("69": [[{"reply": 0, "items": [["u32", 5], ["u8", 2]]}]],
        "70": [[{"reply": 0, "items": [["u32", 6]]}]],
        "50": [[{"reply": 0, "items": [["u8", 0]]}]])",
                             "30300");
    EXPECT_FALSE(cursor->GetTextIndexParams().HasStopWords); // nothing asked before 30400
    cursor->CancelRecord();                                  // nothing before 30900
    TExpressionParser parser;
    TExpToken* tree = parser.ParseText("x IN (1, 2, 3)", poAllowPredicates);
    uint8_t level = 0;
    EXPECT_EQ(cursor->AddExprFilter(tree, true, false, false, true, level), 5u);
    EXPECT_EQ(level, 2);
    // Written a second time only to learn the length the request should have had; the buffer is
    // freed at once.
    uint8_t* legacy = nullptr;
    const int32_t size = WriteLegacyExpressionTree(tree, legacy); // the tree is converted in place
    FreeMemAndNil(legacy);
    FreeExpressionTree(tree);
    const auto filter = Items(server->RequestsOf(69).at(0));
    ASSERT_EQ(filter.size(), 6u); // no estimate flag before 31100
    // The length as four bytes, low byte first. The upper two are expected to be 0, which holds
    // for a tree below 64 KB.
    EXPECT_EQ(filter[1], std::vector<uint8_t>({uint8_t(size), uint8_t(size >> 8), 0, 0}));
    EXPECT_EQ(int32_t(filter[2].size()), size);
    EXPECT_EQ(cursor->AddCallbackFilter(true, false, true), 6u);
    EXPECT_EQ(Widths(server->RequestsOf(70).at(0)), (std::vector<size_t>{4, 1, 1}));
    EXPECT_FALSE(cursor->RepairTable("members", false, {.VerifyOnly = true, .ForceIndexRebuild = true}));
    // The option is set, but this server gets the handle, the name and five flags, where the newer
    // one above gets six.
    EXPECT_EQ(Widths(server->RequestsOf(50).at(0)).size(), 7u); // no index-rebuild flag
    std::vector<int> codes;
    for (auto& r : server->Requests())
        codes.push_back(r.Code);
    // Neither 120 nor 124 is in the list: the text index parameters and the cancelled record
    // caused no request.
    EXPECT_EQ(codes, (std::vector<int>{82, 1, 69, 70, 50}));
}

TEST_F(RemoteCursorTest, ResultCursorsAndTheirComputedFields) {
    std::string desc(768 * 2, '0');
    // Two hex digits make a byte, so index 495 is the low digit of byte 247, which becomes 01.
    desc[247 * 2 + 1] = '1'; // appended: a computed column
    TExpressionParser parser;
    TExpToken* tree = parser.ParseText("a + 1", 0);
    uint8_t* buffer = nullptr;
    // The reply needs a tree that really decodes, so one is parsed and written here. Buffer and
    // tree are released as soon as the hex text is made.
    const int32_t size = WriteExpressionTree(tree, buffer);
    std::string treeHex;
    for (int32_t i = 0; i < size; ++i) {
        treeHex += "0123456789abcdef"[buffer[i] >> 4];
        treeHex += "0123456789abcdef"[buffer[i] & 15];
    }
    FreeMemAndNil(buffer);
    FreeExpressionTree(tree);
    // The two lists under "79" answer the first and the second request in turn. The second has no
    // cursor part, only one computed field whose tree is the three bytes 010203.
    auto cursor =
        OpenCursor(R"("79": [[{"reply": 0, "items": [["u32", 44], ["text", "result"], ["u8", 0], ["u8", 1],
              ["u8", 1], ["u8", 1], ["u8", 0], ["u16", 2], ["zeros", 768], ["hex", ")" +
                   desc + R"("], ["i32", )" + std::to_string(size) + R"(], ["hex", ")" + treeHex +
                   R"("]]}],
              [{"reply": 0, "items": [["u16", 1], ["hex", ")" +
                   desc + R"("], ["i32", 3], ["hex", "010203"]]}]])");
    for (int pass = 0; pass < 2; ++pass) {
        // Drives the request by hand. The reply is then read front to back, so the cursor part has
        // to be taken before the field descriptors.
        cursor->Begin(79, false);
        cursor->Exchange();
        std::vector<std::vector<uint8_t>> descs, trees;
        if (pass == 0) {
            cursor->ReadCursorFromReply();
            EXPECT_EQ(cursor->Handle, 44u);
            EXPECT_EQ(cursor->TableName, "result");
            EXPECT_TRUE(cursor->ResultCursor);
            EXPECT_FALSE(cursor->QuerySource);
            cursor->ReadFieldDescsFromReply(descs, trees);
            // One entry for each field, empty for a field that is not computed, so the indexes
            // match those of the descriptors.
            ASSERT_EQ(trees.size(), 2u);
            EXPECT_TRUE(trees[0].empty());
            EXPECT_EQ(int32_t(trees[1].size()), size);
        } else {
            // A tree that does not decode is a hostile reply.
            EXPECT_EQ(CodeOf([&] { cursor->ReadFieldDescsFromReply(descs, trees); }), CELLAR_UNCOMPRESS);
        }
    }
    cursor->Close(); // a result cursor sends nothing
    cursor->Free();
    // 16 and 18 are the codes that Close and Free send for an ordinary cursor.
    EXPECT_TRUE(server->RequestsOf(16).empty());
    EXPECT_TRUE(server->RequestsOf(18).empty());
}

// Every request of the cursor operations: its code and the widths of its items.
TEST_F(RemoteCursorTest, EveryCursorRequestCarriesItsItems) {
    const std::string state = State();
    const std::string rec = R"(["hex", "aabbccddeeff"])";
    // The code is the key of each entry. Where a result, a flag or an index number is returned, it
    // comes before the state; a record comes after it.
    auto cursor = OpenCursor(R"("19": [[{"reply": 0, "items": [["u8", 2], )" + state + R"(]}]],
        "20": [[{"reply": 0, "items": [)" +
                             state + R"(]}]], "21": [[{"reply": 0, "items": [)" + state + R"(]}]],
        "22": [[{"reply": 0, "items": [)" +
                             state + R"(]}]],
        "23": [[{"reply": 0, "items": [["u16", 0], )" +
                             state + R"(]}]],
        "24": [[{"reply": 0, "items": [["u16", 0], )" +
                             state + ", " + rec + R"(]}]],
        "25": [[{"reply": 0, "items": [["u16", 0], )" +
                             state + ", " + rec + R"(]}]],
        "28": [[{"reply": 0, "items": [)" +
                             state + R"(]}]], "29": [[{"reply": 0, "items": [)" + state + R"(]}]],
        "30": [[{"reply": 0, "items": [)" +
                             state + R"(]}]], "33": [[{"reply": 0, "items": [)" + state + R"(]}]],
        "34": [[{"reply": 0, "items": [["u8", 1], )" +
                             state + R"(]}]],
        "35": [[{"reply": 0, "items": [["u8", 1], )" +
                             state + R"(]}]],
        "36": [[{"reply": 0, "items": [)" +
                             state + R"(]}]], "37": [[{"reply": 0, "items": [)" + state + R"(]}]],
        "40": [[{"reply": 0, "items": [)" +
                             state + R"(]}]],
        "45": [[{"reply": 0, "items": [["zeros", 127]]}]],
        "62": [[{"reply": 0, "items": [["u16", 0], )" +
                             rec + R"(, ["hex", "cafe"]]}]],
        "71": [[{"reply": 0, "items": [)" +
                             state + R"(]}]], "72": [[{"reply": 0, "items": [)" + state + R"(]}]],
        "73": [[{"reply": 0, "items": [)" +
                             state + R"(]}]],
        "120": [[{"reply": 0, "items": [["i32", 2], ["text", "a"], ["text", "the"], ["text", " ,"], ["text", "-"]]}]],
        "124": [[{"reply": 0, "items": [)" +
                             state + R"(]}]])");
    // The target of SetToCursor: its handle, position key and two flags follow the position of the
    // first cursor in request 23.
    TRemoteCursor other(*remote);
    other.Handle = 8;
    other.PositionKeySize = 4;
    // Six bytes, as RecordSize demands. The reply to request 24 replaces them, and the last line
    // of the test checks that.
    std::vector<uint8_t> record = Hex("010203040506");
    const std::vector<uint8_t> key = Hex("00000001");
    // One call with the code it must send and the widths it must produce.
    struct TCase {
        int code;
        std::function<void()> run;
        std::vector<size_t> widths; // after the handle
    };
    // All cases run in this order on one cursor, so Close and Free have to be last. A code may
    // appear only once, because the loop counts the requests of the whole test.
    const TCase cases[] = {
        {19, [&] { cursor->SetIndexName("ByName"); }, {4, 1, 1, 6}},
        {20, [&] { cursor->SetToBegin(); }, {}},
        {21, [&] { cursor->SetToEnd(); }, {}},
        {22, [&] { cursor->SetToRecNo(5); }, {4}},
        {23, [&] { EXPECT_EQ(cursor->SetToCursor(other), 0); }, {4, 1, 1, 4, 4, 1, 1}},
        {24, [&] { EXPECT_EQ(cursor->GetCurrentRecord(&record, true), 0); }, {4, 1, 1, 6, 1}},
        {25, [&] { cursor->CloneCurrentRecord(record); }, {4, 1, 1}},
        // A server from 31100 gets the count of changed BLOB values (none here) after the record.
        {28, [&] { cursor->AppendRecord(record, true); }, {4, 1, 1, 6, 1, 4}},
        {29, [&] { cursor->ModifyRecord(record, true, true); }, {4, 1, 1, 6, 1, 1, 4}},
        {30, [&] { cursor->DeleteRecord(record, false); }, {4, 1, 1, 6, 1}},
        {31,
         [&] { cursor->FlushBuffers({.EvenExclusive = true, .Data = true, .Index = true}); },
         {1, 1, 1, 1, 1}},
        {33, [&] { cursor->Refresh(); }, {4, 1, 1}},
        {34, [&] { EXPECT_TRUE(cursor->SetToBookmark(key, true, false)); }, {4, 1, 1}},
        {35, [&] { EXPECT_TRUE(cursor->FindKey(key, 1, false, 0, nullptr)); }, {4, 1, 1, 4, 4, 1, 1, 1}},
        {36, [&] { cursor->SetRange(&key, 1, nullptr, 0); }, {4, 1, 1, 4, 4, 4, 4}},
        {37, [&] { cursor->ResetRange(); }, {4, 1, 1}},
        {40, [&] { cursor->LockTable(); }, {}},
        {41, [&] { cursor->UnlockTable(); }, {}},
        {42, [&] { cursor->UnlockRecord(0); }, {4, 1, 1, 4}},
        {45, [&] { EXPECT_EQ(cursor->GetDataHeader("members", true).size(), 127u); }, {7, 1}},
        {53, [&] { cursor->DeleteTable("members", false); }, {7, 1}},
        {54, [&] { cursor->RenameTable("members", false, "people"); }, {7, 1, 6}},
        {62,
         [&] {
             std::vector<uint8_t> data;
             // The items in braces follow the field number and the record unchanged, here 1 and 4
             // bytes. From the reply the data is what comes after the result and the record.
             EXPECT_EQ(cursor->BlobRequest(REQUEST_OPENBLOB, 3, record, {Hex("01"), Hex("00000000")}, &data),
                       0);
             EXPECT_EQ(data, Hex("cafe"));
         },
         {2, 6, 1, 4}},
        {71, [&] { cursor->DropFilter(0); }, {4, 1, 1, 4}},
        {72, [&] { cursor->ActivateFilter(5); }, {4, 1, 1, 4}},
        {73, [&] { cursor->DeactivateFilter(5); }, {4, 1, 1, 4}},
        {120,
         [&] {
             const TRemoteTextIndexParams p = cursor->GetTextIndexParams();
             // The count 2 at the start of the reply says how many texts are stop words; the one
             // after them holds the space characters.
             EXPECT_EQ(p.StopWords, (std::vector<std::string>{"a", "the"}));
             EXPECT_EQ(p.SpaceChars, " ,");
         },
         {}},
        {124, [&] { cursor->CancelRecord(); }, {}},
        {16, [&] { cursor->Close(); }, {}},
        {18, [&] { cursor->Free(); }, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.code);
        c.run();
        const auto sent = server->RequestsOf(c.code);
        // Also catches a call that sends its request twice, or one that was answered without
        // asking the server.
        ASSERT_EQ(sent.size(), 1u);
        std::vector<size_t> widths = Widths(sent[0]);
        ASSERT_FALSE(widths.empty());
        EXPECT_EQ(Items(sent[0])[0], Hex("04000000"));
        // The handle leads every one of these requests and was checked above, so the table lists
        // only what follows it.
        widths.erase(widths.begin());
        EXPECT_EQ(widths, c.widths);
    }
    // The first item of the reply to SetIndexName, not a number the caller passed.
    EXPECT_EQ(cursor->CurrentIndex, 2);
    EXPECT_EQ(record, Hex("aabbccddeeff"));
}

TEST_F(RemoteCursorTest, RestructureSendsTheDefinitionAndTheTextIndexForNewServers) {
    // No reply is scripted; only the request that goes out matters here.
    auto cursor = OpenCursor("");
    TRemoteTableDefinition d;
    d.TableName = "members";
    d.Password = "pw";
    d.FieldDescs.assign(2, std::vector<uint8_t>(768, 1));
    d.IndexDescs.assign(2, std::vector<uint8_t>(120, 2));
    // With the flag set, the list is sent as a count of four bytes and its words. The character
    // sets are left empty and still go out, as two items of width 0.
    d.TextIndexParams.HasStopWords = true;
    d.TextIndexParams.StopWords = {"a"};
    cursor->RestructureTable(d, -1, true, false, true);
    // After twelve leading items come the two fields of 768 bytes, the index count in one byte and
    // three blocks of 120. Two of these are the given indexes, the third is the one for the text
    // index. Then follow the stop-word count, the word "a" and the two empty sets.
    const std::vector<size_t> expected = {4, 7,   1,   2,   2, 2, 2, 1, 2, 0, 2, 2, 768, 768,
                                          1, 120, 120, 120, 4, 1, 0, 0, 1, 4, 1, 1, 1};
    EXPECT_EQ(Widths(server->RequestsOf(49).at(0)), expected);
}

} // namespace
} // namespace vorn::test
