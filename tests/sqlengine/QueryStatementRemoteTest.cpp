// A statement of a remote session against the loopback test server: the result cursor the server
// made comes with the prepare reply (or a callback 13 before it) and is read through the server,
// under the result's own field list. The server's table structure and records are those of a real
// table made here by the local engine.

#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "dbengine/table/TableCreate.h"
#include "sqlengine/QueryStatement.h"

#include "tests/dbengine/remote/RemoteTestSupport.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorn::test {
namespace {

std::string HexOf(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

class RemoteStatementResult : public RemoteTest {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        MakeLocalTable();
    }
    void TearDown() override {
        statement.reset();
        session.AttachRemoteLink(nullptr);
        EngineShutdown();
    }

    // "members": ID (integer, the primary key), Name (string 20), and two records.
    void MakeLocalTable() {
        TDataSession local;
        TDataDirectory* dir = local.OpenDirectory("Local", folder.Path());
        TTableCreateParams p;
        TFieldDescriptor id, name;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger;
        name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 20;
        p.Fields = {id, name};
        TIndexDescriptor primary;
        primary.FieldNumbers[0] = 1;
        p.PrimaryIndex = primary;
        {
            TDataCursor creator(dir);
            creator.SetTableName("members");
            creator.SetExclusive(true);
            creator.CreateTable(p, false, {}, false);
        }
        TDataCursor c(dir);
        c.SetTableName("members");
        c.OpenCursor();
        std::vector<uint8_t> buffer = c.NewRecordBuffer();
        const char* names[] = {"Ann", "Bob"};
        for (int i = 0; i < 2; ++i) {
            c.InitRecordBuffer(buffer.data());
            int32_t value = i + 1;
            c.SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&value));
            c.SetFieldValue(2, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(names[i]));
            c.AppendRecord(buffer.data(), false);
        }
        c.SetToBegin();
        while (c.GetNextRecord(buffer.data()) == 0) {
            records.push_back(buffer);
            keys.push_back(c.GetBookmark());
        }
        c.CloseCursor(false);
        local.CloseDirectory(dir);
        dat = folder.File("members.DAT");
        idx = folder.File("members.IDX");
    }

    std::string State(int n, bool bof, bool eof) const {
        const std::vector<uint8_t> key =
            n > 0 ? keys[size_t(n - 1)] : std::vector<uint8_t>(keys[0].size(), 0);
        return R"(["state", )" + std::to_string(n) + ", " + std::to_string(n) + R"(, 2, ")" + HexOf(key) +
               R"(", )" + (bof ? "1" : "0") + ", " + (eof ? "1" : "0") + "]";
    }
    // The result's statement state (version 31000: select-all, no parameter count), its name, the
    // server cursor, the table and cursor state, the index, and the field list: Name, then ID.
    std::string ResultItems(bool live) const {
        std::string s =
            R"(["u8", 1], ["u8", )" + std::string(live ? "1" : "0") + R"(], ["u8", 0], ["u8", 0], )";
        if (live) s += R"(["text", "members"], )";
        s += R"(["u32", 9], ["text", "members"], ["u8", 0], ["u8", 0], ["u8", 0], ["u8", 1], ["u8", 0], )";
        s += R"(["u8", 0], ["u8", 0], ["file", ")" + dat + R"(", 0, 127])";
        for (int i = 0; i < 2; ++i)
            s += R"(, ["file", ")" + dat + R"(", )" + std::to_string(127 + 768 * i) + ", 768]";
        s += R"(, ["file", ")" + idx + R"(", 0, 4096], ["hex", ""], )" + State(0, true, false) +
             R"(, ["u8", 0])";
        if (live)
            s +=
                R"(, ["u16", 2], ["file", ")" + dat + R"(", 895, 768], ["file", ")" + dat + R"(", 127, 768])";
        return s;
    }
    std::string Reads() const {
        return R"("26": [[{"reply": 0, "items": [["u16", 0], )" + State(1, false, false) + R"(, ["hex", ")" +
               HexOf(records[0]) + R"("], ["u16", 0], )" + State(2, false, false) + R"(, ["hex", ")" +
               HexOf(records[1]) + R"("], ["u16", 8706], )" + State(0, false, true) + R"(, ["zeros", )" +
               std::to_string(records[0].size()) + R"(]]}]], "20": [[{"reply": 0, "items": [)" +
               State(0, true, false) + "]}]]";
    }
    void Run(const std::string& prepareSteps) {
        Start(R"({"users": {"alice": "secret"}, "version": 31000, "responses": {
            "5": [[{"reply": 0, "items": [["u32", 12]]}]],
            "76": [[{"reply": 0, "items": [["u32", 41]]}]],
            "77": [[)" +
              prepareSteps + "]], " + Reads() + "}}");
        ConnectAndLogin();
        directory = session.OpenDirectory("Sales", "");
        statement = std::make_unique<TQueryStatement>(directory);
        statement->LiveRequested = true;
        statement->Prepare("SELECT Name, ID FROM members");
    }
    // Every row of the result from its start, fields joined with "|".
    static std::vector<std::string> Rows(TDataCursor& c) {
        std::vector<std::string> rows;
        std::vector<uint8_t> record = c.NewRecordBuffer();
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) {
            bool blank = false;
            char name[32] = {};
            int32_t id = 0;
            c.GetFieldValue(1, record.data(), blank, reinterpret_cast<uint8_t*>(name));
            c.GetFieldValue(2, record.data(), blank, reinterpret_cast<uint8_t*>(&id));
            rows.push_back(std::string(name) + "|" + std::to_string(id));
        }
        return rows;
    }

    TScratchFolder folder;
    std::string dat, idx;
    std::vector<std::vector<uint8_t>> records;
    std::vector<std::vector<uint8_t>> keys;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TQueryStatement> statement;
};

TEST_F(RemoteStatementResult, ALiveResultIsReadThroughTheServersCursorUnderItsFieldList) {
    Run(R"({"reply": 0, "items": [)" + ResultItems(true) + "]}");
    ASSERT_TRUE(statement->LiveResult);
    EXPECT_EQ(statement->RemoteResultName, "members");
    TDataCursor* c = statement->ResultCursor();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->IsRemote());
    ASSERT_EQ(c->GetFieldCount(), 2);
    EXPECT_EQ(c->GetFieldDesc(1).Name, "Name");
    EXPECT_EQ(c->GetFieldDesc(2).Name, "ID");
    EXPECT_EQ(Rows(*c), (std::vector<std::string>{"Ann|1", "Bob|2"}));
    // The reads went to the statement's cursor; none was made, opened or closed for it.
    for (const auto& read : server->RequestsOf(26))
        EXPECT_EQ(Items(read).at(0), Hex("09000000"));
    statement.reset();
    EXPECT_EQ(server->RequestsOf(80).size(), 1u);
    for (int code : {14, 15, 16, 18})
        EXPECT_TRUE(server->RequestsOf(code).empty()) << "request " << code;
}

TEST_F(RemoteStatementResult, AResultReportedByCallbackIsReadFromItsFrame) {
    // Callback 13 reports a non-live result first; the final reply reports the live one.
    Run(R"({"callback": 13, "items": [)" + ResultItems(false) + R"(]}, {"reply": 0, "items": [)" +
        ResultItems(true) + "]}");
    EXPECT_EQ(statement->ResultCursor()->GetFieldCount(), 2);
    EXPECT_EQ(Rows(*statement->ResultCursor()), (std::vector<std::string>{"Ann|1", "Bob|2"}));
}

TEST_F(RemoteStatementResult, AResultThatDoesNotFitItsTableIsRefused) {
    // The field list names more fields than the reply carries.
    std::string items = ResultItems(true);
    items.replace(items.find(R"(["u16", 2])"), 10, R"(["u16", 3])");
    try {
        Run(R"({"reply": 0, "items": [)" + items + "]}");
        FAIL() << "a short field list was taken";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_UNCOMPRESS);
    }
}

} // namespace
} // namespace vorn::test
